// The open dialog's preview picture, on the corpus and on fixtures made by
// libpng: what shows a picture, what shows which reason instead, and that a
// piece never does all the work at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <png.h>
#include <zlib.h>

#include "app/preview_jpeg.h"
#include "app/preview_load.h"
#include "app/texts.h"
#include "tests/support/fixtures.h"
#include "tests/support/held_resources.h"

namespace fs = std::filesystem;

namespace {

struct outcome {
    const char *problem;  // null: a picture
    int pieces;
    preview_load load;
};

outcome run_preview(const fs::path &path) {
    outcome o = {};
    preview_start(&o.load, path.c_str());
    for (o.pieces = 1; preview_piece(&o.load); ++o.pieces) {}
    o.problem = o.load.problem;
    return o;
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

// A compressed text chunk (zTXt or iTXt) whose text zlib inflates to `size`
// bytes.
bytes compressed_text(const char *type, size_t size) {
    const std::vector<unsigned char> text(size, 'a');
    uLongf packed_size = compressBound((uLong)size);
    bytes packed(packed_size);
    EXPECT_EQ(compress2(packed.data(), &packed_size, text.data(), (uLong)size, 9), Z_OK);
    packed.resize(packed_size);
    bytes body = {'C', 'o', 'm', 'm', 'e', 'n', 't', 0};
    if (type[0] == 'i') body.insert(body.end(), {1, 0, 0, 0});  // compressed, deflate, no language, no keyword
    else body.push_back(0);                                       // deflate
    body.insert(body.end(), packed.begin(), packed.end());
    return png_chunk(type, body);
}

// Pixel for pixel.
bool same_picture(GdkPixbuf *a, GdkPixbuf *b) {
    return gdk_pixbuf_get_width(a) == gdk_pixbuf_get_width(b) && gdk_pixbuf_get_height(a) == gdk_pixbuf_get_height(b) &&
           gdk_pixbuf_get_byte_length(a) == gdk_pixbuf_get_byte_length(b) &&
           memcmp(gdk_pixbuf_read_pixels(a), gdk_pixbuf_read_pixels(b), gdk_pixbuf_get_byte_length(a)) == 0;
}

}  // namespace

TEST(Preview, ShowsAPictureOrSaysWhyNot) {
    const fs::path dir = make_temp_dir();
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
    struct {
        const char *name;
        bytes file;
        const char *problem;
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
        {"arithmetic-coded JPEG", read_file(corpus_path("libjpeg-turbo/testimgari.jpg")), text_preview_unsupported, 0, 0},
        {"12-bit JPEG", read_file(corpus_path("libjpeg-turbo/monkey12.jpg")), text_preview_unsupported, 0, 0},
        {"BMP named .jpg", read_file(corpus_path("libjpeg-turbo/shira_bird8.bmp")), text_preview_not_photo, 0, 0},
        {"16-bit PNG, portrait", png, NULL, 158, 240},
        {"interlaced 1-bit PNG", read_file(corpus_path("pngsuite/basi0g01.png")), NULL, 240, 240},
        {"PNG with a wrong IDAT checksum", read_file(corpus_path("pngsuite/xcsn0g01.png")), NULL, 240, 240},
        {"PNG with a bad bit depth", read_file(corpus_path("pngsuite/xd0n2c08.png")), text_preview_damaged, 0, 0},
        {"PNG cut in its data", cut(png, png.size() / 2), text_preview_damaged, 0, 0},
        {"PNG cut before its end chunk", cut(png, png.size() - 12), text_preview_damaged, 0, 0},
        {"6000 x 6000 PNG", encode_png(&largest), NULL, 240, 240},
        {"6001 x 6000 PNG", encode_png(&too_large), text_preview_too_large, 0, 0},
        {"32769 x 8 PNG", encode_png(&too_wide), text_preview_too_wide, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = dir / "photo";
        write_file(path, c.file);
        outcome o = run_preview(path);
        EXPECT_TRUE(o.load.finished);
        if (c.problem) {
            EXPECT_STREQ(o.problem, c.problem);
            EXPECT_EQ(o.load.picture, nullptr);
        } else {
            EXPECT_EQ(o.problem, nullptr);
            ASSERT_NE(o.load.picture, nullptr);
            EXPECT_EQ(gdk_pixbuf_get_width(o.load.picture), c.picture_width);
            EXPECT_EQ(gdk_pixbuf_get_height(o.load.picture), c.picture_height);
        }
        preview_stop(&o.load);
    }
    remove_tree(dir);
}

// The picture is laid onto white, as the wallpaper is, and a 16-bit sample
// keeps its high byte; a 6000 x 6000 photo takes many pieces, not one.
// The same photo gives much the same picture whether stored in CMYK or in
// YCbCr with 100 scans.
TEST(Preview, CmykAndProgressiveJpegsShowTheSamePicture) {
    const fs::path dir = make_temp_dir();
    write_file(dir / "baseline.jpg", read_file(corpus_path("libjpeg-turbo/testorig.jpg")));
    write_file(dir / "cmyk.jpg", cmyk());
    write_file(dir / "scans.jpg", many_scans());
    outcome baseline = run_preview(dir / "baseline.jpg");
    ASSERT_NE(baseline.load.picture, nullptr);
    const guchar *expected = gdk_pixbuf_get_pixels(baseline.load.picture);
    const size_t size = (size_t)gdk_pixbuf_get_rowstride(baseline.load.picture) * 158;
    for (const char *name : {"cmyk.jpg", "scans.jpg"}) {
        SCOPED_TRACE(name);
        outcome o = run_preview(dir / name);
        ASSERT_NE(o.load.picture, nullptr);
        ASSERT_EQ(gdk_pixbuf_get_rowstride(o.load.picture), gdk_pixbuf_get_rowstride(baseline.load.picture));
        const guchar *got = gdk_pixbuf_get_pixels(o.load.picture);
        long difference = 0;
        for (size_t k = 0; k < size; ++k) difference += labs((long)got[k] - (long)expected[k]);
        EXPECT_LT(difference / (long)size, 8);
        preview_stop(&o.load);
    }
    preview_stop(&baseline.load);
    remove_tree(dir);
}

// libjpeg reads no more than intake would: a JPEG whose scans pass over its
// blocks more than a hundred times, or whose scan data ends before its
// blocks do, is damaged.
TEST(Preview, ReadsNoMoreThanIntakeWould) {
    const fs::path dir = make_temp_dir();
    const progressive_scan dc = {0, 0, 0, 0, {0, 0}}, ac = {1, 63, 0, 0, {0, 0}}, no_data = {0, 0, 0, 0, {}};
    std::vector<progressive_scan> few(50, ac), many(150, ac);
    few.insert(few.begin(), dc);
    many.insert(many.begin(), dc);
    struct {
        const char *name;
        bytes file;
        const char *problem;
    } cases[] = {
        {"51 scans", progressive_grey(few), NULL},
        {"151 scans", progressive_grey(many), text_preview_damaged},
        {"a scan without data", progressive_grey({no_data}), text_preview_damaged},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "photo.jpg", c.file);
        outcome o = run_preview(dir / "photo.jpg");
        EXPECT_TRUE(o.load.finished);
        if (c.problem) EXPECT_STREQ(o.problem, c.problem);
        else EXPECT_NE(o.load.picture, nullptr);
        preview_stop(&o.load);
    }
    remove_tree(dir);
}

// The size rule and the kinds of JPEG read, on the frame the decoder itself
// reads: libjpeg's frame header, libpng's header chunk. The size shown is
// the frame's wherever the decoder read it.
TEST(Preview, JudgesTheFrameTheDecoderReads) {
    const fs::path dir = make_temp_dir();
    jpeg_fixture small;
    small.width = 16;
    small.height = 16;
    small.pixels = photo_rgb(16, 16);
    const bytes jpeg = encode_jpeg(&small);
    jpeg_fixture arithmetic = small;
    arithmetic.arithmetic = true;
    arithmetic.progressive = true;
    const bytes twelve = read_file(corpus_path("libjpeg-turbo/monkey12.jpg"));
    // A 20000 x 20000 frame after 0xFF 0x00, which libjpeg passes over, and a
    // 100 x 100 one in an APP1 segment after it.
    const unsigned char large[] = {0xFF, 0xC2, 0, 11, 8, 0x4E, 0x20, 0x4E, 0x20, 1, 1, 0x11, 0};
    const unsigned char little[] = {0xFF, 0xC2, 0, 11, 8, 0, 100, 0, 100, 1, 1, 0x11, 0};
    const unsigned char start[] = {0xFF, 0xD8, 0xFF, 0x00, 0, 2 + sizeof large + 4};
    const unsigned char app1[] = {0xFF, 0xE1, 0, 2 + sizeof little};
    bytes hidden(start, start + sizeof start);
    hidden.insert(hidden.end(), large, large + sizeof large);
    hidden.insert(hidden.end(), app1, app1 + sizeof app1);
    hidden.insert(hidden.end(), little, little + sizeof little);
    const bytes rest = progressive_grey({{0, 0, 0, 0, {0, 0}}});
    hidden.insert(hidden.end(), rest.begin() + 2, rest.begin() + 2 + 69);  // the quantisation table
    hidden.insert(hidden.end(), rest.begin() + 2 + 69 + 13, rest.end());   // the Huffman tables and the scan
    png_fixture grey = grey_png(8, 8);
    const bytes png = encode_png(&grey);
    auto before_header = [&](bytes chunk) {
        chunk.insert(chunk.begin(), png.begin(), png.begin() + 8);
        chunk.insert(chunk.end(), png.begin() + 8, png.end());
        return chunk;
    };
    struct {
        const char *name;
        bytes file;
        const char *problem;
        int32_t width, height;  // as shown; 0 where the decoder did not read them
    } cases[] = {
        {"JPEG 16 x 16", jpeg, NULL, 16, 16},
        {"extended sequential JPEG", reframed(jpeg, 0xC1, 16, 16), NULL, 16, 16},
        {"JPEG 6001 x 6000", reframed(jpeg, 0, 6001, 6000), text_preview_too_large, 6001, 6000},
        {"JPEG 32769 x 8", reframed(jpeg, 0, 32769, 8), text_preview_too_wide, 32769, 8},
        {"JPEG 8 x 65535, past libjpeg's own limit", reframed(jpeg, 0, 8, 65535), text_preview_too_wide, 8, 65535},
        {"JPEG 6000 x 6000 with the data of 16 x 16", reframed(jpeg, 0, 6000, 6000), text_preview_damaged, 6000, 6000},
        {"JPEG 16 x 0", reframed(jpeg, 0, 16, 0), text_preview_damaged, 0, 0},
        {"JPEG cut in its frame header", cut(jpeg, frame_header_at(jpeg) + 8), text_preview_damaged, 0, 0},
        {"JPEG whose frame libjpeg reads after 0xFF 0x00", hidden, text_preview_too_large, 20000, 20000},
        {"12-bit JPEG", twelve, text_preview_unsupported, 149, 227},
        {"12-bit JPEG 65535 wide", reframed(twelve, 0, 65535, 227), text_preview_unsupported, 65535, 227},
        {"arithmetic-coded JPEG", read_file(corpus_path("libjpeg-turbo/testimgari.jpg")), text_preview_unsupported, 227, 149},
        {"arithmetic-coded progressive JPEG", encode_jpeg(&arithmetic), text_preview_unsupported, 16, 16},
        {"arithmetic-coded frame, 40000 wide", reframed(jpeg, 0xC9, 40000, 16), text_preview_unsupported, 40000, 16},
        {"lossless frame", reframed(jpeg, 0xC3, 16, 16), text_preview_unsupported, 0, 0},
        {"differential sequential frame", reframed(jpeg, 0xC5, 16, 16), text_preview_unsupported, 0, 0},
        {"differential progressive frame", reframed(jpeg, 0xC6, 16, 16), text_preview_unsupported, 0, 0},
        {"differential lossless frame", reframed(jpeg, 0xC7, 16, 16), text_preview_unsupported, 0, 0},
        {"arithmetic-coded lossless frame", reframed(jpeg, 0xCB, 16, 16), text_preview_unsupported, 0, 0},
        {"arithmetic-coded differential frame", reframed(jpeg, 0xCD, 16, 16), text_preview_unsupported, 0, 0},
        {"PNG 8 x 8", png, NULL, 8, 8},
        {"PNG 1000001 x 1, past libpng's usual limit", resized_png(png, 1000001, 1), text_preview_too_wide, 1000001, 1},
        {"PNG 40000 x 30000", resized_png(png, 40000, 30000), text_preview_too_wide, 40000, 30000},
        {"PNG 6001 x 6000", resized_png(png, 6001, 6000), text_preview_too_large, 6001, 6000},
        {"PNG 6000 x 6000 with the data of 8 x 8", resized_png(png, 6000, 6000), text_preview_damaged, 6000, 6000},
        {"interlaced PNG 64 x 64 with the data of 32 x 32", resized_png(read_file(corpus_path("pngsuite/basi0g08.png")), 64, 64),
         text_preview_damaged, 64, 64},
        {"PNG 6000 x 6000 cut in its data", cut(resized_png(png, 6000, 6000), 8 + 25 + 8 + 2), text_preview_damaged, 6000, 6000},
        {"PNG 8 x 0", resized_png(png, 8, 0), text_preview_damaged, 0, 0},
        {"PNG cut in its header chunk", cut(png, 20), text_preview_damaged, 0, 0},
        {"PNG with a text chunk before its header", before_header(png_chunk("tEXt", {'a', 0, 'b'})), text_preview_damaged, 0, 0},
        {"PNG with a private chunk before its header", before_header(png_chunk("prIv", {1, 2})), text_preview_damaged, 0, 0},
        {"PNG with a transparency chunk of 3 MB", with_chunks(png, png_chunk("tRNS", bytes(3000000, 0)), {}), text_preview_damaged, 0, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "photo", c.file);
        outcome o = run_preview(dir / "photo");
        EXPECT_TRUE(o.load.finished);
        if (c.problem) {
            EXPECT_STREQ(o.problem, c.problem);
            EXPECT_EQ(o.load.picture, nullptr);
        } else {
            EXPECT_EQ(o.problem, nullptr);
            EXPECT_NE(o.load.picture, nullptr);
        }
        EXPECT_EQ(o.load.width, c.width);
        EXPECT_EQ(o.load.height, c.height);
        preview_stop(&o.load);
    }

    // The reader says the frame before any row, and decodes at the scale the
    // picture asks for: here an eighth.
    FILE *file = fopen(corpus_path("libjpeg-turbo/testorig.jpg").c_str(), "rb");
    jpeg_reader *reader = jpeg_reader_open(file);
    ASSERT_NE(reader, nullptr);
    jpeg_step step;
    const unsigned char *row;
    int32_t width, height, y, rows = 0;
    do step = jpeg_reader_step(reader, &row, &width, &height, &y);
    while (step == jpeg_step_more);
    ASSERT_EQ(step, jpeg_step_frame);
    EXPECT_EQ(width, 227);
    EXPECT_EQ(height, 149);
    jpeg_reader_aim(reader, 28, 18);
    do {
        step = jpeg_reader_step(reader, &row, &width, &height, &y);
        if (step != jpeg_step_row) continue;
        EXPECT_EQ(width, 29);
        EXPECT_EQ(height, 19);
        EXPECT_EQ(y, rows++);
    } while (step == jpeg_step_more || step == jpeg_step_row);
    EXPECT_EQ(step, jpeg_step_done);
    EXPECT_EQ(rows, 19);
    jpeg_reader_close(reader);
    fclose(file);
    remove_tree(dir);
}

// Whatever ancillary chunks a PNG carries, the preview holds what libpng
// needs for the frame and the picture, and shows the picture: text libpng
// would inflate and keep, chunks libpng would gather whole before dropping
// them, before the data or amid it.
TEST(Preview, HoldsLittleWhateverChunksThePngCarries) {
    const fs::path dir = make_temp_dir();
    png_fixture f;
    f.width = 64;
    f.height = 64;
    f.color_type = PNG_COLOR_TYPE_RGB;
    f.rows = photo_rgb(64, 64);
    const bytes plain = encode_png(&f);
    write_file(dir / "plain.png", plain);
    outcome expected = run_preview(dir / "plain.png");
    ASSERT_NE(expected.load.picture, nullptr);
    bytes texts, international;
    const bytes text = compressed_text("zTXt", 7900000), itext = compressed_text("iTXt", 7900000);
    for (int k = 0; k < 100; ++k) texts.insert(texts.end(), text.begin(), text.end());
    for (int k = 0; k < 20; ++k) international.insert(international.end(), itext.begin(), itext.end());
    struct {
        const char *name;
        bytes file;
    } cases[] = {
        {"100 zTXt chunks of 7.9 MB inflated", with_chunks(plain, texts, {})},
        {"20 iTXt chunks of 7.9 MB inflated amid the data", with_chunks(plain, {}, international)},
        {"a private chunk of 3 MB", with_chunks(plain, png_chunk("prIv", bytes(3000000, 7)), {})},
        {"an eXIf chunk of 3 MB amid the data", with_chunks(plain, {}, png_chunk("eXIf", bytes(3000000, 7)))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        write_file(dir / "photo.png", c.file);
        const long before = current_resources().heap_bytes;
        long most = 0;
        preview_load load;
        preview_start(&load, (dir / "photo.png").c_str());
        do most = std::max(most, current_resources().heap_bytes - before);
        while (preview_piece(&load));
        EXPECT_LT(most, 1L << 20);
        EXPECT_EQ(load.problem, nullptr);
        EXPECT_NE(load.picture, nullptr);
        if (load.picture) {
            EXPECT_TRUE(same_picture(load.picture, expected.load.picture));
        }
        preview_stop(&load);
    }
    preview_stop(&expected.load);
    remove_tree(dir);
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
        outcome expected = run_preview(corpus_path(std::string("pngsuite/") + plain + ".png"));
        outcome o = run_preview(corpus_path(std::string("pngsuite/") + interlaced + ".png"));
        ASSERT_NE(expected.load.picture, nullptr);
        ASSERT_NE(o.load.picture, nullptr);
        EXPECT_TRUE(same_picture(o.load.picture, expected.load.picture));
        preview_stop(&o.load);
        preview_stop(&expected.load);
    }
}

// However deep and however interlaced a PNG, no piece does more than
// png_piece_work, one slice of png_slice_work and the frame's widest row,
// the work counted as what libpng makes: every row inflated and made 8-bit
// RGBA, and png_row_work for each. PNGs of one depth and colour that libpng
// packs as tightly as DEFLATE can, so that a byte becomes a kilobyte of
// rows and 32 kilobytes of RGBA, and narrow ones where the rows are most.
TEST(Preview, NoPieceDoesMoreThanItsShareOfAPng) {
    const fs::path dir = make_temp_dir();
    static const int pass_x[7] = {0, 4, 0, 2, 0, 1, 0}, pass_dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int pass_y[7] = {0, 0, 4, 0, 2, 0, 1}, pass_dy[7] = {8, 8, 8, 4, 4, 2, 2};
    struct {
        const char *name;
        int width, height, depth;
        bool interlaced;
        int picture_width, picture_height;
    } cases[] = {
        {"interlaced 1-bit 32768 x 1098", 32768, 1098, 1, true, 240, 8},
        {"interlaced 2-bit 32768 x 1098", 32768, 1098, 2, true, 240, 8},
        {"1-bit 32768 x 1098", 32768, 1098, 1, false, 240, 8},
        {"8-bit 1 x 32768", 1, 32768, 8, false, 1, 240},
        {"interlaced 1-bit 8 x 32768", 8, 32768, 1, true, 1, 240},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        png_fixture f = grey_png(c.width, c.height);
        f.bit_depth = c.depth;
        f.interlaced = c.interlaced;
        f.compression = 9;
        f.rows.assign((size_t)(c.width * c.depth + 7) / 8 * (size_t)c.height, 0);
        const bytes file = encode_png(&f);
        ASSERT_LT(file.size(), 10000u);
        write_file(dir / "photo.png", file);
        // The work the whole PNG takes, row by row of each pass.
        int64_t all = 0, widest = 0;
        for (int pass = 0; pass < (c.interlaced ? 7 : 1); ++pass) {
            const int64_t width = c.interlaced ? (c.width + pass_dx[pass] - 1 - pass_x[pass]) / pass_dx[pass] : c.width;
            const int64_t rows = c.interlaced ? (c.height + pass_dy[pass] - 1 - pass_y[pass]) / pass_dy[pass] : c.height;
            if (width == 0) continue;
            const int64_t row = 1 + (width * c.depth + 7) / 8 + 4 * width + png_row_work;
            all += rows * row;
            widest = std::max(widest, row);
        }
        outcome o = run_preview(dir / "photo.png");
        EXPECT_EQ(o.problem, nullptr);
        ASSERT_NE(o.load.picture, nullptr);
        EXPECT_EQ(gdk_pixbuf_get_width(o.load.picture), c.picture_width);
        EXPECT_EQ(gdk_pixbuf_get_height(o.load.picture), c.picture_height);
        EXPECT_EQ(o.load.png_work_all, all);
        EXPECT_LE(o.load.png_work_most, png_piece_work + png_slice_work + widest);
        EXPECT_GE(o.pieces, (int)(all / (png_piece_work + png_slice_work + widest)));
        // Black, where libpng's rows put it.
        const guchar *pixels = gdk_pixbuf_read_pixels(o.load.picture);
        EXPECT_EQ(*std::max_element(pixels, pixels + gdk_pixbuf_get_byte_length(o.load.picture)), 0);
        preview_stop(&o.load);
    }
    remove_tree(dir);
}

TEST(Preview, PictureIsTheStoredColoursOnWhite) {
    const fs::path dir = make_temp_dir();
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
    write_file(dir / "photo.png", encode_png(&f));
    outcome o = run_preview(dir / "photo.png");
    ASSERT_NE(o.load.picture, nullptr);
    ASSERT_EQ(gdk_pixbuf_get_width(o.load.picture), 240);
    const guchar *row = gdk_pixbuf_get_pixels(o.load.picture) + 80 * gdk_pixbuf_get_rowstride(o.load.picture);
    const int channels = gdk_pixbuf_get_n_channels(o.load.picture);
    EXPECT_EQ(row[10 * channels], 0x12);
    EXPECT_EQ(row[10 * channels + 1], 0x80);
    EXPECT_EQ(row[10 * channels + 2], 0xFE);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(row[200 * channels + c], 255);
    preview_stop(&o.load);

    png_fixture large = grey_png(6000, 6000);
    write_file(dir / "large.png", encode_png(&large));
    o = run_preview(dir / "large.png");
    EXPECT_NE(o.load.picture, nullptr);
    EXPECT_GT(o.pieces, 2);
    preview_stop(&o.load);
    remove_tree(dir);
}
