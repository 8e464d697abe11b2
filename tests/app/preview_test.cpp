// The open dialog's preview: the photo read through intake, as the run
// reads it, into a small picture laid onto white, or the words shown
// instead. What the preview shows, the run reads; what it refuses, the run
// refuses. Pictures are held to stb_image's decode of the whole file made
// small by the tests' own loop; fixtures come from libjpeg-turbo, libpng,
// ImageMagick and the corpus.
#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <png.h>
#include <stb/stb_image.h>
#include <zlib.h>

#include "app/preview_picture.h"
#include "app/preview_reading.h"
#include "app/texts.h"
#include "pipeline/source_image.h"
#include "tests/support/fixtures.h"
#include "tests/support/held_resources.h"

namespace fs = std::filesystem;

namespace {

// The preview of the bytes, as a file.
struct previewed {
    int shown = 0;
    preview_picture picture = {};
    const char *words = NULL;
};

previewed preview_of(const bytes &file) {
    const fs::path dir = make_temp_dir();
    write_file(dir / "photo", file);
    previewed p;
    p.shown = preview_read((dir / "photo").c_str(), NULL, NULL, &p.picture);
    p.words = preview_words(&p.picture);
    EXPECT_EQ(p.shown, p.picture.pixels != NULL);
    EXPECT_EQ(p.shown, p.words == NULL) << "a picture and words, or neither";
    remove_tree(dir);
    return p;
}

// The run's verdict on the same bytes: intake into the scale.
intake_report run_of(const bytes &file) {
    FILE *stream = stream_of(file);
    source_image image = {};
    intake_report report;
    if (load_source_image_explained(stream, &image, &report)) release_source_image(&image);
    fclose(stream);
    return report;
}

bytes cut(const bytes &file, size_t size) { return bytes(file.begin(), file.begin() + (long)size); }

// Fill bytes 0xFF before the start marker, as any marker may have them.
bytes with_fill_bytes(const bytes &file) {
    bytes out(3, 0xFF);
    out.insert(out.end(), file.begin(), file.end());
    return out;
}

// What a shell pipeline writes to OUT, given testorig.jpg as IN (and SCANS,
// a scan script for cjpeg).
bytes testorig_by(const std::string &pipeline) {
    const fs::path dir = make_temp_dir();
    std::string script = "0 1 2: 0 0 0 0;\n1: 1 63 0 0;\n2: 1 63 0 0;\n";
    for (int k = 1; k < 64; ++k) script += "0: " + std::to_string(k) + " " + std::to_string(k) + " 0 0;\n";
    write_file(dir / "scans", bytes(script.begin(), script.end()));
    const std::string command = "cd '" + dir.string() + "' && IN='" + corpus_path("libjpeg-turbo/testorig.jpg").string() +
                                "' SCANS=scans OUT=photo.jpg && " + pipeline;
    EXPECT_EQ(system(command.c_str()), 0) << pipeline;
    bytes file = read_file(dir / "photo.jpg");
    remove_tree(dir);
    return file;
}

// testorig.jpg as cjpeg writes it with the most scans it takes: the DC
// coefficients, then each AC coefficient of the first component in a scan
// of its own.
bytes many_scans() { return testorig_by("djpeg -pnm \"$IN\" | cjpeg -scans \"$SCANS\" > \"$OUT\""); }

// And as ImageMagick writes it in CMYK, which Adobe's files store inverted.
bytes cmyk() { return testorig_by("convert \"$IN\" -colorspace CMYK \"$OUT\""); }

png_fixture grey_png(int width, int height) {
    png_fixture f;
    f.width = width;
    f.height = height;
    f.color_type = PNG_COLOR_TYPE_GRAY;
    f.rows.assign((size_t)width * height, 90);
    return f;
}

// Where the frame header of a JPEG written by libjpeg-turbo starts (at its
// 0xFF): after the markers with a length before it.
size_t frame_header_at(const bytes &file) {
    size_t at = 2;
    while (at + 4 <= file.size() && file[at] == 0xFF) {
        const int marker = file[at + 1];
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xCC) return at;
        at += 2 + (size_t)(file[at + 2] << 8 | file[at + 3]);
    }
    ADD_FAILURE() << "no frame header";
    return 0;
}

