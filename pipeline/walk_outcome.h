// What a walk over a photo's file gives, whatever its format: the file
// refused, the rows of the part its sink asked for handed on, or the whole
// file left to the decoder (a walk that cannot be sure of a part drops it
// and walks on, checking the file to its end; the rows it handed on are
// void then).
#pragma once

#include "pipeline/rows.h"

enum walk_outcome {
    walk_refused = 0,  // the reason is in the walk's refusal
    walk_rows,         // every row of the part granted went to the sink
    walk_whole,
};
