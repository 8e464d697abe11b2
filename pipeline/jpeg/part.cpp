// The part's rows at the end marker: those a sequential part still owes,
// and a progressive part's, whose kept coefficients are dequantised and
// transformed here a row of MCUs at a time, as the decoder does it once its
// last scan is in. (A sequential block is transformed as its scan gives it:
// transform_block, state.h.) And the eighth's, each pixel its block's DC
// value alone.
#include "pipeline/jpeg/state.h"

void hand_on_the_rest(jpeg_state *j, jpeg_colour colour) {
    jpeg_rows *rows = &j->part.rows;
    for (int k = 0; k < j->frame.components; ++k) jpeg_rows_ready(rows, k, rows->component[k].height);
    jpeg_rows_hand_on(rows, colour, j->part.sink);
}

// Each block dequantised with the tables in force at the end marker (16-bit
// products), each row of output handed on as soon as the samples it reads
// are there.
void coefficients_to_rows(jpeg_state *j, jpeg_colour colour) {
    jpeg_part *p = &j->part;
    alignas(16) short data[64];
    uint16_t zigzag_quant[4][64];
    for (int k = 0; k < j->frame.components; ++k)
        for (int z = 0; z < 64; ++z) zigzag_quant[k][z] = j->quant[j->frame.component[k].quant][j->natural[z]];
    for (int m = p->window.mcu_top; m < p->window.mcu_bottom; ++m) {
        for (int k = 0; k < j->frame.components; ++k) {
            const int v = j->frame.component[k].v;
            const window_blocks *w = &p->window.component[k];
            const component_rows *c = &p->rows.component[k];
            // The decoder transforms the blocks its component's samples need.
            const int across = blocks_of(c->width), down = blocks_of(c->height);
            const int right = w->x + w->width < across ? w->x + w->width : across;
            for (int y = m * v; y < (m + 1) * v && y < down; ++y)
                for (int x = w->x; x < right; ++x) {
                    const size_t block = (size_t)(y - w->y) * (size_t)w->width + (size_t)(x - w->x);
                    kept_dequantised(&p->kept[k], block, zigzag_quant[k], j->natural, data);
                    transform_block(j, k, x, y, data);
                }
            jpeg_rows_ready(&p->rows, k, (m + 1) * v * 8);
        }
        jpeg_rows_hand_on(&p->rows, colour, p->sink);
    }
}

// A block's samples where its DC coefficient alone is set: all the same,
// the coefficient dequantised (with the tables in force at the end marker),
// an eighth of it, and 128 added.
static unsigned char dc_sample(int16_t dc, uint16_t quant) {
    const int64_t value = (((int64_t)dc * quant + 4) >> 3) + 128;
    return (unsigned char)(value < 0 ? 0 : value > 255 ? 255 : value);
}

int eighth_rows(jpeg_state *j, jpeg_colour colour) {
    const jpeg_frame *f = &j->frame;
    const jpeg_part *p = &j->part;
    const int32_t columns = eighth_of(f->width), rows = eighth_of(f->height);
    unsigned char *samples = (unsigned char *)malloc((size_t)columns * (size_t)f->components);
    if (!samples) return refuse(j, refusal_out_of_memory);
    const unsigned char *row_of[4] = {NULL, NULL, NULL, NULL};
    for (int k = 0; k < f->components; ++k) row_of[k] = samples + (size_t)k * (size_t)columns;
    const jpeg_decoder_kernels *kernels = jpeg_kernels_of_the_decoder();
    for (int32_t y = 0; y < rows; ++y) {
        unsigned char *out = p->sink->room(p->sink->context, y);
        if (!out) continue;
        // A component sampled less than the most covers more than one block
        // of the eighth with each of its own.
        for (int k = 0; k < f->components; ++k) {
            const frame_component *c = &f->component[k];
            const uint16_t quant = j->quant[c->quant][0];
            const int16_t *dc = p->dc[k] + (size_t)(y * c->v / f->vmax) * (size_t)c->grid_width;
            unsigned char *sample = samples + (size_t)k * (size_t)columns;
            for (int32_t x = 0; x < columns; ++x) sample[x] = dc_sample(dc[x * c->h / f->hmax], quant);
        }
        jpeg_colour_row(kernels, colour, row_of, columns, out);
        p->sink->filled(p->sink->context, y);
    }
    free(samples);
    return 1;
}
