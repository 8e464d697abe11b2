// The part's rows: where the window's blocks go as the walk decodes them,
// and the rows made of them (decoder_rows.cpp), handed on as soon as they
// are complete: a streamed sequential part's as its rows of MCUs come, the
// rest at the end marker, where a progressive part's coefficients are
// dequantised and transformed a row of MCUs at a time, as the decoder does
// it once its last scan is in.
#include <string.h>

#include "pipeline/jpeg/state.h"

int start_part_rows(jpeg_state *j, int streamed) {
    jpeg_frame_sampling f;
    f.width = j->width;
    f.height = j->height;
    f.components = j->components;
    f.hmax = j->hmax;
    f.vmax = j->vmax;
    for (int k = 0; k < j->components; ++k) {
        f.h[k] = j->component[k].h;
        f.v[k] = j->component[k].v;
    }
    const int held = streamed ? 3 : j->mcu_bottom - j->mcu_top;
    if (!jpeg_rows_start(&j->rows, &f, j->granted, j->mcu_left, j->mcu_top, j->mcu_right, j->mcu_bottom, held))
        return refuse(j, refusal_out_of_memory);
    if (!j->progressive) j->mode = streamed ? part_streamed : part_planes;
    return 1;
}

// Every row the part still owes the sink.
static void hand_on_the_rest(jpeg_state *j, jpeg_colour colour) {
    for (int k = 0; k < j->components; ++k) jpeg_rows_ready(&j->rows, k, j->rows.component[k].height);
    jpeg_rows_hand_on(&j->rows, colour, j->sink);
}

// The decoder's last step for a progressive frame: each block's
// coefficients dequantised (16-bit products, with the tables in force at
// the end marker) and transformed, here a row of MCUs at a time, each row
// of output handed on as soon as the samples it reads are there.
static int coefficients_to_rows(jpeg_state *j, jpeg_colour colour) {
    if (!start_part_rows(j, 1)) return 0;
    alignas(16) short data[64];
    uint16_t zigzag_quant[4][64];
    for (int k = 0; k < j->components; ++k)
        for (int z = 0; z < 64; ++z) zigzag_quant[k][z] = j->quant[j->component[k].quant][j->natural[z]];
    for (int m = j->mcu_top; m < j->mcu_bottom; ++m) {
        for (int k = 0; k < j->components; ++k) {
            const frame_component *fc = &j->component[k];
            const component_rows *c = &j->rows.component[k];
            // The decoder transforms the blocks its component's samples need.
            const int across = blocks_of(c->width), down = blocks_of(c->height);
            const int right = fc->window_x + fc->window_width < across ? fc->window_x + fc->window_width : across;
            for (int y = m * fc->v; y < (m + 1) * fc->v && y < down; ++y)
                for (int x = fc->window_x; x < right; ++x) {
                    const size_t block = (size_t)(y - fc->window_y) * (size_t)fc->window_width + (size_t)(x - fc->window_x);
                    kept_dequantised(&fc->kept, block, zigzag_quant[k], data);
                    transform_block(j, k, x, y, data);
                }
            jpeg_rows_ready(&j->rows, k, (m + 1) * fc->v * 8);
        }
        jpeg_rows_hand_on(&j->rows, colour, j->sink);
    }
    return 1;
}

int finish_part(jpeg_state *j) {
    const jpeg_colour colour = colour_so_far(j);
    // No scan comes any more whose codes the nonzero coefficients would count.
    for (int k = 0; k < j->components; ++k) {
        free(j->component[k].nonzero);
        j->component[k].nonzero = NULL;
    }
    switch (j->mode) {
    case part_none:
        return 1;
    case part_streamed:
        // A JFIF or Adobe segment after the scan that changes how the
        // decoder reads the colours of rows handed on already.
        if (j->rows.colour_taken && j->rows.colour != colour) {
            leave_whole(j);
            return 1;
        }
        hand_on_the_rest(j, colour);
        break;
    case part_planes:
        hand_on_the_rest(j, colour);
        break;
    case part_coefficients:
        if (!coefficients_to_rows(j, colour)) return 0;
        break;
    }
    if (j->rows.next_row < j->granted.top + j->granted.height) leave_whole(j);
    return 1;
}
