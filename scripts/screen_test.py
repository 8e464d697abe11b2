#!/usr/bin/env python3
"""Runs the real Kadrova on its own Xvfb screen and drives its dialogs with
xdotool, as a person would: type a path, press Enter or Escape. The GTK build
directly; the Windows build (--wine PREFIX) under Wine, with comdlg32's own
dialogs.

    screen_test.py --program build/app/kadrova --convert build/tests/kadrova_reference_convert \
                   --corpus tests/corpus --shots build/screenshots SCENARIO

Every dialog and box that comes up is kept as a screenshot in --shots. On
the GTK screen each box's text and icon are read from the accessibility tree
(AT-SPI, on a session bus of the test's own) and held to the exact texts.
Exit code 0 when the scenario went as it must.
"""
import argparse
import os
import pathlib
import shutil
import signal
import subprocess
import sys
import tempfile
import time

OPEN_TITLE = "Kadrova \u00b7 Foto f\u00fcr mittigen 9:16-Ausschnitt ausw\u00e4hlen"
SAVE_TITLE = "Kadrova \u00b7 Neue JPEG-Kopie speichern"
BOX_TITLE = "Kadrova"
DEFAULT_NAME = "Hintergrund-1080x1920.jpg"
# Each box: its text and the accessible name of its icon (None: no icon).
READ_ERROR = ("Das Bild konnte nicht gelesen werden. Unterst\u00fctzt werden JPEG und PNG bis 36 Megapixel.",
              "Fehler")
RETRY = ("Bitte einen neuen Dateinamen und einen beschreibbaren Ordner w\u00e4hlen.", "Warnung")
SAVED = ("Dein 1080 \u00d7 1920-Hintergrund wurde gespeichert.", None)
PREVIEW_NAME = "Vorschau"
DAMAGED = "Besch\u00e4digt oder unvollst\u00e4ndig"
TOO_LARGE = "Zu gro\u00df: h\u00f6chstens 36 Megapixel"
WAIT = 30  # seconds a window may take to come up on a slow machine
SCREEN_SIZE = (1280, 900)
WINE_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "wine_run.sh")


class Failure(Exception):
    pass


