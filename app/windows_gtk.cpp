// How the Linux desktop's windows come and go. Every dialog is modal and has
// no parent window. Each is gone from the screen before the run goes on, but
// for an accepted save dialog, which shows the busy cursor until the box that
// follows is drawn; a closed window is destroyed only once the next one is
// on the screen.
#include "app/desktop_gtk.h"

void destroy_closed_windows(gtk_desktop *desk) {
    while (desk->closed) {
        GtkWidget *window = GTK_WIDGET(desk->closed->data);
        desk->closed = g_slist_delete_link(desk->closed, desk->closed);
        gtk_widget_destroy(window);
    }
}

static gboolean destroy_closed_when_idle(gpointer desk) {
    destroy_closed_windows((gtk_desktop *)desk);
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
