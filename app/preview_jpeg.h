// The preview's JPEG reader: libjpeg, fed the file a little at a time, so
// that no call into it does more than a short step, and decoding the photo
// at the smallest of 1/8, 1/4, 1/2 and 1 that is not smaller than the
// picture. A progressive JPEG is taken in whole before its one output pass:
// however many scans it has, none is shown on its own.
#pragma once

#include <stdint.h>
#include <stdio.h>

struct jpeg_reader;

// The file from its start; null when out of memory.
jpeg_reader *jpeg_reader_open(FILE *file);

enum jpeg_step {
    jpeg_step_more,
    jpeg_step_frame,        // libjpeg has read the frame header: `width` × `height`
    jpeg_step_row,
    jpeg_step_done,
    jpeg_step_damaged,
    jpeg_step_unsupported,  // a kind of JPEG Kadrova does not read
};

// One short step: reads a little more of the file; or says libjpeg has read
// the frame (once, before any row; then the caller either stops or aims the
// reader); or gives the next decoded row (its RGB in `row`, `width` of
// `height` rows); or says the file is read to its end marker, or that it is
// damaged or ends before its end marker, or that it is of a kind not read.
// With jpeg_step_unsupported, `width` and `height` are the frame's where
// libjpeg read it, else 0.
jpeg_step jpeg_reader_step(jpeg_reader *j, const unsigned char **row, int32_t *width,
                                         int32_t *height, int32_t *row_number);

// After jpeg_step_frame: the picture's size, which decides the scale the
// rows are decoded at.
void jpeg_reader_aim(jpeg_reader *j, int32_t picture_width, int32_t picture_height);

void jpeg_reader_close(jpeg_reader *j);
