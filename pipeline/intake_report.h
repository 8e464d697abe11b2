// What intake found in a file, beside the rows: why it refused the file,
// how the format's walk ended, and what a JPEG's scans cost. The program
// never looks at it (every refusal ends in the same read-error box); the
// tests do, so that a test of one guard cannot pass because another guard
// refused the file first, and so that the allowance for scans is held to
// the walk's own tally.
#pragma once

#include <stdint.h>

#include "pipeline/intake_refusal.h"
#include "pipeline/walk_outcome.h"

struct intake_report {
    intake_refusal refusal;  // refusal_none when the file was read
    walk_outcome walked;     // walk_refused too for a file no walk took
    int32_t width, height;   // the frame as its header gives it, whatever the size rule says; 0 before a walk read it
    // A JPEG's scans as far as the walk read them, in the units of
    // pipeline/jpeg/state.h: for the walk alone, and for the walk followed
    // by the whole-file decode.
    uint64_t walk_work, whole_work;
};
