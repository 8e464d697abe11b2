// Intake: the signature, then the format's walk (which checks the file's
// structure and reads the wanted part in one pass), the header probe, the
// size rule, and the decoder: on the part a JPEG's walk wrote, or on the
// whole file. The reason for a refusal is never read.
#include "pipeline/source_image.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#include <stb/stb_image.h>

#include "pipeline/crop_geometry.h"
#include "pipeline/decoder_growth.h"
#include "pipeline/jpeg/walk.h"
#include "pipeline/png/walk.h"
#include "pipeline/photo_format.h"
#include "pipeline/portrait_raster.h"
#include "pipeline/size_rule.h"
#include "pipeline/window_bands.h"
#include "platform/runtime.h"

// Where a part's rows go as a walk or the bands decode them: straight into
// crop-and-scale, so that the part is never held whole (the program), or
// into a block that holds the part (the fuzz target that compares every
// pixel of it, many files a second).
struct part_rows {
    int hold;
    scaled_rows scaling;
    unsigned char *block;
    pixel_rect part;
    int32_t filled;
};

static int part_begin(void *context, int32_t width, int32_t height, pixel_rect part) {
    part_rows *p = (part_rows *)context;
    if (!p->hold) return scaled_rows_start(&p->scaling, width, height, part.left, part.width);
    p->part = part;
    p->filled = 0;
    p->block = (unsigned char *)large_block_zeroed((size_t)part.width * (size_t)part.height * 4);
    return p->block != NULL;
}

static unsigned char *part_room(void *context, int32_t y) {
    part_rows *p = (part_rows *)context;
    if (!p->hold) return scaled_rows_room(&p->scaling, y);
    return p->block + (size_t)(y - p->part.top) * (size_t)p->part.width * 4;
}

static void part_filled(void *context, int32_t y) {
    part_rows *p = (part_rows *)context;
    if (!p->hold) scaled_rows_filled(&p->scaling, y);
    ++p->filled;
}

// Every row was had: the wallpaper is made, or the part held.
static int part_complete(const part_rows *p) {
    return p->hold ? p->block && p->filled == p->part.height : p->scaling.made == portrait_height;
}

// Nothing is held afterwards, and the part is not complete.
static void part_drop(part_rows *p) {
    scaled_rows_drop(&p->scaling);
    free(p->block);
    const int hold = p->hold;
    memset(p, 0, sizeof *p);
    p->hold = hold;
}

// The photo's part as a JPEG's window holds it: decoded by stb_image, which
// gives the same pixels there as for the whole photo.
static int decode_window(jpeg_window *window, source_image *image) {
    unsigned char *pixels =
        stbi_load_from_memory(window->data, (int)window->size, &image->held.width, &image->held.height, NULL, 4);
    window_drop(window);
    if (pixels && (image->held.width != window->part.width || image->held.height != window->part.height)) {
        stbi_image_free(pixels);
        pixels = NULL;
    }
    image->held.left = window->part.left;
    image->held.top = window->part.top;
    image->pixels = pixels;
    return pixels != NULL;
}

// The whole file, with blocks grown no further than `growth`.
static int decode_whole(FILE *file, size_t growth, source_image *image, intake_refusal *refusal) {
    int width = 0, height = 0;
    rewind(file);
    limit_decoder_growth(growth);
    unsigned char *pixels = stbi_load_from_file(file, &width, &height, NULL, 4);
    const int inflated_too_far = decoder_growth_refused();
    limit_decoder_growth(SIZE_MAX);
    if (inflated_too_far) {
        stbi_image_free(pixels);
        *refusal = refusal_png_excess;
        return 0;
    }
    image->width = image->held.width = width;
    image->height = image->held.height = height;
    image->held.left = image->held.top = 0;
    image->pixels = pixels;
    return pixels != NULL;
}

static int load(FILE *file, source_image *image, intake_refusal *refusal, int hold) {
    image->pixels = image->scaled = NULL;
    byte_reader *reader = (byte_reader *)malloc(sizeof *reader);
    if (!reader) {
        *refusal = refusal_out_of_memory;
        return 0;
    }
    reader->file = file;
    reader->at = reader->end = 0;
    jpeg_window window = {};
    png_delivery png = {};
    part_rows rows = {};
    rows.hold = hold;
    const row_sink sink = {&rows, part_begin, part_room, part_filled};
    walk_outcome walked = walk_refused;
    // Before the probe: the probe already reads a JPEG's tables ahead of its
    // frame header.
    const photo_format format = read_photo_format(reader);
    const int is_png = format == photo_png;
    if (format == photo_jpeg)
        walked = jpeg_walk(reader, crop_part, &window, refusal);
    else if (is_png)
        walked = png_walk(reader, crop_part, &sink, &png, refusal);
    else
        *refusal = refusal_unknown_format;
    free(reader);
    if (walked != walk_part || !part_complete(&rows)) part_drop(&rows);
    if (walked == walk_refused) return 0;

    int width = 0, height = 0;
    rewind(file);
    intake_refusal header = refusal_none;
    if (!stbi_info_from_file(file, &width, &height, NULL))
        header = refusal_probe;
    else if (size_rule(width, height) != size_fits)
        header = refusal_pixel_limit;
    if (header != refusal_none) {
        window_drop(&window);
        part_drop(&rows);
        *refusal = header;
        return 0;
    }
    image->width = width;
    image->height = height;
    // The decoder takes a size in an int; a window beyond that is decoded whole.
    if (window.size > INT_MAX) window_drop(&window);
    if (window.data && window_in_bands(&window)) {
        // A band the decoder cannot have leaves the window to be decoded
        // whole, or, where it cannot be written whole either, the file.
        if (!decode_window_bands(&window, width, height, &sink) || !part_complete(&rows)) {
            part_drop(&rows);
            window_make_whole(&window);
        } else {
            image->held = window.part;
            window_drop(&window);
        }
    }
    int read;
    if (part_complete(&rows)) {
        if (is_png) image->held = png.part;
        if (hold) {
            image->pixels = rows.block;
            rows.block = NULL;
        } else {
            image->scaled = rows.scaling.raster.pixels;
            rows.scaling.raster.pixels = NULL;
        }
        part_drop(&rows);
        read = 1;
    } else if (window.data) {
        read = decode_window(&window, image);
        if (!read) *refusal = refusal_decode;
    } else {
        // A JPEG's blocks never grow.
        read = decode_whole(file, is_png ? png.decoder_growth : SIZE_MAX, image, refusal);
        if (!read && *refusal == refusal_none) *refusal = refusal_decode;
    }
    return read;
}

int load_source_image_explained(FILE *file, source_image *image, intake_refusal *refusal) {
    return load(file, image, refusal, 0);
}

int load_source_image_held(FILE *file, source_image *image, intake_refusal *refusal) {
    return load(file, image, refusal, 1);
}

int load_source_image(FILE *file, source_image *image) {
    intake_refusal unread;
    return load_source_image_explained(file, image, &unread);
}

void release_source_image(source_image *image) {
    stbi_image_free(image->pixels);
    free(image->scaled);
    image->pixels = image->scaled = NULL;
}
