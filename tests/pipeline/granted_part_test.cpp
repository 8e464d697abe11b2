// Intake, asked for a rectangle, grants a part that holds it, with every
// pixel of the rectangle exactly as stb_image decodes the whole file. The
// rectangles sit where the JPEG window's margin of MCUs and the widening of
// subsampled components matter: an off-by-one there shows at the
// rectangle's edge.
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>

#include <stb/stb_image.h>

#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/whole_way.h"

namespace {

// What the walk is asked for: one table row at a time.
pixel_rect wanted;
pixel_rect want_it(int32_t, int32_t) { return wanted; }

bytes png_of(int color_type, int bit_depth, int width, int height, size_t row_bytes) {
    png_fixture f;
    f.width = width;
    f.height = height;
    f.color_type = color_type;
    f.bit_depth = bit_depth;
    const bytes rgb = photo_rgb(width, height);
    f.rows.resize(row_bytes * (size_t)height);
    for (size_t i = 0; i < f.rows.size(); ++i) f.rows[i] = rgb[i % rgb.size()];
    if (color_type == PNG_COLOR_TYPE_PALETTE) {
        for (int k = 0; k < 16; ++k) f.palette.insert(f.palette.end(), {(unsigned char)(k * 16), (unsigned char)(255 - k * 9), (unsigned char)(k * k)});
        f.transparency = {0, 40, 255, 128, 7};
        for (unsigned char &index : f.rows) index &= 15;
    }
    return encode_png(&f);
}

}  // namespace

TEST(GrantedPart, EveryWalkDeliversTheRectangleAsTheWholeFileDecodes) {
    const int width = 203, height = 400;  // 25 rows of 16-pixel MCUs (50 of 8): several bands
    const struct {
        const char *name;
        bytes file;
    } photos[] = {
        {"JPEG 4:4:4", by_command("cjpeg -quality 90 -sample 1x1 IN > OUT", width, height)},
        {"JPEG 4:2:2", by_command("cjpeg -quality 90 -sample 2x1 IN > OUT", width, height)},
        {"JPEG 4:2:0", by_command("cjpeg -quality 90 -sample 2x2 IN > OUT", width, height)},
        {"progressive JPEG with restarts", by_command("cjpeg -progressive -restart 3B -sample 2x2 IN > OUT", width, height)},
        {"grey JPEG", by_command("cjpeg -grayscale IN > OUT", width, height)},
        {"1-bit grey PNG (libpng)", png_of(PNG_COLOR_TYPE_GRAY, 1, width, height, (width + 7) / 8)},
        {"palette PNG with tRNS (libpng)", png_of(PNG_COLOR_TYPE_PALETTE, 8, width, height, width)},
        {"16-bit RGBA PNG (ImageMagick)",
         by_command("convert IN -alpha set -channel A -fx 'i/w' +channel -define png:color-type=6 "
                    "-define png:bit-depth=16 png:OUT",
                    width, height)},
    };
    const struct {
        const char *name;
        pixel_rect rect;
    } rectangles[] = {
        {"inside the frame", {37, 21, 101, 333}},
        {"on MCU edges", {48, 32, 64, 256}},
        {"touching the frame's right and bottom edge", {150, 300, 53, 100}},
        {"touching the frame's top and left edge", {0, 0, 41, 229}},
        {"one pixel", {100, 175, 1, 1}},
        {"the whole frame", {0, 0, width, height}},
    };
    for (const auto &photo : photos) {
        ASSERT_FALSE(photo.file.empty()) << photo.name;
        int w = 0, h = 0;
        unsigned char *whole = stbi_load_from_memory(photo.file.data(), (int)photo.file.size(), &w, &h, NULL, 4);
        ASSERT_TRUE(whole && w == width && h == height) << photo.name;
        for (const auto &r : rectangles) {
            SCOPED_TRACE(std::string(photo.name) + ", " + r.name);
            wanted = r.rect;
            gathered_part part;
            gather_part(photo.file, want_it, &part);
            ASSERT_EQ(part.read, 1);
            int differing = 0;
            for (int y = r.rect.top; y < r.rect.top + r.rect.height; ++y)
                for (int x = r.rect.left; x < r.rect.left + r.rect.width; ++x)
                    differing += memcmp(part_pixel(part, x, y), whole + ((size_t)y * width + x) * 4, 4) != 0;
            EXPECT_EQ(differing, 0);
        }
        stbi_image_free(whole);
    }
}
