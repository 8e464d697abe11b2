// A sequential JPEG wider or taller than the crop is decoded only around what
// the crop reads. Every pixel the crop reads, and so the whole raster, must be
// what stb_image gives for the whole file. Photos come from libjpeg-turbo
// (its library and cjpeg) and ImageMagick, in the layouts encoders write.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include <stb/stb_image.h>

#include "pipeline/crop_geometry.h"
#include "pipeline/jpeg/kept.h"
#include "pipeline/portrait_raster.h"
#include "tests/support/fixtures.h"
#include "tests/support/plain_crop_and_scale.h"
#include "tests/support/whole_way.h"

namespace {

bytes by_library(int width, int height, int components, bool subsample, int restart_interval, int quality,
                 bool progressive = false) {
    jpeg_fixture f;
    f.width = width;
    f.height = height;
    f.components = components;
    f.subsample = subsample;
    f.restart_interval = restart_interval;
    f.quality = quality;
    f.progressive = progressive;
    bytes rgb = photo_rgb(width, height);
    for (size_t i = 0; i < (size_t)width * height; ++i)
        for (int c = 0; c < components; ++c) f.pixels.push_back(rgb[i * 3 + (size_t)c % 3]);
    return encode_jpeg(&f);
}

// cjpeg with a scan script: the script's lines, then the options.
std::string scripted(const std::string &script, const std::string &options) {
    return "d=$(dirname OUT); printf '" + script + "' > $d/s; cjpeg " + options + " -scans $d/s IN > OUT";
}

struct window_case {
    const char *name;
    bytes file;
    bool windowed;  // the crop leaves out whole MCUs
};

// Every pixel of the frame, when intake is asked for all of it, is the
// whole-file decode's.
void read_whole_frame_as_whole(const bytes &file) {
    gathered_part part;
    gather_part(file, whole_frame, &part);
    int width, height;
    unsigned char *whole = stbi_load_from_memory(file.data(), (int)file.size(), &width, &height, NULL, 4);
    ASSERT_EQ(part.read, 1);
    ASSERT_NE(whole, nullptr);
    ASSERT_EQ(part.block.size(), (size_t)width * height * 4);
    size_t differing = 0;
    for (size_t i = 0; i < part.block.size(); i += 4) differing += memcmp(&part.block[i], whole + i, 4) != 0;
    EXPECT_EQ(differing, 0u);
    stbi_image_free(whole);
}

void check_cases(const std::vector<window_case> &cases) {
    for (const window_case &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        EXPECT_EQ(read_as_whole(c.file), c.windowed);
        read_whole_frame_as_whole(c.file);
    }
}

// A JPEG's marker segments, and each scan's entropy-coded data with the
// scan header before it: where each begins and ends.
struct segment {
    int marker;
    size_t begin, end;
};

std::vector<segment> segments_of(const bytes &file) {
    std::vector<segment> out;
    size_t at = 2;
    while (at + 2 <= file.size() && file[at] == 0xFF) {
        int marker = file[at + 1];
        if (marker == 0xD9) {
            out.push_back({marker, at, at + 2});
            break;
        }
        if (at + 4 > file.size()) break;
        size_t end = at + 2 + ((size_t)file[at + 2] << 8 | file[at + 3]);
        if (marker == 0xDA)
            while (end + 1 < file.size() && !(file[end] == 0xFF && file[end + 1] != 0 && (file[end + 1] & 0xF8) != 0xD0))
                ++end;
        out.push_back({marker, at, end});
        at = end;
    }
    return out;
}

std::vector<segment> scans_of(const bytes &file) {
    std::vector<segment> scans;
    for (const segment &s : segments_of(file))
        if (s.marker == 0xDA) scans.push_back(s);
    return scans;
}

bytes spliced(const bytes &file, size_t at, const bytes &piece) {
    bytes out(file.begin(), file.begin() + (ptrdiff_t)at);
    out.insert(out.end(), piece.begin(), piece.end());
    out.insert(out.end(), file.begin() + (ptrdiff_t)at, file.end());
    return out;
}

bytes piece_of(const bytes &file, const segment &s) {
    return bytes(file.begin() + (ptrdiff_t)s.begin, file.begin() + (ptrdiff_t)s.end);
}

// The file without its Adobe segment.
bytes without_adobe(const bytes &file) {
    bytes out = file;
    for (const segment &s : segments_of(file))
        if (s.marker == 0xEE) out.erase(out.begin() + (ptrdiff_t)s.begin, out.begin() + (ptrdiff_t)s.end);
    return out;
}

}  // namespace

