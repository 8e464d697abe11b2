#include "app/preview_gtk.h"

#include <stdio.h>
#include <string.h>

#include "app/preview_reading.h"
#include "app/texts.h"
#include "pipeline/crop_geometry.h"

struct photo_preview {
    GtkFileChooser *chooser;
    GtkWidget *picture_area;
    GtkWidget *size_label;
    GtkWidget *problem_label;
    preview_reader *reader;
    // What is shown: the photo's size, and its picture or the words instead.
    int32_t width, height;
    GdkPixbuf *picture;
    const char *words;
};

static void show_state(photo_preview *preview) {
    char size[64] = "";
    if (preview->width > 0 && preview->height > 0)
        snprintf(size, sizeof size, text_preview_size, preview->width, preview->height);
    gtk_label_set_text(GTK_LABEL(preview->size_label), size);
    gtk_label_set_text(GTK_LABEL(preview->problem_label), preview->words ? preview->words : "");
    gtk_widget_set_visible(preview->problem_label, preview->words != NULL);
    gtk_widget_queue_draw(preview->picture_area);
}

static void clear(photo_preview *preview) {
    g_clear_object(&preview->picture);
    preview->width = preview->height = 0;
    preview->words = NULL;
}

// A reading's picture, back on the main thread: a copy of its pixels. The
// frame's size shows wherever its header gave it, beside the words too.
static void on_read(const char *, const preview_picture *picture, void *data) {
    photo_preview *preview = (photo_preview *)data;
    clear(preview);
    preview->words = preview_words(picture);
    preview->width = picture->width;
    preview->height = picture->height;
    if (picture->pixels) {
        preview->picture = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, picture->picture_width, picture->picture_height);
        if (preview->picture) {
            const int stride = gdk_pixbuf_get_rowstride(preview->picture);
            guchar *out = gdk_pixbuf_get_pixels(preview->picture);
            const size_t row = (size_t)picture->picture_width * 3;
            for (int32_t y = 0; y < picture->picture_height; ++y)
                memcpy(out + (size_t)y * (size_t)stride, picture->pixels + (size_t)y * row, row);
        }
    }
    show_state(preview);
}

// The photo is read on a worker; the dialog shows nothing of the one before
// meanwhile. A folder, or nothing, shows nothing; the preview keeps its
// room, so that the file list beside it stays in place.
static void on_selection(GtkFileChooser *chooser, gpointer data) {
    photo_preview *preview = (photo_preview *)data;
    clear(preview);
    gchar *path = gtk_file_chooser_get_preview_filename(chooser);
    if (path && g_file_test(path, G_FILE_TEST_IS_REGULAR)) preview_reader_read(preview->reader, path);
    show_state(preview);
    g_free(path);
}

// The picture (opaque: a PNG's is laid onto white as it is made) centred in
// the area; what the crop cuts away at half brightness. The border comes from the crop geometry of the photo's
// own width and height, scaled to the picture.
static gboolean on_draw(GtkWidget *area, cairo_t *cr, gpointer data) {
    const photo_preview *preview = (const photo_preview *)data;
    if (!preview->picture) return FALSE;
    const double width = gdk_pixbuf_get_width(preview->picture);
    const double height = gdk_pixbuf_get_height(preview->picture);
    const double left = (gtk_widget_get_allocated_width(area) - (int)width) / 2;
    const double top = (gtk_widget_get_allocated_height(area) - (int)height) / 2;
    gdk_cairo_set_source_pixbuf(cr, preview->picture, left, top);
    cairo_rectangle(cr, left, top, width, height);
    cairo_fill(cr);

    const crop_geometry g = crop_geometry_of(preview->width, preview->height);
    const double to_picture_x = width / preview->width;
    const double to_picture_y = height / preview->height;
    const double crop_left = g.offset_x * to_picture_x;
    const double crop_right = (g.offset_x + crop_output_width * g.scale) * to_picture_x;
    const double crop_top = g.offset_y * to_picture_y;
    const double crop_bottom = (g.offset_y + crop_output_height * g.scale) * to_picture_y;
    cairo_set_source_rgba(cr, 0, 0, 0, 0.5);
    cairo_rectangle(cr, left, top, crop_left, height);
    cairo_rectangle(cr, left + crop_right, top, width - crop_right, height);
    cairo_rectangle(cr, left + crop_left, top, crop_right - crop_left, crop_top);
    cairo_rectangle(cr, left + crop_left, top + crop_bottom, crop_right - crop_left, height - crop_bottom);
    cairo_fill(cr);
    return FALSE;
}

// The preview is shown from the dialog's first frame on and never hidden, so
// that the file list beside it stays in place. It is turned on once the
// dialog is mapped: the dialog keeps the size GTK gives it without a preview
// (with one, GTK widens it by the preview's room, past the edge of a screen
// 1280 pixels wide), and the preview takes its room from the file list.
static void on_map(GtkWidget *chooser, gpointer) {
    gtk_file_chooser_set_preview_widget_active(GTK_FILE_CHOOSER(chooser), TRUE);
}

static GtkWidget *small_label() {
    GtkWidget *label = gtk_label_new(NULL);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 30);
    gtk_label_set_justify(GTK_LABEL(label), GTK_JUSTIFY_CENTER);
    return label;
}

photo_preview *preview_attach(GtkFileChooser *chooser) {
    photo_preview *preview = g_new0(photo_preview, 1);
    preview->chooser = chooser;
    preview->reader = preview_reader_new(on_read, preview);
    preview->picture_area = gtk_drawing_area_new();
    gtk_widget_set_size_request(preview->picture_area, preview_side, preview_side);
    atk_object_set_name(gtk_widget_get_accessible(preview->picture_area), text_preview_name);
    g_signal_connect(preview->picture_area, "draw", G_CALLBACK(on_draw), preview);
    preview->size_label = small_label();
    preview->problem_label = small_label();

    GtkWidget *column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 6);
    gtk_container_set_border_width(GTK_CONTAINER(column), 6);
    gtk_box_pack_start(GTK_BOX(column), preview->picture_area, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), preview->size_label, FALSE, FALSE, 0);
    gtk_box_pack_start(GTK_BOX(column), preview->problem_label, FALSE, FALSE, 0);
    gtk_widget_show_all(column);

    gtk_file_chooser_set_preview_widget(chooser, column);
    gtk_file_chooser_set_use_preview_label(chooser, FALSE);
    gtk_file_chooser_set_preview_widget_active(chooser, FALSE);
    g_signal_connect_after(chooser, "map", G_CALLBACK(on_map), NULL);
    g_signal_connect(chooser, "update-preview", G_CALLBACK(on_selection), preview);
    return preview;
}

void preview_detach(photo_preview *preview) {
    g_signal_handlers_disconnect_by_data(preview->chooser, preview);
    g_signal_handlers_disconnect_by_data(preview->picture_area, preview);
    preview_reader_stop(preview->reader);
    clear(preview);
    g_free(preview);
}
