#!/usr/bin/env python3
"""How long the Linux program keeps the user waiting between choosing a photo
in the open dialog and the save dialog on the screen, for each way a person
chooses it:

    click_open   the photo's row clicked, then a click on "Öffnen"
    enter_row    the photo's row clicked, then Enter
    typed_path   Ctrl+L, the photo's full path typed, then Enter

The real program runs on an Xvfb screen of its own with a session bus (the
accessibility bridge on, as on a desktop), started from a folder other than
the photo's; xdotool does what the person does. The X server's own
notifications (xev on the root window, read as they come) tell when the open
dialog's window leaves the screen and when the save dialog's window is mapped.
Every run starts with an empty list of recently used files and ends by
cancelling the save dialog.

    /usr/bin/python3 bench/dialog_latency.py [--program build/app/kadrova] [--earlier PROGRAM] [--runs 5]
                                             [--ways click_open,enter_row,typed_path] [PHOTO...]

Without photos it uses (and makes once, with ImageMagick and cjpeg, as
bench/compare.sh does) the 12 and 36 MP baseline JPEGs in build/bench-photos.
--earlier PROGRAM runs another build's program in turn with ours (each run
of one followed by a run of the other, so that both meet the same load on
the machine) and prints its table after ours.
Prints, per photo and way, the medians in milliseconds: from the click or key
until the open dialog is gone, from then until the save dialog is mapped, and
the total; beside them, what intake and the scale alone take for the photo
(build/bench/kadrova_pipeline), where that program is built.
"""
import argparse
import os
import select
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
import screen_test  # noqa: E402  the screen, the titles and the dialogs' helpers of the screen tests
from pipeline_times import stage_ms  # noqa: E402

WAYS = {"click_open": 'row clicked, then a click on "\u00d6ffnen"',
        "enter_row": "row clicked, then Enter",
        "typed_path": "Ctrl+L, path typed, Enter"}
PHOTOS = (("12mp", 4240, 2832), ("36mp", 7200, 5000))


