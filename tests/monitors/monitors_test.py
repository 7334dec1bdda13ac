"""Full screen on a desktop of two monitors side by side, an 800 x 600 one
and right of it a 640 x 480 one, made by Xorg with its dummy video driver:
first bare, as in a kiosk, where the program covers the monitor itself,
then under a window manager, which does it on the program's request. All
cases share the one server; each starts a visualiser, with GLUT's -geometry
or without, and looks at its window and at what the monitors show."""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile

from lumitest import e2e, program_expectations, xvfb
from lumitest import xharness as xh
from lumitest.xharness import check

HERE = os.path.dirname(os.path.abspath(__file__))

LEFT = (0, 0, 800, 600)
# The size that the programs' picture checks are written for.
RIGHT = (800, 0, 640, 480)
MONITORS = {"left": LEFT, "right": RIGHT}
# A smaller window within the right monitor.
ON_RIGHT = ["-geometry", "320x240+900+100"]
PLACED = (900, 100, 320, 240)
# The dummy driver's outputs and the modes it already knows.
OUTPUTS = (("DUMMY0", "800x600", "0x0"), ("DUMMY1", "640x480", "800x0"))
# evilwm knows the full-screen state, keeps the place a program asks for and
# needs nothing but a core font, which the server has built in.
WINDOW_MANAGER = ["evilwm", "-fn", "fixed"]
XORG_CONFIG = os.path.join(HERE, "dummy_xorg.conf")


def inside(area, outer):
    x, y, width, height = area
    ox, oy, owidth, oheight = outer
    return ox <= x and oy <= y and x + width <= ox + owidth and y + height <= oy + oheight


def crop(image, area):
    x, y, width, height = area
    rows = [image.data[((y + row) * image.width + x) * 3:((y + row) * image.width + x + width) * 3]
            for row in range(height)]
    return xh.Image(width, height, b"".join(rows))


class Desktop:
    """The shared X server with its two monitors, and the window manager
    once it is started."""

    def __init__(self, directory):
        self.dir = directory
        self.server, self.display = xvfb.start_xorg(XORG_CONFIG,
                                                       os.path.join(directory, "xorg.log"))
        self.window_manager = None
        try:
            self._add_monitors()
        except Exception:
            self.close()
            raise

    def run(self, argv):
        return subprocess.run(argv, env=dict(os.environ, DISPLAY=self.display),
                              capture_output=True, text=True, timeout=30)

    def _add_monitors(self):
        commands = [["xrandr", "--addmode", output, mode] for output, mode, _ in OUTPUTS[1:]]
        arrange = ["xrandr"]
        for output, mode, position in OUTPUTS:
            arrange += ["--output", output, "--mode", mode, "--pos", position]
        for argv in commands + [arrange]:
            try:
                result = self.run(argv)
            except FileNotFoundError:
                raise RuntimeError("xrandr is not installed (x11-xserver-utils)")
            if result.returncode != 0:
                raise RuntimeError("%s failed: %s" % (" ".join(argv), result.stderr.strip()))
        listed = self.run(["xrandr", "--listmonitors"]).stdout
        found = [tuple(int(v) for v in (m[2], m[3], m[0], m[1])) for m in
                 re.findall(r"(\d+)/\d+x(\d+)/\d+\+(-?\d+)\+(-?\d+)", listed)]
        if found != [LEFT, RIGHT]:
            raise RuntimeError("the server's monitors are not the two expected: " + listed)

    def start_window_manager(self):
        log_path = os.path.join(self.dir, "window-manager.log")
        with open(log_path, "w") as log:
            try:
                self.window_manager = subprocess.Popen(
                    WINDOW_MANAGER, env=dict(os.environ, DISPLAY=self.display),
                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)
            except FileNotFoundError:
                raise xh.TestFailure("%s is not installed" % WINDOW_MANAGER[0])
        xh.wait_for(lambda: self.window_manager.poll() is not None or "window id" in self.run(
            ["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"]).stdout, 30,
            "the window manager to announce itself")
        if self.window_manager.poll() is not None:
            with open(log_path) as log:
                raise xh.TestFailure("%s ended at once: %s" % (WINDOW_MANAGER[0], log.read()))

    def close(self):
        for process in (self.window_manager, self.server):
            if process is not None:
                xvfb.stop(process)


