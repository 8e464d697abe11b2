// Intake held to stb_image's decode of the whole file.
#include "tests/support/whole_way.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <stb/stb_image.h>

#include "pipeline/crop_geometry.h"
#include "pipeline/intake.h"
#include "pipeline/source_image.h"
#include "tests/support/plain_crop_and_scale.h"

pixel_rect whole_frame(int32_t width, int32_t height) { return pixel_rect{0, 0, width, height}; }

namespace {

pixel_rect nothing(void *, int32_t, int32_t) { return pixel_rect{0, 0, 0, 0}; }
int no_begin(void *, int32_t, int32_t, pixel_rect) { return 1; }
unsigned char *no_room(void *, int32_t) { return NULL; }
void no_fill(void *, int32_t) {}
void no_start(void *) {}

}  // namespace

intake_report checked(const bytes &file) {
    const row_sink sink = {NULL, nothing, no_begin, no_room, no_fill, no_start};
    FILE *stream = stream_of(file);
    intake_report report;
    read_photo(stream, &sink, &report);
    fclose(stream);
    return report;
}

int checks_out(const bytes &file, intake_refusal *refusal) {
    *refusal = checked(file).refusal;
    return *refusal == refusal_none;
}

unsigned char *read_the_whole_way(const bytes &file, int *width, int *height) {
    intake_refusal refusal;
    if (!checks_out(file, &refusal)) return NULL;
    return stbi_load_from_memory(file.data(), (int)file.size(), width, height, NULL, 4);
}

namespace {

// The gathering sink: it holds the part granted, and checks that rows come
// once each, top to bottom, inside it.
struct gathering {
    gathered_part *part;
    pixel_rect (*asked)(int32_t, int32_t);
    pixel_rect asked_for;
    int32_t next_row;
};

pixel_rect gather_ask(void *context, int32_t width, int32_t height) {
    gathering *g = (gathering *)context;
    g->asked_for = g->asked ? g->asked(width, height) : crop_part(width, height);
    return g->asked_for;
}

int gather_begin(void *context, int32_t width, int32_t height, pixel_rect granted) {
    gathering *g = (gathering *)context;
    const pixel_rect a = g->asked_for;
    EXPECT_TRUE(granted.left <= a.left && granted.top <= a.top && granted.left + granted.width >= a.left + a.width &&
                granted.top + granted.height >= a.top + a.height && granted.left >= 0 && granted.top >= 0 &&
                granted.left + granted.width <= width && granted.top + granted.height <= height)
        << "the part granted does not hold the rectangle asked for, inside the frame";
    gathered_part *p = g->part;
    p->width = width;
    p->height = height;
    p->granted = granted;
    p->rows = 0;
    ++p->starts;
    // Painted, so that a pixel intake never wrote shows.
    p->block.assign((size_t)granted.width * (size_t)granted.height * 4, 0xA5);
    g->next_row = granted.top;
    return 1;
}

unsigned char *gather_room(void *context, int32_t y) {
    gathering *g = (gathering *)context;
    const pixel_rect r = g->part->granted;
    EXPECT_TRUE(y >= g->next_row && y < r.top + r.height) << "row " << y;
    if (y < r.top || y >= r.top + r.height) return NULL;
    g->next_row = y + 1;
    return g->part->block.data() + (size_t)(y - r.top) * (size_t)r.width * 4;
}

void gather_filled(void *context, int32_t) { ++((gathering *)context)->part->rows; }

void gather_start_over(void *context) {
    gathered_part *p = ((gathering *)context)->part;
    p->block.clear();
    p->granted = pixel_rect{};
    p->rows = 0;
    p->whole = 1;
}

}  // namespace

void gather_part(const bytes &file, pixel_rect (*asked)(int32_t, int32_t), gathered_part *out) {
    *out = gathered_part();
    gathering g = {out, asked, {}, 0};
    const row_sink sink = {&g, gather_ask, gather_begin, gather_room, gather_filled, gather_start_over};
    FILE *stream = stream_of(file);
    intake_report report;
    out->read = read_photo(stream, &sink, &report);
    out->refusal = report.refusal;
    fclose(stream);
    if (out->read) {
        EXPECT_EQ(out->rows, out->granted.height) << "a row of the part was not handed on";
    }
}

const unsigned char *part_pixel(const gathered_part &part, int32_t x, int32_t y) {
    static const unsigned char none[4] = {};
    const pixel_rect &r = part.granted;
    const bool held = x >= r.left && x < r.left + r.width && y >= r.top && y < r.top + r.height;
    EXPECT_TRUE(held) << "pixel " << x << ", " << y << " is not held";
    if (!held) return none;
    return part.block.data() + ((size_t)(y - r.top) * (size_t)r.width + (size_t)(x - r.left)) * 4;
}

bool read_as_whole(const bytes &bytes_of_file, bool raster_too) {
    gathered_part part;
    gather_part(bytes_of_file, NULL, &part);
    int width = 0, height = 0;
    unsigned char *whole = read_the_whole_way(bytes_of_file, &width, &height);
    EXPECT_EQ(part.read, whole != NULL);
    if (!part.read || !whole) {
        stbi_image_free(whole);
        return false;
    }
    EXPECT_EQ(part.width, width);
    EXPECT_EQ(part.height, height);
    crop_span columns, rows;
    crop_reach(width, height, &columns, &rows);
    int differing = 0;
    for (int32_t y = rows.first; y <= rows.last; ++y)
        differing += memcmp(part_pixel(part, columns.first, y), whole + ((size_t)y * width + columns.first) * 4,
                            (size_t)(columns.last - columns.first + 1) * 4) != 0;
    EXPECT_EQ(differing, 0);

    if (raster_too) {
        FILE *file = stream_of(bytes_of_file);
        source_image image;
        EXPECT_EQ(load_source_image(file, &image), 1);
        fclose(file);
        portrait_raster raster = crop_and_scale(&image);
        release_source_image(&image);
        EXPECT_NE(raster.pixels, nullptr);
        if (raster.pixels) {
            bytes expected(portrait_bytes);
            plain_crop_and_scale(whole, width, height, expected.data());
            EXPECT_EQ(memcmp(raster.pixels, expected.data(), portrait_bytes), 0);
            free(raster.pixels);
        }
    }
    stbi_image_free(whole);
    return !part.whole && (part.granted.width < part.width || part.granted.height < part.height);
}

intake_refusal refusal_of(const bytes &contents) {
    FILE *file = stream_of(contents);
    source_image image = {};
    intake_report report;
    if (load_source_image_explained(file, &image, &report)) release_source_image(&image);
    fclose(file);
    return report.refusal;
}
