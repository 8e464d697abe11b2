// The open and the save dialog: GTK 3 file choosers with the record's title,
// filters and flags.
//
// Each dialog's answer is Kadrova's own, decided when the user acts, from
// what the chooser shows as chosen at that moment (gtk_file_chooser_get_filename):
// a click on "Öffnen" or "Speichern", Enter in the location or name field, a
// double-click or Enter on a file's row. GTK's own accept path is not used
// for it: it presses the default button visibly for 250 ms before it
// answers, and for a typed path or name it checks the path in the background
// and presses the button again afterwards, half a second in all; an Escape
// meanwhile takes the open dialog's location entry away, and the late answer
// then names whatever the file list has selected, a photo the user never
// chose. What Kadrova does not accept at once (a folder, an empty name, a
// folder that does not exist) goes to GTK's own accept, which opens the
// folder or says what is wrong, as it always did, and never ends the dialog.
#include <string.h>

#include "app/desktop_gtk.h"
#include "app/preview_gtk.h"

// "*.jpg" matches "IMG_0001.JPG" too: every letter becomes a [xX] class.
static void add_pattern_any_case(GtkFileFilter *filter, const char *pattern, size_t length) {
    GString *any_case = g_string_new(NULL);
    for (size_t k = 0; k < length; ++k) {
        char c = pattern[k];
        if (g_ascii_isalpha(c)) {
            g_string_append_printf(any_case, "[%c%c]", g_ascii_tolower(c), g_ascii_toupper(c));
        } else {
            g_string_append_c(any_case, c);
        }
    }
    gtk_file_filter_add_pattern(filter, any_case->str);
    g_string_free(any_case, TRUE);
}

// One GTK filter per pair of the record's list; patterns are separated by ';'.
static void add_filters(GtkFileChooser *chooser, const char *list) {
    while (*list) {
        const char *description = list;
        const char *patterns = description + strlen(description) + 1;
        GtkFileFilter *filter = gtk_file_filter_new();
        gtk_file_filter_set_name(filter, description);
        for (const char *p = patterns; *p;) {
            size_t length = strcspn(p, ";");
            add_pattern_any_case(filter, p, length);
            p += length + (p[length] == ';');
        }
        gtk_file_chooser_add_filter(chooser, filter);
        list = patterns + strlen(patterns) + 1;
    }
}

// The name field of a save dialog: a bare name in the folder given (none:
// GTK's choice), a full path as its folder and its name where the folder
// exists, else the whole path.
static void propose_name(GtkFileChooser *chooser, const char *proposed, const char *folder_for_bare_name) {
    if (!strchr(proposed, '/')) {
        if (folder_for_bare_name && g_file_test(folder_for_bare_name, G_FILE_TEST_IS_DIR))
            gtk_file_chooser_set_current_folder(chooser, folder_for_bare_name);
        gtk_file_chooser_set_current_name(chooser, proposed);
        return;
    }
    gchar *folder = g_path_get_dirname(proposed);
    gchar *name = g_path_get_basename(proposed);
    if (g_file_test(folder, G_FILE_TEST_IS_DIR) && gtk_file_chooser_set_current_folder(chooser, folder)) {
        gtk_file_chooser_set_current_name(chooser, name);
    } else {
        gtk_file_chooser_set_current_name(chooser, proposed);
    }
    g_free(folder);
    g_free(name);
}

// The accepted path as the record promises it: the default extension added to
// a name without one; 0 when the folder or file must exist and does not.
static int take_path(const dialog_record *record, const char *chosen, GString *path) {
    g_string_assign(path, chosen);
    gchar *name = g_path_get_basename(chosen);
    if (record->default_extension && !strchr(name + 1, '.'))
        g_string_append_printf(path, ".%s", record->default_extension);
    g_free(name);
    if ((record->flags & dialog_file_must_exist) && !g_file_test(path->str, G_FILE_TEST_IS_REGULAR)) return 0;
    gchar *folder = g_path_get_dirname(path->str);
    int folder_exists = g_file_test(folder, G_FILE_TEST_IS_DIR);
    g_free(folder);
    return !(record->flags & dialog_path_must_exist) || folder_exists;
}

