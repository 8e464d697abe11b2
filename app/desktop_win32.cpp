// The Windows desktop: the common dialogs and MessageBoxW behind the seam,
// and wWinMain. One OPENFILENAMEW serves both dialogs: set up for opening,
// then exactly five fields change for saving, and every other field keeps
// what the open dialog wrote back into it.
#include <windows.h>
#include <commdlg.h>

#include "app/flow.h"
#include "app/texts.h"

static_assert(dialog_path_must_exist == OFN_PATHMUSTEXIST && dialog_file_must_exist == OFN_FILEMUSTEXIST,
              "dialog flags are the common dialogs' own");
static_assert(box_no_icon == MB_OK && box_error == MB_ICONERROR && box_warning == MB_ICONWARNING,
              "box flags are MessageBoxW's own");

// The fields the run sets for each dialog.
static void take_fields(OPENFILENAMEW *dialog, const dialog_record *record) {
    dialog->lpstrFile = record->file;
    dialog->lpstrDefExt = record->default_extension;
    dialog->lpstrTitle = record->title;
    dialog->lpstrFilter = record->filter;
    dialog->Flags = record->flags;
}

static int win32_open_dialog(void *context, dialog_record *record) {
    OPENFILENAMEW *dialog = (OPENFILENAMEW *)context;
    dialog->lStructSize = sizeof *dialog;
    dialog->hwndOwner = NULL;
    dialog->nMaxFile = record->max_file;
    take_fields(dialog, record);
    return GetOpenFileNameW(dialog) != 0;
}

// The record switches to saving once, before the first save dialog; later
// passes show it exactly as the last dialog left it, its flag bits included.
static int win32_save_dialog(void *context, dialog_record *record) {
    OPENFILENAMEW *dialog = (OPENFILENAMEW *)context;
    if (dialog->lpstrFile != record->file) take_fields(dialog, record);
    return GetSaveFileNameW(dialog) != 0;
}

static void win32_message_box(void *, const wchar_t *text, uint32_t flags) {
    MessageBoxW(NULL, text, text_box_title, flags);
}

typedef BOOL(WINAPI *set_awareness_context_function)(DPI_AWARENESS_CONTEXT);
typedef BOOL(WINAPI *set_aware_function)(void);

// Per-monitor DPI awareness, declared before the first window: otherwise
// Windows draws the dialogs and boxes at 96 DPI and stretches them on a
// scaled screen, blurred. Without a manifest (the program carries no
// resources) it is declared by a call. SetProcessDpiAwarenessContext and the
// per-monitor v2 context came with Windows 10 1703 and are looked up at run
// time; where they are missing or refused, SetProcessDPIAware makes the
// program system aware (sharp at the DPI of the main screen).
static void declare_dpi_awareness() {
    HMODULE user32 = GetModuleHandleW(L"user32.dll");
    if (!user32) return;
    set_awareness_context_function set_context =
        (set_awareness_context_function)(void (*)(void))GetProcAddress(user32, "SetProcessDpiAwarenessContext");
    if (set_context && set_context(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return;
    set_aware_function set_aware = (set_aware_function)(void (*)(void))GetProcAddress(user32, "SetProcessDPIAware");
    if (set_aware) set_aware();
}

// None of the four arguments is used.
int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    declare_dpi_awareness();
    OPENFILENAMEW dialog;
    ZeroMemory(&dialog, sizeof dialog);
    desktop desk;
    desk.context = &dialog;
    desk.open_dialog = win32_open_dialog;
    desk.save_dialog = win32_save_dialog;
    desk.message_box = win32_message_box;
    return run_kadrova(&desk);
}
