// Intake against the decode of the whole file, for photos it reads only a
// part of.
#include "tests/support/whole_way.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <stb/stb_image.h>

#include "pipeline/crop_geometry.h"
#include "pipeline/jpeg/walk.h"
#include "pipeline/png/walk.h"
#include "pipeline/photo_format.h"
#include "pipeline/portrait_raster.h"
#include "pipeline/window_bands.h"
#include "tests/support/plain_crop_and_scale.h"

walk_outcome walk_of(FILE *stream, wanted_part want, jpeg_window *window, intake_refusal *refusal) {
    byte_reader *reader = (byte_reader *)malloc(sizeof *reader);
    reader->file = stream;
    reader->at = reader->end = 0;
    walk_outcome walked = walk_refused;
    *refusal = refusal_unknown_format;
    const photo_format format = read_photo_format(reader);
    if (format == photo_jpeg) {
        jpeg_window unused;
        walked = jpeg_walk(reader, want, window ? window : &unused, refusal);
        if (!window) window_drop(&unused);
    } else if (format == photo_png) {
        png_delivery png;
        walked = png_walk(reader, want, NULL, &png, refusal);
    }
    free(reader);
    return walked;
}

unsigned char *read_the_whole_way(const bytes &file, int *width, int *height) {
    FILE *stream = stream_of(file);
    intake_refusal refusal;
    walk_outcome walked = walk_of(stream, NULL, NULL, &refusal);
    fclose(stream);
    if (walked == walk_refused) return NULL;
    return stbi_load_from_memory(file.data(), (int)file.size(), width, height, NULL, 4);
}

bool read_as_whole(const bytes &bytes_of_file, bool raster_too) {
    FILE *file = stream_of(bytes_of_file);
    source_image image = {};
    int read = load_source_image(file, &image);
    fclose(file);

    source_image whole = {};
    whole.pixels = read_the_whole_way(bytes_of_file, &whole.width, &whole.height);
    EXPECT_EQ(read, whole.pixels != NULL);
    if (!read || !whole.pixels) {
        if (read) release_source_image(&image);
        release_source_image(&whole);
        return false;
    }
    whole.held.width = whole.width;
    whole.held.height = whole.height;
    EXPECT_EQ(image.width, whole.width);
    EXPECT_EQ(image.height, whole.height);
    bool windowed = image.held.width < image.width || image.held.height < image.height;

    crop_span columns, rows;
    crop_reach(image.width, image.height, &columns, &rows);
    bool holds = image.held.left <= columns.first && image.held.top <= rows.first &&
                 image.held.left + image.held.width - 1 >= columns.last &&
                 image.held.top + image.held.height - 1 >= rows.last;
    EXPECT_TRUE(holds);
    if (holds && image.width == whole.width && image.height == whole.height) {
        // A part scaled as it was decoded is only seen in the wallpaper.
        int differing = 0;
        for (int32_t y = rows.first; image.pixels && y <= rows.last; ++y)
            for (int32_t x = columns.first; x <= columns.last; ++x)
                differing += memcmp(source_pixel(&image, x, y), whole.pixels + ((size_t)y * whole.width + x) * 4, 4) != 0;
        EXPECT_EQ(differing, 0);

        portrait_raster raster = {};
        if (raster_too || image.scaled) {
            raster = crop_and_scale(&image);
            EXPECT_NE(raster.pixels, nullptr);
        }
        if (raster.pixels) {
            bytes expected(portrait_bytes);
            plain_crop_and_scale(&whole, expected.data());
            EXPECT_EQ(memcmp(raster.pixels, expected.data(), portrait_bytes), 0);
            free(raster.pixels);
        }
    }
    release_source_image(&whole);
    release_source_image(&image);
    return windowed;
}

intake_refusal refusal_of(const bytes &contents) {
    FILE *file = stream_of(contents);
    source_image image = {};
    intake_refusal refusal;
    if (load_source_image_explained(file, &image, &refusal)) release_source_image(&image);
    fclose(file);
    return refusal;
}

namespace {

int gather_begin(void *context, int32_t width, int32_t height, pixel_rect part) {
    gathered_part *g = (gathered_part *)context;
    g->image.width = width;
    g->image.height = height;
    g->image.held = part;
    g->block.assign((size_t)part.width * (size_t)part.height * 4, 0);
    return 1;
}

unsigned char *gather_room(void *context, int32_t y) {
    gathered_part *g = (gathered_part *)context;
    EXPECT_TRUE(y >= g->image.held.top && y < g->image.held.top + g->image.held.height) << "row " << y;
    return g->block.data() + (size_t)(y - g->image.held.top) * (size_t)g->image.held.width * 4;
}

void gather_filled(void *, int32_t) {}

}  // namespace

void gather_part(const bytes &file, wanted_part want, gathered_part *out) {
    FILE *stream = stream_of(file);
    byte_reader *reader = (byte_reader *)malloc(sizeof *reader);
    reader->file = stream;
    reader->at = reader->end = 0;
    intake_refusal refusal;
    const row_sink sink = {out, gather_begin, gather_room, gather_filled};
    out->outcome = walk_refused;
    out->image.pixels = NULL;
    const photo_format format = read_photo_format(reader);
    if (format == photo_jpeg) {
        jpeg_window window;
        out->outcome = jpeg_walk(reader, want, &window, &refusal);
        int width = 0, height = 0;
        stbi_info_from_memory(file.data(), (int)file.size(), &width, &height, NULL);
        if (out->outcome == walk_part && window_in_bands(&window)) {
            if (!decode_window_bands(&window, width, height, &sink)) out->outcome = walk_refused;
        } else if (out->outcome == walk_part) {
            // Not in bands: the window is decoded whole.
            int w = 0, h = 0;
            unsigned char *pixels = stbi_load_from_memory(window.data, (int)window.size, &w, &h, NULL, 4);
            gather_begin(out, width, height, window.part);
            if (pixels && w == window.part.width && h == window.part.height)
                memcpy(out->block.data(), pixels, out->block.size());
            else
                out->outcome = walk_refused;
            stbi_image_free(pixels);
        }
        window_drop(&window);
    } else if (format == photo_png) {
        png_delivery png;
        out->outcome = png_walk(reader, want, &sink, &png, &refusal);
    }
    free(reader);
    fclose(stream);
    if (out->outcome == walk_part) out->image.pixels = out->block.data();
}
