// Which format a photo's file holds, told from its first bytes, never from
// its name: intake, the open dialog's preview and the tests all ask here.
#pragma once

#include <stddef.h>
#include <string.h>

#include "pipeline/byte_reader.h"
#include "pipeline/png_bytes.h"

enum photo_format { photo_unknown = 0, photo_jpeg, photo_png };

// The file's first `got` bytes: a JPEG's start-of-image marker (2 bytes) or
// the PNG signature (8).
static inline photo_format photo_format_of(const unsigned char *head, size_t got) {
    if (got >= 2 && head[0] == 0xFF && head[1] == 0xD8) return photo_jpeg;
    if (got >= 8 && memcmp(head, png_signature, 8) == 0) return photo_png;
    return photo_unknown;
}

// The same at the start of a reader, which is left just past the marker or
// the signature, where the format's walk begins.
static inline photo_format read_photo_format(byte_reader *r) {
    const size_t got = buffered_bytes(r);
    const photo_format format = photo_format_of(r->buffer + r->at, got);
    r->at += format == photo_jpeg ? 2 : format == photo_png ? 8 : 0;
    return format;
}
