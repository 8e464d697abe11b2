// The row loop of stb_image 2.27's JPEG decoder (load_jpeg_image), over the
// part of the frame intake is asked for: for each output row, each
// component's row (or the two its vertical blend reads) widened by the
// kernel the decoder picks for the component's sampling, then turned into
// RGBA as the decoder decides from the frame and the JFIF and Adobe
// segments. The same kernels on the same samples give the same bytes: the
// window the rows are made from reaches an MCU past the part wherever the
// part does not end at the frame's edge, which is more than the widening
// reads past a sample (one on either side), and each widened row starts,
// as the decoder's does, at a multiple of 8 samples, so that its SIMD
// kernels go over the same groups of pixels.
#include "pipeline/jpeg/decoder_rows.h"

#include <stdlib.h>
#include <string.h>

jpeg_colour jpeg_colour_of(int components, int rgb_names, int jfif, int transform) {
    if (components == 1) return colour_grey;
    if (components == 3) return rgb_names == 3 || (transform == 0 && !jfif) ? colour_rgb : colour_ycbcr;
    return transform == 0 ? colour_cmyk : transform == 2 ? colour_ycck : colour_ycbcr_and_k;
}

// The kernel for a component widened hs × vs times, as the decoder picks it.
static jpeg_resample_row resampler_of(const jpeg_decoder_kernels *k, int hs, int vs) {
    if (hs == 1 && vs == 1) return k->resample[resample_none];
    if (hs == 1 && vs == 2) return k->resample[resample_vertical];
    if (hs == 2 && vs == 1) return k->resample[resample_horizontal];
    if (hs == 2 && vs == 2) return k->resample[resample_both];
    return k->resample[resample_nearest];
}

int jpeg_rows_start(jpeg_rows *rows, const jpeg_frame *frame, const jpeg_window *window, int held_mcu_rows) {
    memset(rows, 0, sizeof *rows);
    rows->kernels = jpeg_kernels_of_the_decoder();
    rows->frame = frame;
    rows->window = window;
    for (int k = 0; k < frame->components; ++k) {
        const frame_component *fc = &frame->component[k];
        const window_blocks *w = &window->component[k];
        component_rows *c = &rows->component[k];
        c->width = component_samples(frame->width, fc->h, frame->hmax);
        c->height = component_samples(frame->height, fc->v, frame->vmax);
        c->hs = frame->hmax / fc->h;
        c->vs = frame->vmax / fc->v;
        c->resample = resampler_of(rows->kernels, c->hs, c->vs);
        c->ystep = c->vs >> 1;
        const int right = (w->x + w->width) * 8 < c->width ? (w->x + w->width) * 8 : c->width;
        c->samples_a_row = right - w->x * 8;
        c->ready = w->y * 8;  // rows above the window are never read
        c->held = held_mcu_rows * fc->v * 8 < w->height * 8 ? held_mcu_rows * fc->v * 8 : w->height * 8;
        // Zeroed: a block no scan gives (past the samples the decoder
        // takes) is never read, but no byte of it is left unset either.
        c->samples = (unsigned char *)calloc((size_t)c->held, (size_t)w->width * 8);
        c->widened = (unsigned char *)malloc((size_t)w->width * 8 * (size_t)c->hs + 3);
        if (!c->samples || !c->widened) {
            jpeg_rows_free(rows);
            return 0;
        }
    }
    return 1;
}

void jpeg_rows_free(jpeg_rows *rows) {
    for (int k = 0; k < 4; ++k) {
        free(rows->component[k].samples);
        free(rows->component[k].widened);
        rows->component[k].samples = rows->component[k].widened = NULL;
    }
}

static unsigned char *sample_row(const component_rows *c, const window_blocks *w, int row) {
    return c->samples + (size_t)((row - w->y * 8) % c->held) * (size_t)(w->width * 8);
}