class Screen:
    """An Xvfb display of our own, and what is shown on it."""

    def __init__(self, shots, scenario, wine):
        self.wine = wine
        read_end, write_end = os.pipe()
        self.server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "%dx%dx24" % SCREEN_SIZE, "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        with os.fdopen(read_end) as displayfd:
            number = displayfd.readline().strip()
        if not number:
            raise Failure("Xvfb did not start")
        self.display = ":" + number
        # A home of its own, so that no recently used file of another run shows up.
        self.home = tempfile.mkdtemp(prefix="kadrova-home-")
        self.env = dict(os.environ, DISPLAY=self.display, GDK_BACKEND="x11", HOME=self.home,
                        XDG_CONFIG_HOME=os.path.join(self.home, ".config"),
                        XDG_DATA_HOME=os.path.join(self.home, ".local", "share"),
                        XDG_CACHE_HOME=os.path.join(self.home, ".cache"),
                        XDG_RUNTIME_DIR=os.path.join(self.home, "run"))
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        self.env.pop("WAYLAND_DISPLAY", None)
        self.bus = None
        if wine:
            self.env["NO_AT_BRIDGE"] = "1"
            # A prefix made here links its user folders into HOME; the
            # temporary one is gone after the test, and comdlg32's dialogs
            # in that prefix come up broken from then on.
            if "HOME" in os.environ:
                self.env["HOME"] = os.environ["HOME"]
        else:
            # A session bus of our own: GTK's accessibility bridge starts the
            # AT-SPI bus on it, and this script reads the boxes from there.
            self.bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                                        env=self.env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                        text=True, start_new_session=True)
            address = self.bus.stdout.readline().strip()
            if not address:
                raise Failure("dbus-daemon did not start")
            self.env["DBUS_SESSION_BUS_ADDRESS"] = address
            os.environ.update(DBUS_SESSION_BUS_ADDRESS=address, DISPLAY=self.display)
        self.shots = shots
        self.scenario = scenario
        self.count = 0
        self.windows_seen = []  # (title, x, y, width, height) of each window waited for

    def close(self):
        if self.bus:
            # The AT-SPI bus it started goes with it.
            os.killpg(self.bus.pid, signal.SIGTERM)
            self.bus.wait()
        self.server.terminate()
        self.server.wait()
        shutil.rmtree(self.home, ignore_errors=True)

    def xdotool(self, *args, check=True):
        result = subprocess.run(["xdotool", *args], env=self.env, capture_output=True, text=True)
        if check and result.returncode != 0:
            raise Failure("xdotool %s: %s" % (" ".join(args), result.stderr.strip()))
        return result.stdout.split()

    def visible_titles(self):
        titles = []
        for window in self.xdotool("search", "--onlyvisible", "--name", ".", check=False):
            name = subprocess.run(["xdotool", "getwindowname", window], env=self.env,
                                  capture_output=True, text=True).stdout.strip()
            titles.append((window, name))
        return titles

    def wait_for(self, title, program):
        """The visible window with exactly this title; fails if the program ends first."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            for window, name in self.visible_titles():
                if name == title:
                    time.sleep(1.5 if self.wine else 0.4)  # let it finish drawing and take keys
                    self.screenshot(title)
                    self.windows_seen.append((title, *self.geometry(window)))
                    self.xdotool("windowfocus", "--sync", window)
                    return window
            if program.poll() is not None:
                raise Failure("the program ended (exit %d) while waiting for %r" % (program.returncode, title))
            time.sleep(0.1)
        raise Failure("no window %r came up; visible: %r" % (title, self.visible_titles()))

    def geometry(self, window):
        """(x, y, width, height) of a window on the screen."""
        shell = dict(line.split("=", 1) for line in self.xdotool("getwindowgeometry", "--shell", window))
        return int(shell["X"]), int(shell["Y"]), int(shell["WIDTH"]), int(shell["HEIGHT"])

    def accessible_window(self, title, role=None):
        """The program's window with this title in the accessibility tree, or None."""
        import pyatspi  # Debian's python3-pyatspi; imported once the bus is ours
        for app in pyatspi.Registry.getDesktop(0):
            if app is None or app.name != "kadrova":
                continue
            for window in app:
                if window is not None and window.name == title and (role is None or window.getRoleName() == role):
                    return window
        return None

    def box_contents(self):
        """The texts, the icons' and the buttons' names of the program's box, from AT-SPI."""
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            window = self.accessible_window(BOX_TITLE, "dialog")
            if window is not None:
                found = {"label": [], "icon": [], "push button": []}
                self._collect(window, found)
                if found["label"]:
                    return found["label"], found["icon"], found["push button"]
            time.sleep(0.2)
        raise Failure("no box %r in the accessibility tree" % BOX_TITLE)

    def preview(self):
        """Where the open dialog's preview picture is on the screen (x, y, width,
        height) and the texts shown under it, from AT-SPI; None and no texts
        while the dialog has none."""
        import pyatspi
        window = self.accessible_window(OPEN_TITLE)
        area = self._find(window, PREVIEW_NAME) if window is not None else None
        if area is None:
            return None, []
        extents = area.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        texts = []
        for sibling in area.parent:
            if sibling is not None and sibling.getRoleName() == "label" and sibling.name and \
                    sibling.getState().contains(pyatspi.STATE_SHOWING):
                texts.append(sibling.name)
        return (extents.x, extents.y, extents.width, extents.height), texts

    def centre_of(self, title, role, name):
        """Where on the screen the middle of the node with this role and name
        in the program's window of this title is (x, y), from AT-SPI; waits
        for it to come up."""
        import pyatspi
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            try:
                window = self.accessible_window(title)
                node = self._find(window, name, role) if window is not None else None
                if node is not None:
                    e = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
                    return e.x + e.width // 2, e.y + e.height // 2
            except Exception:  # the tree changed under the walk: read it again
                pass
            time.sleep(0.1)
        raise Failure("no %s %r in the window %r" % (role, name, title))

    def save_proposal(self):
        """What the save dialog proposes: the text of its name field and the
        folder its path bar shows as current, from AT-SPI."""
        import pyatspi
        names, folders = [], []

        def walk(node):
            for child in node:
                if child is None:
                    continue
                role = child.getRoleName()
                if role == "text" and child.getState().contains(pyatspi.STATE_SHOWING):
                    names.append(child.queryText().getText(0, -1))
                elif role == "toggle button" and child.getState().contains(pyatspi.STATE_CHECKED):
                    folders.append(child.name)
                walk(child)
        deadline = time.monotonic() + WAIT
        while time.monotonic() < deadline:
            names[:], folders[:] = [], []
            try:
                window = self.accessible_window(SAVE_TITLE)
                if window is not None:
                    walk(window)
                    if names and folders:
                        return names, folders
            except Exception:  # the tree changed under the walk: read it again
                pass
            time.sleep(0.2)
        raise Failure("the save dialog shows no name field or no folder: %r, %r" % (names, folders))

    def _find(self, node, name, role=None):
        for child in node:
            if child is None:
                continue
            if child.name == name and (role is None or child.getRoleName() == role):
                return child
            found = self._find(child, name, role)
            if found is not None:
                return found
        return None

    def _collect(self, node, found):
        for child in node:
            if child is None:
                continue
            role = child.getRoleName()
            if role in found:
                found[role].append(child.name)
            self._collect(child, found)

    def screenshot(self, label):
        self.count += 1
        safe = "".join(c if c.isalnum() else "-" for c in label)[:40].strip("-")
        path = os.path.join(self.shots, "%s-%02d-%s.png" % (self.scenario, self.count, safe))
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True)
        return path

    def type_path(self, text):
        self.xdotool("type", "--delay", "20", text)
        time.sleep(0.6)  # the entry's completion runs in idle time; let it settle before Enter

    def key(self, *keys):
        self.xdotool("key", *keys)


def found_no_display(screen, program, log_path, logged):
    """Whether the program ended before any window of it showed, saying it
    found no display (a Wine program says nothing). Only the program's own
    windows count, all titled Kadrova: a fresh Wine session may show one of
    its own first."""
    deadline = time.monotonic() + WAIT
    while program.poll() is None:
        own = [name for _, name in screen.visible_titles() if name.startswith(BOX_TITLE)]
        if own or time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    if screen.wine:
        return True
    with open(log_path, encoding="utf-8", errors="replace") as log:
        log.seek(logged)
        said = log.read()
    return program.returncode == 1 and "Keine grafische Oberfl\u00e4che" in said


def finish(program, expected_exit):
    try:
        code = program.wait(timeout=WAIT)
    except subprocess.TimeoutExpired:
        program.kill()
        raise Failure("the program did not end")
    if code != expected_exit:
        raise Failure("exit code %d, expected %d" % (code, expected_exit))


def type_location(s, text):
    """Ctrl+L in the GTK open dialog, then the text typed into the location entry."""
    s.key("ctrl+l")
    time.sleep(0.4)  # the location entry is made on demand; let it come up before typing
    s.type_path(text)


def open_photo(screen, program, path):
    screen.wait_for(OPEN_TITLE, program)
    if screen.wine:
        screen.type_path("Z:" + path.replace("/", "\\"))  # into the focused file name field
    else:
        type_location(screen, path)
    screen.key("Return")


