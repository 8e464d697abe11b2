// A JPEG's frame as its header gives it (segments.cpp), and the window of it
// that a part's rows are made from (plan.cpp): the two records the scans and
// the row loop read.
#pragma once

#include "pipeline/pixel_rect.h"

struct frame_component {
    int id, h, v, quant;
    int grid_width, grid_height;  // in blocks, padded to whole MCUs
};

struct jpeg_frame {
    int components;  // 0 before the frame header
    int progressive;
    int width, height;
    int hmax, vmax;  // the largest sampling factors
    int mcux, mcuy;  // MCUs across and down
    frame_component component[4];
};

// The samples the decoder takes of a component on an axis of `size` pixels,
// sampled `factor` times where the frame's largest is `factor_max`; and the
// blocks those samples fill.
static inline int component_samples(int size, int factor, int factor_max) {
    return (size * factor + factor_max - 1) / factor_max;
}
static inline int blocks_of(int samples) { return (samples + 7) / 8; }

// A component's blocks of the window: from block column x and row y,
// width × height of them.
struct window_blocks {
    int x, y, width, height;
};

// The part granted, and the MCUs of the window its rows are made from: the
// part lies inside, an MCU from each of its edges that is not the frame's.
// An empty part has an empty window.
struct jpeg_window {
    pixel_rect granted;
    int mcu_left, mcu_top, mcu_right, mcu_bottom;  // right and bottom not included
    window_blocks component[4];                    // the same MCUs in each component's blocks
};
