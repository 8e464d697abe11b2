// The Linux desktop: GTK 3 message dialogs and main(), the file choosers
// (file_dialog_gtk.cpp) and the way windows come and go (windows_gtk.cpp).
#include "app/desktop_gtk.h"

#include <stdio.h>

#include "app/flow.h"
#include "app/preview_reading.h"
#include "app/texts.h"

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
    destroy_closed_windows(&gtk);
    // A preview's reading cancelled with the open dialog ends at its next
    // row; no thread is at work when the process ends.
    preview_readers_wait();
    g_free(gtk.photo_folder);
    return exit_code;
}
