// Intake: the signature, then the format's walk, which checks the file's
// structure and decodes the rows the sink asks for in one pass; the header
// probe and the size rule; and, for a file the walk leaves whole, the
// decoder on the whole file, whose rows go to the same sink.
#include "pipeline/intake.h"

#include <stdint.h>
#include <stdlib.h>

#include <stb/stb_image.h>

#include "pipeline/decoder_growth.h"
#include "pipeline/jpeg/walk.h"
#include "pipeline/photo_format.h"
#include "pipeline/png/walk.h"
#include "pipeline/size_rule.h"

// The whole file, with blocks grown no further than `growth`, its rows of
// the rectangle the sink asks for handed on; the decoded photo is given back
// at once.
static int decode_whole(FILE *file, size_t growth, const row_sink *sink, intake_report *report) {
    int width = 0, height = 0;
    // The decoder cannot be stopped once it has begun.
    if (sink_stops(sink)) {
        report->refusal = refusal_stopped;
        return 0;
    }
    rewind(file);
    limit_decoder_growth(growth);
    unsigned char *pixels = stbi_load_from_file(file, &width, &height, NULL, 4);
    const int inflated_too_far = decoder_growth_refused();
    limit_decoder_growth(SIZE_MAX);
    if (inflated_too_far || !pixels || sink_stops(sink)) {
        stbi_image_free(pixels);
        report->refusal = inflated_too_far ? refusal_png_excess : !pixels ? refusal_decode : refusal_stopped;
        return 0;
    }
    const int handed = hand_on_rows_of_whole(pixels, width, height, sink);
    stbi_image_free(pixels);
    if (!handed) report->refusal = refusal_out_of_memory;
    return handed;
}

int read_photo(FILE *file, const row_sink *sink, intake_report *report) {
    *report = intake_report{refusal_none, walk_refused, 0, 0, 0, 0};
    byte_reader *reader = (byte_reader *)malloc(sizeof *reader);
    if (!reader) {
        report->refusal = refusal_out_of_memory;
        return 0;
    }
    reader->file = file;
    reader->at = reader->end = 0;
    // Before the probe: the probe already reads a JPEG's tables ahead of its
    // frame header.
    png_delivery png = {SIZE_MAX};
    const photo_format format = read_photo_format(reader);
    if (format == photo_jpeg)
        report->walked = jpeg_walk(reader, sink, report);
    else if (format == photo_png)
        report->walked = png_walk(reader, sink, &png, report);
    else
        report->refusal = refusal_unknown_format;
    free(reader);
    if (report->walked == walk_refused) return 0;

    int width = 0, height = 0;
    rewind(file);
    if (!stbi_info_from_file(file, &width, &height, NULL)) {
        report->refusal = refusal_probe;
        return 0;
    }
    if (size_rule(width, height) != size_fits) {
        report->refusal = refusal_pixel_limit;
        return 0;
    }
    if (report->walked == walk_rows) return 1;
    sink->start_over(sink->context);
    // A JPEG's blocks never grow.
    return decode_whole(file, format == photo_png ? png.decoder_growth : SIZE_MAX, sink, report);
}
