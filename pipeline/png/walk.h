// The PNG walk, intake's one pass over a PNG: every chunk to IEND is checked
// as the decoder needs it checked, and in the same pass the image data is
// inflated as it is read, row after row has its filter undone, and the rows
// of the part asked for are handed on, as 8-bit RGBA with exactly the
// values stb_image 2.27 gives for the whole file.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/byte_reader.h"
#include "pipeline/intake_report.h"

// What a walk leaves for the decoder, should it read the file whole: how
// far it may grow a block as it gathers and inflates the file's image data
// (0 for a PNG it refuses on its header, SIZE_MAX where no header was
// read).
struct png_delivery {
    size_t decoder_growth;
};

// Called just past the signature. Refused for a file the decoder must not
// be given, or one it refuses too; walk_rows where the walk is sure of every
// pixel of the part its sink asked for and handed every row of it on (as
// they came, or for an interlaced PNG once the last pass was in); otherwise
// walk_whole, and what the sink was given is void. A sink that asks for
// nothing has the file only checked: a palette PNG's indices are still
// walked then. A palette PNG is only walk_whole once every index is known
// to lie in its palette.
walk_outcome png_walk(byte_reader *r, const row_sink *sink, png_delivery *out, intake_report *report);
