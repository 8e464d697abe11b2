// The open dialog's preview picture: the photo read through intake, the
// same walks and checks as the run, into a sink that makes it small (at
// most preview_side pixels on its longer side, laid onto white) as the rows
// come, and the words the preview shows where intake refuses the photo:
// what the preview shows, the run reads, and what it refuses, the run
// refuses. A large photo is read at an eighth of its size each way, which
// intake gives from a JPEG's DC coefficients and from every eighth pixel of
// a PNG. Plain code, no toolkit: the dialog runs it on a worker
// (preview_reading.h).
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "pipeline/intake_report.h"

enum { preview_side = 240 };

struct preview_picture {
    int opened;                             // the file could be opened for reading
    int32_t width, height;                  // the photo's frame; 0 where intake never learnt it
    int32_t picture_width, picture_height;  // 0 without a picture
    unsigned char *pixels;                  // RGB, picture_width × picture_height, rows without gaps
    intake_report report;
};

// Reads the photo at `path`, as the run opens and reads it. 1 and the
// picture; 0 without one, the reason in the report. `stop`, polled as the
// rows come (null: never), makes intake end at once with nothing held
// (refusal_stopped).
int preview_read(const char *path, int (*stop)(void *context), void *stop_context, preview_picture *out);

void preview_picture_free(preview_picture *picture);

// What the preview says instead of a picture for a photo intake refused:
// null where it read the photo, or where the reading was stopped.
const char *preview_words(const preview_picture *picture);
