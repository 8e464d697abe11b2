// Intake read into a sink that gathers the part it is granted, checking as
// the rows come what any sink may rely on, and the part held to stb_image's
// decode of the whole file. No GoogleTest here: the tests and the fuzz
// targets call the same functions, the tests turning a fault into a
// failure, the fuzz targets into an abort.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <vector>

#include "pipeline/intake_report.h"
#include "pipeline/pixel_rect.h"

// What intake handed on.
struct gathered_part {
    int read = 0;
    intake_report report = {};
    int32_t width = 0, height = 0;  // the frame
    pixel_rect asked = {}, granted = {};
    std::vector<unsigned char> block;  // the part granted, painted before its rows come
    int rows = 0;    // handed on since the last start
    int starts = 0;  // times the sink was told of a part
    int whole = 0;   // intake started over: the rows came from the whole-file decode
    int eighth = 0;  // the eighth of the frame was asked for, and the part is it
    const char *fault = NULL;  // the first broken promise; null when there was none
    int32_t next_row = 0;
};

// Intake on the stream, for a sink that asks for `asked` (given the frame's
// size), or for the crop's part where that is null. The faults it looks
// for: a part granted that does not hold the rectangle asked for inside
// the frame, a row outside the part or out of order, and a photo read
// without every row of the part.
void gather_intake(FILE *file, pixel_rect (*asked)(int32_t width, int32_t height), gathered_part *out);

// The same for a sink that asks for the frame's eighth.
void gather_eighth(FILE *file, gathered_part *out);

// Intake on the stream for a sink that asks for nothing: the file is only
// checked.
intake_report check_intake(FILE *file);

// The stack below the caller painted with `value`: memory nobody set that
// reaches a pixel shows as two reads over different paint that differ.
void paint_stack(unsigned char value);

// stb_image's decode of the whole file, as intake is held to it, its blocks
// grown no further than intake lets them grow for the largest frame, with
// the stack below painted first, so that memory nobody set shows as a
// difference. Null when it refuses the file; for stbi_image_free.
unsigned char *decode_the_whole_file(const unsigned char *data, size_t size, int *width, int *height);

// Null when the part read is the decode's: the frame's size, and every
// pixel of the part granted (of an eighth, every eighth pixel of every
// eighth row, as a PNG's are given); else what differs.
const char *part_against_whole(const gathered_part *part, const unsigned char *whole, int width, int height);
