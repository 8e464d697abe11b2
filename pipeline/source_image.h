// Image intake: a JPEG or PNG photo, given as an open stream, becomes 8-bit
// RGBA pixels in memory (or, for a PNG the crop leaves something out of,
// the wallpaper itself), or is refused.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include "pipeline/intake_refusal.h"
#include "pipeline/pixel_rect.h"
#include "pipeline/size_rule.h"

// The decoded photo, width × height pixels. The block holds the part of it
// `held` names, held.width × held.height pixels of R, G, B, A (straight
// alpha), rows top to bottom without gaps: the whole photo, or, for a
// photo wider or taller than the crop, only a JPEG's whole MCUs around what
// the crop reads. The blocks belong to the caller, who releases them with
// release_source_image.
struct source_image {
    unsigned char *pixels;
    int32_t width;
    int32_t height;
    pixel_rect held;
    // The wallpaper itself, 1080 × 1920 RGB, where intake made it from the
    // rows as it decoded them (a PNG's part); `pixels` is null then, and
    // crop_and_scale hands this on.
    unsigned char *scaled;
};

// Pixel (x, y) of the photo, which the block must hold.
static inline const unsigned char *source_pixel(const source_image *image, int32_t x, int32_t y) {
    return image->pixels +
           ((size_t)(y - image->held.top) * (size_t)image->held.width + (size_t)(x - image->held.left)) * 4;
}

// 1 and a filled image, or 0 with nothing allocated. The stream stays open;
// its position afterwards is unspecified.
int load_source_image(FILE *file, source_image *image);

// The same, and why a file was refused (refusal_none when it was read). The
// program never asks; the tests do.
int load_source_image_explained(FILE *file, source_image *image, intake_refusal *refusal);

// The same, with a part held in `pixels` instead of scaled as it is decoded:
// what the fuzz target compares pixel by pixel, many files a second.
int load_source_image_held(FILE *file, source_image *image, intake_refusal *refusal);

// Gives the decoded pixels back (stbi_image_free), and the wallpaper if
// crop_and_scale did not take it.
void release_source_image(source_image *image);
