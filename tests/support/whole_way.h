// Intake against the decode of the whole file, for photos it reads only a
// part of (a JPEG's MCUs around the crop, a PNG's rows and columns the crop
// reads).
#pragma once

#include <stdio.h>

#include "pipeline/intake_refusal.h"
#include "pipeline/jpeg/window.h"
#include "pipeline/source_image.h"
#include "pipeline/walk_outcome.h"
#include "tests/support/files.h"

// The format's walk over a stream from its start, as intake calls it;
// `window` may be null, and gets a JPEG's part. A PNG is walked with no
// place for its part's rows: at best walk_whole.
walk_outcome walk_of(FILE *stream, wanted_part want, jpeg_window *window, intake_refusal *refusal);

// What intake gave for a file before it had windows: the walk's checks, then
// stb_image's decode of the whole file (null when refused), for
// stbi_image_free.
unsigned char *read_the_whole_way(const bytes &file, int *width, int *height);

// Intake reads the file exactly when it read it the whole way, and every
// pixel the crop reads is the same, and so, with `raster` or where intake
// scaled the part as it decoded it, the whole raster (gtest failures
// otherwise). Gives whether intake held only a part of the
// photo.
bool read_as_whole(const bytes &file, bool raster = true);

// Why intake refuses the bytes; refusal_none when it reads them.
intake_refusal refusal_of(const bytes &contents);

// The rows a walk hands on for the wanted part, every one of them, gathered
// into `block`: `image` holds them as its part (a JPEG's window decoded band
// by band, or whole where it is not cut into rows). Refused or walk_whole
// leave `image.pixels` null.
struct gathered_part {
    std::vector<unsigned char> block;
    source_image image = {};
    walk_outcome outcome = walk_refused;
};
void gather_part(const bytes &file, wanted_part want, gathered_part *out);
