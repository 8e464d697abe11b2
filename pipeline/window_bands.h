// A JPEG's window that the walk cut into rows of MCUs, decoded a band of
// rows at a time, each band a JPEG of its own for stb_image: the window is
// never decoded whole.
#pragma once

#include <stdint.h>

#include "pipeline/jpeg/window.h"
#include "pipeline/walk_outcome.h"

// The window's rows go to `sink`, top to bottom, each exactly as the
// decoder gives it for the whole window, of the photo's width × height
// pixels. 0 when a band cannot be had (no memory, or the decoder refuses
// it): what the sink was given is to be thrown away then.
int decode_window_bands(const jpeg_window *window, int32_t width, int32_t height, const row_sink *sink);
