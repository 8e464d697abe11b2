// libFuzzer: the PNG filters undone a pixel at a time against the plain
// byte-at-a-time loop, on any rows: one row at a time, two together and
// four together. The first byte chooses the first row's filter type and the
// pixel size (1 to 8 bytes), the next three the other rows' filter types;
// the rest is the row above and the four rows. Every byte must come out
// the same (of four rows of 16-bit samples, every high byte).
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "pipeline/png/rows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5) return 0;
    png_format f = {};
    int types[4];
    for (int k = 0; k < 4; ++k) types[k] = data[k] % 5;
    f.pixel_bytes = 1 + (data[0] / 5) % 8;
    f.depth = f.pixel_bytes >= 6 ? 16 : 8;
    const bool first_row = data[0] >= 240;
    data += 4;
    size -= 4;
    const size_t length = size / 5 / (size_t)f.pixel_bytes * (size_t)f.pixel_bytes;
    if (length == 0) return 0;
    f.row_bytes = length;
    const uint8_t *prior = first_row ? NULL : data;
    // The rows side by side, as they lie in the rows' buffer, with room after
    // them: nothing past a row's length may change.
    std::vector<unsigned char> filtered(data + length, data + 5 * length);
    filtered.push_back(0x5A);
    std::vector<unsigned char> plain = filtered, fast = filtered, two = filtered, four = filtered;
    unsigned char *rows[4];
    for (size_t k = 0; k < 4; ++k) {
        const unsigned char *above = k ? plain.data() + (k - 1) * length : prior;
        png_unfilter_plain(&f, types[k], plain.data() + k * length, above, length);
        png_unfilter(&f, types[k], fast.data() + k * length, k ? fast.data() + (k - 1) * length : prior, length);
        rows[k] = four.data() + k * length;
    }
    png_unfilter_two(&f, types[0], two.data(), types[1], two.data() + length, prior, length);
    png_unfilter_two(&f, types[2], two.data() + 2 * length, types[3], two.data() + 3 * length, two.data() + length,
                     length);
    if (fast != plain || two != plain) abort();
    if (png_unfilter_four(&f, types, rows, prior, length)) {
        const size_t step = f.depth == 16 ? 2 : 1;
        for (size_t i = 0; i < 4 * length; i += step)
            if (four[i] != plain[i]) abort();
        if (four.back() != 0x5A) abort();
    } else if (four != filtered) {
        abort();
    }
    return 0;
}
