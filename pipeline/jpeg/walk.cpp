// The JPEG walk. stb_image 2.27 trusts a file in ways that make it write past
// a table, read tables or planes nothing filled, or shift by more than the
// width of an int when a scan's data ends before its last block. So every
// marker segment is checked, and every scan's entropy-coded data is decoded
// into exactly the blocks the frame needs. The same pass decodes the wanted
// part: the blocks of its window become rows as the decoder makes them
// (part.cpp), a sequential JPEG's as they come, a progressive JPEG's at the
// end.
#include "pipeline/jpeg/walk.h"

#include <stdlib.h>
#include <string.h>

#include "pipeline/jpeg/markers.h"
#include "pipeline/jpeg/state.h"

// stb_image 2.27 makes the picture from planes it does not clear: a component
// that no scan gave its blocks would show uninitialised memory. This also
// refuses a JPEG that reaches its end marker without any scan.
static int every_component_scanned(const jpeg_state *j) {
    for (int k = 0; k < j->components; ++k)
        if (!j->component[k].scanned) return 0;
    return j->components > 0;
}

// The segments in order, to the end marker. The part is only decoded here
// for files whose segments follow each other directly and are all ones the
// decoder knows; the decoder reads any other whole.
static int walk(byte_reader *r, jpeg_state *j) {
    int pending = 0;  // a marker already read, as the end of a scan's data
    for (;;) {
        int c = pending;
        pending = 0;
        if (!c) {
            c = next_byte(r);
            if (c != 0xFF) leave_whole(j);
            while (c >= 0 && c != 0xFF) c = next_byte(r);
            while (c == 0xFF) c = next_byte(r);
        }
        if (c < 0) return refuse(j, refusal_cut_off);
        if (c == marker_eoi) {
            if (!every_component_scanned(j)) return refuse(j, refusal_component_unscanned);
            // The walk may leave the file whole as late as here.
            return finish_part(j) && within_scan_work(j);
        }
        if (c == marker_tem || c == 0x00 || is_restart_marker(c)) {
            leave_whole(j);
            continue;
        }
        int high = next_byte(r);
        int low = next_byte(r);
        if (high < 0 || low < 0) return refuse(j, refusal_cut_off);
        uint32_t length = (uint32_t)(high << 8 | low);
        if (length < 2) return refuse(j, refusal_segment);
        length -= 2;
        // JFIF and Adobe segments say how the colours are stored.
        int parsed = c == marker_dht || c == marker_dqt || c == marker_dri || c == marker_sof0 || c == marker_sof1 ||
                     c == marker_sof2 || c == marker_sos || c == marker_app0 || c == marker_app14;
        if (!parsed) {
            if (!is_app_marker(c) && c != marker_com) leave_whole(j);
            if (!skip_bytes(r, length)) return refuse(j, refusal_cut_off);
            continue;
        }
        if (!read_bytes(r, j->segment, length)) return refuse(j, refusal_cut_off);
        int sound = 1;
        if (c == marker_dht) {
            sound = read_huffman_tables(j->segment, length, j);
        } else if (c == marker_dqt) {
            sound = read_quant_tables(j->segment, length, j);
        } else if (c == marker_dri) {
            sound = read_restart_interval(j->segment, length, j);
        } else if (c == marker_sof0 || c == marker_sof1 || c == marker_sof2) {
            sound = read_frame_header(j->segment, length, c, j);
        } else if (c == marker_sos) {
            scan s;
            if (!read_scan_header(j->segment, length, j, &s)) return 0;
            switch (scan_data(r, &s, j, &pending)) {
            case scan_at_marker: break;
            case scan_cut_off: return refuse(j, refusal_cut_off);
            case scan_unsound: return 0;
            }
        } else {
            read_colour_segment(j->segment, length, c, j);
        }
        if (!sound) return 0;
    }
}

walk_outcome jpeg_walk(byte_reader *r, const row_sink *sink, intake_report *report) {
    jpeg_state *j = (jpeg_state *)calloc(1, sizeof *j);
    if (!j) {
        report->refusal = refusal_out_of_memory;
        return walk_refused;
    }
    j->sink = sink;
    j->adobe_transform = -1;
    j->natural = jpeg_kernels_of_the_decoder()->natural_of_zigzag;
    const int sound = walk(r, j);
    const int rows = sound && j->begun && !j->whole;
    report->refusal = j->refusal;
    report->walk_work = j->walk_work;
    report->whole_work = j->whole_work;
    free_part(j);
    for (int k = 0; k < 4; ++k) free(j->component[k].nonzero);
    free(j);
    if (!sound) return walk_refused;
    return rows ? walk_rows : walk_whole;
}
