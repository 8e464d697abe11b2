// libFuzzer: the PNG filters undone a pixel at a time against the plain
// byte-at-a-time loop, on any rows, one row at a time and two together. The
// first byte chooses the first row's filter type and the pixel size (1 to 8
// bytes), the second the second row's filter type; the rest is the row
// above and the two rows. Every byte must come out the same.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pipeline/png/rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 3) return 0;
    png_format f = {};
    const int type1 = data[0] % 5, type2 = data[1] % 5;
    f.pixel_bytes = 1 + (data[0] / 5) % 8;
    const bool first_row = data[0] >= 240;
    data += 2;
    size -= 2;
    const size_t length = size / 3 / (size_t)f.pixel_bytes * (size_t)f.pixel_bytes;
    if (length == 0) return 0;
    f.row_bytes = length;
    const uint8_t *prior = first_row ? NULL : data;
    // The two rows side by side, as they lie in the rows' buffer, with room
    // after them: nothing past a row's length may change.
    std::vector<unsigned char> filtered(data + length, data + 3 * length);
    filtered.push_back(0x5A);
    std::vector<unsigned char> fast = filtered, plain = filtered, two = filtered;
    png_unfilter(&f, type1, fast.data(), prior, length);
    png_unfilter(&f, type2, fast.data() + length, fast.data(), length);
    png_unfilter_plain(&f, type1, plain.data(), prior, length);
    png_unfilter_plain(&f, type2, plain.data() + length, plain.data(), length);
    png_unfilter_two(&f, type1, two.data(), type2, two.data() + length, prior, length);
    if (fast != plain || two != plain) abort();
    return 0;
}
