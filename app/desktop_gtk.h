// What the parts of the Linux desktop share: the run's record of the desktop
// and the way its windows come and go.
#pragma once

#include <gtk/gtk.h>

#include "app/desktop.h"

struct gtk_desktop {
    // The folder of the photo accepted in the open dialog; the first save
    // dialog opens there, as the Windows dialogs do. Null until then.
    gchar *photo_folder;
    // Windows closed and not yet destroyed (close_window).
    GSList *closed;
};

// The windows (windows_gtk.cpp). Runs a dialog or box modally and returns
// its response. Windows closed before are destroyed once this one has been
// drawn.
int run_window(gtk_desktop *desk, GtkDialog *dialog);

// Takes a window off the screen: when this returns, the X server has unmapped
// it. Destroying a file chooser takes tens of milliseconds and sends a burst
// of accessibility events; that waits until the next window is on the
// screen, or until the run ends.
void close_window(gtk_desktop *desk, GtkWidget *window);

// Leaves an accepted dialog on the screen while the run works before its
// next window: with the busy cursor, drawn as it was, and deaf to keys and
// clicks (a second Enter would otherwise dismiss the box that follows). It
// goes once the next window has been drawn, or when the run ends.
void hold_window_busy(gtk_desktop *desk, GtkWidget *window);

// Destroys the windows closed so far: at the run's end.
void destroy_closed_windows(gtk_desktop *desk);

// The file dialogs (file_dialog_gtk.cpp); the context is the gtk_desktop.
int gtk_open_dialog(void *context, dialog_record *record);
int gtk_save_dialog(void *context, dialog_record *record);
