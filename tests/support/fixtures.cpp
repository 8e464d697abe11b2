/*
 * Builds image files for the tests. encode_png and encode_jpeg drive libpng and libjpeg from
 * fixture descriptions, and decode_jpeg decodes through libjpeg to packed RGB. The other functions
 * assemble JPEG streams byte by byte for cases an encoder won't write; they share
 * put_entropy_coded, which packs bits and stuffs a zero after each 0xFF, and put_segment, which
 * frames a marker segment. photo_rgb, ppm and by_command make photo-like content and run an
 * outside command to encode it.
 */
#include "tests/support/fixtures.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>

// clang-format off
#include <jpeglib.h>
#include <png.h>
// clang-format on

static void append_png_bytes(png_structp png, png_bytep data, png_size_t length) {
    // The I/O pointer is the out vector set by png_set_write_fn, so every chunk libpng emits is
    // appended to it.
    bytes *out = (bytes *)png_get_io_ptr(png);
    out->insert(out->end(), data, data + length);
}

bytes encode_png(const png_fixture *f) {
    bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, NULL, NULL, NULL);
    png_infop info = png_create_info_struct(png);
    // libpng jumps back here on any error; the partial output is dropped and empty bytes are
    // returned.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return bytes();
    }
    png_set_write_fn(png, &out, append_png_bytes, NULL);
    png_set_compression_level(png, f->compression);
    // A negative filter leaves libpng's own choice; 0 to 4 select one filter for every row.
    if (f->filter >= 0) {
        static const int filters[5] = {PNG_FILTER_NONE, PNG_FILTER_SUB, PNG_FILTER_UP, PNG_FILTER_AVG, PNG_FILTER_PAETH};
        png_set_filter(png, PNG_FILTER_TYPE_BASE, filters[f->filter]);
    }
    png_set_IHDR(png, info, (png_uint_32)f->width, (png_uint_32)f->height, f->bit_depth, f->color_type,
                 f->interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    // The palette is read in RGB triples; one or two trailing bytes are ignored.
    for (size_t i = 0; i + 2 < f->palette.size(); i += 3)
        palette.push_back(png_color{f->palette[i], f->palette[i + 1], f->palette[i + 2]});
    if (!palette.empty()) png_set_PLTE(png, info, palette.data(), (int)palette.size());
    if (!f->transparency.empty()) {
        // For palette images, transparency is one alpha per entry. Otherwise it is a single colour
        // in big-endian 16-bit values: 2 bytes for grey, and 6 bytes (R, G, B) for other colour
        // types.
        if (f->color_type == PNG_COLOR_TYPE_PALETTE) {
            png_set_tRNS(png, info, (png_bytep)f->transparency.data(), (int)f->transparency.size(), NULL);
        } else {
            png_color_16 colour = {};
            const unsigned char *t = f->transparency.data();
            if (f->color_type == PNG_COLOR_TYPE_GRAY) {
                colour.gray = (png_uint_16)(t[0] << 8 | t[1]);
            } else {
                colour.red = (png_uint_16)(t[0] << 8 | t[1]);
                colour.green = (png_uint_16)(t[2] << 8 | t[3]);
                colour.blue = (png_uint_16)(t[4] << 8 | t[5]);
            }
            png_set_tRNS(png, info, NULL, 0, &colour);
        }
    }
    png_write_info(png, info);
    // Rows are taken from f->rows at libpng's row size, so f->rows must hold height times that
    // many bytes, packed for the bit depth and colour type.
    size_t row_bytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows((size_t)f->height);
    for (int y = 0; y < f->height; ++y) rows[(size_t)y] = (png_bytep)f->rows.data() + (size_t)y * row_bytes;
    png_write_image(png, rows.data());
    png_write_end(png, NULL);
    png_destroy_write_struct(&png, &info);
    return out;
}

