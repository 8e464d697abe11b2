// Intake held to stb_image's decode of the whole file, for the tests: the
// gathering check (gathering.h) with its faults turned into gtest failures,
// and the wallpaper intake makes.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "pipeline/intake_report.h"
#include "pipeline/pixel_rect.h"
#include "tests/support/files.h"
#include "tests/support/gathering.h"

// Intake asked for nothing of the photo: the file is only checked, by the
// format's walk and, where the walk leaves it to the decoder, by the
// decoder. 1 where intake would read it; the reason for a refusal.
int checks_out(const bytes &file, intake_refusal *refusal);

// The same check's whole report: how the walk ended, what the scans cost.
intake_report checked(const bytes &file);

// What intake gave for a file before it read parts: the walk's checks, then
// stb_image's decode of the whole file (null when refused), for
// stbi_image_free.
unsigned char *read_the_whole_way(const bytes &file, int *width, int *height);

// The rows intake hands on for a sink that asks for `asked` (given the
// frame's size; the crop's part where null), every one of them gathered
// into the part's block; a gtest failure for each fault.
void gather_part(const bytes &file, pixel_rect (*asked)(int32_t width, int32_t height), gathered_part *out);

// Pixel (x, y) of the frame, R, G, B, A; a gtest failure and a pixel of
// nothing for one the part does not hold.
const unsigned char *part_pixel(const gathered_part &part, int32_t x, int32_t y);

// The whole frame, for `asked`.
pixel_rect whole_frame(int32_t width, int32_t height);

// Intake reads the file exactly when it read it the whole way, every pixel
// of the crop's part is the same, and, with `raster`, so is the whole
// wallpaper (gtest failures otherwise). Gives whether intake's walk read
// only a part of the photo itself, without the whole-file decode.
bool read_as_whole(const bytes &file, bool raster = true);

// Why intake refuses the bytes; refusal_none when it reads them.
intake_refusal refusal_of(const bytes &contents);
