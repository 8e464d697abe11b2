// The marker segments the walk reads: Huffman and quantisation tables, the
// restart interval, the JFIF and Adobe segments, the frame header (where
// the part is chosen) and the scan headers. Every table and every value is
// checked as the decoder checks it: a file it refuses, the walk refuses
// too, for it hands the part's rows on without the decoder.
#include <stdlib.h>
#include <string.h>

#include "pipeline/jpeg/markers.h"
#include "pipeline/jpeg/state.h"
#include "pipeline/size_rule.h"
#include "platform/runtime.h"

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

// The part granted: the rectangle asked for, widened to whole MCUs; the
// window it is made from has an MCU more on each side that is not the
// frame's edge, for the decoder's widening of subsampled components
// blends each sample with the next one on either side, and treats the
// frame's edge apart.
static void grant_part(jpeg_state *j, pixel_rect asked) {
    const int mcu_width = 8 * j->hmax, mcu_height = 8 * j->vmax;
    const int left = asked.left / mcu_width, top = asked.top / mcu_height;
    const int right = (asked.left + asked.width + mcu_width - 1) / mcu_width;
    const int bottom = (asked.top + asked.height + mcu_height - 1) / mcu_height;
    j->granted.left = left * mcu_width;
    j->granted.top = top * mcu_height;
    j->granted.width = (right * mcu_width < j->width ? right * mcu_width : j->width) - j->granted.left;
    j->granted.height = (bottom * mcu_height < j->height ? bottom * mcu_height : j->height) - j->granted.top;
    j->mcu_left = left > 0 ? left - 1 : 0;
    j->mcu_top = top > 0 ? top - 1 : 0;
    j->mcu_right = right < j->mcux ? right + 1 : j->mcux;
    j->mcu_bottom = bottom < j->mcuy ? bottom + 1 : j->mcuy;
    for (int k = 0; k < j->components; ++k) {
        frame_component *fc = &j->component[k];
        fc->window_x = j->mcu_left * fc->h;
        fc->window_y = j->mcu_top * fc->v;
        fc->window_width = (j->mcu_right - j->mcu_left) * fc->h;
        fc->window_height = (j->mcu_bottom - j->mcu_top) * fc->v;
    }
}

// The sink is asked for its rectangle and told of the part granted. Where
// it asks for nothing, nothing is granted: the file is only checked.
static int choose_part(jpeg_state *j) {
    const pixel_rect asked = j->sink->ask(j->sink->context, j->width, j->height);
    if (asked.width > 0 && asked.height > 0) grant_part(j, asked);
    if (!j->sink->begin(j->sink->context, j->width, j->height, j->granted)) return refuse(j, refusal_out_of_memory);
    j->begun = 1;
    return 1;
}

// A progressive part's coefficients, all zero at first, as the decoder's
// are.
static int keep_coefficients(jpeg_state *j) {
    for (int k = 0; k < j->components; ++k) {
        frame_component *fc = &j->component[k];
        if (!kept_allocate(&fc->kept, (size_t)fc->window_width * (size_t)fc->window_height))
            return refuse(j, refusal_out_of_memory);
    }
    return 1;
}

static const unsigned char rgb_names[3] = {'R', 'G', 'B'};

int read_frame_header(const unsigned char *p, uint32_t length, int marker, jpeg_state *j) {
    if (j->components || length < 6) return refuse(j, refusal_frame_header);
    int count = p[5];
    // The decoder takes 8-bit samples of one, three or four components only.
    if (p[0] != 8 || (count != 1 && count != 3 && count != 4) || length != 6 + 3 * (uint32_t)count)
        return refuse(j, refusal_frame_header);
    j->height = p[1] << 8 | p[2];
    j->width = p[3] << 8 | p[4];
    // The size rule, already here: the walk goes over every block.
    if (size_rule(j->width, j->height) != size_fits) return refuse(j, refusal_frame_size);
    j->hmax = j->vmax = 1;
    for (int k = 0; k < count; ++k) {
        const unsigned char *c = p + 6 + 3 * k;
        frame_component *fc = &j->component[k];
        fc->id = c[0];
        fc->h = c[1] >> 4;
        fc->v = c[1] & 15;
        fc->quant = c[2];
        if (fc->h < 1 || fc->h > 4 || fc->v < 1 || fc->v > 4 || fc->quant > 3) return refuse(j, refusal_frame_header);
        if (fc->h > j->hmax) j->hmax = fc->h;
        if (fc->v > j->vmax) j->vmax = fc->v;
        if (count == 3 && fc->id == rgb_names[k]) ++j->rgb_names;
    }
    // Its widening takes whole ratios only.
    for (int k = 0; k < count; ++k)
        if (j->hmax % j->component[k].h || j->vmax % j->component[k].v) return refuse(j, refusal_frame_header);
    j->mcux = (j->width + 8 * j->hmax - 1) / (8 * j->hmax);
    j->mcuy = (j->height + 8 * j->vmax - 1) / (8 * j->vmax);
    for (int k = 0; k < count; ++k) {
        frame_component *fc = &j->component[k];
        fc->grid_width = j->mcux * fc->h;
        fc->grid_height = j->mcuy * fc->v;
    }
    j->components = count;
    j->progressive = marker == marker_sof2;
    if (j->whole) return 1;
    if (!choose_part(j)) return 0;
    if (!j->progressive || !j->granted.height) return 1;
    j->mode = part_coefficients;
    return keep_coefficients(j);
}

