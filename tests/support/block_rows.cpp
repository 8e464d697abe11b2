/*
 * Feeds a whole RGBA block to a zeroed scaler's row sink and takes the raster only if
 * hand_on_rows_of_whole succeeds; the scaler is released either way.
 */
#include "tests/support/block_rows.h"

portrait_raster scale_block(const unsigned char *rgba, int32_t width, int32_t height) {
    portrait_scaler scaler = {};
    const row_sink sink = portrait_scaler_sink(&scaler);
    portrait_raster raster = {NULL};
    if (hand_on_rows_of_whole(rgba, width, height, &sink)) raster = portrait_scaler_take(&scaler);
    portrait_scaler_release(&scaler);
    return raster;
}