TEST(JpegWalk, GivesTheWholeFileDecodesPixelsWhereverTheCropReads) {
    std::vector<window_case> cases = {
        {"library 4:4:4, wide", by_library(700, 200, 3, false, 0, 90), true},
        {"library 4:2:0, wide, odd size", by_library(701, 203, 3, true, 0, 90), true},
        {"library 4:2:0, tall", by_library(203, 701, 3, true, 0, 90), true},
        {"library restart every MCU", by_library(640, 120, 3, true, 1, 90), true},
        {"library restart every 7 MCUs, tall", by_library(90, 500, 3, false, 7, 95), true},
        {"library grey", by_library(500, 100, 1, false, 0, 90), true},
        {"library CMYK", by_library(400, 90, 4, false, 0, 90), true},
        {"library quality 100", by_library(480, 96, 3, false, 0, 100), true},
        {"cjpeg 4:2:2", by_command("cjpeg -sample 2x1 IN > OUT", 520, 130), true},
        {"cjpeg 4:4:0", by_command("cjpeg -sample 1x2 IN > OUT", 520, 130), true},
        {"cjpeg 4:1:1", by_command("cjpeg -sample 4x1 IN > OUT", 520, 130), true},
        {"cjpeg 4x2 luma", by_command("cjpeg -sample 4x2 IN > OUT", 530, 77), true},
        {"cjpeg 3x1 luma", by_command("cjpeg -sample 3x1 IN > OUT", 530, 77), true},
        {"cjpeg 1x3 luma, tall", by_command("cjpeg -sample 1x3 IN > OUT", 77, 530), true},
        {"cjpeg 4x1 luma, 2x1 chroma", by_command("cjpeg -sample 4x1,2x1,2x1 IN > OUT", 601, 99), true},
        {"cjpeg 2x2 luma, 1x2 and 2x1 chroma", by_command("cjpeg -sample 2x2,1x2,2x1 IN > OUT", 601, 99), true},
        {"cjpeg optimised tables", by_command("cjpeg -optimize -sample 2x2 IN > OUT", 600, 150), true},
        {"cjpeg RGB", by_command("cjpeg -rgb IN > OUT", 300, 100), true},
        {"cjpeg restart in blocks", by_command("cjpeg -restart 5B -sample 2x2 IN > OUT", 333, 90), true},
        {"cjpeg restart in rows, tall", by_command("cjpeg -restart 1 IN > OUT", 100, 333), true},
        {"cjpeg float DCT, quality 75", by_command("cjpeg -dct float -quality 75 IN > OUT", 410, 100), true},
        {"cjpeg one scan per component", by_command("d=$(dirname OUT); printf '0;\\n1;\\n2;\\n' > $d/s; "
                                                    "cjpeg -sample 2x2 -scans $d/s IN > OUT", 622, 141), true},
        {"cjpeg one scan per component, tall",
         by_command("d=$(dirname OUT); printf '0;\\n2;\\n1;\\n' > $d/s; cjpeg -scans $d/s IN > OUT", 141, 622), true},
        {"ImageMagick CMYK", by_command("convert IN -colorspace CMYK -quality 90 OUT", 360, 100), true},
        {"CMYK without an Adobe segment: YCbCr, the fourth left out", without_adobe(by_library(400, 90, 4, false, 0, 90)), true},
        {"ImageMagick 4:2:0", by_command("convert IN -sampling-factor 2x2 -quality 85 OUT", 720, 160),
         true},
        {"no window: 9:16 already", by_library(90, 160, 3, true, 0, 90), false},
        {"the crop leaves out a column of MCUs", by_library(200, 300, 3, true, 0, 90), true},
    };
    check_cases(cases);
}

