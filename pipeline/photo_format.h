// Which format a photo's file holds, told from its first bytes, never from
// its name: intake, the open dialog's preview and the tests all ask here.
#pragma once

#include <stddef.h>
#include <string.h>

#include "pipeline/byte_reader.h"
#include "pipeline/png_bytes.h"

enum photo_format { photo_unknown = 0, photo_jpeg, photo_png };

// The format at the start of a reader, which is left just past a JPEG's
// start-of-image marker or the PNG signature, where the format's walk
// begins. Any marker may follow fill bytes 0xFF, the start-of-image marker
// too, and the decoder skips them there as everywhere: so does this.
static inline photo_format read_photo_format(byte_reader *r) {
    if (buffered_bytes(r) >= 8 && memcmp(r->buffer + r->at, png_signature, 8) == 0) {
        r->at += 8;
        return photo_png;
    }
    int c = next_byte(r);
    if (c != 0xFF) return photo_unknown;
    while (c == 0xFF) c = next_byte(r);
    return c == 0xD8 ? photo_jpeg : photo_unknown;
}
