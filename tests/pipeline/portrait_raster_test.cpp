// Crop-and-scale: the worked examples, each held to the exact byte, and the
// optimised loop against the plain one on many shapes. The scale is fed each
// photo's rows as intake feeds it a decoded photo's.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <functional>
#include <random>
#include <vector>

#include "pipeline/portrait_raster.h"
#include "tests/support/block_rows.h"
#include "tests/support/plain_crop_and_scale.h"

namespace {

// An owned RGBA source, filled pixel by pixel.
struct test_source {
    // Packed rows of 4 bytes a pixel, R, G, B, A, with no padding, so pixel (x, y) starts at byte
    // (y * width + x) * 4.
    std::vector<unsigned char> block;
    int32_t width = 0, height = 0;
};

// Called once for each source pixel with its column, its row and a pointer to its 4 bytes.
typedef std::function<void(int32_t x, int32_t y, unsigned char *rgba)> pixel_fill;

// Sizes are multiplied in size_t so that shapes such as 36000000 x 1 don't overflow int32_t; every
// byte is 0 before fill runs, row by row.
void make_source(test_source *s, int32_t width, int32_t height, const pixel_fill &fill) {
    s->block.assign((size_t)width * (size_t)height * 4, 0);
    s->width = width;
    s->height = height;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) fill(x, y, &s->block[((size_t)y * width + x) * 4]);
}

// Alpha 255, so compositing leaves the colour as given.
void opaque(unsigned char *p, int r, int g, int b) {
    p[0] = (unsigned char)r;
    p[1] = (unsigned char)g;
    p[2] = (unsigned char)b;
    p[3] = 255;
}

// An expected output pixel: row and column in the 1080-wide, 1920-high raster, then its R, G, B
// bytes.
struct probe {
    int32_t row, column;
    int r, g, b;
};

// The raster is RGB with no alpha, at 3240 bytes (1080 pixels) a row; probes index it by row, then
// column.
const unsigned char *at(const portrait_raster *raster, int32_t row, int32_t column) {
    return raster->pixels + (size_t)row * 3240 + (size_t)column * 3;
}

}  // namespace