// A progressive JPEG is decoded the same way: its scans build the window's
// coefficients, which go to the decoder as a sequential JPEG.
TEST(JpegWalk, ProgressiveJpegsGiveTheWholeFileDecodesPixels) {
    const std::string deep =  // DC scans apart, DC and AC refined over several bits
        "0: 0 0 0 2;\\n1: 0 0 0 1;\\n2: 0 0 0 0;\\n0: 0 0 2 1;\\n0: 0 0 1 0;\\n1: 0 0 1 0;\\n0: 1 2 0 3;\\n"
        "0: 3 63 0 3;\\n0: 1 63 3 2;\\n0: 1 63 2 1;\\n0: 1 63 1 0;\\n1: 1 63 0 2;\\n1: 1 63 2 1;\\n1: 1 63 1 0;\\n"
        "2: 1 63 0 0;\\n";
    const std::string bands = "0,1,2: 0 0 0 0;\\n0: 1 1 0 0;\\n0: 2 2 0 0;\\n0: 3 9 0 0;\\n0: 10 63 0 0;\\n"
                              "2: 1 63 0 0;\\n1: 1 63 0 0;\\n";
    std::vector<window_case> cases = {
        {"cjpeg 4:2:0, wide, odd size", by_command("cjpeg -progressive -sample 2x2 IN > OUT", 701, 203), true},
        {"cjpeg 4:4:4, tall", by_command("cjpeg -progressive -sample 1x1 IN > OUT", 203, 701), true},
        {"cjpeg 4:2:2", by_command("cjpeg -progressive -sample 2x1 IN > OUT", 520, 130), true},
        {"cjpeg 4:4:0", by_command("cjpeg -progressive -sample 1x2 IN > OUT", 520, 130), true},
        {"cjpeg 4:1:1", by_command("cjpeg -progressive -sample 4x1 IN > OUT", 520, 130), true},
        {"cjpeg 4x2 luma", by_command("cjpeg -progressive -sample 4x2 IN > OUT", 530, 77), true},
        {"cjpeg 3x1 luma", by_command("cjpeg -progressive -sample 3x1 IN > OUT", 530, 77), true},
        {"cjpeg 1x3 luma, tall", by_command("cjpeg -progressive -sample 1x3 IN > OUT", 77, 530), true},
        {"cjpeg grey", by_command("cjpeg -progressive -grayscale IN > OUT", 500, 100), true},
        {"cjpeg RGB", by_command("cjpeg -progressive -rgb IN > OUT", 300, 100), true},
        {"cjpeg restart every 3 blocks", by_command("cjpeg -progressive -restart 3B IN > OUT", 333, 90), true},
        {"cjpeg restart every row, tall", by_command("cjpeg -progressive -restart 1 -sample 2x2 IN > OUT", 100, 333),
         true},
        {"cjpeg quality 100", by_command("cjpeg -progressive -quality 100 -sample 1x1 IN > OUT", 480, 96), true},
        {"scan script: DC scans apart, deep refinement", by_command(scripted(deep, "-sample 2x2"), 611, 150), true},
        {"scan script: narrow bands, tall", by_command(scripted(bands, "-sample 1x1"), 150, 611), true},
        {"jpegtran of a baseline 4:2:0",
         by_command("cjpeg -sample 2x2 IN > OUT.b && jpegtran -progressive OUT.b > OUT", 640, 180), true},
        {"jpegtran of an ImageMagick CMYK",
         by_command("convert IN -colorspace CMYK -quality 90 OUT.b.jpg && jpegtran -progressive OUT.b.jpg > OUT", 360,
                    100),
         true},
        {"ImageMagick 4:2:0", by_command("convert IN -interlace JPEG -sampling-factor 2x2 -quality 85 OUT", 720, 160),
         true},
        {"ImageMagick CMYK", by_command("convert IN -colorspace CMYK -interlace JPEG OUT", 360, 100), true},
        {"library 4:4:4", by_library(700, 200, 3, false, 0, 90, true), true},
        {"library CMYK, restart every 2 MCUs", by_library(400, 90, 4, false, 2, 90, true), true},
        {"the crop leaves out a column of MCUs", by_library(200, 300, 3, true, 0, 90, true), true},
        {"the whole frame: 9:16", by_library(180, 320, 3, true, 0, 90, true), false},
    };
    check_cases(cases);
}

