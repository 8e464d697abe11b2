// A PNG's chunks, each read and checked as the decoder needs it, one
// function for each kind, and the state of the walk they move on.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/byte_reader.h"
#include "pipeline/intake_refusal.h"
#include "pipeline/png/format.h"
#include "pipeline/png/image_data.h"

// A chunk's type as the file spells it, as one big-endian number.
constexpr uint32_t png_chunk_type(const char (&name)[5]) {
    return (uint32_t)(unsigned char)name[0] << 24 | (uint32_t)(unsigned char)name[1] << 16 |
           (uint32_t)(unsigned char)name[2] << 8 | (uint32_t)(unsigned char)name[3];
}
constexpr uint32_t png_IHDR = png_chunk_type("IHDR"), png_PLTE = png_chunk_type("PLTE"),
                   png_tRNS = png_chunk_type("tRNS"), png_IDAT = png_chunk_type("IDAT"),
                   png_IEND = png_chunk_type("IEND"), png_CgBI = png_chunk_type("CgBI");

// Where the walk stands, in the order a sound file takes it there.
enum png_stage {
    stage_before_header,  // nothing but Apple's CgBI may come ahead of IHDR
    stage_header,         // IHDR read: the palette and the transparency may come
    stage_data,           // the first IDAT chunk read; more may come, wherever they stand
    stage_end,            // IEND read after image data
};

// How far the walk follows the file.
enum png_following {
    following_rows,    // every chunk read, the image data inflated: the part handed on, palette indices checked
    following_chunks,  // a chunk the walk cannot be sure of came: from there on it only checks the chunks'
                       // lengths to IEND, and the decoder reads the file
};

// The chunks seen that the order of others depends on.
enum { seen_palette = 1, seen_transparency = 2, seen_apple = 4 };

struct png_walk_state {
    byte_reader *reader;
    const row_sink *sink;     // where the part's rows go
    png_stage stage;          // moved on only while the walk follows the rows
    png_following following;
    png_format format;
    unsigned seen;
    uint64_t data_bytes;      // IDAT data, all chunks together
    int empty_first_data;     // an empty IDAT chunk before any data
    size_t decoder_growth;    // how far the decoder may grow a block, reading the file whole
    intake_refusal refusal;   // the first reason found to refuse the file
    png_image_data data;
};

// What a chunk's function made of it.
enum png_chunk_verdict {
    chunk_read,        // read and checked: the walk goes on
    chunk_header,      // IHDR, of a frame the walk can read: its rows can start
    chunk_image_data,  // IDAT, whose body is the stream's next bytes
    chunk_unsure,      // one the walk cannot be sure of: the decoder is to read the file
    chunk_cut_off,     // the file ends in its body
};

// The chunk of type `type`, whose body of `length` bytes comes next, read
// while the walk follows the rows: `*taken` of its body were read (the rest
// and the CRC are for the caller to skip).
png_chunk_verdict png_read_chunk(png_walk_state *w, uint32_t type, uint32_t length, uint32_t *taken);
