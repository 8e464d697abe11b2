// The flow's entry points: intake reads the photo into the scale's sink.
#include "pipeline/source_image.h"

#include <string.h>

#include "pipeline/intake.h"

int load_source_image_explained(FILE *file, source_image *image, intake_report *report) {
    // Zeroed first so that the failure path's release frees only what intake put into the scale,
    // and width and height stay 0 unless the read succeeds.
    memset(image, 0, sizeof *image);
    const row_sink sink = portrait_scaler_sink(&image->scale);
    if (!read_photo(file, &sink, report)) {
        release_source_image(image);
        return 0;
    }
    image->width = image->scale.width;
    image->height = image->scale.height;
    return 1;
}

// The report goes to a local that is never read; only the explained form lets a caller see it.
int load_source_image(FILE *file, source_image *image) {
    intake_report unread;
    return load_source_image_explained(file, image, &unread);
}

portrait_raster crop_and_scale(source_image *image) { return portrait_scaler_take(&image->scale); }

void release_source_image(source_image *image) {
    portrait_scaler_release(&image->scale);
    image->width = image->height = 0;
}
