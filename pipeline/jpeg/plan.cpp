// The part's plan: what the sink asks for, the part granted and the window
// its rows are made from, whether the rows are streamed as a sequential
// scan gives them or made at the end marker, and when the file goes to the
// whole-file decode instead. The segments and the scans only report what
// they find; what becomes of the part is decided here.
#include "pipeline/jpeg/plan.h"

#include "pipeline/jpeg/state.h"

// The part granted: the rectangle asked for, widened to whole MCUs; the
// window it is made from has an MCU more on each side that is not the
// frame's edge, for the decoder's widening of subsampled components
// blends each sample with the next one on either side, and treats the
// frame's edge apart.
static void grant_part(const jpeg_frame *f, pixel_rect asked, jpeg_window *w) {
    const int mcu_width = 8 * f->hmax, mcu_height = 8 * f->vmax;
    const int left = asked.left / mcu_width, top = asked.top / mcu_height;
    const int right = (asked.left + asked.width + mcu_width - 1) / mcu_width;
    const int bottom = (asked.top + asked.height + mcu_height - 1) / mcu_height;
    w->granted.left = left * mcu_width;
    w->granted.top = top * mcu_height;
    w->granted.width = (right * mcu_width < f->width ? right * mcu_width : f->width) - w->granted.left;
    w->granted.height = (bottom * mcu_height < f->height ? bottom * mcu_height : f->height) - w->granted.top;
    w->mcu_left = left > 0 ? left - 1 : 0;
    w->mcu_top = top > 0 ? top - 1 : 0;
    w->mcu_right = right < f->mcux ? right + 1 : f->mcux;
    w->mcu_bottom = bottom < f->mcuy ? bottom + 1 : f->mcuy;
    for (int k = 0; k < f->components; ++k) {
        const frame_component *fc = &f->component[k];
        w->component[k].x = w->mcu_left * fc->h;
        w->component[k].y = w->mcu_top * fc->v;
        w->component[k].width = (w->mcu_right - w->mcu_left) * fc->h;
        w->component[k].height = (w->mcu_bottom - w->mcu_top) * fc->v;
    }
}

// The eighth of the frame: no window, every block's DC value kept instead,
// zero until a scan sets it.
static int plan_eighth(jpeg_state *j) {
    jpeg_part *p = &j->part;
    const jpeg_frame *f = &j->frame;
    const pixel_rect eighth = {0, 0, eighth_of(f->width), eighth_of(f->height)};
    if (!p->sink->begin(p->sink->context, f->width, f->height, eighth)) return refuse(j, refusal_out_of_memory);
    p->begun = 1;
    p->mode = part_eighth;
    for (int k = 0; k < f->components; ++k) {
        const frame_component *c = &f->component[k];
        p->dc[k] = (int16_t *)calloc((size_t)c->grid_width * (size_t)c->grid_height, sizeof *p->dc[k]);
        if (!p->dc[k]) return refuse(j, refusal_out_of_memory);
    }
    return 1;
}

// A file already left whole asks the sink for nothing: the decoder's rows
// go to it instead. Where the sink asks for nothing, nothing is granted: the
// file is only checked.
int plan_part(jpeg_state *j) {
    jpeg_part *p = &j->part;
    const jpeg_frame *f = &j->frame;
    if (p->whole) return 1;
    const part_request request = p->sink->ask(p->sink->context, f->width, f->height);
    if (request.eighth) return plan_eighth(j);
    const pixel_rect asked = request.rect;
    if (asked.width > 0 && asked.height > 0) grant_part(f, asked, &p->window);
    if (!p->sink->begin(p->sink->context, f->width, f->height, p->window.granted))
        return refuse(j, refusal_out_of_memory);
    p->begun = 1;
    if (!f->progressive || !p->window.granted.height) return 1;
    // A progressive part's coefficients, all zero at first, as the
    // decoder's are.
    p->mode = part_coefficients;
    for (int k = 0; k < f->components; ++k) {
        const window_blocks *w = &p->window.component[k];
        if (!kept_allocate(&p->kept[k], (size_t)w->width * (size_t)w->height))
            return refuse(j, refusal_out_of_memory);
    }
    return 1;
}

// The rows set up: `streamed` where a scan gives every component's blocks
// a row of MCUs at a time, so that three rows of MCUs are all the samples
// held.
static int start_rows(jpeg_state *j, int streamed) {
    jpeg_part *p = &j->part;
    const int held = streamed ? 3 : p->window.mcu_bottom - p->window.mcu_top;
    if (!jpeg_rows_start(&p->rows, &j->frame, &p->window, held)) return refuse(j, refusal_out_of_memory);
    return 1;
}

// A sequential part's rows are handed on as its rows of MCUs complete where
// the first scan gives every component, kept as samples until the end marker
// otherwise. Rows handed on cannot take a later scan in: a file with one
// goes to the whole-file decode, whatever part is asked for, rows or none.
int plan_scan(jpeg_state *j, const scan *s) {
    jpeg_part *p = &j->part;
    if (j->frame.progressive) return 1;
    if (j->scans) {
        if (p->streamable) leave_whole(j, whole_scan_after_rows);
        return 1;
    }
    p->streamable = s->count == j->frame.components;
    p->streamable_colour = colour_so_far(j);
    if (p->begun && !p->whole && p->window.granted.height) {
        if (!start_rows(j, p->streamable)) return 0;
        p->mode = p->streamable ? part_streamed : part_planes;
    }
    return 1;
}

void free_part(jpeg_part *p) {
    jpeg_rows_free(&p->rows);
    for (int k = 0; k < 4; ++k) {
        kept_free(&p->kept[k]);
        free(p->dc[k]);
        p->dc[k] = NULL;
    }
    p->mode = part_none;
}

void leave_whole(jpeg_state *j, whole_reason why) {
    free_part(&j->part);
    if (!j->part.whole) j->part.whole = why;
}

int plan_end(jpeg_state *j) {
    jpeg_part *p = &j->part;
    const jpeg_colour colour = colour_so_far(j);
    // A JFIF or Adobe segment after a scan of every component that changes
    // how the decoder reads the colours of rows that could have gone on.
    if (p->streamable && p->streamable_colour != colour) {
        leave_whole(j, whole_colour_after_rows);
        return 1;
    }
    switch (p->mode) {
    case part_none:
        return 1;
    case part_eighth:
        return eighth_rows(j, colour);
    case part_streamed:
        hand_on_the_rest(j, colour);
        break;
    case part_planes:
        hand_on_the_rest(j, colour);
        break;
    case part_coefficients:
        if (!start_rows(j, 1)) return 0;
        coefficients_to_rows(j, colour);
        break;
    }
    if (p->rows.next_row < p->window.granted.top + p->window.granted.height) leave_whole(j, whole_rows_short);
    return 1;
}