def accept_box(screen, program, expected):
    """The box with this text and icon; Enter dismisses it."""
    screen.wait_for(BOX_TITLE, program)
    if not screen.wine:
        texts, icons, buttons = screen.box_contents()
        text, icon = expected
        if texts != [text] or icons != ([icon] if icon else []) or buttons != ["OK"]:
            raise Failure("box shows %r with icons %r and buttons %r, expected %r with icon %r"
                          % (texts, icons, buttons, text, icon))
    screen.key("Return")


def save_as(screen, program, name=None):
    """At the save dialog: Enter on what it proposes, or a typed name first."""
    screen.wait_for(SAVE_TITLE, program)
    if name is not None:
        screen.key("ctrl+a")
        screen.type_path(name)
    screen.key("Return")


def expect_files(folder, names):
    """The folder holds what it held at the start and exactly these new names."""
    found = sorted(set(os.listdir(folder)) - set(FOLDER_AT_START))
    if found != sorted(names):
        raise Failure("new in the folder: %r, expected %r" % (found, sorted(names)))


def expect_reference_output(args, photo, saved):
    """The saved file is the wallpaper made without the code under test."""
    reference = saved + ".reference"
    subprocess.run([args.convert, photo, reference], check=True)
    with open(saved, "rb") as a, open(reference, "rb") as b:
        same = a.read() == b.read()
    os.remove(reference)
    if not same:
        raise Failure("%s is not the reference wallpaper of %s" % (saved, photo))


def save_under_proposed_name(s, args, folder, program, photo):
    """Enter at the save dialog; then the success box, the end, and in the
    folder only the file of the proposed name: the photo's wallpaper."""
    save_as(s, program)
    accept_box(s, program, SAVED)
    finish(program, 0)
    expect_files(folder, [DEFAULT_NAME])
    expect_reference_output(args, photo, os.path.join(folder, DEFAULT_NAME))


def scenario_saves_under_proposed_name(s, args, folder, photo, start):
    program = start()
    open_photo(s, program, photo)
    save_under_proposed_name(s, args, folder, program, photo)


def scenario_cancel_at_open(s, args, folder, photo, start):
    program = start()
    s.wait_for(OPEN_TITLE, program)
    s.key("Escape")
    finish(program, 0)
    expect_files(folder, [])


def scenario_bmp_named_jpg(s, args, folder, photo, start):
    bird = os.path.join(os.path.dirname(os.path.dirname(photo)), "bird.jpg")
    shutil.copyfile(os.path.join(args.corpus, "libjpeg-turbo", "shira_bird8.bmp"), bird)
    program = start()
    open_photo(s, program, bird)
    s.wait_for(BOX_TITLE, program)
    if any(name == SAVE_TITLE for _, name in s.visible_titles()):
        raise Failure("the save dialog came up for an unreadable photo")
    accept_box(s, program, READ_ERROR)
    finish(program, 1)
    expect_files(folder, [])


def scenario_existing_target_then_new_name(s, args, folder, photo, start):
    existing = os.path.join(folder, DEFAULT_NAME)
    with open(existing, "wb") as f:
        f.write(b"keep me")
    os.utime(existing, (1000000000, 1000000000))
    program = start()
    open_photo(s, program, photo)
    save_as(s, program)          # the default name exists: retry warning
    accept_box(s, program, RETRY)
    save_as(s, program)          # the dialog came back with that full path: Enter asks for it again
    accept_box(s, program, RETRY)
    save_as(s, program, "neu.jpg")
    accept_box(s, program, SAVED)
    finish(program, 0)
    expect_files(folder, [DEFAULT_NAME, "neu.jpg"])
    with open(existing, "rb") as f:
        if f.read() != b"keep me" or os.stat(existing).st_mtime != 1000000000:
            raise Failure("the existing file was touched")
    expect_reference_output(args, photo, os.path.join(folder, "neu.jpg"))


def scenario_cancel_after_retry(s, args, folder, photo, start):
    existing = os.path.join(folder, DEFAULT_NAME)
    with open(existing, "wb") as f:
        f.write(b"keep me")
    program = start()
    open_photo(s, program, photo)
    save_as(s, program)
    accept_box(s, program, RETRY)
    s.wait_for(SAVE_TITLE, program)
    s.key("Escape")
    finish(program, 0)
    expect_files(folder, [DEFAULT_NAME])


def scenario_name_without_extension(s, args, folder, photo, start):
    program = start()
    open_photo(s, program, photo)
    save_as(s, program, "ohne-endung")
    accept_box(s, program, SAVED)
    finish(program, 0)
    expect_files(folder, ["ohne-endung.jpg"])
    expect_reference_output(args, photo, os.path.join(folder, "ohne-endung.jpg"))


def go_to_folder(s, program, folder):
    """In the open dialog: goes to the folder, which selects its first file."""
    s.wait_for(OPEN_TITLE, program)
    s.key("ctrl+l")
    time.sleep(0.6)
    s.xdotool("type", "--delay", "50", folder + "/")
    time.sleep(1.0)
    s.key("Delete")  # what the entry completed on its own, a file's name
    # GTK clears the file list's selection 150 ms after the entry last
    # changed; once that is done, the folder opens with its first file selected.
    time.sleep(0.5)
    s.key("Return")  # a folder: the dialog goes there


def select_in_folder(s, program, folder, index):
    """In the open dialog: goes to the folder and selects its index-th file, as
    the list sorts them by name."""
    go_to_folder(s, program, folder)
    time.sleep(1.0)
    s.key("Home")
    for _ in range(index):
        s.key("Down")


def pixel(shot, x, y):
    """The (r, g, b) of one pixel of a screenshot."""
    spec = " ".join("%%[fx:int(255*p{%d,%d}.%s+0.5)]" % (x, y, channel) for channel in "rgb")
    out = subprocess.run(["convert", shot, "-format", spec, "info:"], capture_output=True, text=True, check=True)
    return tuple(int(v) for v in out.stdout.split())


