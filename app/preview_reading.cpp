/*
 * Runs each reader's preview readings on a GTask worker thread, one at a time. A request made
 * while a reading runs cancels that reading and keeps only the newest path as pending. on_read,
 * back on the main context, reports the result unless it was cancelled or the reader stopped, then
 * starts the pending path. A stopped reader is freed at once if idle, otherwise by on_read once
 * its worker ends. A global count under a mutex lets preview_readers_wait block until every worker
 * has ended.
 */
#include "app/preview_reading.h"

#include <gio/gio.h>

struct preview_reader {
    preview_done done;
    void *data;
    GCancellable *cancellable;  // of the reading under way; null when none is
    gchar *pending;             // the photo to read once the reading under way has ended
    // 1 after preview_reader_stop: on_read then frees the reader instead of reporting.
    int stopped;
};

// One reading, the worker's while it runs.
struct reading {
    gchar *path;
    preview_picture picture;
};

// How many workers are reading, for preview_readers_wait.
static GMutex workers_lock;
static GCond workers_done;
static int workers;

static void free_reading(gpointer data) {
    reading *r = (reading *)data;
    preview_picture_free(&r->picture);
    g_free(r->path);
    g_free(r);
}

// Adapts the GCancellable to preview_read's stop callback, which it polls as rows come.
static int cancelled(void *cancellable) { return g_cancellable_is_cancelled((GCancellable *)cancellable); }

static void read_on_worker(GTask *task, gpointer, gpointer data, GCancellable *cancellable) {
    reading *r = (reading *)data;
    preview_read(r->path, cancelled, cancellable, &r->picture);
    // Only the task data matters: on_read takes the picture from it, and free_reading releases it
    // with the task.
    g_task_return_boolean(task, TRUE);
    g_mutex_lock(&workers_lock);
    --workers;
    g_cond_broadcast(&workers_done);
    g_mutex_unlock(&workers_lock);
}

static void start(preview_reader *reader, gchar *path);

// On the main context, once the worker has let go of everything.
static void on_read(GObject *, GAsyncResult *result, gpointer data) {
    preview_reader *reader = (preview_reader *)data;
    GTask *task = G_TASK(result);
    reading *r = (reading *)g_task_get_task_data(task);
    // Checked before the cancellable is cleared, so a reading cancelled by a newer request or by
    // stop never reaches done.
    const int current = !reader->stopped && !g_cancellable_is_cancelled(reader->cancellable);
    g_clear_object(&reader->cancellable);
    if (current) reader->done(r->path, &r->picture, reader->data);
    gchar *next = reader->pending;
    reader->pending = NULL;
    if (next && !reader->stopped) {
        // start now owns the pending path, so it must not be freed below.
        start(reader, next);
        return;
    }
    g_free(next);
    if (reader->stopped) g_free(reader);
}

static void start(preview_reader *reader, gchar *path) {
    reading *r = g_new0(reading, 1);
    r->path = path;
    reader->cancellable = g_cancellable_new();
    GTask *task = g_task_new(NULL, reader->cancellable, on_read, reader);
    g_task_set_task_data(task, r, free_reading);
    g_mutex_lock(&workers_lock);
    // Counted before the thread starts, so preview_readers_wait cannot miss this worker.
    ++workers;
    g_mutex_unlock(&workers_lock);
    g_task_run_in_thread(task, read_on_worker);
    g_object_unref(task);
}

preview_reader *preview_reader_new(preview_done done, void *data) {
    preview_reader *reader = g_new0(preview_reader, 1);
    reader->done = done;
    reader->data = data;
    return reader;
}

void preview_reader_read(preview_reader *reader, const char *path) {
    if (!reader->cancellable) {
        start(reader, g_strdup(path));
        return;
    }
    // A reading is under way: it is cancelled, and on_read starts the newest path once its worker
    // has ended.
    g_cancellable_cancel(reader->cancellable);
    g_free(reader->pending);
    reader->pending = g_strdup(path);
}

void preview_reader_stop(preview_reader *reader) {
    reader->stopped = 1;
    g_free(reader->pending);
    reader->pending = NULL;
    // No worker refers to the reader, so it is freed here; otherwise on_read frees it.
    if (!reader->cancellable) {
        g_free(reader);
        return;
    }
    g_cancellable_cancel(reader->cancellable);
}

void preview_readers_wait(void) {
    g_mutex_lock(&workers_lock);
    while (workers > 0) g_cond_wait(&workers_done, &workers_lock);
    g_mutex_unlock(&workers_lock);
}
