// The JPEG walk: intake's structural check of a JPEG, and its decoder of the
// part the caller wants.
#pragma once

#include "pipeline/byte_reader.h"
#include "pipeline/intake_report.h"

// Called just past SOI. Refused unless every marker segment is sound and
// every scan's entropy-coded data decodes, code by code, into exactly the
// blocks the frame needs. A sound JPEG is walk_rows once every row of the
// part granted (the rectangle the sink asks for, widened to whole MCUs) went
// to the sink, exactly as the decoder gives it for the whole file;
// walk_whole where the decoder is to read the file whole, and what the sink
// was given is void. The report gets the refusal and the scans' tallies.
walk_outcome jpeg_walk(byte_reader *r, const row_sink *sink, intake_report *report);
