// The run's photo: read by intake straight into the exact scale, so that
// the wallpaper is made as the photo's rows are decoded and the photo is
// never held whole. The one place that joins intake and the scale.
#pragma once

#include <stdint.h>
#include <stdio.h>

#include "pipeline/intake_report.h"
#include "pipeline/portrait_raster.h"

// The photo as read: its size, and the wallpaper made of it, which
// crop_and_scale hands on.
struct source_image {
    int32_t width;
    int32_t height;
    portrait_scaler scale;
};

// 1 and the image read, or 0 with nothing held. The stream stays open; its
// position afterwards is unspecified.
int load_source_image(FILE *file, source_image *image);

// The same, and intake's report on the file. The program never asks; the
// tests do.
int load_source_image_explained(FILE *file, source_image *image, intake_report *report);

// The wallpaper, which the caller frees; null when there is none.
portrait_raster crop_and_scale(source_image *image);

// Gives back whatever the image still holds.
void release_source_image(source_image *image);