// A widget that takes the focus is realized at once. GTK makes the location
// entry on Ctrl+L and realizes it only when it next lays the dialog out; the
// release of the L, or the first letters typed, would reach it before that
// (and GTK says "gtk_widget_event: assertion 'WIDGET_REALIZED_FOR_EVENT'").
static void realize_focus(GtkWindow *window, GtkWidget *focus, gpointer) {
    if (focus && gtk_widget_get_realized(GTK_WIDGET(window)) && !gtk_widget_get_realized(focus))
        gtk_widget_realize(focus);
}

// Kadrova's own accept response: not one of the stock responses, which
// GtkFileChooserDialog would hold back to check in the background.
enum { response_chosen = 1 };

// Lives as long as the dialog: the handlers point to it.
struct file_choice {
    GtkDialog *dialog;
    GtkWidget *accept;
    const dialog_record *record;
    GString *path;        // the path accepted
    GtkEntry *name_field; // the first location entry or name field to have the focus; null before
};

static void free_file_choice(gpointer data) {
    file_choice *choice = (file_choice *)data;
    if (choice->name_field) g_object_remove_weak_pointer(G_OBJECT(choice->name_field), (gpointer *)&choice->name_field);
    g_string_free(choice->path, TRUE);
    g_free(choice);
}

// GTK's location entry of the open dialog (Ctrl+L, or a typed "/", "." or
// "~") and the save dialog's name field, told by their private type from
// the search entry and the rename popover's entry.
static int is_location_entry(GtkWidget *widget) {
    return widget && g_type_is_a(G_OBJECT_TYPE(widget), g_type_from_name("GtkFileChooserEntry"));
}

// Every way of accepting ends here, in the same emission as the user's click
// or key: the chosen path is read now. A folder is handed to GTK as its own
// accept response, on which GtkFileChooserDialog opens it (as it does for a
// typed folder or a selected one) and never ends the dialog: Kadrova's
// handler holds that response back. Anything else that is no photo file
// keeps the dialog up.
static void on_open_response(GtkDialog *dialog, int response, gpointer data) {
    file_choice *choice = (file_choice *)data;
    if (response == GTK_RESPONSE_ACCEPT) g_signal_stop_emission_by_name(dialog, "response");
    if (response != response_chosen) return;
    gchar *chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (chosen && g_file_test(chosen, G_FILE_TEST_IS_DIR)) {
        g_signal_stop_emission_by_name(dialog, "response");
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    } else if (!chosen || !take_path(choice->record, chosen, choice->path)) {
        gtk_widget_error_bell(GTK_WIDGET(dialog));
        g_signal_stop_emission_by_name(dialog, "response");
    }
    g_free(chosen);
}

// A name ending in "/" names a folder, as GTK reads the name field: one
// that does not exist is GTK's to refuse, not a file to save under its name.
static int names_folder(const GtkEntry *name_field) {
    const char *text = name_field ? gtk_entry_get_text((GtkEntry *)name_field) : "";
    return *text && text[strlen(text) - 1] == G_DIR_SEPARATOR;
}

// The save dialog's answer, in the same emission as the user's click or key.
// A name whose folder exists ends the dialog at once; anything else is
// handed to GTK as its own accept response: it opens a folder (a typed
// folder name, or one selected in the list), puts the focus back into an
// empty name field, or says in a box of its own that the folder cannot be
// used. GtkFileChooserDialog never ends the dialog on that response here:
// Kadrova's handler holds it back. Nothing is asked about an existing file:
// the run creates the file exclusively and asks for another name itself.
static void on_save_response(GtkDialog *dialog, int response, gpointer data) {
    file_choice *choice = (file_choice *)data;
    if (response == GTK_RESPONSE_ACCEPT) g_signal_stop_emission_by_name(dialog, "response");
    if (response != response_chosen) return;
    gchar *chosen = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (!chosen || g_file_test(chosen, G_FILE_TEST_IS_DIR) || names_folder(choice->name_field) ||
        !take_path(choice->record, chosen, choice->path)) {
        g_signal_stop_emission_by_name(dialog, "response");
        gtk_dialog_response(dialog, GTK_RESPONSE_ACCEPT);
    }
    g_free(chosen);
}

// Enter in the location entry or the name field: answered here instead of by
// the entry, which would press the default button.
static void on_location_activate(GtkEntry *entry, gpointer data) {
    g_signal_stop_emission_by_name(entry, "activate");
    gtk_dialog_response(((file_choice *)data)->dialog, response_chosen);
}

