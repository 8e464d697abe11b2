#include "app/preview_load.h"

#include <setjmp.h>
#include <stdlib.h>
#include <string.h>

#include "app/preview_jpeg.h"
#include "app/texts.h"
#include "pipeline/photo_format.h"
#include "pipeline/png/adam7.h"
#include "pipeline/size_rule.h"
#include "platform/runtime.h"

// Work per piece: a piece stops taking more once this much time has gone,
// or once it has done png_piece_work (preview_load.h) of a PNG's data. What
// one step can take beyond it is bounded by the step's size: a JPEG
// reader's step (preview_jpeg.h), a slice of PNG data, or one row of the
// picture.
enum { piece_microseconds = 8000 };

// A picture begun is dropped: the reason shows instead.
static void fail(preview_load *load, const char *problem) {
    if (load->picture) g_object_unref(load->picture);
    load->picture = NULL;
    load->problem = problem;
    load->finished = 1;
}

// The size rule intake applies, on the frame the decoder has read.
static int size_allowed(preview_load *load) {
    switch (size_rule(load->width, load->height)) {
    case size_fits: break;
    case size_empty: fail(load, text_preview_damaged); return 0;
    case size_too_wide: fail(load, text_preview_too_wide); return 0;
    case size_too_many_pixels: fail(load, text_preview_too_large); return 0;
    }
    // The picture: preview_side pixels on the photo's longer side.
    const int64_t longer = load->width > load->height ? load->width : load->height;
    load->picture_width = (int32_t)(((int64_t)load->width * preview_side + longer / 2) / longer);
    load->picture_height = (int32_t)(((int64_t)load->height * preview_side + longer / 2) / longer);
    if (load->picture_width < 1) load->picture_width = 1;
    if (load->picture_height < 1) load->picture_height = 1;
    return 1;
}

static void start_jpeg(preview_load *load) {
    load->jpeg = jpeg_reader_open(load->file);
    if (!load->jpeg) fail(load, text_preview_unreadable);
}

// The decoded row under the centre of picture row p, of `rows` in all.
static int32_t centre_row(int32_t p, int32_t rows, int32_t picture_rows) {
    return (int32_t)(((int64_t)p * 2 + 1) * rows / ((int64_t)picture_rows * 2));
}

// The columns of picture pixel x: [*first, *end) of `width`.
static void columns_under(const preview_load *load, int32_t x, int32_t width, int32_t *first, int32_t *end) {
    *first = (int32_t)((int64_t)x * width / load->picture_width);
    *end = (int32_t)((int64_t)(x + 1) * width / load->picture_width);
    if (*end <= *first) *end = *first + 1;
}

static int make_picture(preview_load *load) {
    load->picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, load->picture_width, load->picture_height);
    if (!load->picture) fail(load, text_preview_unreadable);
    return load->picture != NULL;
}

// A decoded row of RGB: each picture row it lies under the centre of, the
// mean of the pixels under each picture pixel.
static void take_jpeg_row(preview_load *load, const unsigned char *row, int32_t width, int32_t height, int32_t y) {
    for (; load->picture_rows_made < load->picture_height &&
           centre_row(load->picture_rows_made, height, load->picture_height) == y;
         ++load->picture_rows_made) {
        guchar *out = gdk_pixbuf_get_pixels(load->picture) +
                      (size_t)load->picture_rows_made * gdk_pixbuf_get_rowstride(load->picture);
        for (int32_t x = 0; x < load->picture_width; ++x) {
            int32_t first, end;
            columns_under(load, x, width, &first, &end);
            uint32_t sum[3] = {0, 0, 0};
            for (int32_t s = first; s < end; ++s)
                for (int c = 0; c < 3; ++c) sum[c] += row[(size_t)s * 3 + (size_t)c];
            const uint32_t count = (uint32_t)(end - first);
            for (int c = 0; c < 3; ++c) out[x * 3 + c] = (guchar)((sum[c] + count / 2) / count);
        }
    }
}

