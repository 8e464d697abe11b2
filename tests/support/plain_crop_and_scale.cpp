/*
 * Scales the photo by the smaller of W / 1080 and H / 1920, so that a 1080 × 1920 window fits
 * inside it. The window is centred, each output pixel is sampled bilinearly around its centre, and
 * every source pixel is first composited over white by its alpha.
 */
#include "tests/support/plain_crop_and_scale.h"

#include <stddef.h>

void plain_crop_and_scale(const unsigned char *rgba, int32_t width, int32_t height, unsigned char *out) {
    const int32_t W = width;
    const int32_t H = height;
    // Source pixels per output pixel. For example, 2160 × 1920 gives min(2, 1) = 1, so ox = (2160
    // − 1080) / 2 = 540 and oy = 0.
    const double s = (double)W / 1080.0 < (double)H / 1920.0 ? (double)W / 1080.0 : (double)H / 1920.0;
    const double ox = ((double)W - 1080.0 * s) * 0.5;
    const double oy = ((double)H - 1920.0 * s) * 0.5;

    for (int32_t i = 0; i < 1920; ++i) {
        for (int32_t j = 0; j < 1080; ++j) {
            for (int c = 0; c < 3; ++c) {
                // The output pixel's centre mapped into the source, less half a pixel to reach
                // index space, then clamped to 0 to H − 1.
                double sy = ((double)i + 0.5) * s + oy - 0.5;
                if (!(sy < (double)(H - 1))) sy = (double)(H - 1);
                if (!(sy > 0.0)) sy = 0.0;
                int32_t y0 = (int32_t)sy;
                double fy = sy - (double)y0;
                // On the last row y1 equals y0, so both sample rows are the same.
                int32_t y1 = y0 + 1 < H ? y0 + 1 : y0;

                double sx = ((double)j + 0.5) * s + ox - 0.5;
                if (!(sx < (double)(W - 1))) sx = (double)(W - 1);
                if (!(sx > 0.0)) sx = 0.0;
                int32_t x0 = (int32_t)sx;
                double fx = sx - (double)x0;
                int32_t x1 = x0 + 1 < W ? x0 + 1 : x0;

                const int32_t xs[4] = {x0, x1, x0, x1};
                const int32_t ys[4] = {y0, y0, y1, y1};
                const double w[4] = {(1.0 - fy) * (1.0 - fx), (1.0 - fy) * fx, fy * (1.0 - fx), fy * fx};

                double acc = 0.0;
                for (int k = 0; k < 4; ++k) {
                    const unsigned char *p = rgba + ((size_t)ys[k] * (size_t)W + (size_t)xs[k]) * 4;
                    int v = p[c];
                    int a = p[3];
                    // Over white: a = 0 gives 255 and a = 255 gives v.
                    double composite = (double)(v * a) / 255.0 + 255.0 - (double)a;
                    acc = acc + composite * w[k];
                }
                // Adding 0.5 and truncating rounds to nearest; acc is never negative, so only the
                // top is clamped.
                acc = acc + 0.5;
                if (!(acc < 255.0)) acc = 255.0;
                // 3240 bytes is one output row, 1080 × 3.
                out[(size_t)i * 3240 + (size_t)j * 3 + c] = (unsigned char)acc;
            }
        }
    }
}
