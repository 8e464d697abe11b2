#!/usr/bin/python3
"""A plain GTK 3 save dialog and, once it is accepted, a message box, with no
work between them: the toolkit's own wait, for bench/save_latency.py to set
beside Kadrova's. Everything about the dialog is GTK's stock behaviour (the
accept button as the default response, GTK's own checks of the name); the
titles, the filter, the proposed name and the box are Kadrova's, so that the
benchmark finds and drives it as it does the program.

    /usr/bin/python3 bench/plain_save_dialog.py FOLDER

Ends with 0 after the box, 1 on a cancel. It creates no file.
"""
import sys

import gi

gi.require_version("Gtk", "3.0")
from gi.repository import GLib, Gtk  # noqa: E402

SAVE_TITLE = "Kadrova \u00b7 Neue JPEG-Kopie speichern"
DEFAULT_NAME = "Hintergrund-1080x1920.jpg"
SAVED = "Dein 1080 \u00d7 1920-Hintergrund wurde gespeichert."


def main():
    GLib.set_prgname("kadrova")  # the name the benchmark looks for in the accessibility tree
    GLib.set_application_name("Kadrova")
    Gtk.init(None)
    dialog = Gtk.FileChooserDialog(title=SAVE_TITLE, action=Gtk.FileChooserAction.SAVE)
    dialog.add_buttons("_Abbrechen", Gtk.ResponseType.CANCEL, "_Speichern", Gtk.ResponseType.ACCEPT)
    dialog.set_default_response(Gtk.ResponseType.ACCEPT)
    dialog.set_do_overwrite_confirmation(False)
    dialog.set_local_only(True)
    jpeg = Gtk.FileFilter()
    jpeg.set_name("JPEG-Bild")
    jpeg.add_pattern("*.[jJ][pP][gG]")
    dialog.add_filter(jpeg)
    dialog.set_current_folder(sys.argv[1])
    dialog.set_current_name(DEFAULT_NAME)
    accepted = dialog.run() == Gtk.ResponseType.ACCEPT
    dialog.hide()
    if not accepted:
        return 1

    box = Gtk.Dialog(title="Kadrova", modal=True)
    box.add_button("_OK", Gtk.ResponseType.OK)
    box.set_resizable(False)
    box.set_position(Gtk.WindowPosition.CENTER)
    label = Gtk.Label(label=SAVED)
    label.set_line_wrap(True)
    label.set_max_width_chars(50)
    row = Gtk.Box(orientation=Gtk.Orientation.HORIZONTAL, spacing=16)
    row.set_border_width(16)
    row.pack_start(label, True, True, 0)
    box.get_content_area().add(row)
    box.show_all()
    box.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
