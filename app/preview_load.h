// The open dialog's preview picture: a photo read in short pieces and made
// small (at most preview_side pixels on its longer side), as stored (no
// Exif rotation). A JPEG goes through libjpeg, a little at a time, decoded
// at an eighth of its size when that is enough (preview_jpeg.h); a PNG
// through libpng's progressive reader, given only the chunks the picture
// needs and its data in slices, keeping only the rows the picture samples.
// Neither ever holds the whole photo's pixels. No GTK widget is involved.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>

enum { preview_side = 240 };

// A PNG's work, counted in what libpng makes: each row it inflates (with
// its filter byte) and makes 8-bit RGBA (four bytes a pixel), and
// png_row_work besides for each row, whatever its width. A piece takes no
// more data once it has done png_piece_work, and libpng is given data in
// slices that do at most png_slice_work and finish one row begun before:
// so a piece does at most png_piece_work + png_slice_work + the work of
// the widest row the frame has, whatever its depth and interlacing.
enum { png_row_work = 128, png_piece_work = 4 << 20, png_slice_work = 1 << 20 };

enum preview_kind { preview_not_started, preview_jpeg, preview_png };

struct preview_load {
    FILE *file;
    preview_kind kind;
    int32_t width, height;          // the photo's, once the decoder has read its header; 0 before
    int32_t picture_width, picture_height;
    const char *problem;            // why there is no picture; null while there is none to tell
    GdkPixbuf *picture;             // RGB or RGBA, picture_width × picture_height, once done
    int finished;                   // 1: picture or problem is final

    // JPEG
    struct jpeg_reader *jpeg;

    // PNG
    png_structp png;
    png_infop png_info;
    unsigned char png_input[16384];  // read from the file; libpng is given it a slice at a time
    size_t png_input_at, png_input_end;
    unsigned char png_head[8];       // the next chunk's length and type, as they come
    int png_head_got;
    int png_header_seen;
    int64_t png_chunk_left;          // of the chunk's body and checksum (or the signature), still to come
    int png_data;                    // 1: the chunk is image data
    int png_passing_over;            // 1: the chunk is not for libpng
    size_t png_slice;                // of image data, for one call into libpng
    int png_bits;                    // per pixel, in the file
    int png_interlaced;
    int64_t png_rows_left;           // of all passes, for libpng to give
    int64_t png_work, png_work_most, png_work_all;  // this piece's, the most a piece did, all of it
    int png_ended;
    int32_t *picture_row_of;        // per source row: the first picture row it gives, or -1
    unsigned char *rows;            // picture_height rows of width × 4 bytes: the sampled source rows
    int32_t picture_rows_made;      // JPEG and PNG
};

// Opens the file and tells its format by its first bytes; the header, read
// by libjpeg or libpng, and the picture follow in pieces. The record must be
// zero or stopped before.
void preview_start(preview_load *load, const char *path);

// One piece of work, a few milliseconds long. 1 while there is more to do.
int preview_piece(preview_load *load);

// Drops the work and everything held; the record is zero afterwards.
void preview_stop(preview_load *load);
