// Image intake: a JPEG or PNG photo, given as an open stream, read into a
// row sink, or refused. The sink says which rectangle of the frame it wants
// (pipeline/rows.h); every pixel of it that intake hands on is exactly what
// stb_image gives for the whole file. Intake knows nothing of what the rows
// become.
#pragma once

#include <stdio.h>

#include "pipeline/intake_report.h"
#include "pipeline/rows.h"

// 1 once every row of the part granted went to the sink; 0 for a file
// refused. The report says why, and what the walk found (the program never
// reads it; the tests do). The stream stays open; its position afterwards
// is unspecified.
int read_photo(FILE *file, const row_sink *sink, intake_report *report);
