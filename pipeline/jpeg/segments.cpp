// The marker segments the walk reads: Huffman and quantisation tables, the
// restart interval, the JFIF and Adobe segments, the frame header and the
// scan headers, parsed into the walk's state and nothing more. Every table
// and every value is checked as the decoder checks it: a file it refuses,
// the walk refuses too, for it hands the part's rows on without the decoder.
#include <string.h>

#include "pipeline/jpeg/markers.h"
#include "pipeline/jpeg/state.h"
#include "pipeline/size_rule.h"

static int longest_code(const unsigned char *counts) {
    int length = 16;
    while (length > 1 && !counts[length - 1]) --length;
    return length;
}

// stb_image 2.27 writes past its 257-entry size list when the sixteen counts
// of one table add up to more than 256.
int read_huffman_tables(const unsigned char *p, uint32_t length, jpeg_state *j) {
    while (length > 0) {
        if (length < 17) return refuse(j, refusal_huffman_table);
        int table_class = p[0] >> 4;
        int id = p[0] & 15;
        if (table_class > 1 || id > 3) return refuse(j, refusal_huffman_table);
        uint32_t symbols = 0;
        for (int k = 1; k <= 16; ++k) symbols += p[k];
        if (symbols > 256 || length - 17 < symbols) return refuse(j, refusal_huffman_table);
        if (!build_huffman_table(&j->huffman[table_class][id], p + 1, p + 17, symbols, table_class == 0))
            return refuse(j, refusal_huffman_table);
        // The decoder's 9-bit look-up marks "no short code" with the index
        // 255, so the 256th symbol of a full table, where its code is that
        // short, is misread or not read at all. From there on it reads
        // something else than the walk: DC sums that overflow, a block's
        // every coefficient in each scan, none of it counted. No encoder
        // writes such a table.
        if (symbols == 256 && longest_code(p + 1) <= 9) return refuse(j, refusal_huffman_table);
        p += 17 + symbols;
        length -= 17 + symbols;
    }
    return 1;
}

// The values in natural order, as the decoder keeps them: a sequential
// block is dequantised with the tables of its scan's time, a progressive
// one with those at the end marker.
int read_quant_tables(const unsigned char *p, uint32_t length, jpeg_state *j) {
    while (length > 0) {
        const int precision = p[0] >> 4, id = p[0] & 15;
        const uint32_t size = precision ? 128 : 64;
        if (precision > 1 || id > 3 || length < 1 + size) return refuse(j, refusal_quant_table);
        for (int i = 0; i < 64; ++i)
            j->quant[id][j->natural[i]] = (uint16_t)(precision ? p[1 + 2 * i] << 8 | p[2 + 2 * i] : p[1 + i]);
        j->quant_defined[id] = 1;
        p += 1 + size;
        length -= 1 + size;
    }
    return 1;
}

int read_restart_interval(const unsigned char *p, uint32_t length, jpeg_state *j) {
    if (length != 2) return refuse(j, refusal_restart_interval);
    j->restart_interval = (uint32_t)(p[0] << 8 | p[1]);
    return 1;
}

// As the decoder reads them, wherever they stand: a JFIF segment from its
// tag, an Adobe segment's colour transform from its twelfth byte.
void read_colour_segment(const unsigned char *p, uint32_t length, int marker, jpeg_state *j) {
    if (marker == marker_app0 && length >= 5 && memcmp(p, "JFIF", 5) == 0) j->jfif = 1;
    if (marker == marker_app14 && length >= 12 && memcmp(p, "Adobe", 6) == 0) j->adobe_transform = p[11];
}

static const unsigned char rgb_names[3] = {'R', 'G', 'B'};

