// libFuzzer: any bytes, as a file stream, through intake. Nothing may crash,
// hang, leak or trip a sanitizer. Built twice: kadrova_intake_fuzz reads the
// photo into the scale, as the program does; kadrova_decode_fuzz
// (KADROVA_FUZZ_DECODE_ONLY) reads it into a sink that gathers the part it
// asks for, and so runs many times more inputs a second through the walks,
// where hostile files do their harm.
// Both are differential: the whole file is decoded again by stb_image, and
// what is read must be the same: every pixel of the part handed on (the
// crop's, or for an input of odd length the whole frame), or the wallpaper.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stb/stb_image.h>

#include "pipeline/crop_geometry.h"
#include "pipeline/decoder_growth.h"
#include "pipeline/intake.h"
#include "pipeline/size_rule.h"
#include "pipeline/source_image.h"
#include "tests/support/block_rows.h"

// Memory nobody set that reaches a pixel shows as two decodes that differ:
// the stack below the caller is painted with a different byte before each,
// and the part's block with yet another.
__attribute__((noinline)) static void paint_stack(unsigned char value) {
    volatile unsigned char area[1 << 16];
    for (size_t k = 0; k < sizeof area; ++k) area[k] = value;
}

// stb_image's decode of the whole file, as a reference: its blocks may grow
// as far as intake's may for the largest frame.
static unsigned char *decode_whole(const uint8_t *data, size_t size, int *width, int *height) {
    paint_stack(0xA5);
    limit_decoder_growth((size_t)600 << 20);
    unsigned char *whole = stbi_load_from_memory(data, (int)size, width, height, NULL, 4);
    limit_decoder_growth(SIZE_MAX);
    return whole;
}

#ifdef KADROVA_FUZZ_DECODE_ONLY
// The part handed on, gathered.
struct gathered {
    int whole_frame;
    int32_t width, height;
    pixel_rect asked, granted;
    unsigned char *block;
    int32_t rows, next_row;
};

static pixel_rect gather_ask(void *context, int32_t width, int32_t height) {
    gathered *g = (gathered *)context;
    g->asked = g->whole_frame ? pixel_rect{0, 0, width, height} : crop_part(width, height);
    return g->asked;
}

static int gather_begin(void *context, int32_t width, int32_t height, pixel_rect granted) {
    gathered *g = (gathered *)context;
    const pixel_rect a = g->asked;
    if (granted.left > a.left || granted.top > a.top || granted.left + granted.width < a.left + a.width ||
        granted.top + granted.height < a.top + a.height || granted.left < 0 || granted.top < 0 ||
        granted.left + granted.width > width || granted.top + granted.height > height)
        abort();
    free(g->block);
    g->width = width;
    g->height = height;
    g->granted = granted;
    g->block = (unsigned char *)malloc((size_t)granted.width * (size_t)granted.height * 4);
    if (!g->block) return 0;
    memset(g->block, 0x5A, (size_t)granted.width * (size_t)granted.height * 4);
    g->rows = 0;
    g->next_row = granted.top;
    return 1;
}

static unsigned char *gather_room(void *context, int32_t y) {
    gathered *g = (gathered *)context;
    if (y < g->next_row || y >= g->granted.top + g->granted.height) abort();
    g->next_row = y + 1;
    return g->block + (size_t)(y - g->granted.top) * (size_t)g->granted.width * 4;
}

static void gather_filled(void *context, int32_t) { ++((gathered *)context)->rows; }

static void gather_start_over(void *context) {
    gathered *g = (gathered *)context;
    free(g->block);
    g->block = NULL;
    g->rows = 0;
}

// Every pixel of the part against the decode of the whole file.
static void check_part(const uint8_t *data, size_t size, const gathered *g) {
    int width, height;
    unsigned char *whole = decode_whole(data, size, &width, &height);
    if (!whole || width != g->width || height != g->height || g->rows != g->granted.height) abort();
    for (int32_t y = 0; y < g->granted.height; ++y) {
        const unsigned char *got = g->block + (size_t)y * (size_t)g->granted.width * 4;
        const unsigned char *full = whole + ((size_t)(g->granted.top + y) * (size_t)width + (size_t)g->granted.left) * 4;
        if (memcmp(got, full, (size_t)g->granted.width * 4) != 0) abort();
    }
    stbi_image_free(whole);
}

#else
// The wallpaper against the scale fed the decode of the whole file.
static void check_wallpaper(const uint8_t *data, size_t size, source_image *image) {
    int width, height;
    unsigned char *whole = decode_whole(data, size, &width, &height);
    if (!whole || width != image->width || height != image->height) abort();
    portrait_raster expected = scale_block(whole, width, height);
    portrait_raster raster = crop_and_scale(image);
    if (!expected.pixels || !raster.pixels || memcmp(raster.pixels, expected.pixels, portrait_bytes) != 0) abort();
    free(expected.pixels);
    free(raster.pixels);
    stbi_image_free(whole);
}
#endif

// A file that passed every check ahead of the decoder was refused by it, or
// by the PNG walk for a reason the decoder has too: the decoder must refuse
// the whole file, or intake lost a photo that reading it whole would have
// read. (A PNG whose data goes on far past its frame, or whose palette
// indices are not known to fit, is refused on purpose.)
static void check_refusal(const uint8_t *data, size_t size) {
    int width, height;
    unsigned char *whole = decode_whole(data, size, &width, &height);
    if (whole) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;  // fmemopen takes no empty buffer; an empty file is refused by the probe anyway
    FILE *file = fmemopen((void *)data, size, "rb");
    if (!file) return 0;
    intake_report report;
    paint_stack(0x5A);
#ifdef KADROVA_FUZZ_DECODE_ONLY
    gathered g = {};
    g.whole_frame = size & 1;
    const row_sink sink = {&g, gather_ask, gather_begin, gather_room, gather_filled, gather_start_over};
    const int loaded = read_photo(file, &sink, &report);
    if (loaded) {
        if (g.width < 1 || g.height < 1 || (int64_t)g.width * g.height > source_pixel_limit) abort();
        check_part(data, size, &g);
    }
    free(g.block);
#else
    source_image image;
    const int loaded = load_source_image_explained(file, &image, &report);
    if (loaded) {
        if (image.width < 1 || image.height < 1 || (int64_t)image.width * image.height > source_pixel_limit) abort();
        check_wallpaper(data, size, &image);
        release_source_image(&image);
    }
#endif
    if (!loaded && (report.refusal == refusal_decode || report.refusal == refusal_png_data)) check_refusal(data, size);
    fclose(file);
    return 0;
}
