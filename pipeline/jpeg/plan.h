// The part of a JPEG the walk hands on, planned in one place (plan.cpp): the
// rectangle asked for, the part granted and its window, how the window's
// blocks become rows, and when the file is left to the whole-file decode
// instead.
#pragma once

#include "pipeline/jpeg/decoder_rows.h"
#include "pipeline/jpeg/frame.h"
#include "pipeline/jpeg/kept.h"
#include "pipeline/rows.h"

// How the window's blocks become rows.
enum part_mode {
    part_none,          // no part: the file is only walked, or left to the decoder whole
    part_streamed,      // one sequential scan of every component: rows handed on as its MCU rows complete
    part_planes,        // sequential scans of some components each: samples kept until the end marker
    part_coefficients,  // progressive: coefficients kept until the end marker
    part_eighth,        // the frame's eighth: every block's DC value kept, its rows made at the end marker
};

// Why the walk leaves a file to the whole-file decode.
enum whole_reason {
    whole_not = 0,
    // The file: the decoder reads it otherwise than the walk can be sure
    // of, whatever part is asked for.
    whole_stray_bytes,     // bytes between segments that are no marker
    whole_unread_marker,   // TEM, 0x00 or a restart marker between segments, or a segment the walk does not read
    whole_restart_early,   // a restart marker the decoder finds with 24 bits or more left, ending the scan there
    whole_scan_end,        // a scan's data that ends otherwise than the decoder looks for its end
    // Rows that would go on as a sequential scan of every component gives
    // them, where a later segment would make them otherwise. These too are
    // decided whatever part is asked for, so that no sink sees another
    // verdict (or another allowance for scan work, walk.cpp) than the run.
    whole_scan_after_rows,    // another scan after a first one of every component
    whole_colour_after_rows,  // a JFIF or Adobe segment after such a scan that changes its colours
    // A guard: the part's rows did not all come out.
    whole_rows_short,
};

struct jpeg_part {
    const row_sink *sink;
    int begun;  // the sink was told of the part
    jpeg_window window;
    part_mode mode;
    // The first sequential scan gave every component, whose rows could go on
    // as it gave them; the colours they had then.
    int streamable;
    jpeg_colour streamable_colour;
    // The eighth: each component's DC values, a block each over its grid.
    int16_t *dc[4];
    // Progressive, with a part: the coefficients of the window's blocks as
    // the decoder holds them at the end (before dequantising), each
    // component's window_blocks width × height.
    kept_coefficients kept[4];
    jpeg_rows rows;
    whole_reason whole;  // the first reason found
};

struct jpeg_state;
struct scan;

// After the frame header: the sink is asked for its rectangle and told of
// the part granted; a progressive part's coefficients are set aside. 0 (the
// file refused) for no memory.
int plan_part(jpeg_state *j);

// Before a scan's data: a sequential part's rows set up at its first scan,
// or the part given up for a later one. 0 (the file refused) for no memory.
int plan_scan(jpeg_state *j, const scan *s);

// The one way the walk gives up on the part: the decoder reads the file
// whole instead. The walk goes on to the end marker, checking it.
void leave_whole(jpeg_state *j, whole_reason why);

// At the end marker: the rows of the part not yet handed on, or the file
// left whole. 0 (the file refused) for no memory.
int plan_end(jpeg_state *j);

// The part's memory, given back.
void free_part(jpeg_part *part);
