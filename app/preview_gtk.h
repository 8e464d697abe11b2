// The open dialog's preview: beside the file list, the chosen photo made
// small, with the centred 9:16 part that becomes the wallpaper at full
// brightness and the parts cut away dimmed, and a line with its size or why
// there is no picture, which is what the run will say of it. The photo is
// read through intake on a worker, never in the dialog's own thread.
#pragma once

#include <gtk/gtk.h>

struct photo_preview;

// Puts the preview into the chooser; it follows the selection from then on.
photo_preview *preview_attach(GtkFileChooser *chooser);

// Cancels any reading under way; the widgets go with the dialog.
void preview_detach(photo_preview *preview);
