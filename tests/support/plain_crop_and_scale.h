// The resampling written as one plain loop, every value formed where it is
// used: the reference the optimised scale is held to, byte for byte.
#pragma once

#include <stdint.h>

// The wallpaper of a photo held whole (width × height pixels of R, G, B, A):
// fills `out` (1080 × 1920 × 3 bytes).
void plain_crop_and_scale(const unsigned char *rgba, int32_t width, int32_t height, unsigned char *out);
