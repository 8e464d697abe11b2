#include "pipeline/rows.h"

#include <stddef.h>
#include <string.h>

int hand_on_rows_of_whole(const unsigned char *rgba, int32_t width, int32_t height, const row_sink *sink) {
    const pixel_rect part = sink->ask(sink->context, width, height);
    if (!sink->begin(sink->context, width, height, part)) return 0;
    for (int32_t y = part.top; y < part.top + part.height; ++y) {
        unsigned char *room = sink->room(sink->context, y);
        if (!room) continue;
        memcpy(room, rgba + ((size_t)y * (size_t)width + (size_t)part.left) * 4, (size_t)part.width * 4);
        sink->filled(sink->context, y);
    }
    return 1;
}