// The JPEG with another frame marker (0: the same) and size.
bytes reframed(bytes file, int marker, int width, int height) {
    const size_t at = frame_header_at(file);
    if (marker) file[at + 1] = (unsigned char)marker;
    file[at + 5] = (unsigned char)(height >> 8);
    file[at + 6] = (unsigned char)height;
    file[at + 7] = (unsigned char)(width >> 8);
    file[at + 8] = (unsigned char)width;
    return file;
}

// A PNG chunk as zlib's checksum completes it.
bytes png_chunk(const char *type, const bytes &body) {
    bytes chunk;
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back((unsigned char)(body.size() >> shift));
    for (int k = 0; k < 4; ++k) chunk.push_back((unsigned char)type[k]);
    chunk.insert(chunk.end(), body.begin(), body.end());
    const uLong crc = crc32(0, chunk.data() + 4, (uInt)(chunk.size() - 4));
    for (int shift = 24; shift >= 0; shift -= 8) chunk.push_back((unsigned char)(crc >> shift));
    return chunk;
}

// The PNG with another size in its header chunk (checksum made anew).
bytes resized_png(const bytes &file, uint32_t width, uint32_t height) {
    bytes header(file.begin() + 16, file.begin() + 29);
    for (int k = 0; k < 4; ++k) {
        header[(size_t)k] = (unsigned char)(width >> (24 - 8 * k));
        header[(size_t)k + 4] = (unsigned char)(height >> (24 - 8 * k));
    }
    bytes out(file.begin(), file.begin() + 8);
    const bytes chunk = png_chunk("IHDR", header);
    out.insert(out.end(), chunk.begin(), chunk.end());
    out.insert(out.end(), file.begin() + 33, file.end());
    return out;
}

// The PNG with `chunks` after its header chunk and `between` amid its data,
// which is cut into two chunks there.
bytes with_chunks(const bytes &file, const bytes &chunks, const bytes &between) {
    const size_t data_at = 8 + 25;
    const uint32_t length = (uint32_t)(file[data_at] << 24 | file[data_at + 1] << 16 | file[data_at + 2] << 8 | file[data_at + 3]);
    const bytes data(file.begin() + (long)data_at + 8, file.begin() + (long)data_at + 8 + length);
    const bytes first = png_chunk("IDAT", bytes(data.begin(), data.begin() + (long)length / 2));
    const bytes second = png_chunk("IDAT", bytes(data.begin() + (long)length / 2, data.end()));
    bytes out(file.begin(), file.begin() + (long)data_at);
    for (const bytes *part : {&chunks, &first, &between, &second}) out.insert(out.end(), part->begin(), part->end());
    out.insert(out.end(), file.begin() + (long)data_at + 12 + length, file.end());
    return out;
}

// The picture the tests make of stb_image's decode of the whole file: each
// picture pixel the mean of the pixels under it, laid onto white.
std::vector<unsigned char> small_picture(const bytes &file, int picture_width, int picture_height) {
    int width = 0, height = 0;
    unsigned char *rgba = stbi_load_from_memory(file.data(), (int)file.size(), &width, &height, NULL, 4);
    EXPECT_NE(rgba, nullptr);
    std::vector<unsigned char> out((size_t)picture_width * picture_height * 3);
    if (!rgba) return out;
    for (int py = 0; py < picture_height; ++py)
        for (int px = 0; px < picture_width; ++px) {
            const int x0 = (int)((int64_t)px * width / picture_width), y0 = (int)((int64_t)py * height / picture_height);
            const int x1 = std::max(x0 + 1, (int)((int64_t)(px + 1) * width / picture_width));
            const int y1 = std::max(y0 + 1, (int)((int64_t)(py + 1) * height / picture_height));
            double sum[3] = {0, 0, 0};
            for (int y = y0; y < y1; ++y)
                for (int x = x0; x < x1; ++x) {
                    const unsigned char *p = rgba + ((size_t)y * width + x) * 4;
                    for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3] / 255.0 + 255 - p[3];
                }
            for (int c = 0; c < 3; ++c)
                out[((size_t)py * picture_width + px) * 3 + c] = (unsigned char)(sum[c] / ((x1 - x0) * (y1 - y0)) + 0.5);
        }
    stbi_image_free(rgba);
    return out;
}