// Scans that no encoder writes: the window must not read what the whole
// decode refuses, nor differ where a scan undoes or repeats another.
TEST(JpegWalk, ChangedProgressiveJpegsAreReadExactlyAsTheWholeFile) {
    const bytes base = by_command(
        scripted("0,1,2: 0 0 0 0;\\n0: 1 63 0 1;\\n0: 1 63 1 0;\\n1: 1 63 0 0;\\n2: 1 63 0 0;\\n", "-sample 1x1"),
        300, 100);
    const std::vector<segment> scans = scans_of(base);
    ASSERT_EQ(scans.size(), 5u);
    const size_t end_marker = segments_of(base).back().begin;

    bytes claims_ac = base;  // the DC scan's spectral end set to 1
    claims_ac[scans[0].begin + 4 + 1 + 2 * 3 + 1] = 1;
    struct changed {
        const char *name;
        bytes file;
    } cases[] = {
        {"a DC scan that claims AC coefficients", claims_ac},
        {"the DC scan again between an AC scan and its refinement", spliced(base, scans[2].begin, piece_of(base, scans[0]))},
        {"the DC scan again at the end", spliced(base, end_marker, piece_of(base, scans[0]))},
        {"a refinement scan twice", spliced(base, scans[3].begin, piece_of(base, scans[2]))},
        {"a first AC scan twice", spliced(base, scans[2].begin, piece_of(base, scans[1]))},
        {"the refinement before its first scan", spliced(base, scans[1].begin, piece_of(base, scans[2]))},
    };
    for (const changed &c : cases) {
        SCOPED_TRACE(c.name);
        read_as_whole(c.file);
    }
}

// Bytes after a scan's last block, before the next marker: the decoder goes
// past them to the marker, but takes a stuffed 0xFF among them, or a fill
// byte before the marker, for a marker and refuses the file. The window must
// do as the whole file does.
TEST(JpegWalk, ExtraBytesAfterAScanAreReadAsTheWholeFile) {
    const bytes sources[] = {by_command("cjpeg IN > OUT", 320, 64),
                             by_command("cjpeg -progressive IN > OUT", 320, 64)};
    const bytes extras[] = {{0x12}, {0x12, 0x34, 0x56, 0x78}, {0xFF, 0x00}, {0x12, 0xFF, 0x00},
                            {0x12, 0x34, 0xFF, 0x00}, {0xFF}, {0xFF, 0xFF}, {0x12, 0x34, 0x56, 0xFF},
                            {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0x12, 0x34, 0x56, 0xFF}};
    for (const bytes &source : sources) {
        ASSERT_FALSE(source.empty());
        const segment last_scan = scans_of(source).back();
        for (const bytes &extra : extras) {
            SCOPED_TRACE(std::string(&source == &sources[0] ? "sequential, " : "progressive, ") +
                         std::to_string(extra.size()) + " extra bytes, the last " + std::to_string(extra.back()));
            read_as_whole(spliced(source, last_scan.end, extra));
        }
    }
}

