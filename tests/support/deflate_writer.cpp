/*
 * Hand-writes DEFLATE streams: bit_writer packs bits into bytes lowest bit first, and code sends
 * Huffman codes highest bit first through put. Callers write fixed-code symbols, or a dynamic
 * header whose returned dynamic_block holds the canonical codes that put_symbol and put_symbols
 * send. They end with done and wrap the bytes with zlib_of.
 */
#include "tests/support/deflate_writer.h"

#include <algorithm>

void bit_writer::put(uint32_t v, int bits) {
    for (int i = 0; i < bits; ++i) {
        // Bit i of v goes to bit n of acc; each full byte is pushed and acc restarts, so up to 7
        // bits wait until align or done.
        acc |= ((v >> i) & 1) << n;
        if (++n == 8) {
            out.push_back((unsigned char)acc);
            acc = 0;
            n = 0;
        }
    }
}

void bit_writer::code(uint32_t c, int length) {
    for (int i = length - 1; i >= 0; --i) put((c >> i) & 1, 1);
}

void bit_writer::align() {
    if (n) put(0, 8 - n);
}

bytes bit_writer::done() {
    align();
    return out;
}

void fixed_symbol(bit_writer *w, int symbol) {
    // The fixed code: symbols 0 to 143 take 8 bits from 0x30, 144 to 255 take 9 bits from 0x190,
    // 256 to 279 take 7 bits from 0, and 280 to 287 take 8 bits from 0xC0.
    if (symbol < 144) w->code(0x30 + symbol, 8);
    else if (symbol < 256) w->code(0x190 + symbol - 144, 9);
    else if (symbol < 280) w->code(symbol - 256, 7);
    else w->code(0xC0 + symbol - 280, 8);
}

void fixed_literals(bit_writer *w, const char *text) {
    for (const char *c = text; *c; ++c) fixed_symbol(w, (unsigned char)*c);
}

std::vector<uint32_t> canonical_codes(const std::vector<int> &lengths) {
    int count[16] = {0}, next[16] = {0};
    for (int l : lengths) ++count[l];
    // Length 0 means no code, so its count must not shift the others. For lengths {2, 1, 3, 3},
    // next is 0, 2, 6 for lengths 1, 2, 3, giving codes 10, 0, 110 and 111.
    count[0] = 0;
    for (int l = 1, code = 0; l < 16; ++l) {
        code = (code + count[l - 1]) << 1;
        next[l] = code;
    }
    std::vector<uint32_t> codes(lengths.size());
    for (size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i]) codes[i] = (uint32_t)next[lengths[i]]++;
    return codes;
}

dynamic_block put_dynamic_header(bit_writer *w, const std::vector<int> &litlen, const std::vector<int> &distance) {
    // BFINAL 1, BTYPE 2 (dynamic), then HLIT, HDIST and HCLEN; HCLEN 15 sends all 19 code-length
    // lengths.
    w->put(1, 1);
    w->put(2, 2);
    w->put((uint32_t)litlen.size() - 257, 5);
    w->put((uint32_t)distance.size() - 1, 5);
    w->put(19 - 4, 4);
    static const int order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
    // Symbols 0 to 15 get length 4 and 16 to 18 get 0, so the canonical codes for 0 to 15 are
    // their own values; this is why each length below is written as its own 4-bit code.
    for (int s : order) w->put(s < 16 ? 4 : 0, 3);
    for (int l : litlen) w->code((uint32_t)l, 4);
    for (int l : distance) w->code((uint32_t)l, 4);
    return {litlen, distance, canonical_codes(litlen), canonical_codes(distance)};
}

void put_symbol(bit_writer *w, const dynamic_block &b, int symbol) {
    w->code(b.litlen_codes[(size_t)symbol], b.litlen[(size_t)symbol]);
}

void put_symbols(bit_writer *w, const dynamic_block &b, int symbol, int times) {
    for (int i = 0; i < times; ++i) put_symbol(w, b, symbol);
}

bytes zlib_of(const bytes &deflate) {
    // 0x78 0x01 is a valid zlib header for DEFLATE with a 32K window (0x7801 is a multiple of 31);
    // the closing 00 00 00 01 is the Adler-32 of empty data.
    bytes stream(2 + deflate.size() + 4, 0);
    stream[0] = 0x78;
    stream[1] = 0x01;
    std::copy(deflate.begin(), deflate.end(), stream.begin() + 2);
    stream.back() = 1;
    return stream;
}
