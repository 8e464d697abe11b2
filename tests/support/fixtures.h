// Test photos made by independent encoders (libjpeg-turbo, libpng) and
// libjpeg-turbo's reading of a saved file. Nothing here uses stb.
#pragma once

#include <stdint.h>

#include <string>

#include "tests/support/files.h"

struct png_fixture {
    int width = 1;
    int height = 1;
    int color_type = 2;  // PNG_COLOR_TYPE_*
    int bit_depth = 8;
    bool interlaced = false;
    bytes rows;                          // packed rows in the file's own layout
    std::vector<unsigned char> palette;  // r, g, b triples for colour type 3
    bytes transparency;                  // tRNS contents as stored
    int compression = 6;
    int filter = -1;  // one PNG filter type (0 to 4) for every row; -1: libpng's choice
};
bytes encode_png(const png_fixture *fixture);

struct jpeg_fixture {
    int width = 1;
    int height = 1;
    int components = 3;   // 1 grey, 3 RGB, 4 CMYK
    bytes pixels;         // width × height × components
    int quality = 90;
    bool progressive = false;
    bool arithmetic = false;
    bool subsample = false;  // 4:2:0 when true, else 4:4:4
    int restart_interval = 0;  // in MCUs; 0: no restart markers
    bytes exif;              // APP1 payload, written after the JFIF header
};
bytes encode_jpeg(const jpeg_fixture *fixture);

// libjpeg-turbo's reading of a JPEG as RGB; empty on failure.
struct decoded_jpeg {
    int width = 0;
    int height = 0;
    bytes rgb;
    long warnings = 0;  // what libjpeg-turbo found wrong in the data and went past
};
decoded_jpeg decode_jpeg(const bytes &file);


// JPEGs written by hand, byte by byte, for what no encoder writes.

// Bits as a scan's entropy-coded data, appended to `file`: padded with 1
// bits to the byte, a 0 byte stuffed after each 0xFF.
void put_entropy_coded(bytes *file, std::vector<int> bits);

// A progressive scan of the one block of an 8 × 8 grey JPEG: its spectral
// band, successive approximation and entropy-coded bits.
struct progressive_scan {
    int start, end, high, low;
    std::vector<int> bits;
};

// That JPEG with the scans given. Its tables: every quantisation value 1;
// one DC code, "00" for a difference of 0; AC codes "00" end of band, "01"
// a 4-bit value, "10" a 1-bit value.
bytes progressive_grey(const std::vector<progressive_scan> &scans);

// A Huffman table as a segment holds it: how many codes of each length, 1
// to 16 bits, and the symbols in code order.
struct hand_table {
    std::vector<unsigned char> counts;
    bytes symbols;
};

// The same grey JPEG, `width` × 8, with other Huffman tables, sequential
// (one scan, the whole band) or progressive.
bytes grey_with_tables(bool progressive, int width, const hand_table &dc, const hand_table &ac,
                       const std::vector<progressive_scan> &scans);

// A JPEG of `components` components, each sampled 1 × 1, that does little
// but make the decoder go over its blocks. Progressive: one DC scan of every
// component with a difference of 0 in every block (one bit a block), then
// `scans` more, each of one component in turn (or, for a DC scan, of all)
// over `start` to `end` with successive approximation `high`, `low`; AC
// scans are end-of-band runs alone, DC refinements one 0 bit a block.
// Sequential: `scans` scans, each of one component in turn, of blocks with
// no difference and no AC coefficient. Every quantisation value is 1.
struct scan_flood {
    int width, height, components;
    int scans;
    int start, end, high, low;
    bool sequential;
};
bytes flood_of_scans(const scan_flood &flood);

// Photo-like RGB: smooth light and dark areas with fine texture, so that
// DC values wander far and AC codes of every size occur.
bytes photo_rgb(int width, int height);

// The same as a PPM file.
bytes ppm(int width, int height);

// Runs the shell command with IN and OUT replaced by a PPM photo and the file
// it writes (a command may make its own photo and leave IN out); it may keep
// other files in OUT's folder. Empty when the command fails.
bytes by_command(const std::string &command, int width, int height);