static int jpeg_piece(preview_load *load, gint64 deadline) {
    do {
        const unsigned char *row = NULL;
        int32_t width = 0, height = 0, y = 0;
        switch (jpeg_reader_step(load->jpeg, &row, &width, &height, &y)) {
        case jpeg_step_more:
            break;
        case jpeg_step_frame:
            load->width = width;
            load->height = height;
            if (!size_allowed(load)) return 0;
            jpeg_reader_aim(load->jpeg, load->picture_width, load->picture_height);
            break;
        case jpeg_step_row:
            if (!load->picture && !make_picture(load)) return 0;
            take_jpeg_row(load, row, width, height, y);
            break;
        case jpeg_step_done:
            if (load->picture_rows_made < load->picture_height) fail(load, text_preview_damaged);
            load->finished = 1;
            return 0;
        case jpeg_step_damaged:
            fail(load, text_preview_damaged);
            return 0;
        case jpeg_step_unsupported:
            load->width = width;
            load->height = height;
            fail(load, text_preview_unsupported);
            return 0;
        }
    } while (g_get_monotonic_time() < deadline);
    return 1;
}

// PNG: the source rows the picture samples, one per picture row (the row
// under its centre), each kept whole as 8-bit RGBA; the columns are
// averaged when the picture is made.
// The source row under the centre of picture row p.
static int32_t sampled_row(const preview_load *load, int32_t p) {
    return centre_row(p, load->height, load->picture_height);
}

static int32_t pass_width(const preview_load *load, int pass) {
    if (!load->png_interlaced) return load->width;
    const adam7_pass a = adam7_passes[pass];
    return (int32_t)(((int64_t)load->width + a.step_x - 1 - a.left) / a.step_x);
}

static int32_t pass_height(const preview_load *load, int pass) {
    if (!load->png_interlaced) return pass == 0 ? load->height : 0;
    const adam7_pass a = adam7_passes[pass];
    return (int32_t)(((int64_t)load->height + a.step_y - 1 - a.top) / a.step_y);
}

// The bytes libpng inflates for a row of `width` pixels, its filter byte
// with them.
static int64_t png_row_bytes(const preview_load *load, int64_t width) { return 1 + (width * load->png_bits + 7) / 8; }

// What libpng does for such a row: inflates it, makes it 8-bit RGBA (four
// bytes a pixel, from as little as a bit), and what any row costs besides.
static int64_t png_row_work_of(const preview_load *load, int64_t width) {
    return png_row_bytes(load, width) + 4 * width + png_row_work;
}

// How much image data libpng may be given at once. DEFLATE makes at most
// 1032 bytes of each byte (and a few bytes' worth held in zlib come out with
// the next slice); a byte of a row becomes up to 32 bytes of RGBA (from a bit
// a pixel), and a narrow row costs more for its bytes. So the slice is sized
// for the pass whose rows do the most for their bytes, to keep the rows it
// makes within png_slice_work; the row it finishes may have been begun by
// the slice before. (libpng cannot be paused within a slice: its reader
// inflates all it was given before it returns, whatever the row callback
// asks.)
static size_t png_data_slice(const preview_load *load) {
    enum { inflated_most = 1032, held_in_zlib = 5 };
    int64_t slice = INT64_MAX;
    for (int pass = 0; pass < 7; ++pass) {
        const int64_t width = pass_width(load, pass);
        if (width == 0 || pass_height(load, pass) == 0) continue;
        const int64_t fits = (int64_t)png_slice_work * png_row_bytes(load, width) /
                             ((int64_t)inflated_most * png_row_work_of(load, width)) - held_in_zlib;
        if (fits < slice) slice = fits;
    }
    return slice > 1 ? (size_t)slice : 1;
}

