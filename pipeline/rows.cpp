#include "pipeline/rows.h"

#include <string.h>

void hand_on_rows(const unsigned char *first, size_t stride, pixel_rect part, const row_sink *sink) {
    for (int32_t y = part.top; y < part.top + part.height; ++y, first += stride) {
        unsigned char *room = sink->room(sink->context, y);
        if (!room) continue;
        memcpy(room, first, (size_t)part.width * 4);
        sink->filled(sink->context, y);
    }
}

int hand_on_rows_of_whole(const unsigned char *rgba, int32_t width, int32_t height, const row_sink *sink) {
    const pixel_rect part = sink->ask(sink->context, width, height);
    if (!sink->begin(sink->context, width, height, part)) return 0;
    const size_t stride = (size_t)width * 4;
    hand_on_rows(rgba + (size_t)part.top * stride + (size_t)part.left * 4, stride, part, sink);
    return 1;
}
