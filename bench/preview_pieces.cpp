// The open dialog's preview on one photo, as the dialog has it read: on a
// worker, from the moment the photo is selected until its picture (or the
// words shown instead) is back on the main context. Prints what the preview
// shows, the whole time, the longest the main context was held by the
// preview, and the peak memory. With a second argument the picture is
// written there as PNG, to be looked at.
//   kadrova_preview_pieces PHOTO [PICTURE.png]
#include <stdio.h>
#include <sys/resource.h>
#include <time.h>

#include <gdk-pixbuf/gdk-pixbuf.h>

#include "app/preview_reading.h"
#include "bench/peak_memory.h"

static double now_ms() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec * 1e3 + (double)t.tv_nsec / 1e6;
}

struct outcome {
    GMainLoop *loop;
    double done_at, held_most;
    const char *picture_file;
    int saved;
};

static void on_done(const char *, const preview_picture *picture, void *data) {
    outcome *o = (outcome *)data;
    const double start = now_ms();
    o->done_at = start;
    const char *words = preview_words(picture);
    printf("photo %d x %d, picture %d x %d, %s\n", picture->width, picture->height, picture->picture_width,
           picture->picture_height, picture->pixels ? "shown" : words ? words : "none");
    if (o->picture_file && picture->pixels) {
        GdkPixbuf *pixbuf = gdk_pixbuf_new_from_data(picture->pixels, GDK_COLORSPACE_RGB, FALSE, 8,
                                                     picture->picture_width, picture->picture_height,
                                                     picture->picture_width * 3, NULL, NULL);
        o->saved = gdk_pixbuf_save(pixbuf, o->picture_file, "png", NULL, NULL);
        g_object_unref(pixbuf);
    }
    const double held = now_ms() - start;
    if (held > o->held_most) o->held_most = held;
    g_main_loop_quit(o->loop);
}

int main(int argc, char **argv) {
    if (argc != 2 && argc != 3) {
        fputs("usage: kadrova_preview_pieces PHOTO [PICTURE.png]\n", stderr);
        return 2;
    }
    outcome o = {g_main_loop_new(NULL, FALSE), 0, 0, argc == 3 ? argv[2] : NULL, 1};
    const double peak_before = peak_resident_mib();
    const double start = now_ms();
    preview_reader *reader = preview_reader_new(on_done, &o);
    preview_reader_read(reader, argv[1]);
    o.held_most = now_ms() - start;
    g_main_loop_run(o.loop);
    preview_reader_stop(reader);
    preview_readers_wait();
    rusage usage;
    getrusage(RUSAGE_SELF, &usage);
    printf("total %.1f ms, main context held at most %.2f ms, peak RSS %.1f MiB, %.1f MiB over the process before "
           "the reading\n",
           o.done_at - start, o.held_most, (double)usage.ru_maxrss / 1024.0, peak_resident_mib() - peak_before);
    g_main_loop_unref(o.loop);
    return o.saved ? 0 : 1;
}