// Each example builds a source, scales it and checks only the probed pixels; each name gives the
// rule that its probes pin down.
TEST(CropAndScale, WorkedExamples) {
    struct example {
        const char *name;
        int32_t width, height;
        pixel_fill fill;
        std::vector<probe> probes;
    };
    // In the 1081 x 1920 example, neighbouring columns differ by one in every channel, so any mean
    // of two of them is 10.5, 20.5 and 30.5, which round up to 11, 21 and 31.
    const example examples[] = {
        {"2160 x 3840: 2 x 2 means, halves rounded up", 2160, 3840,
         [](int32_t x, int32_t y, unsigned char *p) {
             // Output (0, 0) averages source (0, 0), (1, 0) and (0, 1) at (10, 0, 0) with (1, 1)
             // at (12, 1, 2): red 42 / 4 = 10.5 rounds up to 11, green 1 / 4 = 0.25 rounds to 0,
             // and blue 2 / 4 = 0.5 rounds up to 1.
             bool last = x == 1 && y == 1;
             if (x < 2 && y < 2) opaque(p, last ? 12 : 10, last ? 1 : 0, last ? 2 : 0);
             else opaque(p, 9, 9, 9);
         },
         {{0, 0, 11, 0, 1}, {0, 1, 9, 9, 9}, {1919, 1079, 9, 9, 9}}},
        {"1081 x 1920: mean of columns j and j + 1", 1081, 1920,
         [](int32_t x, int32_t, unsigned char *p) { opaque(p, 10 + x % 2, 20 + x % 2, 30 + x % 2); },
         {{0, 0, 11, 21, 31}, {700, 501, 11, 21, 31}, {1919, 1079, 11, 21, 31}}},
        {"4000 x 3000: weights 0.3369140625 ... give 102.65 -> 103", 4000, 3000,
         [](int32_t x, int32_t y, unsigned char *p) {
             int v = 0;
             // Only the four source pixels around output (0, 0)'s sample are non-zero: columns
             // 1156 and 1157 of rows 0 and 1, at 0, 100, 200 and 255. Their weighted sum, 102.65,
             // rounds to 103. The last output pixel sees only 255 at its (x1, y1) corner, and 255
             // times that corner's weight rounds to 86.
             if (y == 0 && x == 1157) v = 100;
             if (y == 1 && x == 1156) v = 200;
             if (y == 1 && x == 1157) v = 255;
             if (y == 2999 && x == 2843) v = 255;  // only (x1, y1) of the last pixel
             opaque(p, v, v, v);
         },
         {{0, 0, 103, 103, 103}, {1919, 1079, 86, 86, 86}}},
        {"3000 x 4000: row 0 samples at 0.5416666666664394, not 13/24", 3000, 4000,
         [](int32_t, int32_t y, unsigned char *p) {
             // Rows 0 and 1 differ by 12, so output row 0 gets 100 + 12 * t. At t = 13/24 that is
             // exactly 106.5 and would round up to 107; only the slightly smaller computed sample
             // gives 106.
             int v = y == 0 ? 100 : y == 1 ? 112 : 0;
             opaque(p, v, v, v);
         },
         {{0, 0, 106, 106, 106}, {0, 1079, 106, 106, 106}}},
        // Rows whose sample falls a few ulps beside a half: only the given
        // order of operations lands on the right side. Row 493 samples at
        // 1027.6249999999998 (not 1027.625, which i * s + 0.5 * s gives), row
        // 984 at 2050.541666666667 (a fused multiply-add gives 2050.5416666666665).
        {"3000 x 4000: rows 493 and 984, each value formed in the given order", 3000, 4000,
         [](int32_t, int32_t y, unsigned char *p) {
             // Row 493 gets 4 * 0.6249999999998, just under 2.5, so 2, where 1027.625 would give
             // 2.5 and 3. Row 984 gets 12 * 0.541666666667, just over 6.5, so 7, where the fused
             // value would give just under 6.5 and 6.
             int v = y == 1028 ? 4 : y == 2051 ? 12 : 0;
             opaque(p, v, v, v);
         },
         {{493, 0, 2, 2, 2}, {493, 1079, 2, 2, 2}, {984, 540, 7, 7, 7}}},
        // Row 265 samples at 1023.5875000000001; forming oy - 0.5 first gives
        // 1023.5874999999999.
        {"999 x 3333: row 265, the offset added before the half is taken off", 999, 3333,
         [](int32_t, int32_t y, unsigned char *p) {
             // Row 265 gets 40 * 0.5875000000001, just over 23.5, so 24; the other order gives
             // just under 23.5 and so 23.
             int v = y == 1024 ? 40 : 0;
             opaque(p, v, v, v);
         },
         {{265, 0, 24, 24, 24}, {265, 1079, 24, 24, 24}}},
        {"1920 x 1080: enlargement, rows clamped at both ends", 1920, 1080,
         [](int32_t x, int32_t y, unsigned char *p) {
             // Red marks the two top and two bottom source rows, so output rows 0 and 1919 show
             // the clamped end rows' 10 and 50. Green marks source column 657, of which output
             // column 0 receives 8.
             int r = y == 0 ? 10 : y == 1 ? 200 : y == 1078 ? 240 : y == 1079 ? 50 : 0;
             int g = x == 657 ? 255 : 0;
             opaque(p, r, g, 0);
         },
         {{0, 0, 10, 8, 0}, {1919, 0, 50, 8, 0}}},
        {"540 x 960: columns clamped, column 1 at 0.25", 540, 960,
         [](int32_t x, int32_t, unsigned char *p) {
             // Column 1 samples a quarter of the way from source column 0 to column 1, so it gets
             // 0.25 * 200 = 50. The last column must give column 539's 77 alone, with no share of
             // column 538's 255.
             int g = x == 1 ? 200 : x == 538 ? 255 : x == 539 ? 77 : 0;
             opaque(p, 0, g, 0);
         },
         {{0, 0, 0, 0, 0}, {0, 1, 0, 50, 0}, {5, 1079, 0, 77, 0}}},
        {"1 x 1: every pixel the composite of the one pixel", 1, 1,
         [](int32_t, int32_t, unsigned char *p) {
             // The expected bytes are this pixel over white: 100 * 128 / 255 + 127, about 177.2,
             // gives 177; 0 + 127 gives 127; blue stays 255.
             p[0] = 100;
             p[1] = 0;
             p[2] = 255;
             p[3] = 128;
         },
         {{0, 0, 177, 127, 255}, {1919, 1079, 177, 127, 255}, {960, 3, 177, 127, 255}}},
        {"alpha 0 is white whatever the colour", 3, 7,
         [](int32_t x, int32_t, unsigned char *p) {
             // Colours vary by column but alpha is 0, so every output pixel must be pure white.
             p[0] = (unsigned char)(x * 40);
             p[1] = 3;
             p[2] = 90;
             p[3] = 0;
         },
         {{0, 0, 255, 255, 255}, {1000, 600, 255, 255, 255}}},
        {"alpha 255 is the stored colour", 1080, 1920,
         [](int32_t x, int32_t y, unsigned char *p) { opaque(p, x % 256, y % 256, (x * y) % 256); },
         {{0, 0, 0, 0, 0}, {1919, 1079, 1079 % 256, 1919 % 256, (1079 * 1919) % 256}, {300, 77, 77, 300 % 256, (77 * 300) % 256}}},
        {"compositing before weighting: the stored blue never shows", 2160, 3840,
         [](int32_t x, int32_t y, unsigned char *p) {
             // Output (0, 0) averages opaque red with three fully transparent blue pixels that
             // count as white: red is 255, and green and blue are 3 * 255 / 4 = 191.25, so 191.
             if (x == 0 && y == 0) {
                 opaque(p, 255, 0, 0);
             } else {
                 p[0] = p[1] = 0;
                 p[2] = 255;
                 p[3] = 0;
             }
         },
         {{0, 0, 255, 191, 191}, {0, 1, 255, 255, 255}}},
    };
    for (const example &e : examples) {
        // Labels every failure below with the example's name.
        SCOPED_TRACE(e.name);
        test_source s;
        make_source(&s, e.width, e.height, e.fill);
        // The returned pixels belong to the test, which frees them with free after probing.
        portrait_raster raster = scale_block(s.block.data(), s.width, s.height);
        // A null buffer means scaling failed; ASSERT ends the test here.
        ASSERT_NE(raster.pixels, nullptr);
        for (const probe &p : e.probes) {
            const unsigned char *px = at(&raster, p.row, p.column);
            EXPECT_EQ(px[0], p.r) << "row " << p.row << " column " << p.column;
            EXPECT_EQ(px[1], p.g) << "row " << p.row << " column " << p.column;
            EXPECT_EQ(px[2], p.b) << "row " << p.row << " column " << p.column;
        }
        free(raster.pixels);
    }
}

