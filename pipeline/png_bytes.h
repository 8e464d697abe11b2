// What tells a PNG from its first bytes, and the byte order of its numbers.
#pragma once

#include <stdint.h>

// The eight bytes every PNG starts with.
static const unsigned char png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// A 32-bit big-endian number, as PNG stores lengths and sizes.
static inline uint32_t big_endian_32(const unsigned char *p) {
    return (uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | p[3];
}
