// Adam7, PNG's interlacing: seven passes, each a small picture of its own
// made of every step_x-th pixel of every step_y-th row from (left, top).
// The one table of them, for intake and the open dialog's preview.
#pragma once

#include <stdint.h>

struct adam7_pass {
    uint8_t left, top, step_x, step_y;
};

static const adam7_pass adam7_passes[7] = {
    {0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4}, {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2},
};