bytes encode_jpeg(const jpeg_fixture *f) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_compress(&cinfo);
    unsigned char *buffer = NULL;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &buffer, &size);
    cinfo.image_width = (JDIMENSION)f->width;
    cinfo.image_height = (JDIMENSION)f->height;
    cinfo.input_components = f->components;
    // One component is grey, four are CMYK, and any other count is treated as RGB.
    cinfo.in_color_space = f->components == 1 ? JCS_GRAYSCALE : f->components == 4 ? JCS_CMYK : JCS_RGB;
    // jpeg_set_defaults depends on in_color_space and resets the fields set after it, so it must
    // come between them.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, f->quality, TRUE);
    if (f->progressive) jpeg_simple_progression(&cinfo);
    cinfo.arith_code = f->arithmetic ? TRUE : FALSE;
    // The interval counts MCUs; 0 writes no restart markers.
    cinfo.restart_interval = (unsigned)f->restart_interval;
    // Setting every component's sampling to 1 x 1 turns off the default chroma subsampling.
    if (!f->subsample)
        for (int c = 0; c < cinfo.num_components; ++c) cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&cinfo, TRUE);
    // libjpeg accepts markers only after jpeg_start_compress and before the first scanline; APP1
    // carries the Exif bytes.
    if (!f->exif.empty()) jpeg_write_marker(&cinfo, JPEG_APP0 + 1, f->exif.data(), (unsigned)f->exif.size());
    const size_t stride = (size_t)f->width * (size_t)f->components;
    while (cinfo.next_scanline < cinfo.image_height) {
        // Rows are read from f->pixels at width * components bytes each.
        JSAMPROW row = (JSAMPROW)f->pixels.data() + cinfo.next_scanline * stride;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // jpeg_mem_dest allocated the buffer, so it is copied out and then freed.
    bytes out(buffer, buffer + size);
    free(buffer);
    return out;
}

decoded_jpeg decode_jpeg(const bytes &file) {
    decoded_jpeg result;
    jpeg_decompress_struct cinfo;
    jpeg_error_mgr jerr;
    cinfo.err = jpeg_std_error(&jerr);
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), (unsigned long)file.size());
    // If the header can't be read, the default-constructed result is returned.
    if (jpeg_read_header(&cinfo, TRUE) != JPEG_HEADER_OK) {
        jpeg_destroy_decompress(&cinfo);
        return result;
    }
    // Forces RGB output, so the buffer is always 3 bytes a pixel, whatever the file's colour
    // space.
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    result.width = (int)cinfo.output_width;
    result.height = (int)cinfo.output_height;
    result.rgb.resize((size_t)result.width * (size_t)result.height * 3);
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = result.rgb.data() + (size_t)cinfo.output_scanline * (size_t)result.width * 3;
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    // Counts the warnings libjpeg raised over the whole decode, such as for damaged data.
    result.warnings = jerr.num_warnings;
    jpeg_destroy_decompress(&cinfo);
    return result;
}

void put_entropy_coded(bytes *file, std::vector<int> bits) {
    while (bits.size() % 8) bits.push_back(1);
    for (size_t k = 0; k < bits.size(); k += 8) {
        unsigned char byte = 0;
        // Packs the bits highest first: bits 1,0,0,0,0,0,0,1 become 0x81.
        for (size_t b = 0; b < 8; ++b) byte = (unsigned char)(byte << 1 | bits[k + b]);
        file->push_back(byte);
        // A 0x00 after each 0xFF keeps entropy-coded data from reading as a marker.
        if (byte == 0xFF) file->push_back(0x00);
    }
}