// Bytes between a restart interval's last block and its marker: the decoder
// finds the marker past a few of them, and past more ends the scan and then
// refuses the file. The window must do as the whole file does.
TEST(JpegWalk, ExtraBytesBeforeARestartMarkerAreReadAsTheWholeFile) {
    const bytes sources[] = {by_command("cjpeg -restart 2B IN > OUT", 320, 64),
                             by_command("cjpeg -progressive -restart 2B IN > OUT", 320, 64)};
    for (const bytes &source : sources) {
        ASSERT_FALSE(source.empty());
        const segment first_scan = scans_of(source).front();
        size_t marker = first_scan.begin + 2;
        while (!(source[marker] == 0xFF && source[marker + 1] >= 0xD0 && source[marker + 1] <= 0xD7)) ++marker;
        for (size_t extra : {1, 3}) {
            SCOPED_TRACE(std::string(&source == &sources[0] ? "sequential, " : "progressive, ") +
                         std::to_string(extra) + " extra bytes");
            const bytes file = spliced(source, marker, bytes(extra, 0x5A));
            int width, height;
            unsigned char *whole = read_the_whole_way(file, &width, &height);
            EXPECT_EQ(whole != NULL, extra == 1) << "the fixture no longer shows what it is for";
            stbi_image_free(whole);
            read_as_whole(file);
        }
    }
}

// The marker segments the decoder reads after a scan's data, up to the end
// marker, act on the whole file: a JFIF or Adobe segment decides how the
// colours are read (RGB or YCbCr, CMYK or YCCK), quantisation tables are
// those a progressive file's blocks are dequantised with at the end. Each
// must reach the decoder of every band of the window as it reaches the
// whole file's; the rest change nothing, there as here.
TEST(JpegWalk, SegmentsAfterTheScanDataActAsInTheWholeFile) {
    const auto segment_of = [](int marker, const bytes &body) {
        bytes out(4 + body.size());
        out[0] = 0xFF;
        out[1] = (unsigned char)marker;
        out[2] = (unsigned char)((body.size() + 2) >> 8);
        out[3] = (unsigned char)(body.size() + 2);
        std::copy(body.begin(), body.end(), out.begin() + 4);
        return out;
    };
    const auto adobe = [&](int transform) {
        return segment_of(0xEE, {'A', 'd', 'o', 'b', 'e', 0x00, 0x64, 0x00, 0x00, 0x00, 0x00, (unsigned char)transform});
    };
    const bytes jfif = segment_of(0xE0, {'J', 'F', 'I', 'F', 0x00, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00});
    bytes coarse_tables = {0x00};
    coarse_tables.insert(coarse_tables.end(), 64, 40);
    const bytes dqt = segment_of(0xDB, coarse_tables);

    // Wider than 9:16, so that the window is cut into bands. A file without
    // its JFIF segment reads as RGB once an Adobe one says so (transform 0).
    const auto in_place_of_jfif = [](const bytes &file, const bytes &piece) {
        bytes out;
        for (const segment &s : segments_of(file))
            if (s.marker == 0xE0) {
                out = spliced(file, s.begin, piece);
                out.erase(out.begin() + (ptrdiff_t)(s.begin + piece.size()),
                          out.begin() + (ptrdiff_t)(s.end + piece.size()));
            }
        return out;
    };
    const bytes sequential = by_library(1600, 1000, 3, true, 0, 90);
    const bytes progressive = by_library(1600, 1000, 3, true, 0, 90, true);
    const bytes no_jfif = in_place_of_jfif(sequential, bytes());
    const bytes no_jfif_progressive = in_place_of_jfif(progressive, bytes());
    const bytes adobe_ahead = in_place_of_jfif(sequential, adobe(0));
    const bytes cmyk = by_library(1200, 400, 4, false, 0, 90);  // libjpeg marks it Adobe, transform 0
    bytes huffman_tables;
    for (const segment &s : segments_of(sequential))
        if (s.marker == 0xC4 && huffman_tables.empty()) huffman_tables = piece_of(sequential, s);

    struct after_scan {
        const char *name;
        const bytes *base;
        bytes segment;
        bool changes;  // the whole file decodes otherwise with it
    } cases[] = {
        {"Adobe, transform 0: RGB", &no_jfif, adobe(0), true},
        {"Adobe, transform 0, after a JFIF segment: YCbCr as before", &sequential, adobe(0), false},
        {"Adobe, transform 1: YCbCr as before", &no_jfif, adobe(1), false},
        {"JFIF after an Adobe transform 0 ahead of the frame: YCbCr", &adobe_ahead, jfif, true},
        {"Adobe, transform 0, progressive", &no_jfif_progressive, adobe(0), true},
        {"four components, Adobe transform 2: YCCK", &cmyk, adobe(2), true},
        {"four components, Adobe transform 1: YCbCr, the fourth ignored", &cmyk, adobe(1), true},
        {"quantisation tables, sequential: its blocks were dequantised already", &sequential, dqt, false},
        {"quantisation tables, progressive: its blocks are dequantised at the end", &progressive, dqt, true},
        {"Huffman tables", &sequential, huffman_tables, false},
        {"a restart interval", &sequential, segment_of(0xDD, {0x00, 0x05}), false},
        {"a comment and an Exif segment", &sequential,
         spliced(segment_of(0xFE, {'h', 'i'}), 0, segment_of(0xE1, {'E', 'x', 'i', 'f', 0, 0})), false},
        {"DNL repeating the height", &sequential, segment_of(0xDC, {0x03, 0xE8}), false},
    };
    for (const after_scan &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.base->empty());
        ASSERT_FALSE(c.segment.empty());
        const bytes file = spliced(*c.base, segments_of(*c.base).back().begin, c.segment);
        int width, height, base_width, base_height;
        unsigned char *with = stbi_load_from_memory(file.data(), (int)file.size(), &width, &height, NULL, 4);
        unsigned char *without =
            stbi_load_from_memory(c.base->data(), (int)c.base->size(), &base_width, &base_height, NULL, 4);
        ASSERT_NE(with, nullptr);
        ASSERT_NE(without, nullptr);
        EXPECT_EQ(memcmp(with, without, (size_t)width * height * 4) != 0, c.changes)
            << "the fixture no longer shows what it is for";
        stbi_image_free(with);
        stbi_image_free(without);
        // The photo without the segment is read by intake's walk itself, so
        // that what the segment does to it shows.
        gathered_part base;
        gather_part(*c.base, NULL, &base);
        EXPECT_EQ(base.whole, 0) << "the fixture no longer shows what it is for";
        read_as_whole(file);
    }
}

