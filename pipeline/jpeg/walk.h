// The JPEG walk, intake's structural check of a JPEG.
#pragma once

#include "pipeline/byte_reader.h"
#include "pipeline/intake_refusal.h"
#include "pipeline/jpeg/window.h"
#include "pipeline/walk_outcome.h"

// Called just past SOI. Refused unless every marker segment is sound and
// every scan's entropy-coded data decodes, code by code, into exactly the
// blocks the frame needs. Given `want` (it may be null), a sound JPEG that
// leaves out whole MCUs of the wanted part is walk_part: `window` then holds
// a sequential JPEG of that part, widened to whole MCUs, for the caller to
// free. Every other outcome leaves window->data null.
walk_outcome jpeg_walk(byte_reader *r, wanted_part want, jpeg_window *window, intake_refusal *refusal);