// What the scan will cost intake (state.h).
static uint64_t work_of(const jpeg_state *j, const scan *s, const scan_costs *costs) {
    uint64_t blocks = 0;
    for (int k = 0; k < s->count; ++k) {
        int width, height;
        scan_block_grid(j, s->component[k], s->count > 1, &width, &height);
        blocks += (uint64_t)width * (uint64_t)height;
    }
    uint64_t per_block;
    if (!j->progressive)
        per_block = costs->sequential_block;
    else if (s->start == 0)
        per_block = s->high ? costs->dc_refinement_block : costs->dc_first_block;
    else
        per_block = s->high ? costs->ac_refinement_block +
                                  (uint64_t)costs->ac_refinement_coefficient * (uint64_t)(s->end - s->start + 1)
                            : costs->ac_first_block;
    return costs->scan + blocks * per_block;
}

int within_scan_work(jpeg_state *j) {
    if (j->walk_work > walk_work_allowed || (j->whole && j->whole_work > whole_work_allowed))
        return refuse(j, refusal_scan_work);
    return 1;
}

// stb_image 2.27 leaves its tables uninitialised until a segment defines them
// and indexes with what it finds there: a scan may use defined tables only.
int read_scan_header(const unsigned char *p, uint32_t length, jpeg_state *j, scan *s) {
    if (length < 1) return refuse(j, refusal_scan_header);
    int count = p[0];
    if (!j->components || count < 1 || count > j->components || length != 4 + 2 * (uint32_t)count)
        return refuse(j, refusal_scan_header);
    const unsigned char *head = p + 1;
    s->count = count;
    s->start = head[2 * count];
    s->end = head[2 * count + 1];
    s->high = head[2 * count + 2] >> 4;
    s->low = head[2 * count + 2] & 15;
    if (j->progressive) {
        if (s->start > 63 || s->end > 63 || s->start > s->end || s->high > 13 || s->low > 13)
            return refuse(j, refusal_scan_header);
        if (s->start > 0 && count != 1) return refuse(j, refusal_scan_header);
        // The decoder refuses a DC scan with AC coefficients.
        if (s->start == 0 && s->end != 0) return refuse(j, refusal_scan_header);
    } else {
        if (s->start != 0 || s->high != 0 || s->low != 0) return refuse(j, refusal_scan_header);
        s->end = 63;
    }
    int needs_dc = !j->progressive || (s->start == 0 && s->high == 0);
    int needs_ac = !j->progressive || s->start > 0;
    for (int k = 0; k < count; ++k) {
        frame_component *c = NULL;
        for (int f = 0; f < j->components; ++f)
            if (j->component[f].id == head[2 * k]) c = &j->component[f];
        if (!c || !j->quant_defined[c->quant]) return refuse(j, refusal_scan_header);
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
        if (j->progressive && (needs_dc ? c->nonzero != NULL : !c->scanned)) return refuse(j, refusal_progression);
        if (needs_dc) c->scanned = 1;
        s->dc[k] = &j->huffman[0][dc];
        s->ac[k] = &j->huffman[1][ac];
        if (j->progressive && s->start > 0 && !c->nonzero) {
            c->nonzero = (uint64_t *)calloc((size_t)c->grid_width * (size_t)c->grid_height, sizeof *c->nonzero);
            if (!c->nonzero) return refuse(j, refusal_out_of_memory);
        }
    }
    j->walk_work += work_of(j, s, &walk_costs);
    j->whole_work += work_of(j, s, &whole_costs);
    if (!within_scan_work(j)) return 0;
    // A sequential part: its rows handed on as its MCU rows complete where
    // the first scan gives every component, kept as samples until the end
    // marker otherwise. Rows handed on cannot take a later scan in.
    if (!j->progressive) {
        if (!j->scans && j->begun && !j->whole && j->granted.height) {
            if (!start_part_rows(j, count == j->components)) return 0;
        } else if (j->mode == part_streamed) {
            leave_whole(j);
        }
    }
    ++j->scans;
    return 1;
}