// A progressive part's coefficients are kept in 8 bits past the first 16
// until one does not fit: then every block is widened in place, and every
// value stays what it was. Held to a plain array of the test's own.
TEST(JpegWalk, KeptCoefficientsWidenInPlaceKeepingEveryValue) {
    const size_t blocks = 37;
    kept_coefficients kept;
    ASSERT_EQ(kept_allocate(&kept, blocks), 1);
    std::vector<int16_t> expected(blocks * 64, 0);
    uint32_t seed = 99;
    const auto set = [&](size_t block, int k, int16_t value) {
        ASSERT_EQ(kept_set(&kept, block, k, value), 1);
        expected[block * 64 + (size_t)k] = value;
    };
    // Values that fit: anything in the first 16, -128 to 127 after them.
    for (size_t block = 0; block < blocks; ++block)
        for (int k = 0; k < 64; ++k) {
            seed = seed * 1103515245u + 12345u;
            const int16_t value = k < kept_wide_coefficients ? (int16_t)(seed >> 16) : (int16_t)((int)(seed >> 24) - 128);
            set(block, k, value);
        }
    EXPECT_EQ(kept.wide, 0);
    set(blocks / 2, 40, 128);  // no longer fits
    EXPECT_EQ(kept.wide, 1);
    set(0, 63, -32768);
    for (size_t block = 0; block < blocks; ++block)
        for (int k = 0; k < 64; ++k)
            ASSERT_EQ(kept_value(&kept, block, k), expected[block * 64 + (size_t)k]) << "block " << block << ", " << k;
    kept_free(&kept);
}

namespace {
std::vector<int> code_bits(uint32_t code, int length) {
    std::vector<int> bits;
    for (int k = length - 1; k >= 0; --k) bits.push_back((int)(code >> k & 1));
    return bits;
}
std::vector<int> joined(std::initializer_list<std::vector<int>> pieces) {
    std::vector<int> out;
    for (const auto &p : pieces) out.insert(out.end(), p.begin(), p.end());
    return out;
}
}  // namespace