static void on_focus(GtkWindow *, GtkWidget *focus, gpointer data) {
    if (!is_location_entry(focus) ||
        g_signal_handler_find(focus, (GSignalMatchType)(G_SIGNAL_MATCH_FUNC | G_SIGNAL_MATCH_DATA), 0, 0, NULL,
                              (gpointer)on_location_activate, data))
        return;
    g_signal_connect(focus, "activate", G_CALLBACK(on_location_activate), data);
    file_choice *choice = (file_choice *)data;
    if (!choice->name_field) {
        choice->name_field = GTK_ENTRY(focus);
        g_object_add_weak_pointer(G_OBJECT(focus), (gpointer *)&choice->name_field);
    }
}

// A double-click or Enter on a file's row.
static void on_file_activated(GtkFileChooser *, gpointer data) {
    gtk_dialog_response(((file_choice *)data)->dialog, response_chosen);
}

// "Öffnen" and "Speichern" can be pressed when something is chosen, as GTK
// has it for its own accept button.
static void on_selection(GtkFileChooser *chooser, gpointer data) {
    GSList *uris = gtk_file_chooser_get_uris(chooser);
    gtk_widget_set_sensitive(((file_choice *)data)->accept, uris != NULL);
    g_slist_free_full(uris, g_free);
}

// The dialog with Kadrova's own accept response on its accept button, and
// the choice its handlers share.
static file_choice *new_file_dialog(const dialog_record *record, GtkFileChooserAction action, const char *accept_label,
                                    GCallback on_response) {
    GtkWidget *dialog = gtk_file_chooser_dialog_new(record->title, NULL, action, "_Abbrechen", GTK_RESPONSE_CANCEL,
                                                    accept_label, response_chosen, NULL);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    add_filters(chooser, record->filter);
    g_signal_connect_after(dialog, "set-focus", G_CALLBACK(realize_focus), NULL);

    file_choice *choice = g_new0(file_choice, 1);
    choice->dialog = GTK_DIALOG(dialog);
    choice->accept = gtk_dialog_get_widget_for_response(GTK_DIALOG(dialog), response_chosen);
    choice->record = record;
    choice->path = g_string_new(NULL);
    g_object_set_data_full(G_OBJECT(dialog), "kadrova-file-choice", choice, free_file_choice);
    g_signal_connect(dialog, "response", on_response, choice);
    g_signal_connect(dialog, "set-focus", G_CALLBACK(on_focus), choice);
    g_signal_connect(chooser, "file-activated", G_CALLBACK(on_file_activated), choice);
    g_signal_connect(chooser, "selection-changed", G_CALLBACK(on_selection), choice);
    return choice;
}

// The accepted path into the record's buffer; one too long for it is a dialog
// error.
static int give_path(dialog_record *record, const GString *path) {
    if (path->len + 1 > record->max_file) return 0;
    memcpy(record->file, path->str, path->len + 1);
    return 1;
}

// GTK puts each file a dialog accepted into the recently used list, where
// the next open dialog starts.
static void add_to_recent(const char *path) {
    gchar *uri = g_filename_to_uri(path, NULL, NULL);
    if (uri) gtk_recent_manager_add_item(gtk_recent_manager_get_default(), uri);
    g_free(uri);
}

// Whether GTK opens an open dialog on the recently used files: unless the
// user has turned that list off, or chosen that the dialogs start in the
// current folder.
static int opens_on_recent(GtkFileChooser *chooser) {
    gboolean recent_enabled = TRUE;
    g_object_get(gtk_widget_get_settings(GTK_WIDGET(chooser)), "gtk-recent-files-enabled", &recent_enabled, NULL);
    if (!recent_enabled) return 0;
    GSettingsSchemaSource *schemas = g_settings_schema_source_get_default();
    GSettingsSchema *schema =
        schemas ? g_settings_schema_source_lookup(schemas, "org.gtk.Settings.FileChooser", TRUE) : NULL;
    if (!schema) return 1;
    GSettings *settings = g_settings_new_full(schema, NULL, NULL);
    gchar *mode = g_settings_get_string(settings, "startup-mode");
    const int recent = strcmp(mode, "cwd") != 0;
    g_free(mode);
    g_object_unref(settings);
    g_settings_schema_unref(schema);
    return recent;
}