static void on_png_header(png_structp png, png_infop info) {
    preview_load *load = (preview_load *)png_get_progressive_ptr(png);
    load->width = (int32_t)png_get_image_width(png, info);  // at most 2^31 - 1
    load->height = (int32_t)png_get_image_height(png, info);
    if (!size_allowed(load)) png_longjmp(png, 1);
    load->picture_row_of = (int32_t *)malloc((size_t)load->height * sizeof(int32_t));
    load->rows = (unsigned char *)calloc((size_t)load->picture_height, (size_t)load->width * 4);
    if (!load->picture_row_of || !load->rows) {
        fail(load, text_preview_unreadable);
        png_longjmp(png, 1);
    }
    for (int32_t y = 0; y < load->height; ++y) load->picture_row_of[y] = -1;
    for (int32_t p = load->picture_height - 1; p >= 0; --p) load->picture_row_of[sampled_row(load, p)] = p;
    load->png_bits = png_get_bit_depth(png, info) * png_get_channels(png, info);
    load->png_interlaced = png_get_interlace_type(png, info) != PNG_INTERLACE_NONE;
    for (int pass = 0; pass < 7; ++pass)
        if (pass_width(load, pass) > 0) load->png_rows_left += pass_height(load, pass);
    load->png_slice = png_data_slice(load);
    png_set_expand(png);      // palette to RGB, grey below 8 bits to 8, tRNS to alpha
    png_set_strip_16(png);    // a 16-bit sample keeps its high byte, as intake does
    png_set_gray_to_rgb(png);
    png_set_add_alpha(png, 0xFF, PNG_FILLER_AFTER);
    // No png_set_interlace_handling: libpng would widen each row of a pass
    // to the whole width (a row of the first pass eight times as wide, and
    // given eight times). The rows come as the passes have them, and their
    // pixels are put in place here, in the rows the picture samples only.
    png_read_update_info(png, info);
    if (png_get_rowbytes(png, info) != (size_t)load->width * 4) png_error(png, "unexpected row layout");
}

static void on_png_row(png_structp png, png_bytep row, png_uint_32 number, int pass) {
    preview_load *load = (preview_load *)png_get_progressive_ptr(png);
    if (pass < 0 || pass > 6 || load->png_rows_left == 0) png_error(png, "unexpected row");
    const int32_t width = pass_width(load, pass);
    load->png_work += png_row_work_of(load, width);
    --load->png_rows_left;
    const adam7_pass a = adam7_passes[pass];
    const int64_t y = load->png_interlaced ? a.top + (int64_t)number * a.step_y : number;
    if (!row || y >= load->height) return;
    const size_t row_bytes = (size_t)load->width * 4;
    const int first = load->png_interlaced ? a.left : 0, step = load->png_interlaced ? a.step_x : 1;
    // Consecutive picture rows may sample the same source row (a small photo).
    for (int32_t p = load->picture_row_of[y]; p >= 0 && p < load->picture_height; ++p) {
        if (sampled_row(load, p) != (int32_t)y) break;
        unsigned char *out = load->rows + (size_t)p * row_bytes;
        if (step == 1) {
            memcpy(out, row, (size_t)width * 4);
            continue;
        }
        for (int32_t k = 0; k < width; ++k) memcpy(out + ((size_t)first + (size_t)k * step) * 4, row + (size_t)k * 4, 4);
    }
}

// libpng takes data that ends before the rows do for a whole image.
static void on_png_end(png_structp png, png_infop) {
    preview_load *load = (preview_load *)png_get_progressive_ptr(png);
    if (load->png_rows_left != 0) png_error(png, "rows missing");
    load->png_ended = 1;
}

// A damaged file is said in the preview; nothing goes to the terminal.
static void png_failed(png_structp png, png_const_charp) { png_longjmp(png, 1); }
static void png_warned(png_structp, png_const_charp) {}

