/*
 * Drives intake's read_photo with a row_sink whose callbacks all share one gathering context.
 * gather_ask records the rectangle asked for, gather_begin checks the grant against it and paints
 * a block of that size, gather_room hands out each row's place in order, gather_filled counts
 * rows, and gather_start_over drops the part when intake starts over. Only the first fault is
 * kept. The whole-file stb_image decode and the comparison against it sit alongside, and the stack
 * is painted with a different value before each read, so unset memory shows as a difference.
 */
#include "tests/support/gathering.h"

#include <string.h>

#include <stb/stb_image.h>

#include "pipeline/crop_geometry.h"
#include "pipeline/decoder_growth.h"
#include "pipeline/intake.h"

namespace {

// The sink's context: the part being filled, the caller's rectangle function (null meaning the
// crop's part), and whether the frame's eighth is asked for.
struct gathering {
    gathered_part *part;
    pixel_rect (*asked)(int32_t, int32_t);
    int eighth;
};

// Later faults leave the first one in place.
void note_fault(gathered_part *p, const char *fault) {
    if (!p->fault) p->fault = fault;
}

part_request gather_ask(void *context, int32_t width, int32_t height) {
    gathering *g = (gathering *)context;
    // With eighth set, the rectangle is the whole eighth-size frame at the origin, and the
    // caller's function is not called.
    if (g->eighth)
        g->part->asked = pixel_rect{0, 0, eighth_of(width), eighth_of(height)};
    else
        g->part->asked = g->asked ? g->asked(width, height) : crop_part(width, height);
    // Set here because gather_begin reads it back from the part to size the frame that the grant
    // is checked against.
    g->part->eighth = g->eighth;
    const part_request request = {g->part->asked, g->eighth};
    return request;
}

int gather_begin(void *context, int32_t width, int32_t height, pixel_rect granted) {
    gathered_part *p = ((gathering *)context)->part;
    const pixel_rect a = p->asked;
    const int32_t frame_width = p->eighth ? eighth_of(width) : width, frame_height = p->eighth ? eighth_of(height) : height;
    // Any edge of the asked rectangle outside the grant, or any edge of the grant outside the
    // frame, is a fault. For example, asked {10, 20, 100, 50} and granted {10, 20, 100, 49} fails,
    // since 20 + 49 < 20 + 50.
    if (granted.left > a.left || granted.top > a.top || granted.left + granted.width < a.left + a.width ||
        granted.top + granted.height < a.top + a.height || granted.left < 0 || granted.top < 0 ||
        granted.left + granted.width > frame_width || granted.top + granted.height > frame_height)
        note_fault(p, "the part granted does not hold the rectangle asked for, inside the frame");
    p->width = width;
    p->height = height;
    p->granted = granted;
    // rows restarts on each begin, while starts keeps counting every begin.
    p->rows = 0;
    ++p->starts;
    // Painted, so that a pixel intake never wrote shows.
    p->block.assign((size_t)granted.width * (size_t)granted.height * 4, 0xA5);
    // Rows must come from the grant's top downward; next_row is the lowest row still allowed.
    p->next_row = granted.top;
    return 1;
}

unsigned char *gather_room(void *context, int32_t y) {
    gathered_part *p = ((gathering *)context)->part;
    const pixel_rect r = p->granted;
    // Only a row above next_row or below the grant is refused, so rows may skip ahead; a skipped
    // row keeps its paint and shows in the comparison.
    if (y < p->next_row || y >= r.top + r.height) {
        note_fault(p, "a row outside the part, or out of order");
        return NULL;
    }
    p->next_row = y + 1;
    // The block begins at the grant's left edge, so only the row offset (y - top) × width × 4 is
    // needed.
    return p->block.data() + (size_t)(y - r.top) * (size_t)r.width * 4;
}

void gather_filled(void *context, int32_t) { ++((gathering *)context)->part->rows; }

// The part is dropped and whole is set; rows are counted again from zero for the whole-file
// decode's rows.
void gather_start_over(void *context) {
    gathered_part *p = ((gathering *)context)->part;
    p->block.clear();
    p->granted = pixel_rect{};
    p->rows = 0;
    p->whole = 1;
}

// The sink for check_intake asks for an empty rectangle and no eighth, and gives no room for any
// row.
part_request nothing(void *, int32_t, int32_t) { return part_request{{0, 0, 0, 0}, 0}; }
int no_begin(void *, int32_t, int32_t, pixel_rect) { return 1; }
unsigned char *no_room(void *, int32_t) { return NULL; }
void no_fill(void *, int32_t) {}
void no_start(void *) {}

}  // namespace

