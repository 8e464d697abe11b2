// Portrait crop-and-scale: the largest centred 9:16 region of a photo,
// resampled bilinearly to 1080 × 1920 and laid onto white, as a row sink
// (pipeline/rows.h): the photo's rows go in top to bottom, the raster comes
// out. It knows nothing of where the rows come from.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/crop_geometry.h"
#include "pipeline/rows.h"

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

// The scale, fed a photo's rows. Each output row is made as soon as its
// lower source row comes, from two rows held here: nothing else of the photo
// is kept. Byte-exact: every value is formed in IEEE double, one rounded
// operation at a time, in a fixed order.
struct column_table;
struct portrait_scaler {
    portrait_raster raster;
    int32_t width, height;  // the photo
    int32_t left;           // the first column of the rows handed in
    size_t row_bytes;       // of a row handed in: RGBA of the granted columns
    unsigned char *ring;    // two rows; source row y in slot y & 1
    column_table *columns;
    int32_t made;           // output rows made
    int32_t near, far;      // the source rows of the next one
    double fraction;
};

// The sink of a scaler that holds nothing yet (all zero). It asks for the
// columns and rows the crop reads.
row_sink portrait_scaler_sink(portrait_scaler *s);

// The raster, once every output row is made (the caller owns it from then
// on); null before.
portrait_raster portrait_scaler_take(portrait_scaler *s);

// Frees everything still held here, the raster included.
void portrait_scaler_release(portrait_scaler *s);
