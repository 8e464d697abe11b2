// How intake hands a photo's rows to whoever wants them: a row sink, a plain
// record of the receiver's functions, after libjpeg-turbo's cropping. The
// sink is asked, once the frame's size is known, for the rectangle it wants
// (`ask`); intake grants a part that holds it (widened to what the format
// delivers, a JPEG's whole MCUs, say) and says so (`begin`); the part's rows
// follow, top to bottom, each as RGBA of the granted columns, exactly as
// stb_image decodes the whole file: `room` for each (null for a row the sink
// does not need) and, once the row is in it, `filled`. Where intake learns
// late that the rows handed on are void, `start_over`; `begin` comes again.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/pixel_rect.h"

struct row_sink {
    void *context;
    // The rectangle asked for of a frame of width × height pixels: inside it.
    pixel_rect (*ask)(void *context, int32_t width, int32_t height);
    // 0 for no memory.
    int (*begin)(void *context, int32_t width, int32_t height, pixel_rect granted);
    unsigned char *(*room)(void *context, int32_t y);
    void (*filled)(void *context, int32_t y);
    void (*start_over)(void *context);
};

// The rows of `part` to the sink, from a block that holds them: row
// part.top at `first`, each next one `stride` bytes on, RGBA from column
// part.left.
void hand_on_rows(const unsigned char *first, size_t stride, pixel_rect part, const row_sink *sink);

// A photo decoded whole (width × height pixels of R, G, B, A, rows without
// gaps) handed to the sink: the rectangle it asks for, granted as it is.
// 1 once every row of it went there; 0 for no memory.
int hand_on_rows_of_whole(const unsigned char *rgba, int32_t width, int32_t height, const row_sink *sink);
