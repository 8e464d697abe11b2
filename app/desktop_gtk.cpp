// The Linux desktop: GTK 3 message dialogs, the file choosers
// (file_dialog_gtk.cpp) and main(). Every dialog is modal and has no parent
// window. Each is gone from the screen before the run goes on, but for an
// accepted save dialog, which shows the busy cursor until the box that
// follows is drawn.
#include "app/desktop_gtk.h"

#include <stdio.h>

#include "app/flow.h"
#include "app/preview_reading.h"
#include "app/texts.h"

static void destroy_closed(gtk_desktop *desk) {
    while (desk->closed) {
        GtkWidget *window = GTK_WIDGET(desk->closed->data);
        desk->closed = g_slist_delete_link(desk->closed, desk->closed);
        gtk_widget_destroy(window);
    }
}

static gboolean destroy_closed_when_idle(gpointer desk) {
    destroy_closed((gtk_desktop *)desk);
    return G_SOURCE_REMOVE;
}

static gboolean on_first_draw(GtkWidget *window, cairo_t *, gpointer desk) {
    g_signal_handlers_disconnect_by_func(window, (gpointer)on_first_draw, desk);
    g_idle_add(destroy_closed_when_idle, desk);
    return FALSE;
}

int run_window(gtk_desktop *desk, GtkDialog *dialog) {
    if (desk->closed) g_signal_connect_after(dialog, "draw", G_CALLBACK(on_first_draw), desk);
    return gtk_dialog_run(dialog);
}

void close_window(gtk_desktop *desk, GtkWidget *window) {
    gtk_widget_hide(window);
    gdk_display_sync(gtk_widget_get_display(window));
    desk->closed = g_slist_prepend(desk->closed, window);
}

void hold_window_busy(gtk_desktop *desk, GtkWidget *window) {
    // The modal box that follows would take the keys sent to this window as
    // its own: in a group of its own, and insensitive, it drops them.
    GtkWindowGroup *alone = gtk_window_group_new();
    gtk_window_group_add_window(alone, GTK_WINDOW(window));
    g_object_unref(alone);
    GdkWindow *shown = gtk_widget_get_window(window);
    gdk_window_freeze_updates(shown);
    gtk_widget_set_sensitive(window, FALSE);
    GdkDisplay *display = gtk_widget_get_display(window);
    GdkCursor *busy = gdk_cursor_new_from_name(display, "wait");
    gdk_window_set_cursor(shown, busy);
    if (busy) g_object_unref(busy);
    gdk_display_flush(display);
    desk->closed = g_slist_prepend(desk->closed, window);
}

// GTK 3.24 draws no icon for a message type by itself: the themed icon is
// set here, and a box without icon flag has none.
static void gtk_message_box(void *context, const char *text, uint32_t flags) {
    GtkWidget *dialog = gtk_dialog_new_with_buttons(text_box_title, NULL, GTK_DIALOG_MODAL, "_OK", GTK_RESPONSE_OK, NULL);
    gtk_window_set_resizable(GTK_WINDOW(dialog), FALSE);
    gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);

    GtkWidget *row = gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 16);
    gtk_container_set_border_width(GTK_CONTAINER(row), 16);
    const char *icon = flags == box_error ? "dialog-error" : flags == box_warning ? "dialog-warning" : NULL;
    if (icon) {
        GtkWidget *image = gtk_image_new_from_icon_name(icon, GTK_ICON_SIZE_DIALOG);
        // What a screen reader says for the icon.
        atk_object_set_name(gtk_widget_get_accessible(image), flags == box_error ? text_error_icon : text_warning_icon);
        gtk_box_pack_start(GTK_BOX(row), image, FALSE, FALSE, 0);
    }
    GtkWidget *label = gtk_label_new(text);
    gtk_label_set_line_wrap(GTK_LABEL(label), TRUE);
    gtk_label_set_max_width_chars(GTK_LABEL(label), 50);
    gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
    gtk_box_pack_start(GTK_BOX(row), label, TRUE, TRUE, 0);
    gtk_container_add(GTK_CONTAINER(gtk_dialog_get_content_area(GTK_DIALOG(dialog))), row);
    gtk_widget_show_all(dialog);
    gtk_widget_grab_focus(gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK));

    gtk_desktop *desk = (gtk_desktop *)context;
    run_window(desk, GTK_DIALOG(dialog));
    close_window(desk, dialog);
}

// The command line is ignored, GTK's own options included.
int main() {
    g_set_prgname("kadrova");
    g_set_application_name("Kadrova");
    if (!gtk_init_check(NULL, NULL)) {
        fputs("kadrova: Keine grafische Oberfl\u00E4che erreichbar (ist DISPLAY gesetzt?).\n", stderr);
        return 1;
    }
    gtk_desktop gtk = {NULL, NULL};
    desktop desk;
    desk.context = &gtk;
    desk.open_dialog = gtk_open_dialog;
    desk.save_dialog = gtk_save_dialog;
    desk.message_box = gtk_message_box;
    const int exit_code = run_kadrova(&desk);
    destroy_closed(&gtk);
    // A preview's reading cancelled with the open dialog ends at its next
    // row; no thread is at work when the process ends.
    preview_readers_wait();
    g_free(gtk.photo_folder);
    return exit_code;
}
