// A PNG's image data, the IDAT chunks' contents joined: a zlib stream,
// inflated by ISA-L as it comes, in steps, straight into a ring of rows.
// Each row has its filter undone where it lies, as far as it is needed, and
// the part's rows are handed on as RGBA: as they come, or for an
// interlaced PNG gathered pass by pass until the last pass is in.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "pipeline/byte_reader.h"
#include "pipeline/png/format.h"
#include "pipeline/rows.h"

struct inflate_state;  // ISA-L's

// One pass of the frame, worked out once per frame (as libspng's
// subimage): the rows the data holds, in order, are those of pass 0, then
// of pass 1, and so on, each pass a small picture of its own whose first
// row has none above it. A PNG that is not interlaced has one pass, the
// frame itself, and six empty ones.
struct png_pass {
    uint32_t left, top, step_x, step_y;  // where its pixels lie in the frame
    uint32_t width, height;              // its pixels a row and its rows; both 0 for an empty pass
    size_t row_size;                     // a row as the data holds it, its filter type byte first
    // Of each row, the pixels that lie in the part's columns, and the data
    // up to the last of them: a byte depends only on bytes to its left and
    // above, so the bytes past it can stay filtered.
    uint32_t part_first, part_count;
    size_t part_bytes;
};

// Where a row lies (as libspng's row_info): its pass, its row in the pass
// and the frame's row it is.
struct png_row_info {
    int pass;
    uint32_t row_in_pass;
    uint32_t y;
};

// What the stream has shown so far.
enum png_stream {
    stream_sound,    // read as the decoder reads it
    stream_ended,    // and ISA-L has found its end
    stream_unsound,  // not, or not for certain: the decoder reads it its way
};

// What the rows showed.
enum { found_bad_filter = 1, found_index_beyond = 2 };

struct png_image_data {
    const png_format *format;
    const row_sink *sink;
    // The part granted; empty where no part is wanted, and the rows are
    // followed only for their palette indices.
    pixel_rect part;
    // The part is the frame's eighth: of its pixels every eighth of every
    // eighth row, which for an interlaced PNG are the first pass's.
    int eighth;
    int stopped;  // the sink said stop
    // Every row undone whole and each palette index checked: set where
    // indices can lie past the palette, whose entries the decoder would
    // then read from memory it never set.
    int check_indices;
    png_pass passes[7];
    png_row_info row;         // the next row to finish
    uint32_t rows_left;       // of every pass, that row's included: 0 once every row is in
    uint64_t frame_bytes;     // what the stream should give: every row with its filter type byte
    uint64_t excess;          // bytes inflated past the last row
    uint64_t after_end;       // bytes of data after the stream's end
    png_stream stream;
    unsigned found;
    inflate_state *z;         // ISA-L's, which keeps the 32 KiB later matches reach back into
    unsigned char zlib_header[2];  // the stream's first two bytes, before the DEFLATE data
    int header_bytes;
    unsigned char *input;     // data gathered for ISA-L
    size_t input_length;
    // ISA-L inflates into the ring, each row with its filter type byte
    // first. Ahead of the ring lies room for one more row: the row before
    // the ring's first, which that row's filter reaches back to, is moved
    // there each time the ring starts over.
    unsigned char *rows;      // that room, then the ring
    unsigned char *ring;
    size_t ring_size;
    unsigned char *row_at;    // the first row not yet finished
    unsigned char *fill;      // where ISA-L writes next
    // Interlaced, the part's pixels from every pass, R, G, B, A, until the
    // last pass is in; a row's pixels of the part are turned into RGBA in
    // `pass_pixels` first (and, for the eighth, the whole row's).
    unsigned char *block;
    unsigned char *pass_pixels;
};

static inline int png_data_has_part(const png_image_data *d) { return d->part.height > 0; }

// What the decoder inflates for the whole file: every row of every pass
// with its filter type byte.
uint64_t png_frame_bytes(const png_format *f);

// Ready to take the stream of a frame of format `f` (which stays where it
// is, and may still gain its transparent colour), with `part` (empty, or
// inside the frame) for `sink`; with `eighth`, the part is the frame's up to
// the eighth's last pixel, and the eighth's rows go to the sink. 0 for no
// memory.
int png_data_start(png_image_data *d, const png_format *f, const row_sink *sink, pixel_rect part, int eighth);

// An IDAT chunk's body of `length` bytes, the stream's next, taken
// straight from the reader's buffer as it comes. The stream's two header
// bytes are checked as the decoder checks them; ISA-L takes the rest as raw
// DEFLATE and so never looks at the Adler-32 check value, which the decoder
// ignores too. 0 when the file ends first. The sink is asked after each
// row whether to stop; once it says so (`stopped`), nothing more is
// inflated.
int png_data_read(png_image_data *d, byte_reader *r, uint32_t length);

// The stream's bytes are all given: what ISA-L was holding back is inflated.
void png_data_end(png_image_data *d);

// An interlaced PNG's part, once every pass is in, to the sink.
void png_data_hand_on(const png_image_data *d);

void png_data_release(png_image_data *d);
