// A rectangle of a photo, in pixels: the one a row sink asks intake for,
// and the part intake grants.
#pragma once

#include <stdint.h>

struct pixel_rect {
    int32_t left, top, width, height;
};
