// The PNG walk: chunk after chunk to IEND, each read by its own function
// (chunks.cpp), the image data's bytes handed to the row engine
// (image_data.cpp) as they come, and at the end the one judgement of what
// the walk gives.
#include "pipeline/png/walk.h"

#include <stdlib.h>

#include "pipeline/png/chunks.h"
#include "pipeline/png_bytes.h"
#include "pipeline/size_rule.h"

// Records why the file is refused (the first reason found stands).
static walk_outcome refuse(png_walk_state *w, intake_refusal why) {
    if (w->refusal == refusal_none) w->refusal = why;
    return walk_refused;
}

// Once the header is known: the part the sink asks for, within the size
// rule, its rows handed on as they come, or for an interlaced PNG gathered
// pass by pass. Otherwise the decoder reads the file, and for a palette the
// rows are only walked, through ISA-L, to check their indices ahead of it.
// 0 for no memory.
static int start_rows(png_walk_state *w) {
    const png_format *f = &w->format;
    const int32_t width = (int32_t)f->width, height = (int32_t)f->height;
    part_request request = {{0, 0, 0, 0}, 0};
    if (size_rule(width, height) == size_fits) request = w->sink->ask(w->sink->context, width, height);
    pixel_rect part = request.rect, granted = request.rect;
    // The eighth is made of every eighth pixel of every eighth row, the
    // frame's up to the last of them.
    if (request.eighth) {
        granted = pixel_rect{0, 0, eighth_of(width), eighth_of(height)};
        part = pixel_rect{0, 0, 8 * (granted.width - 1) + 1, 8 * (granted.height - 1) + 1};
    }
    // Nothing asked for, the file is only checked.
    if (part.width <= 0 || part.height <= 0) part = granted = pixel_rect{0, 0, 0, 0};
    if (!part.height && f->color != 3) {
        w->following = following_chunks;
        return 1;
    }
    if (!png_data_start(&w->data, f, w->sink, part, request.eighth)) return 0;
    return !part.height || w->sink->begin(w->sink->context, width, height, granted);
}

// Every chunk to IEND, each checked as the decoder needs: stb_image 2.27
// stops reading at the type of IEND, so a PNG cut off inside that chunk
// would be read. 0 for a file refused on its structure.
static int walk_chunks(png_walk_state *w) {
    for (;;) {
        unsigned char head[8];
        if (!read_bytes(w->reader, head, 8)) return refuse(w, refusal_cut_off);
        const uint32_t length = big_endian_32(head), type = big_endian_32(head + 4);
        if (length > 0x7FFFFFF0u) return refuse(w, refusal_png_chunk);
        // The image data as the decoder gathers it, whatever the walk follows.
        if (type == png_IDAT) {
            if (length == 0 && w->data_bytes == 0) w->empty_first_data = 1;
            w->data_bytes += length;
        }
        // Once the walk has let the rows go it reads no chunk, only skips them.
        uint32_t taken = 0;
        const png_chunk_verdict verdict =
            w->following == following_rows ? png_read_chunk(w, type, length, &taken) : chunk_read;
        switch (verdict) {
        case chunk_read: break;
        case chunk_header:
            if (!start_rows(w)) return refuse(w, refusal_out_of_memory);
            break;
        case chunk_image_data:
            if (!png_data_read(&w->data, w->reader, length)) return refuse(w, refusal_cut_off);
            if (w->data.stopped) return refuse(w, refusal_stopped);
            taken = length;
            break;
        case chunk_unsure: w->following = following_chunks; break;
        case chunk_cut_off: return refuse(w, refusal_cut_off);
        }
        // The rest of the body, and the CRC, which the decoder ignores too.
        if (!skip_bytes(w->reader, length - taken + 4)) return refuse(w, refusal_cut_off);
        if (type == png_IEND) {
            if (w->stage == stage_end) png_data_end(&w->data);
            return w->data.stopped ? refuse(w, refusal_stopped) : 1;
        }
    }
}

// What the walk gives, decided here alone once it has ended: refused, the
// rows where it followed them to IEND and is sure of them, or else the
// file whole, for the decoder.
static walk_outcome judge(png_walk_state *w) {
    if (w->refusal != refusal_none) return walk_refused;
    const png_image_data *d = &w->data;
    if (w->stage == stage_end) {
        // Far more data than the frame needs is refused without inflating
        // it to its end; so is an index past the palette. Data that is not
        // sound otherwise, or ends before the stream does, is left to the
        // decoder.
        if (d->excess > d->frame_bytes) return refuse(w, refusal_png_excess);
        if (d->found & found_index_beyond) return refuse(w, refusal_png_palette);
        if (d->stream == stream_ended) {
            if (d->rows_left > 0 || (d->found & found_bad_filter)) return refuse(w, refusal_png_data);
            // The decoder refuses a stream that leaves it fewer than 16
            // bits to read ahead where it decodes a code, as at the last
            // one of a stream with nothing after it. The 4 bytes of the
            // Adler-32 value are always enough.
            if (d->after_end >= 2 && png_data_has_part(d)) return walk_rows;
        }
    }
    // Left to the decoder, a palette whose indices were not all seen to fit
    // is refused: a sound file has one palette ahead of its data, in a
    // stream any inflater reads (not Apple's). They fit where the palette
    // has an entry for every index the depth can hold, or every row was
    // checked.
    const png_format *f = &w->format;
    const int every_row_checked = d->check_indices && d->rows_left == 0 && !d->found;
    const int indices_fit = !(w->seen & seen_apple) && (png_palette_covers_depth(f) || every_row_checked);
    if (f->color == 3 && !indices_fit) return refuse(w, refusal_png_palette);
    // The image data is the IDAT chunks' contents joined, and a chunk may be
    // empty; but stb_image 2.27 copies an empty one that comes before any
    // data into a block it has not made yet. Only a file it is to read
    // whole is refused for that.
    if (w->empty_first_data) return refuse(w, refusal_png_chunk);
    return walk_whole;
}

walk_outcome png_walk(byte_reader *r, const row_sink *sink, png_delivery *out, intake_report *report) {
    out->decoder_growth = SIZE_MAX;
    png_walk_state *w = (png_walk_state *)calloc(1, sizeof *w);
    if (!w) {
        report->refusal = refusal_out_of_memory;
        return walk_refused;
    }
    w->reader = r;
    w->sink = sink;
    w->decoder_growth = SIZE_MAX;
    walk_chunks(w);  // a refusal on the file's structure is recorded, for the judgement
    const walk_outcome outcome = judge(w);
    if (outcome == walk_rows) png_data_hand_on(&w->data);
    // The decoder gathers the image data in a block it doubles as it goes,
    // before inflating it: a sound file may have more of it than its frame
    // needs, in empty blocks.
    const uint64_t gathered = 2 * w->data_bytes + 4096;
    out->decoder_growth = w->decoder_growth;
    if (out->decoder_growth != SIZE_MAX && gathered > out->decoder_growth)
        out->decoder_growth = gathered < (uint64_t)SIZE_MAX ? (size_t)gathered : SIZE_MAX;
    report->refusal = w->refusal;
    report->width = (int32_t)(w->format.width < INT32_MAX ? w->format.width : INT32_MAX);
    report->height = (int32_t)(w->format.height < INT32_MAX ? w->format.height : INT32_MAX);
    png_data_release(&w->data);
    free(w);
    return outcome;
}