// One picture row from its sampled source row: each picture pixel the mean
// of the source pixels under it, laid onto white as the wallpaper is.
static void make_png_picture_row(preview_load *load, int32_t p) {
    const unsigned char *source = load->rows + (size_t)p * load->width * 4;
    guchar *out = gdk_pixbuf_get_pixels(load->picture) + (size_t)p * gdk_pixbuf_get_rowstride(load->picture);
    for (int32_t x = 0; x < load->picture_width; ++x) {
        int32_t first, end;
        columns_under(load, x, load->width, &first, &end);
        uint64_t sum[3] = {0, 0, 0};
        for (int32_t s = first; s < end; ++s) {
            const unsigned char *px = source + (size_t)s * 4;
            for (int c = 0; c < 3; ++c) sum[c] += (uint64_t)(px[c] * px[3] + 255 * (255 - px[3]));
        }
        const uint64_t count = (uint64_t)(end - first) * 255;
        for (int c = 0; c < 3; ++c) out[x * 3 + c] = (guchar)((sum[c] + count / 2) / count);
    }
}

// libpng's reader gathers each chunk whole before it looks at its type, one
// it then drops as much as any other (its settings for chunks to keep drop
// them only once gathered): an ancillary chunk of a hundred megabytes would
// be held whole, and copied anew with each slice that comes. So libpng is
// given only the chunks the picture needs (the header, palette,
// transparency, data and end chunks) and any it refuses (a name that is no
// name, a critical chunk it does not know); every other ancillary chunk is
// passed over here, whatever its length. libpng lets a chunk it does not
// know stand before the header: a file that does not start with its header
// is damaged here. None given to libpng is longer than a palette, but the
// data, which it reads as it comes.
enum { png_chunk_bytes_most = 768 };

static int passed_over(const unsigned char *type) {
    for (int k = 0; k < 4; ++k)
        if (!((type[k] >= 'A' && type[k] <= 'Z') || (type[k] >= 'a' && type[k] <= 'z'))) return 0;
    const int ancillary = type[0] & 0x20;
    return ancillary && memcmp(type, "tRNS", 4) != 0;
}

// One step through the file: the next chunk's length and type, or some of a
// chunk that libpng is given (a slice at the most of the data) or that is
// passed over. 0 when the file is found cut off or damaged.
static int route_png_bytes(preview_load *load) {
    if (load->png_input_at == load->png_input_end) {
        const size_t got = fread(load->png_input, 1, sizeof load->png_input, load->file);
        if (got == 0) {
            fail(load, text_preview_damaged);  // cut off before its end
            return 0;
        }
        load->png_input_at = 0;
        load->png_input_end = got;
    }
    unsigned char *in = load->png_input + load->png_input_at;
    const size_t left = load->png_input_end - load->png_input_at;
    if (load->png_chunk_left == 0) {
        const size_t n = left < 8u - (size_t)load->png_head_got ? left : 8u - (size_t)load->png_head_got;
        memcpy(load->png_head + load->png_head_got, in, n);
        load->png_input_at += n;
        load->png_head_got += (int)n;
        if (load->png_head_got < 8) return 1;
        load->png_head_got = 0;
        const uint32_t length = big_endian_32(load->png_head);
        const unsigned char *type = load->png_head + 4;
        load->png_chunk_left = (int64_t)length + 4;  // and its checksum
        load->png_data = memcmp(type, "IDAT", 4) == 0;
        load->png_passing_over = load->png_header_seen && passed_over(type);
        if (load->png_passing_over) return 1;
        // The header chunk first, and only there.
        const int header = memcmp(type, "IHDR", 4) == 0;
        if (header == load->png_header_seen || (!load->png_data && length > png_chunk_bytes_most)) {
            fail(load, text_preview_damaged);
            return 0;
        }
        load->png_header_seen = 1;
        // Alone: at the first data chunk libpng reports the header before
        // it is given any data.
        png_process_data(load->png, load->png_info, load->png_head, 8);
        return 1;
    }
    size_t n = (int64_t)left < load->png_chunk_left ? left : (size_t)load->png_chunk_left;
    if (load->png_passing_over) {
        load->png_input_at += n;
        load->png_chunk_left -= (int64_t)n;
        if (load->png_chunk_left > 0 && fseek(load->file, (long)load->png_chunk_left, SEEK_CUR) != 0) {
            fail(load, text_preview_damaged);
            return 0;
        }
        load->png_chunk_left = 0;
        return 1;
    }
    if (load->png_data && n > load->png_slice) n = load->png_slice;
    load->png_input_at += n;
    load->png_chunk_left -= (int64_t)n;
    png_process_data(load->png, load->png_info, in, n);
    return 1;
}

