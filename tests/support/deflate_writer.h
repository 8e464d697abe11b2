// DEFLATE written by hand, bit by bit, for the streams no encoder writes:
// blocks of every type, fixed and dynamic codes, matches reaching anywhere.
// Nothing here uses the code under test.
#pragma once

#include <stdint.h>

#include <vector>

#include "tests/support/files.h"

// Bits as DEFLATE packs them: values lowest bit first, Huffman codes
// highest bit first.
struct bit_writer {
    bytes out;
    uint32_t acc = 0;
    int n = 0;
    void put(uint32_t v, int bits);
    void code(uint32_t c, int length);
    void align();  // to the next byte, with 0 bits
    bytes done();  // aligned, the bytes written
};

// The fixed code's literal/length symbol; and each character of a text as
// a literal.
void fixed_symbol(bit_writer *w, int symbol);
void fixed_literals(bit_writer *w, const char *text);

// The canonical codes of the given code lengths (0: no code).
std::vector<uint32_t> canonical_codes(const std::vector<int> &lengths);

// A dynamic block's header: every code length sent as itself with a 4-bit
// code (symbols 0 to 15; none of the repeat codes). The final-block bit is
// set.
struct dynamic_block {
    std::vector<int> litlen, distance;
    std::vector<uint32_t> litlen_codes, distance_codes;
};
dynamic_block put_dynamic_header(bit_writer *w, const std::vector<int> &litlen, const std::vector<int> &distance);
void put_symbol(bit_writer *w, const dynamic_block &b, int symbol);
void put_symbols(bit_writer *w, const dynamic_block &b, int symbol, int times);

// A zlib stream of the DEFLATE data, with an Adler-32 value the decoder does
// not check.
bytes zlib_of(const bytes &deflate);
