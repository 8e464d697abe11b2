// Portrait crop-and-scale: the largest centred 9:16 region of the photo,
// resampled bilinearly to 1080 × 1920 and laid onto white.
#pragma once

#include "pipeline/crop_geometry.h"
#include "pipeline/source_image.h"

enum {
    portrait_width = crop_output_width,
    portrait_height = crop_output_height,
    portrait_stride = portrait_width * 3,
    portrait_bytes = portrait_stride * portrait_height,
};

// 1080 × 1920 pixels of R, G, B, rows top to bottom, stride 3240: one malloc
// block of 6,220,800 bytes that the caller releases with free. Null when the
// block could not be had.
struct portrait_raster {
    unsigned char *pixels;
};

// Byte-exact: every value is formed in IEEE double, one rounded operation at
// a time, in a fixed order. The source's pixels are only read; a wallpaper
// intake already made as the rows came (image->scaled) is handed on.
portrait_raster crop_and_scale(source_image *image);

// The same, fed the photo's rows top to bottom as intake decodes them. Each
// output row is made as soon as its lower source row comes, from two rows
// held here: nothing else of the photo is kept.
struct column_table;
struct scaled_rows {
    portrait_raster raster;
    int32_t width, height;  // the photo
    size_t row_bytes;       // of a row handed in: RGBA of the columns from `left` on
    unsigned char *ring;    // two rows; source row y in slot y & 1
    column_table *columns;
    int32_t made;           // output rows made
    int32_t near, far;      // the source rows of the next one
    double fraction;
};

// Rows of the photo's width × height pixels will come with row_width
// columns from column `left` on, enough for every column the crop reads.
// 0 when there is no memory for it.
int scaled_rows_start(scaled_rows *s, int32_t width, int32_t height, int32_t left, int32_t row_width);

// Where source row y goes; null when no output row still to be made reads
// it. Rows are asked for in increasing order.
unsigned char *scaled_rows_room(scaled_rows *s, int32_t y);

// Source row y is in its room: every output row it completes is made. Once
// the last is made, s->made is portrait_height.
void scaled_rows_filled(scaled_rows *s, int32_t y);

// Frees everything still held here, the raster included; no output row is
// made afterwards.
void scaled_rows_drop(scaled_rows *s);