// Whether that list shows a photo: an existing local file the dialog's
// filter lets through, among the first 50 files GTK lists (files another
// program marked private to itself are not listed).
static int recent_shows_photo(GtkFileChooser *chooser) {
    enum { listed_most = 50 };
    GtkFileFilter *filter = gtk_file_chooser_get_filter(chooser);
    GList *items = gtk_recent_manager_get_items(gtk_recent_manager_get_default());
    int listed = 0, found = 0;
    for (GList *item = items; item && !found && listed < listed_most; item = item->next) {
        GtkRecentInfo *info = (GtkRecentInfo *)item->data;
        if (gtk_recent_info_get_private_hint(info) && !gtk_recent_info_has_application(info, g_get_application_name()))
            continue;
        ++listed;
        const char *uri = gtk_recent_info_get_uri(info);
        gchar *path = g_filename_from_uri(uri, NULL, NULL);
        if (path && g_file_test(path, G_FILE_TEST_IS_REGULAR)) {
            gchar *name = g_filename_display_basename(path);
            GtkFileFilterInfo file;
            file.contains = (GtkFileFilterFlags)(GTK_FILE_FILTER_FILENAME | GTK_FILE_FILTER_URI |
                                                 GTK_FILE_FILTER_DISPLAY_NAME);
            file.filename = path;
            file.uri = uri;
            file.display_name = name;
            file.mime_type = NULL;
            found = !filter || gtk_file_filter_filter(filter, &file);
            g_free(name);
        }
        g_free(path);
    }
    g_list_free_full(items, (GDestroyNotify)gtk_recent_info_unref);
    return found;
}

// On a fresh account the recently used list holds no photo, and GTK would
// open the dialog on that empty list: it starts where the photos are, in the
// user's Pictures folder, or in the home folder where there is none. Once
// the list shows a photo, the dialog starts there, as GTK has it.
static void start_where_photos_are(GtkFileChooser *chooser) {
    if (!opens_on_recent(chooser) || recent_shows_photo(chooser)) return;
    const char *pictures = g_get_user_special_dir(G_USER_DIRECTORY_PICTURES);
    if (!pictures || !g_file_test(pictures, G_FILE_TEST_IS_DIR)) pictures = g_get_home_dir();
    gtk_file_chooser_set_current_folder(chooser, pictures);
}

int gtk_open_dialog(void *context, dialog_record *record) {
    gtk_desktop *desk = (gtk_desktop *)context;
    file_choice *choice =
        new_file_dialog(record, GTK_FILE_CHOOSER_ACTION_OPEN, "_\u00D6ffnen", G_CALLBACK(on_open_response));
    GtkWidget *dialog = GTK_WIDGET(choice->dialog);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    start_where_photos_are(chooser);
    photo_preview *preview = preview_attach(chooser);

    int accepted = run_window(desk, GTK_DIALOG(dialog)) == response_chosen;
    preview_detach(preview);
    close_window(desk, dialog);  // the path stays with it until it is destroyed
    accepted = accepted && give_path(record, choice->path);
    if (accepted) {
        g_free(desk->photo_folder);
        desk->photo_folder = g_path_get_dirname(choice->path->str);
        add_to_recent(choice->path->str);
    }
    return accepted;
}

// The save dialog. An accepted dialog stays on the screen, busy, while the
// run creates and writes the file, until the box that follows is drawn.
int gtk_save_dialog(void *context, dialog_record *record) {
    gtk_desktop *desk = (gtk_desktop *)context;
    file_choice *choice =
        new_file_dialog(record, GTK_FILE_CHOOSER_ACTION_SAVE, "_Speichern", G_CALLBACK(on_save_response));
    GtkWidget *dialog = GTK_WIDGET(choice->dialog);
    GtkFileChooser *chooser = GTK_FILE_CHOOSER(dialog);
    gtk_file_chooser_set_do_overwrite_confirmation(chooser, FALSE);
    propose_name(chooser, record->file, desk->photo_folder);

    int accepted = run_window(desk, GTK_DIALOG(dialog)) == response_chosen && give_path(record, choice->path);
    if (accepted) {
        add_to_recent(choice->path->str);
        hold_window_busy(desk, dialog);
    } else {
        close_window(desk, dialog);
    }
    return accepted;
}