class MonitorSession(xh.Session):
    """The harness's session on the shared server."""

    def viewer_window(self):
        """The visualiser's window, inside a window manager's frame or not."""
        result = self.tool([self.xprobe, "clients"])
        check(result.returncode == 0, "xprobe clients failed: " + result.stderr)
        found = [w for w in map(json.loads, result.stdout.splitlines())
                 if w["mapped"] and w["class"] == xh.WINDOW_CLASS]
        return found[0] if len(found) == 1 else None


def full_screen_on(session, monitor, window_manager):
    """The window once it covers exactly `monitor`, in the window manager's
    full-screen state where there is one."""
    name = [n for n, area in MONITORS.items() if area == monitor][0]
    return e2e.window_where(
        session, lambda w: e2e.geometry(w) == monitor and w["fullscreen"] == window_manager,
        "the window to cover the %s monitor %s" % (name, monitor), 60)


def check_pictures(session, program, monitor):
    """The settled picture fills `monitor`, where the programs' own check
    applies to a 640 x 480 one; the other monitor shows nothing."""
    session.passes.wait(e2e.settle_passes(program), 120, "passes to settle the picture")
    image = session.screenshot("monitors")
    for name, area in MONITORS.items():
        shown = crop(image, area)
        blank = shown.data.count(0) == len(shown.data)
        if area != monitor:
            check(blank, "the %s monitor shows something too" % name)
        elif area[2:] == xh.SCREEN:
            failures = program.check_picture(shown)
            if failures:
                path = os.path.join(session.dir, "%s-on-%s.png" % (program.name, name))
                image.write_png(path)
                raise xh.TestFailure("the picture on the %s monitor is wrong (%s): %s" % (
                    name, path, "; ".join(failures[:6])))
        else:
            check(not blank, "the %s monitor shows no picture" % name)


def start(session, program, binary, argv):
    session.write_capture(xh.frame_file(program.capture_pixel))
    # At rest where it leaves the view straight on: at the window's corner,
    # or off the window.
    session.move_pointer(0, 0)
    return session.start([binary] + argv)


def case_bare(session, program, binary, window_manager):
    """Without -geometry the window opens at (100, 100), on the left monitor."""
    process = start(session, program, binary, [])
    window = full_screen_on(session, LEFT, window_manager)
    check_pictures(session, program, LEFT)
    e2e.quit_with_escape(session, process, window)


def case_geometry(session, program, binary, window_manager):
    """-geometry puts the window on the right monitor, and F11 out and in
    keeps it there."""
    process = start(session, program, binary, ON_RIGHT)
    window = full_screen_on(session, RIGHT, window_manager)
    check_pictures(session, program, RIGHT)
    session.key(window, "F11")
    if window_manager:
        # Its frame's border moves the window by a pixel or two.
        windowed = e2e.window_where(session, lambda w: not w["fullscreen"] and
                                    w["width"] == PLACED[2] and w["height"] == PLACED[3] and
                                    inside(e2e.geometry(w), RIGHT),
                                    "a %dx%d window on the right monitor after F11" % PLACED[2:])
    else:
        windowed = e2e.window_where(session, lambda w: e2e.geometry(w) == PLACED,
                                    "the window back at %s after F11" % (PLACED,))
    session.key(windowed, "F11")
    window = full_screen_on(session, RIGHT, window_manager)
    e2e.quit_with_escape(session, process, window)


CASES = [("bare start", case_bare, False), ("-geometry", case_geometry, False),
         ("bare start, window manager", case_bare, True),
         ("-geometry, window manager", case_geometry, True)]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xprobe", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the files of a failed case")
    parser.add_argument("binary")
    args = parser.parse_args()
    name = os.path.basename(args.binary)
    program = program_expectations.load(name)
    directory = tempfile.mkdtemp(prefix="lumivis-monitors-")
    try:
        desktop = Desktop(directory)
    except RuntimeError as error:
        print("FAIL: no X server with two monitors: %s" % error, flush=True)
        sys.exit(1)

    def run(label):
        _, case, window_manager = [c for c in CASES if c[0] == label][0]
        if window_manager and desktop.window_manager is None:
            desktop.start_window_manager()
        session = MonitorSession("monitors-" + name, args.xprobe, display=desktop.display)
        ok = False
        try:
            case(session, program, args.binary, window_manager)
            ok = True
        finally:
            session.close(keep=args.keep and not ok)

    try:
        status = xh.run_cases([label for label, _, _ in CASES], run)
    finally:
        desktop.close()
        shutil.rmtree(directory, ignore_errors=True)
    xh.main_exit(status)


if __name__ == "__main__":
    main()
