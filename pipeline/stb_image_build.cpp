// The one place where stb_image's decoder is compiled, with the settings the
// whole program relies on: JPEG and PNG only, no side longer than 32768; and
// where its JPEG kernels are handed out to intake. Its
// blocks come from calloc and realloc with the large-page advice, so that
// stbi_image_free (free) releases them as before; a block grows only as far
// as intake allows. Every byte of a block is set, what a block grows by
// too: the decoder copies from bytes it has not written where a stream says
// so (a DEFLATE distance code 30 or 31 is a distance of 0 to it), and those
// must never be what the heap held before.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include "pipeline/decoder_growth.h"
#include "pipeline/jpeg/decoder_kernels.h"
#include "platform/runtime.h"

// Per thread, as stb_image keeps its own settings: the open dialog's preview
// reads photos on a worker while the run may read one on the main thread.
static thread_local size_t growth_limit = SIZE_MAX;
static thread_local int growth_refused;

void limit_decoder_growth(size_t bytes) {
    growth_limit = bytes;
    growth_refused = 0;
}

int decoder_growth_refused(void) { return growth_refused; }

void *decoder_grow(void *block, size_t old_size, size_t size) {
    if (size > growth_limit) {
        growth_refused = 1;
        return NULL;  // the decoder gives up, and frees the block
    }
    unsigned char *grown = (unsigned char *)large_block_realloc(block, size);
    if (grown && size > old_size) memset(grown + old_size, 0, size - old_size);
    return grown;
}

#define STBI_MALLOC(size) large_block_zeroed(size)
#define STBI_REALLOC_SIZED(block, old_size, size) decoder_grow(block, old_size, size)
#define STBI_FREE(block) free(block)
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_MAX_DIMENSIONS 32768
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>

#include "pipeline/size_rule.h"
static_assert(STBI_MAX_DIMENSIONS == source_side_limit, "one side limit for the decoder and intake");

static unsigned char blinn(unsigned char x, unsigned char y) { return stbi__blinn_8x8(x, y); }

static jpeg_decoder_kernels kernels_of(const stbi__jpeg *decoder) {
    jpeg_decoder_kernels kernels;
    kernels.idct = decoder->idct_block_kernel;
    kernels.resample[resample_none] = resample_row_1;
    kernels.resample[resample_vertical] = stbi__resample_row_v_2;
    kernels.resample[resample_horizontal] = stbi__resample_row_h_2;
    kernels.resample[resample_both] = decoder->resample_row_hv_2_kernel;
    kernels.resample[resample_nearest] = stbi__resample_row_generic;
    kernels.ycbcr_to_rgb = decoder->YCbCr_to_RGB_kernel;
    kernels.blinn = blinn;
    kernels.natural_of_zigzag = stbi__jpeg_dezigzag;
    return kernels;
}

static jpeg_decoder_kernels set_up_kernels(void) {
    static stbi__jpeg decoder;
    stbi__setup_jpeg(&decoder);
    return kernels_of(&decoder);
}

// The kernels its JPEG decoder sets itself up with, set up once whatever
// thread asks first.
const jpeg_decoder_kernels *jpeg_kernels_of_the_decoder(void) {
    static const jpeg_decoder_kernels kernels = set_up_kernels();
    return &kernels;
}