bytes grey_with_tables(bool progressive, int width, const hand_table &dc, const hand_table &ac,
                       const std::vector<progressive_scan> &scans) {
    // Start of image, then a quantisation segment of length 67: table 0, 8-bit entries, all 64 set
    // to 1.
    bytes file = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
    file.insert(file.end(), 64, 1);
    // A baseline (0xC0) or progressive (0xC2) frame with 8-bit samples, height 8 and the given
    // width, and one component with id 1, sampling 1 x 1 and quantisation table 0.
    const unsigned char frame[] = {0xFF, (unsigned char)(progressive ? 0xC2 : 0xC0), 0x00, 0x0B, 8, 0x00, 0x08,
                                   (unsigned char)(width >> 8), (unsigned char)width, 1, 1, 0x11, 0};
    file.insert(file.end(), frame, frame + sizeof frame);
    for (int table_class : {0, 1}) {
        const hand_table &t = table_class ? ac : dc;
        // The length counts itself (2), the class/id byte, the 16 counts and the symbols; counts
        // that t.counts lacks are sent as 0.
        const size_t length = 2 + 1 + 16 + t.symbols.size();
        const unsigned char head[] = {0xFF, 0xC4, (unsigned char)(length >> 8), (unsigned char)length,
                                      (unsigned char)(table_class << 4)};
        file.insert(file.end(), head, head + sizeof head);
        for (size_t k = 0; k < 16; ++k) file.push_back(k < t.counts.size() ? t.counts[k] : 0);
        file.insert(file.end(), t.symbols.begin(), t.symbols.end());
    }
    for (const progressive_scan &scan : scans) {
        // Each scan names component 1 with DC and AC table 0, then its spectral start and end and
        // its successive-approximation high and low bits.
        const unsigned char sos[] = {0xFF, 0xDA, 0x00, 0x08, 1, 1, 0x00, (unsigned char)scan.start,
                                     (unsigned char)scan.end, (unsigned char)(scan.high << 4 | scan.low)};
        file.insert(file.end(), sos, sos + sizeof sos);
        put_entropy_coded(&file, scan.bits);
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

bytes progressive_grey(const std::vector<progressive_scan> &scans) {
    // DC: one length-2 code, 00, for symbol 0, a difference of 0. AC: three length-2 codes, 00, 01
    // and 10, for symbols 0x00, 0x04 and 0x01 in canonical order.
    return grey_with_tables(true, 8, {{0, 1}, {0x00}}, {{0, 3}, {0x00, 0x04, 0x01}}, scans);
}

namespace {

// A file-local bit list, highest bit first and one int per bit, for put_entropy_coded; it packs no
// bytes itself.
struct bit_writer {
    std::vector<int> bits;
    void put(uint32_t value, int n) {
        for (int k = n - 1; k >= 0; --k) bits.push_back((int)(value >> k & 1));
    }
};

void put_segment(bytes *file, int marker, const bytes &body) {
    file->push_back(0xFF);
    file->push_back((unsigned char)marker);
    // The big-endian length counts its own two bytes, so a 6-byte body gives 00 08.
    file->push_back((unsigned char)((body.size() + 2) >> 8));
    file->push_back((unsigned char)(body.size() + 2));
    file->insert(file->end(), body.begin(), body.end());
}

// A DC scan of the given components, one 0 bit (difference 0, or a
// correction bit of 0) a block.
void put_dc_scan(bytes *file, int components, size_t blocks, int high, int low) {
    // The component count, then each component's id (k + 1) with DC and AC tables 0, then spectral
    // range 0 to 0 and the given approximation bits.
    bytes header = {(unsigned char)components};
    for (int k = 0; k < components; ++k) {
        header.push_back((unsigned char)(k + 1));
        header.push_back(0x00);
    }
    header.insert(header.end(), {0, 0, (unsigned char)(high << 4 | low)});
    put_segment(file, 0xDA, header);
    // The DC table's only code is "0", so one 0 bit per block per component is a difference of 0;
    // in a refinement scan it is a correction bit of 0.
    put_entropy_coded(file, std::vector<int>(blocks * (size_t)components, 0));
}

}  // namespace

bytes flood_of_scans(const scan_flood &f) {
    // Blocks of 8 x 8 rounded up: 17 x 9 gives 3 * 2 = 6. With 1 x 1 sampling, every component has
    // that many.
    const size_t blocks = (size_t)((f.width + 7) / 8) * (size_t)((f.height + 7) / 8);
    bytes file = {0xFF, 0xD8};
    bytes quant = {0x00};
    quant.insert(quant.end(), 64, 1);
    put_segment(&file, 0xDB, quant);
    // Same frame layout as grey_with_tables, with each component given id k + 1, sampling 1 x 1
    // and quantisation table 0.
    bytes frame = {8, (unsigned char)(f.height >> 8), (unsigned char)f.height, (unsigned char)(f.width >> 8),
                   (unsigned char)f.width, (unsigned char)f.components};
    for (int k = 0; k < f.components; ++k) frame.insert(frame.end(), {(unsigned char)(k + 1), 0x11, 0});
    put_segment(&file, f.sequential ? 0xC0 : 0xC2, frame);
    // DC: difference 0 alone, coded "0". AC: the fifteen end-of-band runs
    // of 2^r blocks and more, coded r in 4 bits.
    bytes dc = {0x00, 1};
    dc.insert(dc.end(), 15, 0);
    dc.push_back(0x00);
    put_segment(&file, 0xC4, dc);
    // Class 1, id 0: fifteen length-4 codes, which canonically are 0 to 14, so symbol r << 4 gets
    // code r.
    bytes ac = {0x10, 0, 0, 0, 15};
    ac.insert(ac.end(), 12, 0);
    for (int r = 0; r < 15; ++r) ac.push_back((unsigned char)(r << 4));
    put_segment(&file, 0xC4, ac);
    // A progressive frame needs a DC scan of every component before any AC scan.
    if (!f.sequential) put_dc_scan(&file, f.components, blocks, 0, 0);
    for (int scan = 0; scan < f.scans; ++scan) {
        if (f.sequential) {
            // Sequential scans take one component each, in turn by scan % components, over the
            // full 0 to 63 range.
            put_segment(&file, 0xDA, {1, (unsigned char)(scan % f.components + 1), 0x00, 0, 63, 0});
            bit_writer codes;
            // Five zero bits: DC "0" for a difference of 0, then AC code 0000 for symbol 0x00,
            // which ends the block.
            for (size_t k = 0; k < blocks; ++k) codes.put(0, 1 + 4);  // difference 0, end of block
            put_entropy_coded(&file, codes.bits);
            continue;
        }
        if (f.start == 0) {
            put_dc_scan(&file, f.components, blocks, f.high, f.low);
            continue;
        }
        put_segment(&file, 0xDA, {1, (unsigned char)(scan % f.components + 1), 0x00, (unsigned char)f.start,
                                  (unsigned char)f.end, (unsigned char)(f.high << 4 | f.low)});
        bit_writer runs;
        // Each step takes the largest r up to 14 with 2^(r+1) <= left and codes a run of n blocks
        // as r plus n - 2^r in r bits. Left 100 gives r 6 and a single run of 100 (extra 36). Left
        // 40000 gives 32767 at r 14, then 7233 at r 12 (extra 3137).
        for (size_t left = blocks; left > 0;) {
            int r = 0;
            while (r < 14 && ((size_t)2 << r) <= left) ++r;
            const size_t n = std::min(left, ((size_t)2 << r) - 1);
            runs.put((uint32_t)r, 4);
            runs.put((uint32_t)(n - ((size_t)1 << r)), r);
            left -= n;
        }
        put_entropy_coded(&file, runs.bits);
    }
    file.push_back(0xFF);
    file.push_back(0xD9);
    return file;
}

// Photo-like: smooth light and dark areas with fine texture, so that DC
// values wander far and AC codes of every size occur.
bytes photo_rgb(int width, int height) {
    bytes rgb((size_t)width * height * 3);
    unsigned seed = 12345;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // A fixed seed, so every call with the same size gives the same bytes.
            seed = seed * 1103515245u + 12345u;
            // The top 5 bits minus 16 give noise from -16 to 15.
            int noise = (int)(seed >> 27) - 16;
            // Red ramps across, green ramps down, and blue alternates between 20 and 220 in a
            // checker of 9 x 7 cells; the noise is then added and the sum clamped to 0 to 255.
            int base[3] = {(x * 255) / width, (y * 255) / height, ((x / 9 + y / 7) % 2) * 200 + 20};
            for (int c = 0; c < 3; ++c) {
                int v = base[c] + noise;
                rgb[((size_t)y * width + x) * 3 + c] = (unsigned char)(v < 0 ? 0 : v > 255 ? 255 : v);
            }
        }
    return rgb;
}

bytes ppm(int width, int height) {
    // A binary P6 header with maximum value 255, followed by the photo_rgb bytes.
    std::string head = "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
    bytes file(head.begin(), head.end());
    bytes rgb = photo_rgb(width, height);
    file.insert(file.end(), rgb.begin(), rgb.end());
    return file;
}

// Runs the shell command with IN and OUT replaced by a PPM photo and the file
// it writes; the command may keep other files in OUT's folder.
bytes by_command(const std::string &command, int width, int height) {
    std::filesystem::path dir = make_temp_dir();
    write_file(dir / "in.ppm", ppm(width, height));
    std::string line = command;
    // Every OUT is replaced, but only the first IN.
    for (size_t at; (at = line.find("OUT")) != std::string::npos;) line.replace(at, 3, (dir / "out.jpg").string());
    const size_t in = line.find("IN");
    if (in != std::string::npos) line.replace(in, 2, (dir / "in.ppm").string());
    int status = system(line.c_str());
    // Any status other than 0 gives empty bytes.
    bytes out = status == 0 ? read_file(dir / "out.jpg") : bytes();
    // The folder is removed whatever happened, along with any other files the command left there.
    remove_tree(dir);
    return out;
}
