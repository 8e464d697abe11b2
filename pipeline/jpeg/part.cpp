// The part's rows at the end marker: those a sequential part still owes,
// and a progressive part's, whose kept coefficients are dequantised and
// transformed here a row of MCUs at a time, as the decoder does it once its
// last scan is in. (A sequential block is transformed as its scan gives it:
// transform_block, state.h.)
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
