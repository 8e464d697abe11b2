// How intake hands a photo's rows to whoever wants them: a row sink, a plain
// record of the receiver's functions, after libjpeg-turbo's cropping. The
// sink is asked, once the frame's size is known, for the rectangle it wants
// (`ask`); intake grants a part that holds it (widened to what the format
// delivers, a JPEG's whole MCUs, say) and says so (`begin`); the part's rows
// follow, top to bottom, each as RGBA of the granted columns, exactly as
// stb_image decodes the whole file: `room` for each (null for a row the sink
// does not need) and, once the row is in it, `filled`. Where intake learns
// late that the rows handed on are void, `start_over`; `begin` comes again.
// What intake decides about the file (refused and why, read by the walk or
// by the whole-file decode) does not hang on the part the sink asks for.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/pixel_rect.h"

// What a sink asks of a frame of width × height pixels: a rectangle inside
// it, or, with `eighth`, the frame at an eighth of its size each way, for a
// picture of it that need not be exact. Pixel (x, y) of the eighth stands
// for the frame's 8 × 8 pixels from (8x, 8y): a PNG's pixel there, as the
// decoder gives it; a JPEG's block there as its DC coefficient alone makes
// it, near the decoder's pixels but not the same. The eighth is granted
// whole, {0, 0, (width + 7) / 8, (height + 7) / 8}, and its rows are counted
// in it.
struct part_request {
    pixel_rect rect;
    int eighth;
};

struct row_sink {
    void *context;
    part_request (*ask)(void *context, int32_t width, int32_t height);
    // 0 for no memory.
    int (*begin)(void *context, int32_t width, int32_t height, pixel_rect granted);
    unsigned char *(*room)(void *context, int32_t y);
    void (*filled)(void *context, int32_t y);
    void (*start_over)(void *context);
    // Asked as the walks go down the frame (a JPEG scan's rows of MCUs, a
    // PNG's rows); null never stops. Once it says 1, intake ends at once,
    // the file refused as stopped (refusal_stopped), nothing held.
    int (*stop)(void *context);
};

// The eighth of a frame of `size` pixels on one axis.
static inline int32_t eighth_of(int32_t size) { return (size + 7) / 8; }

// Whether the sink asks to stop.
static inline int sink_stops(const row_sink *sink) { return sink->stop && sink->stop(sink->context); }

// The rows of `part` to the sink, from a block that holds them: row
// part.top at `first`, each next one `stride` bytes on, RGBA from column
// part.left.
void hand_on_rows(const unsigned char *first, size_t stride, pixel_rect part, const row_sink *sink);

// A photo decoded whole (width × height pixels of R, G, B, A, rows without
// gaps) handed to the sink: the rectangle it asks for, granted as it is, or
// its eighth, every eighth pixel of every eighth row. 1 once every row of
// it went there; 0 for no memory.
int hand_on_rows_of_whole(const unsigned char *rgba, int32_t width, int32_t height, const row_sink *sink);
