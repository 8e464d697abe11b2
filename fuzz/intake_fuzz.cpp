// libFuzzer: any bytes, as a file stream, through intake. Nothing may crash,
// hang, leak or trip a sanitizer. Built twice: kadrova_intake_fuzz reads the
// photo into the scale, as the program does; kadrova_decode_fuzz
// (KADROVA_FUZZ_DECODE_ONLY) reads it into the tests' gathering sink
// (tests/support/gathering.h), which asks for a part and checks what it is
// handed, and so runs many times more inputs a second through the walks,
// where hostile files do their harm.
// Both are differential: the whole file is decoded again by stb_image, and
// what is read must be the same: every pixel of the part handed on (the
// crop's, or for an input of odd length the whole frame), or the wallpaper.
// An input whose length leaves 2 over 3 is read for the frame's eighth as
// well, as the open dialog's preview reads it: intake must decide the same
// as for the part read before, and a PNG's eighth must be the decoder's
// every eighth pixel.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <stb/stb_image.h>

#include "pipeline/intake.h"
#include "pipeline/size_rule.h"
#include "pipeline/source_image.h"
#include "tests/support/block_rows.h"
#include "tests/support/gathering.h"

static void check_size(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || (int64_t)width * height > source_pixel_limit) abort();
}

#ifdef KADROVA_FUZZ_DECODE_ONLY
static pixel_rect whole_frame(int32_t width, int32_t height) { return pixel_rect{0, 0, width, height}; }

// Every pixel of the part against the decode of the whole file.
static void check_part(const uint8_t *data, size_t size, const gathered_part *part) {
    int width, height;
    unsigned char *whole = decode_the_whole_file(data, size, &width, &height);
    if (!whole || part_against_whole(part, whole, width, height)) abort();
    stbi_image_free(whole);
}

// The eighth: the same verdict as for the part already read (`crop`, the
// crop's or the whole frame), and for a PNG the decoder's pixels. (A JPEG's eighth is its DC
// values, near the decoder's pixels but not the same.)
static void check_eighth(FILE *file, const uint8_t *data, size_t size, const gathered_part *crop) {
    rewind(file);
    gathered_part eighth;
    gather_eighth(file, &eighth);
    if (eighth.fault || eighth.report.refusal != crop->report.refusal || eighth.report.walked != crop->report.walked)
        abort();
    if (eighth.read && data[0] == 0x89) check_part(data, size, &eighth);
}

#else
// The wallpaper against the scale fed the decode of the whole file.
static void check_wallpaper(const uint8_t *data, size_t size, source_image *image) {
    int width, height;
    unsigned char *whole = decode_the_whole_file(data, size, &width, &height);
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
    unsigned char *whole = decode_the_whole_file(data, size, &width, &height);
    if (whole) abort();
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size == 0) return 0;  // fmemopen takes no empty buffer; an empty file is refused by the probe anyway
    FILE *file = fmemopen((void *)data, size, "rb");
    if (!file) return 0;
#ifdef KADROVA_FUZZ_DECODE_ONLY
    gathered_part part;
    gather_intake(file, size & 1 ? whole_frame : NULL, &part);
    if (part.fault) abort();
    if (part.read) {
        check_size(part.width, part.height);
        check_part(data, size, &part);
    }
    if (size % 3 == 2) check_eighth(file, data, size, &part);
    const intake_report report = part.report;
    const int loaded = part.read;
#else
    source_image image;
    intake_report report;
    paint_stack(0x5A);
    const int loaded = load_source_image_explained(file, &image, &report);
    if (loaded) {
        check_size(image.width, image.height);
        check_wallpaper(data, size, &image);
        release_source_image(&image);
    }
#endif
    if (!loaded && (report.refusal == refusal_decode || report.refusal == refusal_png_data)) check_refusal(data, size);
    fclose(file);
    return 0;
}
