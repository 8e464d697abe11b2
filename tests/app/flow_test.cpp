// The run through a scripted desktop: every state, box, text, flag and exit
// code, and what is still held when each box comes up.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include "app/flow.h"
#include "tests/support/files.h"
#include "tests/support/reference_wallpaper.h"
#include "tests/support/scripted_desktop.h"

namespace fs = std::filesystem;

namespace {

// These texts must match the flow's boxes unit for unit; box_name tells the boxes apart only by
// text together with icon flags.
const path_string read_error = PATH_TEXT("Das Bild konnte nicht gelesen werden. Unterst\u00FCtzt werden JPEG und PNG bis 36 Megapixel.");
const path_string retry = PATH_TEXT("Bitte einen neuen Dateinamen und einen beschreibbaren Ordner w\u00E4hlen.");
const path_string saved = PATH_TEXT("Dein 1080 \u00D7 1920-Hintergrund wurde gespeichert.");
const path_string save_failed = PATH_TEXT("Speichern fehlgeschlagen.");

// The short name of a box, or "unknown" when text and icon do not belong together.
std::string box_name(const box_seen &box) {
    // 0x10 is MB_ICONERROR, 0x30 MB_ICONWARNING and 0x00 MB_OK, so a right text shown with the
    // wrong icon counts as "unknown".
    if (box.text == read_error && box.flags == 0x10) return "read-error";
    if (box.text == retry && box.flags == 0x30) return "retry";
    if (box.text == saved && box.flags == 0x00) return "saved";
    if (box.text == save_failed && box.flags == 0x10) return "save-failed";
    return "unknown";
}

// Each "box" event takes the next entry of s.boxes in order, so events {"open", "box"} with a
// read-error box read {"open", "box read-error"}; every "box" event needs its own entry in boxes.
std::vector<std::string> story(const script &s) {
    std::vector<std::string> out;
    size_t box = 0;
    for (const std::string &e : s.events) out.push_back(e == "box" ? "box " + box_name(s.boxes[box++]) : e);
    return out;
}

struct flow_folder {
    fs::path dir;
    fs::path jpeg, png, bmp, truncated, existing, plain_file;
    fs::path portrait, interlaced;  // read without leaving out any of the photo
};

// bird.jpg holds BMP bytes under a JPEG name, existing has the first save dialog's default name so
// saving there must be refused, and plain_file is a file, so no path below it can be written.
flow_folder make_folder() {
    flow_folder f;
    f.dir = make_temp_dir();
    f.jpeg = f.dir / "photo.jpg";
    f.png = f.dir / "photo.png";
    f.bmp = f.dir / "bird.jpg";
    f.truncated = f.dir / "cut.jpg";
    f.existing = f.dir / "Hintergrund-1080x1920.jpg";
    f.plain_file = f.dir / "notes.txt";
    write_file(f.jpeg, read_file(corpus_path("libjpeg-turbo/testorig.jpg")));
    write_file(f.png, read_file(corpus_path("pngsuite/basn6a08.png")));
    f.portrait = f.dir / "portrait.jpg";
    f.interlaced = f.dir / "interlaced.png";
    write_file(f.portrait, read_file(KADROVA_PORTRAIT_JPEG));
    write_file(f.interlaced, read_file(corpus_path("pngsuite/basi6a08.png")));
    write_file(f.bmp, read_file(corpus_path("libjpeg-turbo/shira_bird8.bmp")));
    bytes whole = read_file(f.jpeg);
    // Integer halving: a 10001-byte photo leaves its first 5000 bytes.
    write_file(f.truncated, bytes(whole.begin(), whole.begin() + (long)whole.size() / 2));
    write_file(f.existing, bytes({'k', 'e', 'e', 'p'}));
    write_file(f.plain_file, bytes({'x'}));
    return f;
}

// Top-level entries only, each with its full contents, so a comparison catches any file written,
// changed or removed in the folder itself.
std::map<fs::path, bytes> snapshot(const fs::path &dir) {
    std::map<fs::path, bytes> files;
    for (const auto &entry : fs::directory_iterator(dir)) files[entry.path()] = read_file(entry.path());
    return files;
}

}  // namespace

