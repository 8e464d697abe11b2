// The scale fed a photo held whole, R, G, B, A, as intake feeds it a decoded
// photo's rows: for the tests' own photos, and for the decoder's decode of a
// whole file that intake is held to.
#pragma once

#include <stdint.h>

#include "pipeline/portrait_raster.h"

// The wallpaper; null for no memory.
portrait_raster scale_block(const unsigned char *rgba, int32_t width, int32_t height);
