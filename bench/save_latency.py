#!/usr/bin/env python3
"""How long the Linux program keeps the user waiting between accepting a name
in the save dialog and the closing message box on the screen, for each way a
person accepts it:

    click        a click on "Speichern", the proposed name kept
    enter        Enter in the name field, the proposed name kept
    typed_path   the name field's text replaced by the full path of a new file
                 in another folder, then Enter

The real program runs on an Xvfb screen of its own with a session bus (the
accessibility bridge on, as on a desktop), as bench/dialog_latency.py runs it;
it is given the photo by a typed path in the open dialog, and xdotool does
what the person does in the save dialog. The X server's own notifications
tell when the box's window is mapped. Every run starts with an empty list of
recently used files and ends with the box dismissed and the file it saved
deleted.

    /usr/bin/python3 bench/save_latency.py [--program build/app/kadrova] [--earlier PROGRAM] [--runs 5]
                                           [--ways click,enter,typed_path] [--no-plain] [PHOTO]

Without a photo it uses (and makes once, with ImageMagick and cjpeg, as
bench/compare.sh does) the 9:16 baseline JPEG of 3375 x 6000 in
build/bench-photos. The export's time does not depend on the photo: the
wallpaper is always 1080 x 1920.
Beside the program, in turn with it so that all meet the same load, run
--earlier PROGRAM (another build's, an earlier commit's, say) and a plain
GTK 3 save dialog with no work before its box (bench/plain_save_dialog.py,
left out with --no-plain): the toolkit's own wait.
Prints, per program and way, the median in milliseconds from the click or key
until the box is mapped, beside the export's own time (the median of
build/bench/kadrova_pipeline's "export": creating the file, encoding, writing
and closing it) and what is left over.
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "scripts"))
sys.path.insert(0, HERE)
import screen_test  # noqa: E402  the screen, the titles and the dialogs' helpers of the screen tests
from pipeline_times import stage_ms  # noqa: E402
from dialog_latency import Watcher, fresh_home  # noqa: E402

WAYS = {"click": 'a click on "Speichern"',
        "enter": "Enter in the name field",
        "typed_path": "a full path typed, Enter"}
PLAIN = os.path.join(HERE, "plain_save_dialog.py")
SYSTEM_PYTHON = "/usr/bin/python3"  # the one with Debian's python3-gi


def make_photo(folder):
    os.makedirs(folder, exist_ok=True)
    jpg = os.path.join(folder, "9x16.jpg")
    if not os.path.exists(jpg):
        ppm = os.path.join(folder, "9x16.ppm")
        subprocess.run(["convert", "-size", "3375x6000", "-seed", "7", "plasma:fractal", "-blur", "0x1",
                        "-depth", "8", ppm], check=True)
        with open(jpg + ".part", "wb") as out:
            subprocess.run(["cjpeg", "-quality", "92", "-sample", "2x2", ppm], stdout=out, check=True)
        os.rename(jpg + ".part", jpg)
        os.remove(ppm)
    return jpg


class Program:
    """One program under test: Kadrova (some build of it) or the plain dialog."""

    def __init__(self, path, plain):
        self.path = path
        self.plain = plain
        self.name = "plain GTK 3 save dialog" if plain else path
        self.button = None

    def start(self, screen, photo, start_folder):
        """Starts it and brings up its save dialog, proposing the default name
        in the photo's folder; returns the process."""
        fresh_home(screen)
        command = [SYSTEM_PYTHON, PLAIN, os.path.dirname(photo)] if self.plain else [self.path]
        process = subprocess.Popen(command, cwd=start_folder, env=screen.env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not self.plain:
            screen.wait_for(screen_test.OPEN_TITLE, process)
            screen_test.type_location(screen, photo)
            screen.key("Return")
        screen.wait_for(screen_test.SAVE_TITLE, process)
        return process


def stop(process):
    if process.poll() is None:
        process.kill()
    process.wait()


def find_button(screen, program, photo):
    """Where "Speichern" is on the screen, from AT-SPI, in a run of its own:
    reading the accessibility tree makes GTK's bridge busier for the rest of
    that run, which a timed run must not be."""
    start_folder = tempfile.mkdtemp(prefix="kadrova-bench-start-")
    process = program.start(screen, photo, start_folder)
    try:
        program.button = screen.centre_of(screen_test.SAVE_TITLE, "push button", "Speichern")
        screen.key("Escape")
        process.wait(timeout=screen_test.WAIT)
    finally:
        stop(process)
        shutil.rmtree(start_folder, ignore_errors=True)


def one_run(screen, watcher, program, photo, way, target_folder):
    """From the click or key until the box is mapped, in seconds."""
    start_folder = tempfile.mkdtemp(prefix="kadrova-bench-start-")
    process = None
    saved = os.path.join(os.path.dirname(photo), screen_test.DEFAULT_NAME)
    try:
        process = program.start(screen, photo, start_folder)
        time.sleep(1.0)  # the folder's list comes up
        if way == "click":
            screen.xdotool("mousemove", "--sync", str(program.button[0]), str(program.button[1]))
            time.sleep(0.3)
            action = ["click", "1"]
        else:
            if way == "typed_path":
                saved = os.path.join(target_folder, "neu.jpg")
                screen.key("ctrl+a")
                screen.type_path(saved)
            action = ["key", "Return"]
        watcher.forget()
        acted = time.monotonic()
        # Not waited for: xdotool lingers for a while after a click, and the
        # watcher must read each notification as it comes.
        acting = subprocess.Popen(["xdotool", *action], env=screen.env)

        box = []

        def is_box(t, kind, window):
            if kind == "MapNotify" and \
                    screen.xdotool("getwindowname", str(window), check=False) == [screen_test.BOX_TITLE]:
                box.append(window)
            return bool(box)
        shown = watcher.wait(is_box, acted + screen_test.WAIT)
        acting.wait()
        time.sleep(0.3)
        screen.xdotool("windowfocus", "--sync", str(box[0]))
        screen.key("Return")
        process.wait(timeout=screen_test.WAIT)
        if not program.plain:
            if process.returncode != 0 or not os.path.exists(saved):
                raise screen_test.Failure("%s: exit %d, %s %s" % (program.name, process.returncode, saved,
                                                                  "saved" if os.path.exists(saved) else "not saved"))
        return shown - acted
    finally:
        if process:
            stop(process)
        if os.path.exists(saved):
            os.remove(saved)
        shutil.rmtree(start_folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", default=os.path.join(ROOT, "build", "app", "kadrova"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--ways", default=",".join(WAYS), help="some of " + ", ".join(WAYS))
    parser.add_argument("--earlier", metavar="PROGRAM", help="another build's program (an earlier commit's), "
                        "run in turn with ours")
    parser.add_argument("--no-plain", action="store_true", help="without the plain GTK 3 save dialog")
    parser.add_argument("photo", nargs="?")
    args = parser.parse_args()
    photo = os.path.abspath(args.photo) if args.photo else make_photo(os.path.join(ROOT, "build", "bench-photos"))
    ways = args.ways.split(",")
    programs = [Program(os.path.abspath(args.program), False)]
    if args.earlier:
        programs.append(Program(os.path.abspath(args.earlier), False))
    if not args.no_plain:
        programs.append(Program(PLAIN, True))

    # The photo in a folder of its own, where the save dialog proposes the
    # default name; a typed path names a new file in another folder.
    work = tempfile.mkdtemp(prefix="kadrova-bench-")
    photos = os.path.join(work, "fotos")
    target_folder = os.path.join(work, "ziel")
    os.makedirs(photos)
    os.makedirs(target_folder)
    linked = os.path.join(photos, os.path.basename(photo))
    os.symlink(photo, linked)

    # One screen and session bus for all runs: the accessibility registry the
    # script reads stays with the first bus it meets.
    shots = tempfile.mkdtemp(prefix="kadrova-bench-shots-")
    screen = screen_test.Screen(shots, "bench", False)
    screen.screenshot = lambda label: None  # no screenshots while timing
    watcher = Watcher(screen.env)
    try:
        export = stage_ms(photo, args.runs, "export")
        if "click" in ways:
            for p in programs:
                find_button(screen, p, linked)
        times = {(p.name, way): [] for p in programs for way in ways}
        for way in ways:
            for _ in range(args.runs):
                for p in programs:  # in turn, so that all meet the same load
                    times[(p.name, way)].append(one_run(screen, watcher, p, linked, way, target_folder) * 1000)
            print("%s done" % way, file=sys.stderr, flush=True)
        print("\n%s, medians of %d runs, milliseconds; the export alone: %s"
              % (os.path.basename(photo), args.runs, "-" if export is None else "%.0f" % export))
        print("| program | how the name is accepted | until the box shows | less the export |")
        print("|---|---|---|---|")
        for p in programs:
            for way in ways:
                median = statistics.median(times[(p.name, way)])
                left = "-" if export is None or p.plain else "%.0f" % (median - export)
                print("| %s | %s | %.0f | %s |" % (p.name, WAYS[way], median, left))
    finally:
        watcher.close()
        screen.close()
        shutil.rmtree(shots, ignore_errors=True)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