// noinline keeps this frame below the caller's, and volatile keeps the 64 KiB of writes from being
// dropped.
__attribute__((noinline)) void paint_stack(unsigned char value) {
    volatile unsigned char area[1 << 16];
    for (size_t k = 0; k < sizeof area; ++k) area[k] = value;
}

static void gather(FILE *file, pixel_rect (*asked)(int32_t, int32_t), int eighth, gathered_part *out) {
    *out = gathered_part();
    gathering g = {out, asked, eighth};
    const row_sink sink = {&g, gather_ask, gather_begin, gather_room, gather_filled, gather_start_over, NULL};
    // 0x5A here and 0xA5 before the whole decode, so a byte taken from unset stack differs between
    // the two results.
    paint_stack(0x5A);
    out->read = read_photo(file, &sink, &out->report);
    // A photo that was read must have handed on exactly the grant's height of rows.
    if (out->read && out->rows != out->granted.height) note_fault(out, "a row of the part was not handed on");
}

void gather_intake(FILE *file, pixel_rect (*asked)(int32_t, int32_t), gathered_part *out) {
    gather(file, asked, 0, out);
}

void gather_eighth(FILE *file, gathered_part *out) { gather(file, NULL, 1, out); }

intake_report check_intake(FILE *file) {
    const row_sink sink = {NULL, nothing, no_begin, no_room, no_fill, no_start, NULL};
    intake_report report;
    read_photo(file, &sink, &report);
    return report;
}

unsigned char *decode_the_whole_file(const unsigned char *data, size_t size, int *width, int *height) {
    paint_stack(0xA5);
    // Growth is capped at 600 MiB for this decode only and lifted again afterwards.
    limit_decoder_growth((size_t)600 << 20);
    // Four channels are forced, so the result is RGBA like the part's block.
    unsigned char *whole = stbi_load_from_memory(data, (int)size, width, height, NULL, 4);
    limit_decoder_growth(SIZE_MAX);
    return whole;
}

const char *part_against_whole(const gathered_part *part, const unsigned char *whole, int width, int height) {
    if (part->width != width || part->height != height) return "another frame than the decoder's";
    const pixel_rect r = part->granted;
    // For an eighth, part pixel (x, y) is compared with whole pixel (8x, 8y); the grant's left and
    // top are not used here.
    if (part->eighth) {
        for (int32_t y = 0; y < r.height; ++y)
            for (int32_t x = 0; x < r.width; ++x)
                if (memcmp(part->block.data() + ((size_t)y * (size_t)r.width + (size_t)x) * 4,
                           whole + ((size_t)y * 8 * (size_t)width + (size_t)x * 8) * 4, 4) != 0)
                    return "a pixel of the eighth differs from the decoder's";
        return NULL;
    }
    for (int32_t y = 0; y < r.height; ++y) {
        const unsigned char *got = part->block.data() + (size_t)y * (size_t)r.width * 4;
        // Part row y is frame row top + y, starting at column left.
        const unsigned char *full = whole + ((size_t)(r.top + y) * (size_t)width + (size_t)r.left) * 4;
        if (memcmp(got, full, (size_t)r.width * 4) != 0) return "a pixel of the part differs from the decoder's";
    }
    return NULL;
}
