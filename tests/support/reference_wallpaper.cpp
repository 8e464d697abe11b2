/*
 * Decodes a photo with stb_image to RGBA, makes the 1080 × 1920 RGB wallpaper with the plain loop,
 * and writes it as a quality-92 JPEG through append. The result is empty when stb refuses the
 * photo.
 */
#include "tests/support/reference_wallpaper.h"

#include <stb/stb_image.h>
#include <stb/stb_image_write.h>

#include "tests/support/plain_crop_and_scale.h"

static void append(void *context, void *data, int size) {
    bytes *out = (bytes *)context;
    out->insert(out->end(), (unsigned char *)data, (unsigned char *)data + size);
}

bytes reference_wallpaper(const bytes &photo) {
    int width, height;
    unsigned char *pixels = stbi_load_from_memory(photo.data(), (int)photo.size(), &width, &height, NULL, 4);
    if (!pixels) return bytes();
    bytes raster((size_t)1080 * 1920 * 3);
    plain_crop_and_scale(pixels, width, height, raster.data());
    stbi_image_free(pixels);
    bytes file;
    stbi_write_jpg_to_func(append, &file, 1080, 1920, 3, raster.data(), 92);
    return file;
}
