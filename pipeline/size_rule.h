// The size rule: how large a photo intake takes. One function, applied by
// intake to the decoder's header values, by each walk to its frame header,
// and by the open dialog's preview.
#pragma once

#include <stdint.h>

enum { source_pixel_limit = 36000000, source_side_limit = 32768 };

enum size_verdict {
    size_fits = 0,
    size_empty,            // no pixels on one side
    size_too_wide,         // a side beyond source_side_limit
    size_too_many_pixels,  // more than source_pixel_limit pixels
};

static inline size_verdict size_rule(int64_t width, int64_t height) {
    if (width < 1 || height < 1) return size_empty;
    if (width > source_side_limit || height > source_side_limit) return size_too_wide;
    if (width * height > source_pixel_limit) return size_too_many_pixels;
    return size_fits;
}
