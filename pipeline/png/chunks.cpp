// Each kind of chunk the walk knows, as the decoder (stb_image 2.27) reads
// it: IHDR, PLTE, tRNS, IDAT, CgBI, IEND, and the rest, ancillary or
// critical. A chunk the decoder reads otherwise than the walk would, or
// one where the walk is not sure what it reads, is "unsure": the walk lets
// the rows go and the decoder reads the file.
#include "pipeline/png/chunks.h"

#include <string.h>

#include "pipeline/png/rows.h"
#include "pipeline/png_bytes.h"
#include "pipeline/size_rule.h"

// The header as the decoder checks it; 0 for anything it refuses (or, for
// colour and depth that PNG does not combine, may read otherwise).
static int read_header(const unsigned char *p, png_format *f) {
    f->width = big_endian_32(p);
    f->height = big_endian_32(p + 4);
    f->depth = p[8];
    f->color = p[9];
    f->interlaced = p[12];
    if (p[10] || p[11] || p[12] > 1) return 0;
    if (f->width < 1 || f->height < 1 || f->width > source_side_limit || f->height > source_side_limit) return 0;
    const int d = f->depth;
    switch (f->color) {
    case 0: f->channels = 1; if (d != 1 && d != 2 && d != 4 && d != 8 && d != 16) return 0; break;
    case 2: f->channels = 3; if (d != 8 && d != 16) return 0; break;
    case 3: f->channels = 1; if (d != 1 && d != 2 && d != 4 && d != 8) return 0; break;
    case 4: f->channels = 2; if (d != 8 && d != 16) return 0; break;
    case 6: f->channels = 4; if (d != 8 && d != 16) return 0; break;
    default: return 0;
    }
    // The decoder's own limit on the size of its image.
    if ((1u << 30) / f->width / (uint32_t)(f->color == 3 ? 4 : f->channels) < f->height) return 0;
    f->row_bytes = png_row_data_bytes(f, f->width);
    f->pixel_bytes = f->channels * d / 8 > 0 ? f->channels * d / 8 : 1;
    return 1;
}

// What the decoder inflates for the whole file is every row of every pass
// with its filter type byte. A sound stream gives that; it takes no more
// than twice as much, and its data comes to little more, so no block of the
// decoder's need grow past twice that. (Its first guess is that of a PNG
// that is not interlaced; it doubles that block as the stream goes on.)
static size_t decoder_growth_for(const png_format *f) {
    const uint64_t need = png_frame_bytes(f);
    const uint64_t most = 2 * (need + need / 8192 + 65536);
    return most < (uint64_t)SIZE_MAX ? (size_t)most : SIZE_MAX;
}

// The first chunk: the format, and how far the decoder may grow its blocks
// should it read the file whole (it refuses on its own a header that gives
// none). Behind Apple's CgBI the decoder inflates the data otherwise.
static png_chunk_verdict read_ihdr(png_walk_state *w, uint32_t length, uint32_t *taken) {
    if (w->stage != stage_before_header || length != 13) return chunk_unsure;
    unsigned char body[13];
    if (!read_bytes(w->reader, body, 13)) return chunk_cut_off;
    *taken = 13;
    png_format *f = &w->format;
    const int readable = read_header(body, f);
    w->decoder_growth = 0;
    if (f->width <= source_side_limit && f->height <= source_side_limit && body[12] <= 1) {
        png_format as_decoder = *f;  // the samples a pixel as the decoder counts them, whatever the depth
        as_decoder.channels = f->color == 3 ? 1 : (f->color & 2 ? 3 : 1) + (f->color & 4 ? 1 : 0);
        w->decoder_growth = decoder_growth_for(&as_decoder);
    }
    w->stage = stage_header;
    return readable && !(w->seen & seen_apple) ? chunk_header : chunk_unsure;
}

