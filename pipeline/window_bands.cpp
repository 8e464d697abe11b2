#include "pipeline/window_bands.h"

#include <limits.h>
#include <string.h>

#include <stb/stb_image.h>

// Rows of MCUs a band hands on. It holds one more above and below: the
// decoder's chroma upsampling blends each sample with the next one on either
// side, and treats the edge of the picture apart. Those rows are decoded
// twice, an eighth more than the window at sixteen rows, for a band of a
// few megabytes.
enum { band_rows = 16 };

// Where row `r` of MCUs starts, in pixel rows of the window (or where it ends,
// for r = rows).
static int pixel_row(const jpeg_window *window, int r) {
    return r * window->mcu_height < window->part.height ? r * window->mcu_height : window->part.height;
}

// Each band has a row to spare above and below; the rows in between come
// out as they come out of the whole window. One band's memory is reused.
int decode_window_bands(const jpeg_window *window, int32_t width, int32_t height, const row_sink *sink) {
    const pixel_rect part = window->part;
    if (!sink->begin(sink->context, width, height, part)) return 0;
    jpeg_window band = {};
    int sound = 1;
    for (int first = 0; sound && first < window->rows; first += band_rows) {
        const int end = first + band_rows < window->rows ? first + band_rows : window->rows;
        const int from = first > 0 ? first - 1 : 0, to = end < window->rows ? end + 1 : end;
        sound = window_band(window, from, to, &band) && band.size <= INT_MAX;
        int band_width = 0, band_height = 0;
        unsigned char *pixels =
            sound ? stbi_load_from_memory(band.data, (int)band.size, &band_width, &band_height, NULL, 4) : NULL;
        // In pixel rows of the window: the band's, and those it hands on.
        const int top = from * window->mcu_height, bottom = pixel_row(window, to), last = pixel_row(window, end);
        sound = pixels && band_width == part.width && band_height == bottom - top;
        for (int y = first * window->mcu_height; sound && y < last; ++y) {
            unsigned char *room = sink->room(sink->context, part.top + y);
            if (!room) continue;
            memcpy(room, pixels + (size_t)(y - top) * (size_t)part.width * 4, (size_t)part.width * 4);
            sink->filled(sink->context, part.top + y);
        }
        stbi_image_free(pixels);
    }
    window_drop(&band);
    return sound;
}