def near(colour, expected, tolerance=6):
    return all(abs(a - b) <= tolerance for a, b in zip(colour, expected))


def wait_for_preview(s, program, text):
    """The preview once it shows this text, with a screenshot of it."""
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        try:
            place, texts = s.preview()
        except Exception:  # the tree changed under the walk: read it again
            place, texts = None, []
        if text in texts:
            time.sleep(0.5)  # the picture is drawn in the same idle time; let it reach the screen
            return place, texts, s.screenshot("preview")
        if program.poll() is not None:
            raise Failure("the program ended while waiting for the preview")
        time.sleep(0.2)
    raise Failure("the preview never showed %r; it shows %r" % (text, s.preview()[1]))


def scenario_preview_shows_the_wallpaper_part(s, args, folder, photo, start):
    # A landscape photo whose centred 9:16 part (506.25 of its 1600 columns,
    # from 546.875) is green and the rest red.
    photos = os.path.join(os.path.dirname(folder), "vorschau")
    os.makedirs(photos)
    landscape = os.path.join(photos, "landschaft.png")
    subprocess.run(["convert", "-size", "1600x900", "xc:#d02020", "-fill", "#20c020",
                    "-draw", "rectangle 547,0 1052,899", landscape], check=True)
    program = start()
    select_in_folder(s, program, photos, 0)
    (x, y, width, height), texts, shot = wait_for_preview(s, program, "1600 \u00d7 900 Pixel")
    # The picture: 240 x 135, centred in the preview's place; the wallpaper's
    # part from column 82.03 to 157.97 of it. Both sides of each border, a few
    # pixels off: green inside, red at half brightness outside.
    left, top = x + (width - 240) // 2, y + (height - 135) // 2
    bright, dimmed = (32, 192, 32), (104, 16, 16)
    for column, expected in ((4, dimmed), (77, dimmed), (87, bright), (120, bright), (153, bright),
                             (163, dimmed), (236, dimmed)):
        for row in (4, 67, 131):
            seen = pixel(shot, left + column, top + row)
            if not near(seen, expected):
                raise Failure("the preview's column %d, row %d is %r, expected about %r"
                              % (column, row, seen, expected))
    s.key("Escape")
    finish(program, 0)
    expect_files(folder, [])


