// What a walk over a photo's file gives, whatever its format: the file
// refused, the part of its frame the caller wanted, or the whole file left
// to the decoder (a walk that cannot be sure of a part drops it and walks
// on, checking the file to its end).
#pragma once

#include <stdint.h>

#include "pipeline/pixel_rect.h"

enum walk_outcome {
    walk_refused = 0,  // the reason is in the walk's refusal
    walk_part,
    walk_whole,
};

// The part of a frame of width × height pixels a caller wants, asked once
// the walk has read the frame's size: a rectangle inside the frame. The walk
// widens it to what its format can deliver (whole MCUs, for a JPEG).
typedef pixel_rect (*wanted_part)(int32_t width, int32_t height);

// Where a walk that decodes its part itself hands the part's rows, top to
// bottom, as RGBA of the part's columns. A plain record of the caller's
// functions: `begin` once the part is known (0 for no memory), then for
// each row `room` (null for a row the caller does not want) and, once the
// row is in it, `filled`.
struct row_sink {
    void *context;
    int (*begin)(void *context, int32_t width, int32_t height, pixel_rect part);
    unsigned char *(*room)(void *context, int32_t y);
    void (*filled)(void *context, int32_t y);
};
