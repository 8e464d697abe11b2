// Intake, asked for a rectangle, grants a part that holds it, with every
// pixel of the rectangle exactly as stb_image decodes the whole file. The
// rectangles sit where the JPEG window's margin of MCUs and the widening of
// subsampled components matter: an off-by-one there shows at the
// rectangle's edge. Asked for the frame's eighth, it gives a PNG's every
// eighth pixel exactly, a JPEG's blocks near their mean. Whatever is asked,
// intake decides the same about the file.
#include <gtest/gtest.h>
#include <png.h>
#include <string.h>

#include <stb/stb_image.h>

#include <filesystem>
#include <string>

#include "tests/support/fixtures.h"
#include "tests/support/whole_way.h"

namespace {

// What the walk is asked for: one table row at a time.
pixel_rect wanted;
pixel_rect want_it(int32_t, int32_t) { return wanted; }

bytes png_of(int color_type, int bit_depth, int width, int height, size_t row_bytes, bool interlaced = false) {
    png_fixture f;
    f.interlaced = interlaced;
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

gathered_part eighth_of_file(const bytes &file) {
    FILE *stream = stream_of(file);
    gathered_part part;
    gather_eighth(stream, &part);
    fclose(stream);
    EXPECT_EQ(part.fault, nullptr) << part.fault;
    return part;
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

// A PNG's eighth is its every eighth pixel of every eighth row, exactly as
// the decoder gives them: plain and interlaced (the first pass), every
// depth and colour type, sizes that are and are not multiples of 8, and a
// file the walk leaves to the whole-file decode.
TEST(GrantedPart, APngsEighthIsItsEveryEighthPixel) {
    const struct {
        int width, height;
    } sizes[] = {{203, 400}, {17, 9}, {8, 8}, {1, 1}, {9, 300}};
    const struct {
        const char *name;
        int color_type, depth, channels_bits;
    } kinds[] = {
        {"RGB", PNG_COLOR_TYPE_RGB, 8, 24},         {"16-bit RGBA", PNG_COLOR_TYPE_RGB_ALPHA, 16, 64},
        {"1-bit grey", PNG_COLOR_TYPE_GRAY, 1, 1},  {"palette with tRNS", PNG_COLOR_TYPE_PALETTE, 8, 8},
        {"grey and alpha", PNG_COLOR_TYPE_GRAY_ALPHA, 8, 16},
    };
    std::vector<std::pair<std::string, bytes>> files;
    for (const auto &size : sizes)
        for (const auto &kind : kinds)
            for (bool interlaced : {false, true})
                files.push_back({std::string(kind.name) + (interlaced ? ", interlaced " : " ") +
                                     std::to_string(size.width) + " x " + std::to_string(size.height),
                                 png_of(kind.color_type, kind.depth, size.width, size.height,
                                        ((size_t)size.width * kind.channels_bits + 7) / 8, interlaced)});
    for (const auto &entry : std::filesystem::directory_iterator(corpus_path("pngsuite")))
        if (entry.path().extension() == ".png" && entry.path().filename().string()[0] != 'x')
            files.push_back({entry.path().filename().string(), read_file(entry.path())});
    // A palette after the image data, which the decoder reads and the walk
    // leaves to it.
    for (bool interlaced : {false, true}) {
        bytes late = png_of(PNG_COLOR_TYPE_RGB, 8, 203, 400, 203 * 3, interlaced);
        const unsigned char end[] = {'I', 'E', 'N', 'D'};
        const auto at = std::search(late.begin(), late.end(), end, end + 4) - 4;
        const unsigned char palette[] = {0, 0, 0, 3, 'P', 'L', 'T', 'E', 1, 2, 3, 0, 0, 0, 0};
        late.insert(at, palette, palette + sizeof palette);
        files.push_back({interlaced ? "interlaced, palette last" : "palette last", late});
    }
    int whole = 0;
    for (const auto &file : files) {
        SCOPED_TRACE(file.first);
        const gathered_part part = eighth_of_file(file.second);
        ASSERT_EQ(part.read, 1);
        whole += part.whole;
        int width = 0, height = 0;
        unsigned char *decoded = stbi_load_from_memory(file.second.data(), (int)file.second.size(), &width, &height, NULL, 4);
        ASSERT_NE(decoded, nullptr);
        const char *differs = part_against_whole(&part, decoded, width, height);
        EXPECT_EQ(differs, nullptr) << differs;
        stbi_image_free(decoded);
    }
    EXPECT_GT(whole, 0) << "no file went to the whole-file decode";
    EXPECT_LT(whole, (int)files.size() / 4);
}

// A JPEG's eighth is each block's DC value alone: near the mean of the 8 x 8
// pixels the decoder gives for the block, in every sampling and colour; a
// subsampled component's block stands for two or four of the eighth's
// pixels, whose colours it only nears.
TEST(GrantedPart, AJpegsEighthIsNearItsBlocksMeans) {
    const int width = 203, height = 400;
    // A photo's light and shade, without texture finer than a block.
    const std::string plasma = "convert -size 203x400 -seed 5 plasma:fractal -blur 0x3 ";
    const struct {
        const char *name;
        bytes file;
        double within;  // the mean difference allowed
    } photos[] = {
        {"4:4:4", by_command(plasma + "ppm:- | cjpeg -quality 90 -sample 1x1 > OUT", 1, 1), 1.0},
        {"4:2:2", by_command(plasma + "ppm:- | cjpeg -quality 90 -sample 2x1 > OUT", 1, 1), 6.0},
        {"4:2:0", by_command(plasma + "ppm:- | cjpeg -quality 90 -sample 2x2 > OUT", 1, 1), 6.0},
        {"progressive with restarts", by_command(plasma + "ppm:- | cjpeg -progressive -restart 3B -sample 2x2 > OUT", 1, 1), 6.0},
        {"grey", by_command(plasma + "ppm:- | cjpeg -grayscale > OUT", 1, 1), 0.5},
        {"CMYK", by_command(plasma + "-colorspace CMYK jpg:OUT", 1, 1), 1.0},
    };
    for (const auto &photo : photos) {
        SCOPED_TRACE(photo.name);
        ASSERT_FALSE(photo.file.empty());
        const gathered_part part = eighth_of_file(photo.file);
        ASSERT_EQ(part.read, 1);
        EXPECT_EQ(part.whole, 0);
        ASSERT_EQ(part.granted.width, (width + 7) / 8);
        ASSERT_EQ(part.granted.height, (height + 7) / 8);
        int w = 0, h = 0;
        unsigned char *decoded = stbi_load_from_memory(photo.file.data(), (int)photo.file.size(), &w, &h, NULL, 4);
        ASSERT_NE(decoded, nullptr);
        double difference = 0;
        for (int32_t y = 0; y < part.granted.height; ++y)
            for (int32_t x = 0; x < part.granted.width; ++x)
                for (int c = 0; c < 3; ++c) {
                    double sum = 0;
                    int count = 0;
                    for (int dy = 0; dy < 8 && y * 8 + dy < h; ++dy)
                        for (int dx = 0; dx < 8 && x * 8 + dx < w; ++dx, ++count)
                            sum += decoded[((size_t)(y * 8 + dy) * w + (size_t)(x * 8 + dx)) * 4 + c];
                    difference += std::abs(sum / count - part.block[((size_t)y * part.granted.width + x) * 4 + c]);
                }
        EXPECT_LT(difference / (part.granted.width * part.granted.height * 3), photo.within);
        stbi_image_free(decoded);
    }
}

namespace {

// A baseline JPEG whose one scan comes twice: the decoder reads the second
// over the first.
bytes scan_twice(const bytes &file) {
    const unsigned char sos[] = {0xFF, 0xDA};
    const auto scan = std::search(file.begin(), file.end(), sos, sos + 2);
    bytes out(file.begin(), file.end() - 2);
    out.insert(out.end(), scan, file.end());
    return out;
}

// The JPEG without its JFIF segment and with an Adobe segment after its scan
// that says the components are RGB, not YCbCr.
bytes rgb_after_the_scan(const bytes &file) {
    const size_t jfif = 2, length = (size_t)file[4] << 8 | file[5];
    bytes out(file.begin(), file.begin() + (ptrdiff_t)jfif);
    out.insert(out.end(), file.begin() + (ptrdiff_t)(jfif + 2 + length), file.end() - 2);
    const unsigned char adobe[] = {0xFF, 0xEE, 0, 14, 'A', 'd', 'o', 'b', 'e', 0, 100, 0, 0, 0, 0, 0, 0xFF, 0xD9};
    out.insert(out.end(), adobe, adobe + sizeof adobe);
    return out;
}

pixel_rect one_pixel(int32_t width, int32_t height) { return pixel_rect{width / 2, height / 2, 1, 1}; }

}  // namespace

// What intake decides about a file (refused and why, read by the walk, or
// left to the whole-file decode) is the same whatever part the sink asks
// for: the crop's, the whole frame, one pixel, the eighth; asked for
// nothing, it reads or refuses the same files. So the
// open dialog's preview, which asks for the eighth, says what the run will
// say. Files whose rows a sequential scan of every component would hand on
// as it gives them, where a later scan or colour segment changes them, go
// to the whole-file decode for every sink.
TEST(GrantedPart, IntakeDecidesTheSameWhateverIsAskedFor) {
    const bytes baseline = by_command("cjpeg -quality 90 -sample 2x2 IN > OUT", 400, 203);
    ASSERT_FALSE(baseline.empty());
    std::vector<std::pair<std::string, bytes>> files = {
        {"baseline", baseline},
        {"its scan twice", scan_twice(baseline)},
        {"RGB said after its scan", rgb_after_the_scan(baseline)},
        {"cut in its scan", bytes(baseline.begin(), baseline.begin() + (ptrdiff_t)baseline.size() / 2)},
    };
    for (const char *folder : {"libjpeg-turbo", "pngsuite"})
        for (const auto &entry : std::filesystem::directory_iterator(corpus_path(folder)))
            if (entry.path().extension() != ".txt" && entry.path().filename() != "LICENSE" &&
                entry.path().filename() != "PngSuite.README")
                files.push_back({entry.path().filename().string(), read_file(entry.path())});
    for (const auto &file : files) {
        SCOPED_TRACE(file.first);
        gathered_part crop, whole_one, pixel, eighth;
        gather_part(file.second, NULL, &crop);
        gather_part(file.second, whole_frame, &whole_one);
        gather_part(file.second, one_pixel, &pixel);
        eighth = eighth_of_file(file.second);
        for (const intake_report *other : {&whole_one.report, &pixel.report, &eighth.report}) {
            EXPECT_EQ(other->refusal, crop.report.refusal);
            EXPECT_EQ(other->walked, crop.report.walked);
        }
        // Asked for nothing, a PNG is only checked, the decoder left to read
        // its image data: the same verdict.
        EXPECT_EQ(checked(file.second).refusal == refusal_none, crop.report.refusal == refusal_none);
    }
    EXPECT_EQ(checked(files[1].second).walked, walk_whole);
    EXPECT_EQ(checked(files[2].second).walked, walk_whole);
    EXPECT_EQ(checked(files[2].second).refusal, refusal_none);
}
