/*
 * Hands a photo decoded whole to a row sink. The sink is asked once for its part and begun with
 * the grant, then each row it wants is copied into the room it gives and marked filled, top to
 * bottom.
 */
#include "pipeline/rows.h"

#include <stdlib.h>
#include <string.h>

void hand_on_rows(const unsigned char *first, size_t stride, pixel_rect part, const row_sink *sink) {
    for (int32_t y = part.top; y < part.top + part.height; ++y, first += stride) {
        unsigned char *room = sink->room(sink->context, y);
        // A row the sink does not need gets no copy and no `filled`; `first` still moves on by
        // `stride`.
        if (!room) continue;
        memcpy(room, first, (size_t)part.width * 4);
        sink->filled(sink->context, y);
    }
}

// Every eighth pixel of every eighth row.
static void hand_on_eighth(const unsigned char *rgba, int32_t width, int32_t height, const row_sink *sink) {
    const int32_t columns = eighth_of(width), rows = eighth_of(height);
    for (int32_t y = 0; y < rows; ++y) {
        unsigned char *room = sink->room(sink->context, y);
        if (!room) continue;
        // Eighth row y is frame row 8y, and column x is frame pixel 8x: width 17 gives 3 columns,
        // pixels 0, 8 and 16.
        const unsigned char *row = rgba + (size_t)y * 8 * (size_t)width * 4;
        for (int32_t x = 0; x < columns; ++x) memcpy(room + (size_t)x * 4, row + (size_t)x * 8 * 4, 4);
        sink->filled(sink->context, y);
    }
}

int hand_on_rows_of_whole(const unsigned char *rgba, int32_t width, int32_t height, const row_sink *sink) {
    const part_request asked = sink->ask(sink->context, width, height);
    if (asked.eighth) {
        const pixel_rect eighth = {0, 0, eighth_of(width), eighth_of(height)};
        if (!sink->begin(sink->context, width, height, eighth)) return 0;
        hand_on_eighth(rgba, width, height, sink);
        return 1;
    }
    if (!sink->begin(sink->context, width, height, asked.rect)) return 0;
    const size_t stride = (size_t)width * 4;
    // The rectangle's top-left pixel: for width 10, top 2 and left 3, that is 2 × 40 + 3 × 4 = 92
    // bytes in.
    hand_on_rows(rgba + (size_t)asked.rect.top * stride + (size_t)asked.rect.left * 4, stride, asked.rect, sink);
    return 1;
}