// A 1080 x 1920 opaque source is copied exactly; a uniform one stays uniform.
TEST(CropAndScale, CopiesAndKeepsUniformColour) {
    // A fixed seed gives the same random source on every run.
    std::mt19937 random(7);
    test_source copy;
    make_source(&copy, 1080, 1920, [&](int32_t, int32_t, unsigned char *p) { opaque(p, random() & 255, random() & 255, random() & 255); });
    portrait_raster raster = scale_block(copy.block.data(), copy.width, copy.height);
    ASSERT_NE(raster.pixels, nullptr);
    // The source has the output's shape, so output pixel i must equal the first three bytes of
    // source pixel i; the source's alpha byte is skipped.
    for (size_t i = 0; i < (size_t)1080 * 1920; ++i)
        ASSERT_EQ(memcmp(raster.pixels + i * 3, copy.block.data() + i * 4, 3), 0) << "pixel " << i;
    free(raster.pixels);

    // A landscape shape, a portrait shape and a tiny shape. Whatever the crop and weights, a flat
    // source must give (37, 180, 251) at every one of the 1080 x 1920 pixels.
    for (auto shape : {std::make_pair(4000, 3000), std::make_pair(3000, 4000), std::make_pair(17, 5)}) {
        test_source uniform;
        make_source(&uniform, shape.first, shape.second, [](int32_t, int32_t, unsigned char *p) { opaque(p, 37, 180, 251); });
        raster = scale_block(uniform.block.data(), uniform.width, uniform.height);
        ASSERT_NE(raster.pixels, nullptr);
        for (size_t i = 0; i < (size_t)1080 * 1920; ++i) {
            const unsigned char *px = raster.pixels + i * 3;
            ASSERT_TRUE(px[0] == 37 && px[1] == 180 && px[2] == 251) << shape.first << " x " << shape.second << " pixel " << i;
        }
        free(raster.pixels);
    }
}