TEST(Flow, EveryWayARunCanEnd) {
    flow_folder f = make_folder();
    const fs::path out = f.dir / "out.jpg";
    const answer cancel = {0, {}};
    struct flow_case {
        const char *name;
        std::vector<answer> answers;
        int exit_code;
        std::vector<std::string> story;
        // The retry case needs six retries: existing twice, a missing folder, a folder under a
        // plain file, the folder itself, existing again, then the seventh save dialog cancels.
        fs::path saved_as;  // empty: nothing may be written
        fs::path photo;
    } cases[] = {
        {"cancel at the open dialog", {cancel}, 0, {"open"}, {}, {}},
        {"photo gone before it opens", {{1, f.dir / "gone.jpg"}}, 1, {"open", "box read-error"}, {}, {}},
        {"BMP named .jpg", {{1, f.bmp}}, 1, {"open", "box read-error"}, {}, {}},
        {"truncated JPEG", {{1, f.truncated}}, 1, {"open", "box read-error"}, {}, {}},
        {"cancel at the save dialog", {{1, f.jpeg}, cancel}, 0, {"open", "save"}, {}, {}},
        {"JPEG saved", {{1, f.jpeg}, {1, out}}, 0, {"open", "save", "box saved"}, out, f.jpeg},
        {"PNG with alpha saved", {{1, f.png}, {1, out}}, 0, {"open", "save", "box saved"}, out, f.png},
        {"9:16 JPEG saved", {{1, f.portrait}, {1, out}}, 0, {"open", "save", "box saved"}, out, f.portrait},
        {"interlaced PNG saved", {{1, f.interlaced}, {1, out}}, 0, {"open", "save", "box saved"}, out, f.interlaced},
        {"9:16 JPEG, cancel at the save dialog", {{1, f.portrait}, cancel}, 0, {"open", "save"}, {}, {}},
        {"existing target, then a new name", {{1, f.jpeg}, {1, f.existing}, {1, out}}, 0,
         {"open", "save", "box retry", "save", "box saved"}, out, f.jpeg},
        {"retries without bound, then cancel",
         {{1, f.jpeg}, {1, f.existing}, {1, f.existing}, {1, f.dir / "missing" / "x.jpg"}, {1, f.plain_file / "x.jpg"},
          {1, f.dir}, {1, f.existing}, cancel},
         0,
         {"open", "save", "box retry", "save", "box retry", "save", "box retry", "save", "box retry", "save", "box retry",
          "save", "box retry", "save"},
         {}, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Taken per case; a saved wallpaper is removed below, so each case starts from the same
        // folder.
        const auto before = snapshot(f.dir);
        script s;
        s.answers = c.answers;
        desktop d = scripted_desktop(&s);
        // Measured per case after the desktop is set up, so only what the run itself opens or
        // allocates is compared.
        const held_resources baseline = current_resources();
        const int exit_code = run_kadrova(&d);
        const held_resources ended = current_resources();
        EXPECT_EQ(exit_code, c.exit_code);
        // However the run ended, with a box or without: nothing is left open
        // or allocated but the script's own notes.
        EXPECT_EQ(ended.open_files, baseline.open_files);
        // The 16384-byte slack covers the script's own growing notes of events, dialogs and boxes.
        EXPECT_LT(ended.heap_bytes - baseline.heap_bytes, 16384);
        EXPECT_EQ(story(s), c.story);

        // Only the retry warning is shown while the raster is held; before
        // every other box the input is closed and both blocks are freed.
        for (const box_seen &box : s.boxes) {
            SCOPED_TRACE(box_name(box));
            // No file may be open at any box, the retry warning included.
            EXPECT_EQ(box.held.open_files, baseline.open_files);
            if (box.flags == 0x30) {
                // 6220800 is 1080 × 1920 × 3, the raster of the wallpaper at three bytes a pixel,
                // which must still be held while the user picks another name.
                EXPECT_GE(box.held.heap_bytes - baseline.heap_bytes, 6220800);
            } else {
                EXPECT_LT(box.held.heap_bytes - baseline.heap_bytes, 16384);
            }
        }

        auto after = snapshot(f.dir);
        if (!c.saved_as.empty()) {
            ASSERT_EQ(after.count(c.saved_as), 1u);
            // The file written must equal the reference wallpaper made from the same photo.
            EXPECT_TRUE(after[c.saved_as] == reference_wallpaper(read_file(c.photo))) << "not the reference wallpaper";
            after.erase(c.saved_as);
            // Removed so the next case's before-snapshot and this case's comparison below match.
            fs::remove(c.saved_as);
        }
        // The map compares names and bytes, so any stray or altered file fails the case.
        EXPECT_EQ(after, before) << "a file was written, changed or removed";
    }
    remove_tree(f.dir);
}

// The one record serves both dialogs: set up for opening, then exactly five
// fields change, and every save dialog shows the last path accepted.
TEST(Flow, SetsUpTheDialogRecordAsTheDialogsExpect) {
    flow_folder f = make_folder();
    script s;
    // Two refusals of the existing name, one missing folder, then a cancel: one open and four save
    // dialogs.
    s.answers = {{1, f.jpeg}, {1, f.existing}, {1, f.existing}, {1, f.dir / "missing" / "x.jpg"}, {0, {}}};
    desktop d = scripted_desktop(&s);
    EXPECT_EQ(run_kadrova(&d), 0);
    ASSERT_EQ(s.dialogs.size(), 5u);

    const dialog_seen &open = s.dialogs[0];
    EXPECT_FALSE(open.save);
    // 33 units: "JPEG und PNG" 12 + 1, the 18-character pattern + 1, and the closing zero.
    EXPECT_EQ(open.filter, path_string(PATH_TEXT("JPEG und PNG\0*.jpg;*.jpeg;*.png\0\0"), 33));
    EXPECT_EQ(open.proposed, path_string());
    EXPECT_EQ(open.max_file, (uint32_t)path_capacity);
    EXPECT_EQ(open.title, path_string(PATH_TEXT("Kadrova \u00B7 Foto f\u00FCr mittigen 9:16-Ausschnitt ausw\u00E4hlen")));
    EXPECT_EQ(open.flags, 0x1800u);
    EXPECT_FALSE(open.has_default_extension);

    // The first save proposes the default name; each later one proposes the path accepted at the
    // save before it, as the buffer keeps it.
    const path_string proposals[] = {PATH_TEXT("Hintergrund-1080x1920.jpg"), f.existing.native(), f.existing.native(),
                                     (f.dir / "missing" / "x.jpg").native()};
    for (size_t k = 1; k < 5; ++k) {
        SCOPED_TRACE(k);
        const dialog_seen &save = s.dialogs[k];
        EXPECT_TRUE(save.save);
        EXPECT_EQ(save.filter, path_string(PATH_TEXT("JPEG-Bild\0*.jpg\0\0"), 17));
        EXPECT_EQ(save.proposed, proposals[k - 1]);
        // Every save dialog is given one buffer, distinct from the open dialog's.
        EXPECT_EQ(save.buffer, s.dialogs[1].buffer);
        EXPECT_NE(save.buffer, open.buffer);
        EXPECT_EQ(save.max_file, (uint32_t)path_capacity);
        EXPECT_EQ(save.title, path_string(PATH_TEXT("Kadrova \u00B7 Neue JPEG-Kopie speichern")));
        // 0x800 is OFN_PATHMUSTEXIST alone; the open dialog's 0x1800 adds OFN_FILEMUSTEXIST.
        EXPECT_EQ(save.flags, 0x800u);
        EXPECT_TRUE(save.has_default_extension);
        EXPECT_EQ(save.default_extension, path_string(PATH_TEXT("jpg")));
    }
    // Both attempts at the existing name must leave its bytes as they were.
    EXPECT_EQ(read_file(f.existing), bytes({'k', 'e', 'e', 'p'}));
    remove_tree(f.dir);
}
