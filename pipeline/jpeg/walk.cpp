// The JPEG walk. stb_image 2.27 trusts a file in ways that make it write past
// a table, read tables or planes nothing filled, or shift by more than the
// width of an int when a scan's data ends before its last block. So every
// marker segment is checked, and every scan's entropy-coded data is decoded
// into exactly the blocks the frame needs. The same pass decodes the wanted
// part, as its plan says (plan.cpp): the blocks of its window become rows as
// the decoder makes them, a sequential JPEG's as they come, a progressive
// JPEG's at the end.
#include "pipeline/jpeg/walk.h"

#include <stdlib.h>

#include "pipeline/jpeg/markers.h"
#include "pipeline/jpeg/state.h"

// stb_image 2.27 makes the picture from planes it does not clear: a component
// that no scan gave its blocks would show uninitialised memory. This also
// refuses a JPEG that reaches its end marker without any scan.
static int every_component_scanned(const jpeg_state *j) {
    for (int k = 0; k < j->frame.components; ++k)
        if (!j->coded[k].scanned) return 0;
    return j->frame.components > 0;
}

// What the scan will cost intake (state.h).
static uint64_t work_of(const jpeg_state *j, const scan *s, const scan_costs *costs) {
    const jpeg_frame *f = &j->frame;
    uint64_t blocks = 0;
    for (int k = 0; k < s->count; ++k) {
        int width, height;
        scan_block_grid(f, &f->component[s->component[k]], s->count > 1, &width, &height);
        blocks += (uint64_t)width * (uint64_t)height;
    }
    uint64_t per_block;
    if (!f->progressive)
        per_block = costs->sequential_block;
    else if (s->start == 0)
        per_block = s->high ? costs->dc_refinement_block : costs->dc_first_block;
    else
        per_block = s->high ? costs->ac_refinement_block +
                                  (uint64_t)costs->ac_refinement_coefficient * (uint64_t)(s->end - s->start + 1)
                            : costs->ac_first_block;
    return costs->scan + blocks * per_block;
}

// 1 while the scans so far are within the allowance of the way the file is
// read; 0, refusing it, otherwise.
static int within_scan_work(jpeg_state *j) {
    if (j->walk_work > walk_work_allowed || (j->part.whole && j->whole_work > whole_work_allowed))
        return refuse(j, refusal_scan_work);
    return 1;
}

// The next marker, past fill bytes; `stray` set where other bytes came
// before it. -1 at the end of the file.
static int next_marker(byte_reader *r, int *stray) {
    int c = next_byte(r);
    *stray = c != 0xFF;
    while (c >= 0 && c != 0xFF) c = next_byte(r);
    while (c == 0xFF) c = next_byte(r);
    return c;
}

// The segments the walk reads: tables, the frame and scan headers, and the
// JFIF and Adobe segments, which say how the colours are stored.
static int is_read(int marker) {
    return marker == marker_dht || marker == marker_dqt || marker == marker_dri || marker == marker_sof0 ||
           marker == marker_sof1 || marker == marker_sof2 || marker == marker_sos || marker == marker_app0 ||
           marker == marker_app14;
}

// Whether the decoder goes over a marker, and the segment it begins, as the
// walk does; where it may not, why.
static whole_reason unread_marker(int marker) {
    if (is_read(marker) || marker == marker_eoi || is_app_marker(marker) || marker == marker_com) return whole_not;
    return whole_unread_marker;
}

// A scan: its header, what it will cost, the part's plan for it, and its
// data up to the marker after it (in `pending`).
static int walk_scan(byte_reader *r, uint32_t length, jpeg_state *j, int *pending) {
    scan s;
    if (!read_scan_header(j->segment, length, j, &s)) return 0;
    j->walk_work += work_of(j, &s, &walk_costs);
    j->whole_work += work_of(j, &s, &whole_costs);
    if (!within_scan_work(j) || !plan_scan(j, &s)) return 0;
    ++j->scans;
    switch (scan_data(r, &s, j, pending)) {
    case scan_at_marker: return 1;
    case scan_end_unsure: leave_whole(j, whole_scan_end); return 1;
    case scan_cut_off: return refuse(j, refusal_cut_off);
    case scan_unsound: return 0;
    }
    return 0;
}

// The segments in order, to the end marker. The part is only decoded here
// for files whose segments follow each other directly and are all ones the
// decoder knows; the decoder reads any other whole.
static int walk(byte_reader *r, jpeg_state *j) {
    int pending = 0;  // a marker already read, as the end of a scan's data
    for (;;) {
        int c = pending, stray = 0;
        pending = 0;
        if (!c) c = next_marker(r, &stray);
        if (c < 0) return refuse(j, refusal_cut_off);
        const whole_reason unsure = stray ? whole_stray_bytes : unread_marker(c);
        if (unsure) leave_whole(j, unsure);
        if (c == marker_eoi) {
            if (!every_component_scanned(j)) return refuse(j, refusal_component_unscanned);
            // The walk may leave the file whole as late as here.
            free_scans(j);
            return plan_end(j) && within_scan_work(j);
        }
        if (c == marker_tem || c == 0x00 || is_restart_marker(c)) continue;
        // The decoder refuses any such frame wherever it stands.
        if (is_other_frame_marker(c)) return refuse(j, refusal_jpeg_kind);
        int high = next_byte(r);
        int low = next_byte(r);
        if (high < 0 || low < 0) return refuse(j, refusal_cut_off);
        uint32_t length = (uint32_t)(high << 8 | low);
        if (length < 2) return refuse(j, refusal_segment);
        length -= 2;
        if (!is_read(c)) {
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
            sound = read_frame_header(j->segment, length, c, j) && plan_part(j);
        } else if (c == marker_sos) {
            sound = walk_scan(r, length, j, &pending);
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
    j->part.sink = sink;
    j->adobe_transform = -1;
    j->natural = jpeg_kernels_of_the_decoder()->natural_of_zigzag;
    const int sound = walk(r, j);
    const int rows = sound && j->part.begun && !j->part.whole;
    report->refusal = j->refusal;
    report->width = j->frame.width;
    report->height = j->frame.height;
    report->walk_work = j->walk_work;
    report->whole_work = j->whole_work;
    free_part(&j->part);
    free_scans(j);
    free(j);
    if (!sound) return walk_refused;
    return rows ? walk_rows : walk_whole;
}