def preview_says_why_not(s, program, folder, size, words):
    """Selects the folder's one file: the preview shows its size and the
    words, and no picture, and the dialog is left with Escape."""
    select_in_folder(s, program, folder, 0)
    (x, y, width, height), texts, shot = wait_for_preview(s, program, words)
    if texts != [size, words]:
        raise Failure("the preview says %r" % texts)
    background = pixel(shot, x + 2, y + 2)
    for column, row in ((x + width // 2, y + height // 2), (x + width // 4, y + height // 2)):
        if pixel(shot, column, row) != background:
            raise Failure("the preview shows a picture of a photo it says it cannot read")
    s.key("Escape")
    finish(program, 0)


def scenario_preview_of_a_damaged_photo(s, args, folder, photo, start):
    # A JPEG cut off in its scan: no picture, and why.
    photos = os.path.join(os.path.dirname(folder), "vorschau")
    os.makedirs(photos)
    with open(photo, "rb") as whole, open(os.path.join(photos, "kaputt.jpg"), "wb") as cut:
        cut.write(whole.read(3000))
    preview_says_why_not(s, start(), photos, "227 \u00d7 149 Pixel", DAMAGED)


def scenario_preview_of_a_too_large_photo(s, args, folder, photo, start):
    # A grey PNG of 6001 x 6000 pixels, 36,006,000 in all: its size and why
    # there is no picture, as the run would refuse it.
    photos = os.path.join(os.path.dirname(folder), "vorschau")
    os.makedirs(photos)
    subprocess.run(["convert", "-size", "6001x6000", "xc:gray50", os.path.join(photos, "riesig.png")], check=True)
    preview_says_why_not(s, start(), photos, "6001 \u00d7 6000 Pixel", TOO_LARGE)


def reading(pid, path):
    """Whether the process has this file open."""
    target = os.path.realpath(path)
    try:
        descriptors = os.listdir("/proc/%d/fd" % pid)
    except OSError:
        return False
    for fd in descriptors:
        try:
            if os.readlink("/proc/%d/fd/%s" % (pid, fd)) == target:
                return True
        except OSError:
            pass
    return False


def scenario_preview_closes_at_once(s, args, folder, photo, start):
    # A 36 MP photo of 16-bit samples (made once and kept beside the
    # screenshots): Escape while the preview reads it ends the program at
    # once, not after the preview has read the photo (about a second here).
    cache = os.path.join(os.path.dirname(args.shots), "screen-fixtures")
    os.makedirs(cache, exist_ok=True)
    big = os.path.join(cache, "36mp-16bit.png")
    if not os.path.exists(big):
        subprocess.run(["convert", "-size", "7200x5000", "-seed", "7", "plasma:fractal", "-depth", "16",
                        "PNG:" + big + ".part"], check=True)
        os.rename(big + ".part", big)
    photos = os.path.join(os.path.dirname(folder), "vorschau")
    os.makedirs(photos)
    os.symlink(big, os.path.join(photos, "gross.png"))
    program = start()
    go_to_folder(s, program, photos)
    # Escape once the preview has the photo open: seen from outside, in the
    # process's open files, so that a busy program cannot hide it.
    deadline = time.monotonic() + WAIT
    while not reading(program.pid, big):
        if time.monotonic() > deadline or program.poll() is not None:
            raise Failure("the preview never opened the photo")
        time.sleep(0.01)
    s.key("Escape")
    pressed = time.monotonic()
    finish(program, 0)
    took = time.monotonic() - pressed
    print("the program ended %.2f s after Escape" % took)
    if took > 0.5:
        raise Failure("the program took %.1f s to end after Escape" % took)


def scenario_arguments_ignored(s, args, folder, photo, start):
    program = start([photo, "--display=:9999", os.path.join(folder, "x.jpg")])
    s.wait_for(OPEN_TITLE, program)   # on our display, not on :9999, and no photo taken from the line
    s.key("Escape")
    finish(program, 0)
    expect_files(folder, [])


def scenario_no_display(s, args, folder, photo, start):
    env = dict(os.environ)
    env.pop("DISPLAY", None)
    env.pop("WAYLAND_DISPLAY", None)
    result = subprocess.run([args.program], env=env, cwd=folder, capture_output=True, text=True, timeout=WAIT)
    lines = result.stderr.strip().splitlines()
    if result.returncode != 1 or len(lines) != 1 or "DISPLAY" not in lines[0]:
        raise Failure("without a display: exit %d, stderr %r" % (result.returncode, result.stderr))
    expect_files(folder, [])


def scenario_save_dialog_beside_the_photo(s, args, folder, photo, start):
    # Started from a folder of its own, the first save dialog proposes the
    # default name in the photo's folder, and Enter saves there.
    program = start()
    open_photo(s, program, photo)
    s.wait_for(SAVE_TITLE, program)
    if not s.wine:
        names, folders = s.save_proposal()
        if names != [DEFAULT_NAME] or folders != [os.path.basename(folder)]:
            raise Failure("the save dialog proposes %r in %r, expected %r in %r"
                          % (names, folders, DEFAULT_NAME, os.path.basename(folder)))
    save_under_proposed_name(s, args, folder, program, photo)


def scenario_dialogs_at_192_dpi(s, args, folder, photo, start):
    # Wine's LogPixels at 192 in the test's own prefix, as on a screen scaled
    # to 200 %: the dialogs and boxes, each kept as a screenshot, come up laid
    # out for it, whole on the screen.
    if not s.wine:
        raise Failure("a scenario of the Windows program")

    def log_pixels(dpi):
        # Not while the prefix's last wineserver is on its way out.
        subprocess.run(["wineserver", "-w"], env=s.env)
        done = subprocess.run([WINE_RUN, "reg", "add", "HKCU\\Control Panel\\Desktop", "/v", "LogPixels", "/t",
                               "REG_DWORD", "/d", str(dpi), "/f"], env=s.env, capture_output=True, text=True)
        if done.returncode != 0:
            raise Failure("LogPixels not set: %s" % done.stderr.strip())
    # First at 96 DPI, for the open dialog's size there.
    log_pixels(96)
    program = start()
    s.wait_for(OPEN_TITLE, program)
    s.key("Escape")
    finish(program, 0)
    at_96 = s.windows_seen.pop()
    # Then at 192: the open dialog, the save dialog, the retry warning, the
    # save dialog again and the success box.
    log_pixels(192)
    scenario_existing_target_then_new_name(s, args, folder, photo, start)
    width, height = SCREEN_SIZE
    for title, x, y, w, h in s.windows_seen:
        print("%s: %d x %d at %d, %d" % (title, w, h, x, y))
        if x < 0 or y < 0 or x + w > width or y + h > height:
            raise Failure("%r is not whole on the screen: %d x %d at %d, %d" % (title, w, h, x, y))
    # Laid out for 192 DPI: the open dialog about twice as large as at 96.
    at_192 = s.windows_seen[0]
    print("at 96 DPI: %d x %d" % at_96[3:])
    if at_192[3] < 1.5 * at_96[3] or at_192[4] < 1.5 * at_96[4]:
        raise Failure("the open dialog is %d x %d at 192 DPI, %d x %d at 96" % (at_192[3:] + at_96[3:]))


def expect_no_warnings(log_path):
    """Nothing GLib or GTK warns about in the program's stderr."""
    with open(log_path, encoding="utf-8", errors="replace") as log:
        said = [line.strip() for line in log if "-WARNING **" in line or "-CRITICAL **" in line]
    if said:
        raise Failure("the program warned: %s" % " / ".join(said))


def write_recent(s, paths):
    """GTK's list of recently used files in the program's home: these files,
    the first one newest, where the open dialog starts."""
    share = os.path.join(s.home, ".local", "share")
    os.makedirs(share, exist_ok=True)
    entries = ""
    for k, path in enumerate(paths):
        stamp = "2024-05-01T10:%02d:00Z" % (59 - k)
        entries += ('<bookmark href="%s" added="%s" modified="%s" visited="%s"><info>'
                    '<metadata owner="http://freedesktop.org"><mime:mime-type type="image/jpeg"/>'
                    '<bookmark:applications><bookmark:application name="kadrova" exec="&apos;kadrova %%u&apos;" '
                    'modified="%s" count="1"/></bookmark:applications></metadata></info></bookmark>\n'
                    % (pathlib.Path(path).as_uri(), stamp, stamp, stamp, stamp))
    with open(os.path.join(share, "recently-used.xbel"), "w", encoding="utf-8") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<xbel version="1.0" '
                'xmlns:bookmark="http://www.freedesktop.org/standards/desktop-bookmarks" '
                'xmlns:mime="http://www.freedesktop.org/standards/shared-mime-info">\n%s</xbel>\n' % entries)


def photo_to_choose(s, args, photo):
    """The photo to choose, a second one (another picture) beside the first
    and after it by name, and GTK's recent files as the program finds them:
    first a decoy elsewhere, a BMP named .jpg (had the program read it, the
    read-error box would show), then the first photo."""
    photos = os.path.dirname(photo)
    chosen = os.path.join(photos, "IMG_0002.PNG")
    shutil.copyfile(os.path.join(args.corpus, "libjpeg-turbo", "vgl_5674_0098.png"), chosen)
    FOLDER_AT_START.append(os.path.basename(chosen))
    elsewhere = os.path.join(os.path.dirname(photos), "anderswo")
    os.makedirs(elsewhere)
    decoy = os.path.join(elsewhere, "Urlaub.jpg")
    shutil.copyfile(os.path.join(args.corpus, "libjpeg-turbo", "shira_bird8.bmp"), decoy)
    recent = [decoy, photo]
    write_recent(s, recent)
    return chosen, recent


# The ways a person chooses the photo in the GTK open dialog, ending with the
# click or key that accepts it.
def choose_by_typed_path(s, program, chosen):
    s.wait_for(OPEN_TITLE, program)
    type_location(s, chosen)
    s.key("Return")


def choose_by_typed_name(s, program, chosen):
    go_to_folder(s, program, os.path.dirname(chosen))
    time.sleep(1.0)
    type_location(s, os.path.basename(chosen))
    s.key("Return")


def choose_by_double_click(s, program, chosen):
    go_to_folder(s, program, os.path.dirname(chosen))
    x, y = s.centre_of(OPEN_TITLE, "table cell", os.path.basename(chosen))
    s.xdotool("mousemove", "--sync", str(x), str(y), "click", "--repeat", "2", "--delay", "80", "1")


def choose_by_enter_on_row(s, program, chosen):
    select_in_folder(s, program, os.path.dirname(chosen), 1)
    time.sleep(0.5)
    s.key("Return")


def choosing(way):
    def scenario(s, args, folder, photo, start):
        chosen, _ = photo_to_choose(s, args, photo)
        program = start()
        way(s, program, chosen)
        save_under_proposed_name(s, args, folder, program, chosen)
    return scenario


def scenario_typed_path_then_escape(s, args, folder, photo, start):
    # Ctrl+L, a typed path, Enter, and Escape right after: the photo read is
    # the typed one, or none (a cancel). GTK's own accept of a typed path
    # answered half a second late, and an Escape meanwhile left it answering
    # with the decoy.
    chosen, recent = photo_to_choose(s, args, photo)
    saved = os.path.join(folder, DEFAULT_NAME)
    for pause in (0.1, 0.2, 0.3):
        write_recent(s, recent)  # as it was: the program adds what it opens
        program = start()
        s.wait_for(OPEN_TITLE, program)
        type_location(s, chosen)
        s.key("Return")
        time.sleep(pause)
        s.key("Escape")
        time.sleep(1.0)  # let whatever the Escape does be done
        if program.poll() is not None:  # the open or the save dialog cancelled
            finish(program, 0)
            expect_files(folder, [])
            continue
        showing = [name for _, name in s.visible_titles()]
        if SAVE_TITLE not in showing:
            raise Failure("%.1f s after Enter, Escape: the screen shows %r" % (pause, showing))
        save_under_proposed_name(s, args, folder, program, chosen)
        os.remove(saved)


# The save dialog: the ways a person accepts a name, and what it does with
# folders.
def scenario_save_by_click(s, args, folder, photo, start):
    program = start()
    open_photo(s, program, photo)
    s.wait_for(SAVE_TITLE, program)
    x, y = s.centre_of(SAVE_TITLE, "push button", "Speichern")
    s.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
    accept_box(s, program, SAVED)
    finish(program, 0)
    expect_files(folder, [DEFAULT_NAME])
    expect_reference_output(args, photo, os.path.join(folder, DEFAULT_NAME))


def scenario_save_typed_path(s, args, folder, photo, start):
    # The full path of a new file in another folder typed into the name
    # field, then Enter: saved there, and nothing beside the photo.
    elsewhere = os.path.join(os.path.dirname(folder), "ziel")
    os.makedirs(elsewhere)
    target = os.path.join(elsewhere, "neu.jpg")
    program = start()
    open_photo(s, program, photo)
    save_as(s, program, target)
    accept_box(s, program, SAVED)
    finish(program, 0)
    expect_files(folder, [])
    if os.listdir(elsewhere) != ["neu.jpg"]:
        raise Failure("in the folder typed: %r" % os.listdir(elsewhere))
    expect_reference_output(args, photo, target)


def gtk_message_showing(s):
    """Whether the program shows a message of GTK's own (an alert), from AT-SPI."""
    import pyatspi
    for app in pyatspi.Registry.getDesktop(0):
        if app is None or app.name != "kadrova":
            continue
        for window in app:
            if window is not None and window.getRoleName() == "alert" and \
                    window.getState().contains(pyatspi.STATE_SHOWING):
                return True
    return False


def wait_until(s, program, what, condition):
    """Waits until the condition holds; fails if the program ends first."""
    deadline = time.monotonic() + WAIT
    while True:
        try:
            if condition():
                return
        except Exception:  # the accessibility tree changed under the walk: read it again
            pass
        if time.monotonic() > deadline or program.poll() is not None:
            raise Failure("%s did not happen; the screen shows %r" % (what, [n for _, n in s.visible_titles()]))
        time.sleep(0.2)


def expect_refused(s, program, folder, typed):
    """At the save dialog: the name field's text replaced and Enter pressed;
    the dialog stays, nothing is saved and no box of the program's comes
    up. GTK may say in a message of its own that the folder cannot be used:
    Enter takes that away again."""
    s.key("ctrl+a")
    s.type_path(typed)
    s.key("Return")
    time.sleep(1.5)
    s.screenshot("refused")
    if program.poll() is not None or s.accessible_window(BOX_TITLE, "dialog") is not None:
        raise Failure("%r and Enter: the dialog did not stay" % typed)
    expect_files(folder, [])
    if gtk_message_showing(s):
        s.key("Return")
        wait_until(s, program, "the message going", lambda: not gtk_message_showing(s))


def expect_save_folder(s, program, name):
    """The save dialog shows this folder as the current one."""
    wait_until(s, program, "the save dialog in %r" % name, lambda: s.save_proposal()[1] == [name])


def scenario_save_dialog_folders(s, args, folder, photo, start):
    # What the save dialog does with folders, as GTK does it: a folder that
    # does not exist is refused (a path in it, or its name ending in "/", which
    # is no name to save under); a folder's name completed with Tab, or typed whole,
    # then Enter, opens that folder; a name typed there saves there.
    os.makedirs(os.path.join(folder, "alben", "unter"))
    os.makedirs(os.path.join(folder, "alben", "zweit"))  # so that Tab completes no further than "alben/"
    FOLDER_AT_START.append("alben")
    program = start()
    open_photo(s, program, photo)
    s.wait_for(SAVE_TITLE, program)
    for typed in ("fehlt/neu.jpg", "fehlt/"):
        expect_refused(s, program, folder, typed)
    s.key("ctrl+a")
    s.xdotool("type", "--delay", "50", "alb")
    time.sleep(1.0)
    s.key("Tab")
    wait_until(s, program, "Tab completing the folder's name", lambda: s.save_proposal()[0] == ["alben/"])
    s.key("Return")
    expect_save_folder(s, program, "alben")
    s.type_path("unter")
    s.key("Return")
    expect_save_folder(s, program, "unter")
    s.type_path("neu.jpg")
    s.key("Return")
    accept_box(s, program, SAVED)
    finish(program, 0)
    expect_files(folder, [])
    inner = os.path.join(folder, "alben", "unter")
    if sorted(os.listdir(os.path.join(folder, "alben"))) != ["unter", "zweit"] or os.listdir(inner) != ["neu.jpg"]:
        raise Failure("saved elsewhere: %r, %r" % (os.listdir(os.path.join(folder, "alben")), os.listdir(inner)))
    expect_reference_output(args, photo, os.path.join(inner, "neu.jpg"))


def scenario_save_enter_twice(s, args, folder, photo, start):
    # Enter twice in the save dialog: the second reaches the dialog while
    # the file is written, and must not dismiss the box that follows unseen.
    program = start()
    open_photo(s, program, photo)
    s.wait_for(SAVE_TITLE, program)
    s.key("Return", "Return")
    accept_box(s, program, SAVED)
    finish(program, 0)
    expect_files(folder, [DEFAULT_NAME])


def reset_home(s):
    """The program's home as a fresh account's, its runtime folder apart."""
    for entry in os.listdir(s.home):
        path = os.path.join(s.home, entry)
        if path != s.env["XDG_RUNTIME_DIR"]:
            shutil.rmtree(path)


def open_dialog_view(s):
    """What the open dialog shows: the folder its path bar marks as the
    current one (none in the Recent view) and the names in its file list,
    from AT-SPI."""
    import pyatspi
    folders, cells = [], []

    def walk(node, in_list):
        for child in node:
            if child is None or not child.getState().contains(pyatspi.STATE_SHOWING):
                continue
            role = child.getRoleName()
            if role == "toggle button" and child.getState().contains(pyatspi.STATE_CHECKED):
                folders.append(child.name)
            elif role == "table cell" and in_list and child.name:
                cells.append(child.name)
            walk(child, in_list or (role == "table" and child.name == "Files"))
    window = s.accessible_window(OPEN_TITLE)
    if window is not None:
        walk(window, False)
    return folders, cells


def scenario_first_open_dialog(s, args, folder, photo, start):
    # A fresh account: GTK would open the first dialog on the recently used
    # files, an empty list. It starts in the Pictures folder XDG names,
    # where a name typed is found, or in the home folder where that folder
    # does not exist; once the recent list shows a photo, on that list, as
    # GTK has it. A photo gone, or a file the filter leaves out, is none.
    gone = os.path.join(os.path.dirname(folder), "weg.jpg")
    notes = os.path.join(os.path.dirname(folder), "notizen.txt")
    with open(notes, "w") as f:
        f.write("keine Fotos\n")
    cases = [
        # (the case, the Pictures folder XDG names, made or not, recent files, the folder shown (None: the
        # Recent view), a name listed)
        ("a Pictures folder", "Bilder", True, [], "Bilder", "Urlaub.jpg"),
        ("a Pictures folder named, not made", "Dokumente/Bilder", False, [], os.path.basename(s.home), "Dokumente"),
        ("a photo in the recent list", "Bilder", True, [photo], None, os.path.basename(photo)),
        ("a photo gone and a text file in the recent list", "Bilder", True, [gone, notes], "Bilder", "Urlaub.jpg"),
    ]
    for case, pictures, pictures_made, recent, shown, listed in cases:
        reset_home(s)
        os.makedirs(os.path.join(s.home, ".config"))
        with open(os.path.join(s.home, ".config", "user-dirs.dirs"), "w") as f:
            f.write('XDG_PICTURES_DIR="$HOME/%s"\n' % pictures)
        os.makedirs(os.path.join(s.home, "Dokumente"))
        if pictures_made:
            os.makedirs(os.path.join(s.home, pictures))
            shutil.copyfile(photo, os.path.join(s.home, pictures, "Urlaub.jpg"))
        if recent:
            write_recent(s, recent)
        program = start()
        s.wait_for(OPEN_TITLE, program)
        expected = [shown] if shown else []
        try:
            wait_until(s, program, "the list",
                       lambda: listed in open_dialog_view(s)[1] and open_dialog_view(s)[0] == expected)
        except Failure:
            raise Failure("%s: the dialog shows %r, expected %r listing %r" % (case, open_dialog_view(s), shown,
                                                                              listed))
        s.screenshot(case)
        if case == "a Pictures folder":
            # A name typed in the location entry is one in that folder.
            type_location(s, "Urlaub.jpg")
            s.key("Return")
            s.wait_for(SAVE_TITLE, program)
            names, folders = s.save_proposal()
            if folders != ["Bilder"]:
                raise Failure("the photo typed by name was not the one in Bilder: the save dialog is in %r" % folders)
        s.key("Escape")
        finish(program, 0)
    expect_files(folder, [])


def list_place(s):
    """Where the open dialog's file list is on the screen (x, y, width, height), from AT-SPI."""
    import pyatspi
    window = s.accessible_window(OPEN_TITLE)
    table = s._find(window, "Files", "table") if window is not None else None
    if table is None:
        raise Failure("no file list")
    e = table.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return e.x, e.y, e.width, e.height


def scenario_list_stays_in_place(s, args, folder, photo, start):
    # The file list keeps its place and width whatever is selected: the
    # preview keeps its room beside it, with nothing in it for a folder. The
    # dialog with that room is whole on the screen.
    photos = os.path.join(os.path.dirname(folder), "vorschau")
    os.makedirs(os.path.join(photos, "alben"))
    shutil.copyfile(photo, os.path.join(photos, "IMG_0001.JPG"))
    program = start()
    go_to_folder(s, program, photos)
    _, x, y, width, height = s.windows_seen[-1]
    if x < 0 or y < 0 or x + width > SCREEN_SIZE[0] or y + height > SCREEN_SIZE[1]:
        raise Failure("the open dialog is not whole on the screen: %d x %d at %d, %d" % (width, height, x, y))
    seen = []
    for name, texts in (("alben", []), ("IMG_0001.JPG", ["227 \u00d7 149 Pixel"]), ("alben", [])):
        x, y = s.centre_of(OPEN_TITLE, "table cell", name)
        s.xdotool("mousemove", "--sync", str(x), str(y), "click", "1")
        wait_until(s, program, "the preview for %s" % name, lambda: s.preview()[1] == texts)
        time.sleep(0.5)  # let the picture reach the screen
        shot = s.screenshot("%s selected" % name)
        place = s.preview()[0]
        seen.append((list_place(s), place))
        if not texts:
            px, py, width, height = place
            background = pixel(shot, px + 2, py + 2)
            if any(pixel(shot, px + width * k // 4, py + height // 2) != background for k in (1, 2, 3)):
                raise Failure("the preview shows a picture for a folder")
    print("file list and preview: %r" % seen)
    if any(place != seen[0] for place in seen):
        raise Failure("the file list or the preview moved: %r" % seen)
    s.key("Escape")
    finish(program, 0)


SCENARIOS = {name[len("scenario_"):]: f for name, f in globals().items() if name.startswith("scenario_")}
SCENARIOS.update({"choose_" + name[len("choose_by_"):]: choosing(f)
                  for name, f in globals().items() if name.startswith("choose_by_")})
FOLDER_AT_START = []
START_FOLDER = []


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--convert", required=True)
    parser.add_argument("--corpus", required=True)
    parser.add_argument("--shots", required=True)
    parser.add_argument("--wine", metavar="PREFIX", help="run the Windows build under Wine in this prefix")
    parser.add_argument("--label", help="names the screenshots instead of the scenario")
    parser.add_argument("scenario", choices=sorted(SCENARIOS))
    args = parser.parse_args()
    for name in ("program", "convert", "corpus", "shots", "wine"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    label = args.label or args.scenario
    os.makedirs(args.shots, exist_ok=True)
    for old in os.listdir(args.shots):
        if old.startswith(label + "-"):
            os.remove(os.path.join(args.shots, old))

    work = tempfile.mkdtemp(prefix="kadrova-screen-")
    photos = os.path.join(work, "fotos")
    os.makedirs(photos)
    photo = os.path.join(photos, "IMG_0001.JPG")
    shutil.copyfile(os.path.join(args.corpus, "libjpeg-turbo", "testorig.jpg"), photo)
    # The save dialog opens in the photo's folder, on both platforms; the
    # program starts from another one, which stays empty.
    folder = photos
    START_FOLDER[:] = [os.path.join(work, "start")]
    os.makedirs(START_FOLDER[0])
    FOLDER_AT_START[:] = os.listdir(folder)

    screen = Screen(args.shots, label, bool(args.wine))
    if args.wine:
        screen.env.update(WINEPREFIX=args.wine, WINEDEBUG="-all")
    launcher = [WINE_RUN] if args.wine else []
    programs = []

    log = open(os.path.join(args.shots, label + "-stderr.txt"), "w")

    def start(arguments=()):
        # When several screen tests run side by side, now and then a freshly
        # started program finds no display although its Xvfb answers (the
        # cause is not known): GTK says so, a Wine program ends without a word.
        # Such a start, and only such a start, is tried again, up to three
        # times; each one stays in the stderr log.
        for attempt in range(3):
            if args.wine and os.path.exists(os.path.join(args.wine, "system.reg")):
                # A wineserver of the prefix still up from a program without
                # this screen (a test of the Win32 suite just before, say)
                # would show the program's windows nowhere: it goes first.
                subprocess.run(["wineserver", "-w"], env=screen.env)
            log.flush()
            logged = log.tell()
            program = subprocess.Popen([*launcher, args.program, *arguments], cwd=START_FOLDER[0], env=screen.env,
                                       stdout=subprocess.DEVNULL, stderr=log)
            programs.append(program)
            if not found_no_display(screen, program, log.name, logged):
                return program
            log.write("screen_test: the program found no display; started again\n")
        return program

    try:
        SCENARIOS[args.scenario](screen, args, folder, photo, start)
        if os.listdir(START_FOLDER[0]):
            raise Failure("new in the folder the program started from: %r" % os.listdir(START_FOLDER[0]))
        if not args.wine:
            expect_no_warnings(log.name)
        print("%s: passed" % args.scenario)
        return 0
    except Failure as failure:
        screen.screenshot("failure")
        print("%s: FAILED: %s" % (args.scenario, failure))
        return 1
    finally:
        for program in programs:
            if program.poll() is None:
                program.kill()
                program.wait()
        screen.close()
        log.close()
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
