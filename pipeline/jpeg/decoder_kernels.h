// stb_image's own kernels for a JPEG's blocks and rows, as its decode of a
// whole file picks them (the SSE2 ones where the build has SSE2): intake
// decodes the crop's blocks with them and gives exactly the decoder's
// pixels. They are static functions of stb_image, so they are handed out
// from where it is compiled (pipeline/stb_image_build.cpp).
#pragma once

#include <stdint.h>

// One row of a component's samples widened to the frame's sampling: `w`
// samples of `in_near` (the row that covers the output row; `in_far` the
// one above or below it, which the vertical blends read) into `out`, `hs`
// output pixels a sample. Gives the widened row: `out`, or `in_near` itself
// where nothing is widened.
typedef unsigned char *(*jpeg_resample_row)(unsigned char *out, unsigned char *in_near, unsigned char *in_far, int w,
                                            int hs);

enum jpeg_resampling {
    resample_none,        // 1 × 1
    resample_vertical,    // 1 × 2: each sample with the one above or below
    resample_horizontal,  // 2 × 1: each sample with the one left or right
    resample_both,        // 2 × 2
    resample_nearest,     // every other ratio: each sample repeated
};

struct jpeg_decoder_kernels {
    // Dequantised coefficients in natural order (16-byte aligned) to 8 × 8
    // samples, `out_stride` bytes apart.
    void (*idct)(unsigned char *out, int out_stride, short data[64]);
    jpeg_resample_row resample[5];  // by jpeg_resampling
    // `count` pixels of Y, Cb and Cr to R, G, B and 255, `step` bytes apart.
    void (*ycbcr_to_rgb)(unsigned char *out, const unsigned char *y, const unsigned char *cb, const unsigned char *cr,
                         int count, int step);
    // x × y / 255, rounded: how a CMYK sample is laid over K.
    unsigned char (*blinn)(unsigned char x, unsigned char y);
    // A coefficient's place in its block from its place in zigzag order.
    const unsigned char *natural_of_zigzag;
};

const jpeg_decoder_kernels *jpeg_kernels_of_the_decoder(void);