class Watcher:
    """The root window's map, unmap and destroy notifications, each with the
    monotonic time it reached us; xev writes every event out at once."""

    def __init__(self, env):
        self.xev = subprocess.Popen(["xev", "-root", "-event", "substructure"], env=env,
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
        self.buffer = b""
        self.pending = None  # (time, kind) of an event whose window is on the next line
        self.events = []     # (time, kind, window)

    def close(self):
        self.xev.kill()
        self.xev.wait()

    def poll(self, timeout):
        ready, _, _ = select.select([self.xev.stdout], [], [], timeout)
        if not ready:
            return
        now = time.monotonic()
        self.buffer += os.read(self.xev.stdout.fileno(), 65536)
        *lines, self.buffer = self.buffer.split(b"\n")
        for line in lines:
            text = line.decode(errors="replace")
            for kind in ("MapNotify", "UnmapNotify", "DestroyNotify"):
                if text.startswith(kind + " event"):
                    self.pending = (now, kind)
            if self.pending and text.startswith("    event "):
                # "    event 0x1e5, window 0x400030, ...": the window that changed
                window = int(text.split("window ")[1].split(",")[0], 16)
                self.events.append((self.pending[0], self.pending[1], window))
                self.pending = None

    def forget(self):
        self.poll(0)
        self.events = []

    def wait(self, match, deadline):
        """The time of the first event since forget() that match accepts."""
        seen = 0
        while time.monotonic() < deadline:
            self.poll(0.002)
            while seen < len(self.events):
                event = self.events[seen]
                seen += 1
                if match(*event):
                    return event[0]
        raise screen_test.Failure("timed out waiting for a window")


def make_photos(folder):
    os.makedirs(folder, exist_ok=True)
    made = []
    for name, width, height in PHOTOS:
        jpg = os.path.join(folder, name + ".jpg")
        if not os.path.exists(jpg):
            ppm = os.path.join(folder, name + ".ppm")
            subprocess.run(["convert", "-size", "%dx%d" % (width, height), "-seed", "7", "plasma:fractal",
                            "-blur", "0x1", "-depth", "8", ppm], check=True)
            with open(jpg + ".part", "wb") as out:
                subprocess.run(["cjpeg", "-quality", "92", "-sample", "2x2", ppm], stdout=out, check=True)
            os.rename(jpg + ".part", jpg)
            os.remove(ppm)
        made.append(jpg)
    return made


def fresh_home(screen):
    """The home as new, its runtime folder apart: no recently used files."""
    for entry in os.listdir(screen.home):
        if os.path.join(screen.home, entry) != screen.env["XDG_RUNTIME_DIR"]:
            shutil.rmtree(os.path.join(screen.home, entry))


def places(screen, program, photo):
    """Where the photo's row and the "Öffnen" button are on the screen once the
    open dialog shows the photo's folder, from AT-SPI, in a run of their own:
    reading the accessibility tree makes GTK's bridge busier for the rest of
    that run, which a timed run must not be."""
    fresh_home(screen)
    start_folder = tempfile.mkdtemp(prefix="kadrova-bench-start-")
    kadrova = subprocess.Popen([program], cwd=start_folder, env=screen.env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        screen_test.go_to_folder(screen, kadrova, os.path.dirname(photo))
        row = screen.centre_of(screen_test.OPEN_TITLE, "table cell", os.path.basename(photo))
        button = screen.centre_of(screen_test.OPEN_TITLE, "push button", "\u00d6ffnen")
        screen.key("Escape")
        screen_test.finish(kadrova, 0)
        return row, button
    finally:
        if kadrova.poll() is None:
            kadrova.kill()
            kadrova.wait()
        shutil.rmtree(start_folder, ignore_errors=True)


def one_run(screen, watcher, program, photo, way, row, button):
    """(until the open dialog is gone, until the save dialog is mapped), in seconds."""
    fresh_home(screen)
    start_folder = tempfile.mkdtemp(prefix="kadrova-bench-start-")
    kadrova = None
    try:
        kadrova = subprocess.Popen([program], cwd=start_folder, env=screen.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        folder = os.path.dirname(photo)
        if way == "typed_path":
            open_window = int(screen.wait_for(screen_test.OPEN_TITLE, kadrova))
            screen_test.type_location(screen, photo)
            action = ["key", "Return"]
        else:
            screen_test.go_to_folder(screen, kadrova, folder)
            open_window = int(screen.wait_for(screen_test.OPEN_TITLE, kadrova))
            time.sleep(1.0)  # the folder's list comes up
            screen.xdotool("mousemove", "--sync", str(row[0]), str(row[1]), "click", "1")
            time.sleep(1.5)  # the preview reads the photo meanwhile; let it finish
            if way == "click_open":
                screen.xdotool("mousemove", "--sync", str(button[0]), str(button[1]))
                time.sleep(0.2)
                action = ["click", "1"]
            else:
                action = ["key", "Return"]
        watcher.forget()
        acted = time.monotonic()
        # Not waited for: xdotool lingers for a while after a click, and the
        # watcher must read each notification as it comes.
        acting = subprocess.Popen(["xdotool", *action], env=screen.env)
        deadline = acted + screen_test.WAIT
        gone = watcher.wait(lambda t, kind, window: window == open_window and kind != "MapNotify", deadline)

        def is_save_dialog(t, kind, window):
            return kind == "MapNotify" and screen.xdotool("getwindowname", str(window), check=False) == \
                screen_test.SAVE_TITLE.split()
        shown = watcher.wait(is_save_dialog, deadline)
        acting.wait()
        screen.key("Escape")
        screen_test.finish(kadrova, 0)
        return gone - acted, shown - gone
    finally:
        if kadrova and kadrova.poll() is None:
            kadrova.kill()
            kadrova.wait()
        shutil.rmtree(start_folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "app", "kadrova"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--ways", default=",".join(WAYS), help="some of " + ", ".join(WAYS))
    parser.add_argument("--earlier", metavar="PROGRAM", help="another build's program (an earlier commit's), "
                        "run in turn with ours; its table follows")
    parser.add_argument("photos", nargs="*")
    args = parser.parse_args()
    program = os.path.abspath(args.program)
    photos = [os.path.abspath(p) for p in args.photos] or make_photos(os.path.join(ROOT, "build", "bench-photos"))
    ways = args.ways.split(",")

    # One screen and session bus for all runs: the accessibility registry the
    # script reads stays with the first bus it meets.
    shots = tempfile.mkdtemp(prefix="kadrova-bench-shots-")
    screen = screen_test.Screen(shots, "bench", False)
    screen.screenshot = lambda label: None  # no screenshots while timing
    watcher = Watcher(screen.env)
    programs = [program] + ([os.path.abspath(args.earlier)] if args.earlier else [])
    rows = {p: [] for p in programs}
    try:
        for photo in photos:
            intake = stage_ms(photo, args.runs, "intake and scale")
            rows_clicked = any(way != "typed_path" for way in ways)
            where = {p: places(screen, p, photo) if rows_clicked else (None, None) for p in programs}
            for way in ways:
                times = {p: ([], []) for p in programs}
                for _ in range(args.runs):
                    for p in programs:  # alternating, so that both meet the same load
                        gone, shown = one_run(screen, watcher, p, photo, way, *where[p])
                        times[p][0].append(gone * 1000)
                        times[p][1].append(shown * 1000)
                for p in programs:
                    gone, shown = times[p]
                    total = [a + b for a, b in zip(gone, shown)]
                    rows[p].append("| %s | %s | %s | %.0f | %.0f | %.0f |"
                                   % (os.path.basename(photo), "-" if intake is None else "%.0f" % intake, WAYS[way],
                                      statistics.median(gone), statistics.median(shown), statistics.median(total)))
                print("%s %s done" % (os.path.basename(photo), way), file=sys.stderr, flush=True)
        for p in programs:
            print("\n%s, medians of %d runs, milliseconds" % (p, args.runs))
            print("| photo | intake and scale | how the photo is chosen | until the open dialog is gone "
                  "| then until the save dialog shows | total |")
            print("|---|---|---|---|---|---|")
            print("\n".join(rows[p]))
    finally:
        watcher.close()
        screen.close()
        shutil.rmtree(shots, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