// The decoder's widened row of component c for the next output row; its
// state moves on to the row after.
static const unsigned char *widen(component_rows *c, const window_blocks *w, int make) {
    const unsigned char *out = NULL;
    if (make) {
        const int bottom = c->ystep >= (c->vs >> 1);
        unsigned char *line0 = sample_row(c, w, c->line0), *line1 = sample_row(c, w, c->line1);
        out = c->resample(c->widened, bottom ? line1 : line0, bottom ? line0 : line1, c->samples_a_row, c->hs);
    }
    if (++c->ystep >= c->vs) {
        c->ystep = 0;
        c->line0 = c->line1;
        if (++c->ypos < c->height) ++c->line1;
    }
    return out;
}

void jpeg_colour_row(const jpeg_decoder_kernels *k, jpeg_colour colour, const unsigned char *const samples[4],
                     int count, unsigned char *out) {
    const unsigned char *c0 = samples[0], *c1 = samples[1], *c2 = samples[2], *c3 = samples[3];
    switch (colour) {
    case colour_grey:
        for (int i = 0; i < count; ++i, out += 4) {
            out[0] = out[1] = out[2] = c0[i];
            out[3] = 255;
        }
        break;
    case colour_rgb:
        for (int i = 0; i < count; ++i, out += 4) {
            out[0] = c0[i];
            out[1] = c1[i];
            out[2] = c2[i];
            out[3] = 255;
        }
        break;
    case colour_ycbcr:
    case colour_ycbcr_and_k:
        k->ycbcr_to_rgb(out, c0, c1, c2, count, 4);
        break;
    case colour_cmyk:
        for (int i = 0; i < count; ++i, out += 4) {
            out[0] = k->blinn(c0[i], c3[i]);
            out[1] = k->blinn(c1[i], c3[i]);
            out[2] = k->blinn(c2[i], c3[i]);
            out[3] = 255;
        }
        break;
    case colour_ycck:
        k->ycbcr_to_rgb(out, c0, c1, c2, count, 4);
        for (int i = 0; i < count; ++i, out += 4) {
            out[0] = k->blinn((unsigned char)(255 - out[0]), c3[i]);
            out[1] = k->blinn((unsigned char)(255 - out[1]), c3[i]);
            out[2] = k->blinn((unsigned char)(255 - out[2]), c3[i]);
        }
        break;
    }
}

// One output row of the granted columns into `out`, from each component's
// widened row (which starts at the window's left edge).
static void to_rgba(const jpeg_rows *rows, jpeg_colour colour, const unsigned char *const widened[4],
                    unsigned char *out) {
    const jpeg_window *w = rows->window;
    const int skip = w->granted.left - w->mcu_left * 8 * rows->frame->hmax;
    const unsigned char *samples[4] = {NULL, NULL, NULL, NULL};
    for (int k = 0; k < rows->frame->components; ++k) samples[k] = widened[k] + skip;
    jpeg_colour_row(rows->kernels, colour, samples, w->granted.width, out);
}

// Whether every component's rows that the next output row widens are
// complete.
static int next_row_ready(const jpeg_rows *rows) {
    for (int k = 0; k < rows->frame->components; ++k)
        if (rows->component[k].line1 >= rows->component[k].ready) return 0;
    return 1;
}

void jpeg_rows_hand_on(jpeg_rows *rows, jpeg_colour colour, const row_sink *sink) {
    const pixel_rect granted = rows->window->granted;
    while (rows->next_row < granted.top + granted.height && next_row_ready(rows)) {
        const int y = rows->next_row++;
        unsigned char *out = y >= granted.top ? sink->room(sink->context, y) : NULL;
        const unsigned char *widened[4] = {NULL, NULL, NULL, NULL};
        for (int k = 0; k < rows->frame->components; ++k)
            widened[k] = widen(&rows->component[k], &rows->window->component[k], out != NULL);
        if (!out) continue;
        to_rgba(rows, colour, widened, out);
        sink->filled(sink->context, y);
    }
}