// One palette, ahead of the data and of the transparency.
static png_chunk_verdict read_plte(png_walk_state *w, uint32_t length, uint32_t *taken) {
    if (w->stage != stage_header || (w->seen & (seen_palette | seen_transparency)) || length > 768 || length % 3 != 0)
        return chunk_unsure;
    unsigned char body[768];
    if (!read_bytes(w->reader, body, length)) return chunk_cut_off;
    *taken = length;
    png_format *f = &w->format;
    w->seen |= seen_palette;
    f->palette_length = (int)(length / 3);
    for (int i = 0; i < f->palette_length; ++i) {
        memcpy(f->palette + 4 * i, body + 3 * i, 3);
        f->palette[4 * i + 3] = 255;
    }
    return chunk_read;
}

// One transparency, ahead of the data: the palette's alpha values, or the
// grey or RGB colour that is transparent.
static png_chunk_verdict read_trns(png_walk_state *w, uint32_t length, uint32_t *taken) {
    if (w->stage != stage_header || (w->seen & seen_transparency) || length > 768) return chunk_unsure;
    unsigned char body[768];
    if (!read_bytes(w->reader, body, length)) return chunk_cut_off;
    *taken = length;
    png_format *f = &w->format;
    w->seen |= seen_transparency;
    if (f->color == 3) {
        if (!(w->seen & seen_palette) || (int)length > f->palette_length) return chunk_unsure;
        for (uint32_t i = 0; i < length; ++i) f->palette[4 * i + 3] = body[i];
        return chunk_read;
    }
    if (f->color & 4 || length != (uint32_t)f->channels * 2) return chunk_unsure;
    f->transparent = 1;
    for (int k = 0; k < f->channels; ++k) {
        f->key16[k] = (uint16_t)(body[2 * k] << 8 | body[2 * k + 1]);
        if (f->depth < 16) f->key8[k] = (uint8_t)(body[2 * k + 1] * png_grey_scale(f->depth));
    }
    return chunk_read;
}

// Image data. At the first, the palette known, the rows to follow are
// settled: the part's, and where indices can lie past the palette, every
// row's, each index checked. With none to follow the decoder reads the
// file.
static png_chunk_verdict read_idat(png_walk_state *w) {
    const png_format *f = &w->format;
    // The decoder gives up on more than 2 GiB of data in all, even past the stream's end.
    if (w->stage == stage_before_header || (f->color == 3 && f->palette_length == 0) || w->data_bytes > 0x7FFFFFFF)
        return chunk_unsure;
    if (w->stage == stage_header) {
        if (f->color == 3 && !png_palette_covers_depth(f)) w->data.check_indices = 1;
        if (!png_data_has_part(&w->data) && !w->data.check_indices) return chunk_unsure;
        w->stage = stage_data;
    }
    return chunk_image_data;
}

// Apple's variant, which the decoder inflates otherwise: never rows. Only
// ahead of IHDR does the walk go on, to find the header.
static png_chunk_verdict read_cgbi(png_walk_state *w) {
    w->seen |= seen_apple;
    return w->stage == stage_before_header ? chunk_read : chunk_unsure;
}

// The end, which the decoder does not read past its type. Without image
// data ahead of it the walk has nothing to be sure of.
static png_chunk_verdict read_iend(png_walk_state *w) {
    if (w->stage != stage_data) return chunk_unsure;
    w->stage = stage_end;
    return chunk_read;
}

// A chunk the decoder may skip: anywhere but ahead of IHDR.
static png_chunk_verdict read_ancillary(png_walk_state *w) {
    return w->stage == stage_before_header ? chunk_unsure : chunk_read;
}

png_chunk_verdict png_read_chunk(png_walk_state *w, uint32_t type, uint32_t length, uint32_t *taken) {
    *taken = 0;
    switch (type) {
    case png_IHDR: return read_ihdr(w, length, taken);
    case png_PLTE: return read_plte(w, length, taken);
    case png_tRNS: return read_trns(w, length, taken);
    case png_IDAT: return read_idat(w);
    case png_CgBI: return read_cgbi(w);
    case png_IEND: return read_iend(w);
    default:
        // A critical chunk the walk does not know (its first letter upper case).
        return type & 0x20000000u ? read_ancillary(w) : chunk_unsure;
    }
}
