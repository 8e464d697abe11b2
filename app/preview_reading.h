// The preview's reading, beside the dialog: each photo read through intake
// on a worker (GIO's GTask), one at a time, a newer one cancelling the
// older at its next row and starting once that has let go of everything.
// The picture reaches the caller on the main context, where the worker was
// asked for it. GLib only: no widget is touched here.
#pragma once

#include "app/preview_picture.h"

struct preview_reader;

// What a reading gave: a picture, or none and its reason (preview_words).
// Not called for a reading a newer one cancelled, nor after
// preview_reader_stop. The picture is the reader's until this returns.
typedef void (*preview_done)(const char *path, const preview_picture *picture, void *data);

preview_reader *preview_reader_new(preview_done done, void *data);

// Reads the photo at `path`, after cancelling whatever is read now.
void preview_reader_read(preview_reader *reader, const char *path);

// Cancels what is read now; nothing more is read. The reader frees itself
// once its worker has ended.
void preview_reader_stop(preview_reader *reader);

// Blocks until no worker of any reader is reading: for the program's end,
// so that no thread is still at work when the process exits.
void preview_readers_wait(void);