static void start_png(preview_load *load) {
    load->png = png_create_read_struct(PNG_LIBPNG_VER_STRING, NULL, png_failed, png_warned);
    if (load->png) load->png_info = png_create_info_struct(load->png);
    if (!load->png || !load->png_info) {
        fail(load, text_preview_unreadable);
        return;
    }
    // Checksums are not what makes a photo readable to Kadrova.
    png_set_crc_action(load->png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
    png_set_option(load->png, PNG_IGNORE_ADLER32, PNG_OPTION_ON);
    // The size rule judges the frame's size, with its own words: libpng is
    // to refuse no frame for its size alone.
    png_set_user_limits(load->png, PNG_UINT_31_MAX, PNG_UINT_31_MAX);
    load->png_chunk_left = 8;  // the signature, for libpng to check
    load->png_slice = 1;       // till the header is known
    png_set_progressive_read_fn(load->png, load, on_png_header, on_png_row, on_png_end);
}

static int png_piece(preview_load *load, gint64 deadline) {
    if (setjmp(png_jmpbuf(load->png))) {
        if (!load->finished) fail(load, text_preview_damaged);
        return 0;
    }
    if (!load->png_ended) {
        load->png_work = 0;
        int more;
        do more = route_png_bytes(load);
        while (more && !load->png_ended && load->png_work < png_piece_work && g_get_monotonic_time() < deadline);
        if (load->png_work > load->png_work_most) load->png_work_most = load->png_work;
        load->png_work_all += load->png_work;
        return more;
    }
    if (!load->picture && !make_picture(load)) return 0;
    do make_png_picture_row(load, load->picture_rows_made++);
    while (load->picture_rows_made < load->picture_height && g_get_monotonic_time() < deadline);
    if (load->picture_rows_made < load->picture_height) return 1;
    load->finished = 1;
    return 0;
}

void preview_start(preview_load *load, const char *path) {
    memset(load, 0, sizeof *load);
    load->file = open_for_reading(path);
    if (!load->file) {
        fail(load, text_preview_unreadable);
        return;
    }
    // Told as intake tells it; libjpeg is given a JPEG from its start marker
    // on, past any fill bytes before it, and libpng a PNG from its start.
    byte_reader *reader = (byte_reader *)malloc(sizeof *reader);
    if (!reader) {
        fail(load, text_preview_unreadable);
        return;
    }
    reader->file = load->file;
    reader->at = reader->end = 0;
    const photo_format format = read_photo_format(reader);
    const long marker_at = ftell(load->file) - (long)(reader->end - reader->at) - 2;
    free(reader);
    if (format != photo_jpeg) {
        rewind(load->file);
    } else if (fseek(load->file, marker_at, SEEK_SET) != 0) {
        fail(load, text_preview_unreadable);
        return;
    }
    if (format == photo_jpeg) {
        load->kind = preview_jpeg;
        start_jpeg(load);
    } else if (format == photo_png) {
        load->kind = preview_png;
        start_png(load);
    } else {
        fail(load, text_preview_not_photo);
    }
}

int preview_piece(preview_load *load) {
    if (load->finished) return 0;
    const gint64 deadline = g_get_monotonic_time() + piece_microseconds;
    return load->kind == preview_jpeg ? jpeg_piece(load, deadline) : png_piece(load, deadline);
}

void preview_stop(preview_load *load) {
    if (load->file) fclose(load->file);
    jpeg_reader_close(load->jpeg);
    if (load->png) png_destroy_read_struct(&load->png, load->png_info ? &load->png_info : NULL, NULL);
    free(load->picture_row_of);
    free(load->rows);
    if (load->picture) g_object_unref(load->picture);
    memset(load, 0, sizeof *load);
}