// The optimised loop gives the plain loop's bytes, for opaque and translucent
// photos of every shape, the extreme ones within the pixel limit included.
TEST(CropAndScale, MatchesThePlainLoopByteForByte) {
    struct shape {
        int32_t width, height;
    };
    // Covers odd sizes, one pixel either side of 1080 x 1920, exact halves, enlargements, and a
    // single row and a single column of 36000000 pixels each.
    const shape shapes[] = {{1, 1},       {2, 3},       {7, 5},       {1080, 1920}, {1081, 1920}, {1080, 1921},
                            {2160, 3840}, {4000, 3000}, {3000, 4000}, {1920, 1080}, {540, 960},   {33, 1000},
                            {1000, 33},   {6000, 4000}, {4001, 2999}, {36000000, 1}, {1, 36000000}};
    // One 1080 x 1920 RGB buffer, passed to plain_crop_and_scale for every case.
    std::vector<unsigned char> expected((size_t)1080 * 1920 * 3);
    // One generator serves every shape, so each case's pixels depend on the cases before it;
    // adding or reordering shapes changes what later cases see.
    std::mt19937 random(2024);
    for (const shape &sh : shapes) {
        for (int translucent = 0; translucent < 2; ++translucent) {
            // Translucent passes skip sources over 30000000 pixels, so the two 36000000-pixel
            // shapes run opaque only.
            if (translucent && (size_t)sh.width * sh.height > 30000000) continue;
            SCOPED_TRACE(testing::Message() << sh.width << " x " << sh.height << (translucent ? " translucent" : " opaque"));
            test_source s;
            make_source(&s, sh.width, sh.height, [&](int32_t, int32_t, unsigned char *p) {
                // One 32-bit draw per pixel: its three low bytes are the colour, and its top byte
                // chooses alpha.
                uint32_t bits = random();
                p[0] = (unsigned char)bits;
                p[1] = (unsigned char)(bits >> 8);
                p[2] = (unsigned char)(bits >> 16);
                uint32_t a = bits >> 24;
                // A top byte below 64 gives alpha 0, 64 to 127 gives 255, and 128 and above is
                // kept: about a quarter transparent, a quarter opaque and half partly transparent.
                p[3] = !translucent ? 255 : a < 64 ? 0 : a < 128 ? 255 : (unsigned char)a;
            });
            portrait_raster raster = scale_block(s.block.data(), s.width, s.height);
            ASSERT_NE(raster.pixels, nullptr);
            plain_crop_and_scale(s.block.data(), s.width, s.height, expected.data());
            // The whole raster must match byte for byte; EXPECT lets the remaining shapes run
            // after a mismatch.
            EXPECT_EQ(memcmp(raster.pixels, expected.data(), expected.size()), 0);
            free(raster.pixels);
        }
    }
}
