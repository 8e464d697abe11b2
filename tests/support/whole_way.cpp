// Intake held to stb_image's decode of the whole file.
#include "tests/support/whole_way.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <string.h>

#include <stb/stb_image.h>

#include "pipeline/source_image.h"
#include "tests/support/plain_crop_and_scale.h"

pixel_rect whole_frame(int32_t width, int32_t height) { return pixel_rect{0, 0, width, height}; }

// The stream over the bytes is closed once the check has run.
intake_report checked(const bytes &file) {
    FILE *stream = stream_of(file);
    const intake_report report = check_intake(stream);
    fclose(stream);
    return report;
}

int checks_out(const bytes &file, intake_refusal *refusal) {
    *refusal = checked(file).refusal;
    return *refusal == refusal_none;
}

unsigned char *read_the_whole_way(const bytes &file, int *width, int *height) {
    intake_refusal refusal;
    // A file that intake's walk refuses gives NULL before stb_image sees it.
    if (!checks_out(file, &refusal)) return NULL;
    return decode_the_whole_file(file.data(), file.size(), width, height);
}

void gather_part(const bytes &file, pixel_rect (*asked)(int32_t, int32_t), gathered_part *out) {
    FILE *stream = stream_of(file);
    gather_intake(stream, asked, out);
    fclose(stream);
    // A fault becomes a gtest failure carrying its text; the part is still filled in for the
    // caller's own checks.
    EXPECT_EQ(out->fault, nullptr) << out->fault;
}

const unsigned char *part_pixel(const gathered_part &part, int32_t x, int32_t y) {
    // A pixel outside the grant gives these four zero bytes, so a caller can still read a pixel
    // after the failure.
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
    // Intake and the whole-way read must agree on whether the file can be read at all.
    EXPECT_EQ(part.read, whole != NULL);
    if (!part.read || !whole) {
        stbi_image_free(whole);
        return false;
    }
    const char *differs = part_against_whole(&part, whole, width, height);
    EXPECT_EQ(differs, nullptr) << differs;

    if (raster_too) {
        FILE *file = stream_of(bytes_of_file);
        source_image image;
        EXPECT_EQ(load_source_image(file, &image), 1);
        fclose(file);
        // The pipeline's wallpaper is compared byte for byte with the plain loop run on stb's
        // decode.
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
    // True only when intake did not start over and the grant is smaller than the frame on at least
    // one side.
    return !part.whole && (part.granted.width < part.width || part.granted.height < part.height);
}

intake_refusal refusal_of(const bytes &contents) {
    FILE *file = stream_of(contents);
    source_image image = {};
    intake_report report;
    // The image is released only when it was loaded; the refusal comes from the report either way.
    if (load_source_image_explained(file, &image, &report)) release_source_image(&image);
    fclose(file);
    return report.refusal;
}