int read_frame_header(const unsigned char *p, uint32_t length, int marker, jpeg_state *j) {
    jpeg_frame *f = &j->frame;
    if (f->components || length < 6) return refuse(j, refusal_frame_header);
    int count = p[5];
    // The decoder takes 8-bit samples of one, three or four components only.
    if (p[0] != 8) return refuse(j, refusal_jpeg_kind);
    if ((count != 1 && count != 3 && count != 4) || length != 6 + 3 * (uint32_t)count)
        return refuse(j, refusal_frame_header);
    f->height = p[1] << 8 | p[2];
    f->width = p[3] << 8 | p[4];
    // The size rule, already here: the walk goes over every block.
    if (size_rule(f->width, f->height) != size_fits) return refuse(j, refusal_frame_size);
    f->hmax = f->vmax = 1;
    for (int k = 0; k < count; ++k) {
        const unsigned char *c = p + 6 + 3 * k;
        frame_component *fc = &f->component[k];
        fc->id = c[0];
        fc->h = c[1] >> 4;
        fc->v = c[1] & 15;
        fc->quant = c[2];
        if (fc->h < 1 || fc->h > 4 || fc->v < 1 || fc->v > 4 || fc->quant > 3) return refuse(j, refusal_frame_header);
        if (fc->h > f->hmax) f->hmax = fc->h;
        if (fc->v > f->vmax) f->vmax = fc->v;
        if (count == 3 && fc->id == rgb_names[k]) ++j->rgb_names;
    }
    // Its widening takes whole ratios only.
    for (int k = 0; k < count; ++k)
        if (f->hmax % f->component[k].h || f->vmax % f->component[k].v) return refuse(j, refusal_frame_header);
    f->mcux = (f->width + 8 * f->hmax - 1) / (8 * f->hmax);
    f->mcuy = (f->height + 8 * f->vmax - 1) / (8 * f->vmax);
    for (int k = 0; k < count; ++k) {
        frame_component *fc = &f->component[k];
        fc->grid_width = f->mcux * fc->h;
        fc->grid_height = f->mcuy * fc->v;
    }
    f->components = count;
    f->progressive = marker == marker_sof2;
    return 1;
}

// stb_image 2.27 leaves its tables uninitialised until a segment defines them
// and indexes with what it finds there: a scan may use defined tables only.
int read_scan_header(const unsigned char *p, uint32_t length, jpeg_state *j, scan *s) {
    const jpeg_frame *f = &j->frame;
    if (length < 1) return refuse(j, refusal_scan_header);
    int count = p[0];
    if (!f->components || count < 1 || count > f->components || length != 4 + 2 * (uint32_t)count)
        return refuse(j, refusal_scan_header);
    const unsigned char *head = p + 1;
    s->count = count;
    s->start = head[2 * count];
    s->end = head[2 * count + 1];
    s->high = head[2 * count + 2] >> 4;
    s->low = head[2 * count + 2] & 15;
    if (f->progressive) {
        if (s->start > 63 || s->end > 63 || s->start > s->end || s->high > 13 || s->low > 13)
            return refuse(j, refusal_scan_header);
        if (s->start > 0 && count != 1) return refuse(j, refusal_scan_header);
        // The decoder refuses a DC scan with AC coefficients.
        if (s->start == 0 && s->end != 0) return refuse(j, refusal_scan_header);
    } else {
        if (s->start != 0 || s->high != 0 || s->low != 0) return refuse(j, refusal_scan_header);
        s->end = 63;
    }
    int needs_dc = !f->progressive || (s->start == 0 && s->high == 0);
    int needs_ac = !f->progressive || s->start > 0;
    for (int k = 0; k < count; ++k) {
        int c = -1;
        for (int i = 0; i < f->components; ++i)
            if (f->component[i].id == head[2 * k]) c = i;
        if (c < 0 || !j->quant_defined[f->component[c].quant]) return refuse(j, refusal_scan_header);
        int dc = head[2 * k + 1] >> 4, ac = head[2 * k + 1] & 15;
        if (dc > 3 || ac > 3) return refuse(j, refusal_scan_header);
        if (needs_dc && !j->huffman[0][dc].defined) return refuse(j, refusal_scan_header);
        if (needs_ac && !j->huffman[1][ac].defined) return refuse(j, refusal_scan_header);
        // A component named twice in one scan: the decoder reads every block
        // of it with the tables named last, the walk with each its own, and
        // neither the DC sums nor the work would be the decoder's.
        for (int i = 0; i < k; ++i)
            if (s->component[i] == c) return refuse(j, refusal_scan_header);
        s->component[k] = c;
        // The decoder sets a progressive block up in its first DC scan: it
        // clears the whole block there. Any scan before would work on
        // memory nobody set, and one after AC scans would clear the
        // coefficients whose correction bits the walk counts, not knowing
        // which are nonzero.
        component_scans *coded = &j->coded[c];
        if (f->progressive && (needs_dc ? coded->nonzero != NULL : !coded->scanned))
            return refuse(j, refusal_progression);
        if (needs_dc) coded->scanned = 1;
        s->dc[k] = &j->huffman[0][dc];
        s->ac[k] = &j->huffman[1][ac];
    }
    return 1;
}