// How far apart two pictures are: the mean of the channels' differences.
double mean_difference(const unsigned char *a, const std::vector<unsigned char> &b) {
    double sum = 0;
    for (size_t k = 0; k < b.size(); ++k) sum += std::abs((int)a[k] - (int)b[k]);
    return b.empty() ? 0 : sum / (double)b.size();
}

}  // namespace

TEST(Preview, ShowsAPictureOrSaysWhyNot) {
    const bytes jpeg = read_file(corpus_path("libjpeg-turbo/testorig.jpg"));
    const bytes png = read_file(corpus_path("libjpeg-turbo/monkey16.png"));
    // An Exif block whose thumbnail, a JPEG of its own, ends in 0xFF 0xD9.
    jpeg_fixture with_thumbnail;
    with_thumbnail.width = 64;
    with_thumbnail.height = 48;
    for (int i = 0; i < 64 * 48 * 3; ++i) with_thumbnail.pixels.push_back((unsigned char)(i * 7));
    const unsigned char exif[] = {'E', 'x', 'i', 'f', 0, 0, 0xFF, 0xD8, 0xFF, 0xD9};
    with_thumbnail.exif.assign(exif, exif + sizeof exif);
    const bytes thumbnailed = encode_jpeg(&with_thumbnail);
    png_fixture too_large = grey_png(6001, 6000);
    png_fixture too_wide = grey_png(32769, 8);
    png_fixture largest = grey_png(6000, 6000);
    jpeg_fixture small;
    small.width = 16;
    small.height = 16;
    small.pixels = photo_rgb(16, 16);
    const bytes small_jpeg = encode_jpeg(&small);
    jpeg_fixture arithmetic = small;
    arithmetic.arithmetic = true;
    arithmetic.progressive = true;
    const bytes twelve = read_file(corpus_path("libjpeg-turbo/monkey12.jpg"));
    png_fixture grey = grey_png(8, 8);
    const bytes small_png = encode_png(&grey);
    auto before_header = [&](bytes chunk) {
        chunk.insert(chunk.begin(), small_png.begin(), small_png.begin() + 8);
        chunk.insert(chunk.end(), small_png.begin() + 8, small_png.end());
        return chunk;
    };
    struct {
        const char *name;
        bytes file;
        const char *words;
        int picture_width, picture_height;
    } cases[] = {
        {"baseline JPEG", jpeg, NULL, 240, 158},
        {"baseline JPEG after fill bytes", with_fill_bytes(jpeg), NULL, 240, 158},
        {"JPEG cut in its scan", cut(jpeg, jpeg.size() / 2), text_preview_damaged, 0, 0},
        {"JPEG without its end marker", cut(jpeg, jpeg.size() - 2), text_preview_damaged, 0, 0},
        {"JPEG with a thumbnail", thumbnailed, NULL, 240, 180},
        {"progressive JPEG of 100 scans", many_scans(), NULL, 240, 158},
        {"CMYK JPEG", cmyk(), NULL, 240, 158},
        {"JPEG with a thumbnail, cut in its scan", cut(thumbnailed, thumbnailed.size() - 40), text_preview_damaged, 0, 0},
        {"extended sequential JPEG", reframed(small_jpeg, 0xC1, 16, 16), NULL, 240, 240},
        {"JPEG 6001 x 6000", reframed(small_jpeg, 0, 6001, 6000), text_preview_too_large, 0, 0},
        {"JPEG 32769 x 8", reframed(small_jpeg, 0, 32769, 8), text_preview_too_wide, 0, 0},
        {"JPEG 6000 x 6000 with the data of 16 x 16", reframed(small_jpeg, 0, 6000, 6000), text_preview_damaged, 0, 0},
        {"JPEG 16 x 0", reframed(small_jpeg, 0, 16, 0), text_preview_damaged, 0, 0},
        {"JPEG cut in its frame header", cut(small_jpeg, frame_header_at(small_jpeg) + 8), text_preview_damaged, 0, 0},
        {"arithmetic-coded JPEG", read_file(corpus_path("libjpeg-turbo/testimgari.jpg")), text_preview_unsupported, 0, 0},
        {"arithmetic-coded progressive JPEG", encode_jpeg(&arithmetic), text_preview_unsupported, 0, 0},
        {"12-bit JPEG", twelve, text_preview_unsupported, 0, 0},
        {"lossless frame", reframed(small_jpeg, 0xC3, 16, 16), text_preview_unsupported, 0, 0},
        {"differential sequential frame", reframed(small_jpeg, 0xC5, 16, 16), text_preview_unsupported, 0, 0},
        {"BMP named .jpg", read_file(corpus_path("libjpeg-turbo/shira_bird8.bmp")), text_preview_not_photo, 0, 0},
        {"16-bit PNG, portrait", png, NULL, 158, 240},
        {"interlaced 1-bit PNG", read_file(corpus_path("pngsuite/basi0g01.png")), NULL, 240, 240},
        {"PNG with a wrong IDAT checksum", read_file(corpus_path("pngsuite/xcsn0g01.png")), NULL, 240, 240},
        {"PNG with a bad bit depth", read_file(corpus_path("pngsuite/xd0n2c08.png")), text_preview_damaged, 0, 0},
        {"PNG cut in its data", cut(png, png.size() / 2), text_preview_damaged, 0, 0},
        {"PNG cut before its end chunk", cut(png, png.size() - 12), text_preview_damaged, 0, 0},
        {"PNG cut in its header chunk", cut(small_png, 20), text_preview_damaged, 0, 0},
        {"PNG with a text chunk before its header", before_header(png_chunk("tEXt", {'a', 0, 'b'})), text_preview_damaged, 0, 0},
        {"PNG with a transparency chunk of 3 MB", with_chunks(small_png, png_chunk("tRNS", bytes(3000000, 0)), {}),
         text_preview_damaged, 0, 0},
        {"6000 x 6000 PNG", encode_png(&largest), NULL, 240, 240},
        {"6001 x 6000 PNG", encode_png(&too_large), text_preview_too_large, 0, 0},
        {"32769 x 8 PNG", encode_png(&too_wide), text_preview_too_wide, 0, 0},
        {"PNG 1000001 x 1", resized_png(small_png, 1000001, 1), text_preview_too_wide, 0, 0},
        {"PNG 6000 x 6000 with the data of 8 x 8", resized_png(small_png, 6000, 6000), text_preview_damaged, 0, 0},
        {"PNG 8 x 0", resized_png(small_png, 8, 0), text_preview_damaged, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        previewed p = preview_of(c.file);
        EXPECT_STREQ(p.words, c.words);
        EXPECT_EQ(p.picture.picture_width, c.picture_width);
        EXPECT_EQ(p.picture.picture_height, c.picture_height);
        EXPECT_EQ(p.shown, run_of(c.file).refusal == refusal_none) << "the run says otherwise";
        preview_picture_free(&p.picture);
    }
    // A file that cannot be opened.
    preview_picture none;
    EXPECT_EQ(preview_read("/nonexistent/photo.jpg", NULL, NULL, &none), 0);
    EXPECT_STREQ(preview_words(&none), text_preview_unreadable);
}

// The preview and the run read every file the same way: the corpus, every
// case the fuzzers found, and each of them cut short and changed a byte at
// a time, as a user's damaged photos are. Where the run reads a file the
// preview shows a picture, where it refuses it the preview says why, for
// the same reason.
TEST(Preview, SaysWhatTheRunSays) {
    std::vector<fs::path> paths;
    for (const char *folder : {"pngsuite", "libjpeg-turbo"})
        for (const auto &entry : fs::directory_iterator(corpus_path(folder)))
            if (entry.path().extension() == ".png" || entry.path().extension() == ".jpg" ||
                entry.path().extension() == ".bmp")
                paths.push_back(entry.path());
    for (const auto &entry : fs::directory_iterator(fs::path(KADROVA_SOURCE_DIR) / "fuzz" / "regressions"))
        paths.push_back(entry.path());
    std::sort(paths.begin(), paths.end());
    int files = 0, read = 0;
    for (const fs::path &path : paths) {
        const bytes original = read_file(path);
        std::vector<bytes> variants = {original};
        // Cut at eight places, and a byte changed at sixteen.
        for (int k = 1; k <= 8; ++k) variants.push_back(cut(original, original.size() * k / 9));
        for (int k = 0; k < 16; ++k) {
            bytes changed = original;
            const size_t at = 8 + (original.size() - 8) * (size_t)k / 16;
            if (at >= changed.size()) continue;
            changed[at] = (unsigned char)(changed[at] ^ (0x5A + k));
            variants.push_back(changed);
        }
        for (size_t v = 0; v < variants.size(); ++v) {
            SCOPED_TRACE(path.filename().string() + ", variant " + std::to_string(v));
            previewed p = preview_of(variants[v]);
            const intake_report run = run_of(variants[v]);
            EXPECT_EQ(p.picture.report.refusal, run.refusal);
            EXPECT_EQ(p.shown, run.refusal == refusal_none);
            read += p.shown;
            ++files;
            preview_picture_free(&p.picture);
        }
    }
    EXPECT_GT(files, 4000);
    EXPECT_GT(read, files / 5);
}

// The picture is the photo made small: near what the tests make of the
// whole file's decode, whether the preview read the frame whole (a small
// photo) or at an eighth (a JPEG's DC coefficients, every eighth pixel of a
// PNG, the first pass of an interlaced one). And the same photo gives much
// the same picture in CMYK and with 100 scans.
TEST(Preview, PictureIsThePhotoMadeSmall) {
    const std::string plasma = "convert -size 2400x1600 -seed 3 plasma:fractal -blur 0x2 ";
    struct {
        const char *name;
        bytes file;
        double within;  // the mean difference allowed
    } cases[] = {
        {"small baseline JPEG", read_file(corpus_path("libjpeg-turbo/testorig.jpg")), 1.0},
        {"small CMYK JPEG", cmyk(), 1.0},
        {"small JPEG of 100 scans", many_scans(), 1.0},
        {"JPEG 4:2:0 at an eighth", by_command(plasma + "ppm:- | cjpeg -quality 90 -sample 2x2 > OUT", 1, 1), 3.0},
        {"JPEG 4:4:4 at an eighth", by_command(plasma + "ppm:- | cjpeg -quality 90 -sample 1x1 > OUT", 1, 1), 3.0},
        {"progressive JPEG at an eighth", by_command(plasma + "ppm:- | cjpeg -progressive > OUT", 1, 1), 3.0},
        {"grey JPEG at an eighth", by_command(plasma + "-colorspace gray ppm:- | cjpeg -grayscale > OUT", 1, 1), 3.0},
        {"CMYK JPEG at an eighth", by_command(plasma + "-colorspace CMYK jpg:OUT", 1, 1), 3.0},
        {"PNG at an eighth", by_command(plasma + "png:OUT", 1, 1), 4.0},
        {"interlaced PNG at an eighth", by_command(plasma + "-interlace PNG png:OUT", 1, 1), 4.0},
        {"16-bit PNG with alpha at an eighth", by_command(plasma + "-alpha set -channel A -evaluate set 40% -depth 16 png:OUT", 1, 1), 4.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        previewed p = preview_of(c.file);
        ASSERT_TRUE(p.shown);
        const std::vector<unsigned char> expected =
            small_picture(c.file, p.picture.picture_width, p.picture.picture_height);
        EXPECT_LT(mean_difference(p.picture.pixels, expected), c.within);
        preview_picture_free(&p.picture);
    }
}

// Transparency is laid onto white, as in the wallpaper, and a 16-bit
// sample keeps its high byte.
TEST(Preview, PictureIsTheStoredColoursOnWhite) {
    png_fixture f;
    f.width = 600;
    f.height = 400;
    f.color_type = PNG_COLOR_TYPE_RGB_ALPHA;
    f.bit_depth = 16;
    // Left half: opaque 0x12FF, 0x80FF, 0xFE00; right half: fully transparent blue.
    for (int y = 0; y < f.height; ++y)
        for (int x = 0; x < f.width; ++x) {
            const unsigned char left[8] = {0x12, 0xFF, 0x80, 0xFF, 0xFE, 0x00, 0xFF, 0xFF};
            const unsigned char right[8] = {0, 0, 0, 0, 0xFF, 0xFF, 0, 0};
            const unsigned char *p = x < f.width / 2 ? left : right;
            f.rows.insert(f.rows.end(), p, p + 8);
        }
    previewed p = preview_of(encode_png(&f));
    ASSERT_TRUE(p.shown);
    ASSERT_EQ(p.picture.picture_width, 240);
    const unsigned char *row = p.picture.pixels + 80 * 240 * 3;
    EXPECT_EQ(row[10 * 3], 0x12);
    EXPECT_EQ(row[10 * 3 + 1], 0x80);
    EXPECT_EQ(row[10 * 3 + 2], 0xFE);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(row[200 * 3 + c], 255);
    preview_picture_free(&p.picture);
}

// An interlaced PNG gives the picture its plain twin gives, pixel for pixel:
// PngSuite's pairs, of every colour type and depth, and of every size from
// 1 x 1 to 9 x 9 and 32 x 32 to 40 x 40, where passes are empty or narrow.
TEST(Preview, InterlacedPngsShowWhatTheirPlainTwinsShow) {
    std::vector<std::string> names;
    for (const char *kind : {"0g01", "0g02", "0g04", "0g08", "0g16", "2c08", "2c16", "3p01", "3p02", "3p04", "3p08",
                             "4a08", "4a16", "6a08", "6a16"})
        names.push_back(std::string("bas%s") + kind);
    for (int side : {1, 2, 3, 4, 5, 6, 7, 8, 9, 32, 33, 34, 35, 36, 37, 38, 39, 40}) {
        char name[16];
        snprintf(name, sizeof name, "s%02d%%s3p%02d", side, side < 5 ? 1 : side < 10 ? 2 : 4);
        names.push_back(name);
    }
    for (const std::string &name : names) {
        char plain[32], interlaced[32];
        snprintf(plain, sizeof plain, name.c_str(), "n");
        snprintf(interlaced, sizeof interlaced, name.c_str(), "i");
        SCOPED_TRACE(interlaced);
        previewed expected = preview_of(read_file(corpus_path(std::string("pngsuite/") + plain + ".png")));
        previewed p = preview_of(read_file(corpus_path(std::string("pngsuite/") + interlaced + ".png")));
        ASSERT_TRUE(expected.shown && p.shown);
        ASSERT_EQ(p.picture.picture_width, expected.picture.picture_width);
        ASSERT_EQ(p.picture.picture_height, expected.picture.picture_height);
        EXPECT_EQ(memcmp(p.picture.pixels, expected.picture.pixels,
                         (size_t)p.picture.picture_width * p.picture.picture_height * 3), 0);
        preview_picture_free(&p.picture);
        preview_picture_free(&expected.picture);
    }
}

namespace {

// A stop that comes at the n-th time it is asked.
struct countdown {
    int left;
    int asked;
};

int stop_at_zero(void *context) {
    countdown *c = (countdown *)context;
    ++c->asked;
    return --c->left < 0;
}

}  // namespace

// A reading told to stop ends at its next row, refused as stopped, and
// holds nothing afterwards: a sequential and a progressive JPEG, a PNG and
// an interlaced one, each large enough to be read at an eighth, stopped
// early and late.
TEST(Preview, StopsAtItsNextRowWithNothingHeld) {
    const fs::path dir = make_temp_dir();
    const std::string plasma = "convert -size 3000x2000 -seed 3 plasma:fractal ";
    struct {
        const char *name;
        bytes file;
    } cases[] = {
        {"JPEG", by_command(plasma + "ppm:- | cjpeg -sample 2x2 > OUT", 1, 1)},
        {"progressive JPEG", by_command(plasma + "ppm:- | cjpeg -progressive > OUT", 1, 1)},
        {"PNG", by_command(plasma + "png:OUT", 1, 1)},
        {"interlaced PNG", by_command(plasma + "-interlace PNG png:OUT", 1, 1)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(c.file.empty());
        write_file(dir / "photo", c.file);
        // How often a whole reading asks.
        countdown never = {1 << 30, 0};
        preview_picture p;
        ASSERT_EQ(preview_read((dir / "photo").c_str(), stop_at_zero, &never, &p), 1);
        preview_picture_free(&p);
        ASSERT_GT(never.asked, 100);
        for (int after : {0, never.asked / 2, never.asked - 1}) {
            SCOPED_TRACE("stopped after " + std::to_string(after));
            const held_resources before = current_resources();
            countdown stop = {after, 0};
            EXPECT_EQ(preview_read((dir / "photo").c_str(), stop_at_zero, &stop, &p), 0);
            EXPECT_EQ(p.report.refusal, refusal_stopped);
            EXPECT_EQ(preview_words(&p), nullptr);
            EXPECT_EQ(p.pixels, nullptr);
            EXPECT_EQ(stop.asked, after + 1) << "not stopped when told";
            const held_resources after_reading = current_resources();
            EXPECT_EQ(after_reading.heap_bytes, before.heap_bytes);
            EXPECT_EQ(after_reading.open_files, before.open_files);
        }
    }
    remove_tree(dir);
}

namespace {

struct selections {
    GMainLoop *loop;
    std::vector<std::string> done;
    preview_picture last;
};

void on_picture(const char *path, const preview_picture *picture, void *data) {
    selections *s = (selections *)data;
    s->done.push_back(path);
    s->last.picture_width = picture->picture_width;
    s->last.report = picture->report;
    g_main_loop_quit(s->loop);
}

}  // namespace

// On the dialog's worker: a newer selection cancels the older reading, whose
// picture never arrives, and is read once the older has let go of
// everything; a reader stopped mid-way frees itself once its worker ends.
TEST(Preview, ANewerSelectionCancelsTheOlderReading) {
    const fs::path dir = make_temp_dir();
    write_file(dir / "large.png", by_command("convert -size 4000x3000 -seed 3 plasma:fractal png:OUT", 1, 1));
    write_file(dir / "small.jpg", read_file(corpus_path("libjpeg-turbo/testorig.jpg")));
    // The same round twice: GLib sets its worker threads and their wake-ups
    // up in the first and keeps them; the second holds nothing afterwards.
    // GLib's slices come straight from malloc (the tests' environment says
    // so, from before GLib's first slice), not from caches of each thread's
    // that would hide a reading left unfreed, from this count and from the
    // sanitizers' leak check alike. (A worker thread GLib adds in the second
    // round still takes a little.)
    held_resources before = {};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        if (round == 1) before = current_resources();
        selections s = {g_main_loop_new(NULL, FALSE), {}, {}};
        preview_reader *reader = preview_reader_new(on_picture, &s);
        preview_reader_read(reader, (dir / "large.png").c_str());
        preview_reader_read(reader, (dir / "large.png").c_str());
        preview_reader_read(reader, (dir / "small.jpg").c_str());
        g_main_loop_run(s.loop);
        ASSERT_EQ(s.done.size(), 1u);
        EXPECT_EQ(s.done[0], (dir / "small.jpg").string());
        EXPECT_EQ(s.last.picture_width, 240);
        EXPECT_EQ(s.last.report.refusal, refusal_none);

        preview_reader_read(reader, (dir / "large.png").c_str());
        preview_reader_stop(reader);
        preview_readers_wait();
        // The worker's end reaches the main context, where the reader frees
        // itself.
        while (g_main_context_iteration(NULL, FALSE)) {}
        EXPECT_EQ(s.done.size(), 1u);
        g_main_loop_unref(s.loop);
    }
    const held_resources after = current_resources();
    EXPECT_EQ(after.open_files, before.open_files);
    EXPECT_LT(after.heap_bytes - before.heap_bytes, 64 << 10);
    remove_tree(dir);
}