// A table may hold 256 symbols. Where the last of them has a code of 9 bits
// or less, the decoder's 9-bit look-up cannot tell it from "no short code"
// and reads another symbol, or none, and from there anything: such a table
// is refused. A table whose 256th code is longer reads as written.
TEST(JpegWalk, TablesOf256SymbolsTheDecoderMisreadsAreRefused) {
    // 254 codes of 8 bits and two of 9: the 256th is 111111101.
    const std::vector<unsigned char> short_counts = {0, 0, 0, 0, 0, 0, 0, 254, 2};
    // 253 of 8 bits, two of 9, one of 10: the 256th is 1111111000.
    const std::vector<unsigned char> long_counts = {0, 0, 0, 0, 0, 0, 0, 253, 2, 1};
    const std::vector<int> last_short = code_bits(509, 9), last_long = code_bits(1016, 10), first = code_bits(0, 8);
    // AC symbols: the end of block first, an 8-bit value last; or the other way round.
    bytes coefficient_last = {0x00}, end_last;
    for (int s = 1; s < 256; ++s)
        if (s != 0x08) coefficient_last.push_back((unsigned char)s);
    coefficient_last.push_back(0x08);
    const std::vector<int> value = code_bits(255, 8);
    for (int s = 1; s < 256; ++s) end_last.push_back((unsigned char)s);
    end_last.push_back(0x00);
    bytes dc_values(256, 2);  // a difference of 1 last, of 0 first
    dc_values.front() = 0;
    dc_values.back() = 1;
    const hand_table dc = {{0, 1}, {0x00}}, ac = {{0, 3}, {0x00, 0x04, 0x01}};
    const std::vector<int> dc_zero = {0, 0}, end_of_block = {0, 0};

    struct table_case {
        const char *name;
        bool progressive;
        hand_table dc, ac;
        std::vector<progressive_scan> scans;
        bool refused;
    };
    // Two blocks, each written the same: where the first is misread, the
    // second is read from the wrong bit.
    const auto twice = [](const std::vector<int> &block) { return joined({block, block}); };
    const table_case cases[] = {
        {"a value last", false, dc, {short_counts, coefficient_last},
         {{0, 63, 0, 0, twice(joined({dc_zero, last_short, value, first}))}}, true},
        {"the end of block last", false, dc, {short_counts, end_last},
         {{0, 63, 0, 0, twice(joined({dc_zero, last_short}))}}, true},
        {"a DC difference last", false, {short_counts, dc_values}, ac,
         {{0, 63, 0, 0, twice(joined({last_short, {1}, end_of_block}))}}, true},
        {"a value last, progressive", true, dc, {short_counts, coefficient_last},
         {{0, 0, 0, 0, twice(dc_zero)}, {1, 63, 0, 0, twice(joined({last_short, value, first}))}}, true},
        {"a value last with a 10-bit code", false, dc, {long_counts, coefficient_last},
         {{0, 63, 0, 0, twice(joined({dc_zero, last_long, value, first}))}}, false},
    };
    for (const table_case &c : cases) {
        SCOPED_TRACE(c.name);
        const bytes file = grey_with_tables(c.progressive, 16, c.dc, c.ac, c.scans);
        if (c.refused) {
            EXPECT_EQ(refusal_of(file), refusal_huffman_table);
            continue;
        }
        read_whole_frame_as_whole(file);
        gathered_part part;
        gather_part(file, whole_frame, &part);
        EXPECT_EQ(part.whole, 0);
    }
    // libjpeg-turbo reads the 10-bit case as written: 255 in the first AC place.
    const decoded_jpeg written = decode_jpeg(grey_with_tables(false, 16, dc, {long_counts, coefficient_last},
                                                              cases[4].scans));
    ASSERT_EQ(written.rgb.size(), 128u * 3);
    EXPECT_NE(written.rgb[0], written.rgb[7 * 3]) << "the value did not reach the block";
}
