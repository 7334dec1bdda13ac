"""The Windows build of a visualiser under Wine, in the shared prefix and on
its X server (lumitest.wine_prefix): the same checks as on Linux where Windows
behaves the same, with the .exe files copied into a folder of their own as
a user unpacks them from the zip.

Cases: dialog (no agent to start: the message, then the picture of a known
capture file), agent-window (an agent already runs: nothing is started),
real-agent (lumigrab.exe beside the program: it starts and the picture
moves), gltrace (every display pass's GL calls, recorded by apitrace's
wrapper preloaded into Wine), geometry (the window's place with GLUT's
-geometry and without), dpi (full screen and its picture on a display
scaled to 200 %), idle-stop (the agent it started stays while it runs and
stops after it)."""

import argparse
import os
import shutil
import subprocess
import time

from lumitest import e2e, gltrace, program_expectations, wine_prefix
from lumitest import xharness as xh
from lumitest.xharness import check

GLXTRACE = "/usr/lib/x86_64-linux-gnu/apitrace/wrappers/glxtrace.so"
AGENT = "lumigrab.exe"
STAND_IN_AGENT = "stand_in_agent.exe"
AGENT_STARTS = "agent-starts"

# freeglut on Windows draws the first pass before the window's first
# reshape, which comes as a resize. Windows keeps a window's frame on the
# screen: on the 640 x 480 test screen, the caption and borders of the
# 640 x 480 window leave its picture 465 rows until it goes full screen
# (through the window's outer size). Wine sets the viewport to the window
# when the context first becomes current.
WINE_WINDOW = gltrace.Window(created=None, context_calls=["glViewport(0, 0, 640, 465)"],
                             resizes=True)


class WineSession(xh.Session):
    """The harness's session with the shared X server and Wine prefix; the
    programs are Windows ones, started with wine from the session's folder."""

    def __init__(self, name, xprobe, state, exe):
        self.state = state
        self.exe = os.path.basename(exe).lower()
        super().__init__(name, xprobe, agent_on_path=False, display=state["display"])
        self.drive_c = os.path.join(state["prefix"], "drive_c")
        for leftover in (xh.CAPTURE_NAME, AGENT_STARTS):
            if os.path.exists(os.path.join(self.drive_c, leftover)):
                os.unlink(os.path.join(self.drive_c, leftover))
        # Passes are counted on the capture file in the root of C:.
        self.passes.close()
        self.passes = xh.PassWatcher(self.drive_c, xh.CAPTURE_NAME)
        self.build = os.path.dirname(os.path.abspath(exe))
        shutil.copy(exe, self.bin)
        self.program = os.path.join(self.bin, os.path.basename(exe))

    @property
    def capture_path(self):
        return os.path.join(self.drive_c, xh.CAPTURE_NAME)

    def add_beside(self, exe, name=None):
        shutil.copy(exe, os.path.join(self.bin, name or os.path.basename(exe)))

    def env(self, leak_check=True):
        return wine_prefix.environment(self.state, {"HOME": self.dir})

    def start(self, argv, leak_check=True, extra_env=None):
        number = len(self.processes)
        log = open(os.path.join(self.dir, "program-%d.log" % number), "w+")
        env = self.env()
        env.update(extra_env or {})
        process = wine_prefix.start(self.state, self.build, argv,
                                    os.path.join(self.dir, "program-%d.status" % number),
                                    env=env, cwd=self.bin, stdin=subprocess.DEVNULL,
                                    stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        process.log = log
        self.processes.append(process)
        return process

    def finish(self, process, timeout=wine_prefix.EXIT_SECONDS):
        """The exit status Windows gives the program once it has ended on
        its own, waited for no less than wine_prefix.EXIT_SECONDS."""
        timeout = max(timeout, wine_prefix.EXIT_SECONDS)
        try:
            return wine_prefix.exit_status(process, timeout)
        except subprocess.TimeoutExpired:
            raise xh.TestFailure("the program did not exit within %d s" % timeout)

    def program_windows(self):
        return [w for w in self.windows() if w["class"] == self.exe]

    def main_windows(self):
        return [w for w in self.program_windows() if w["transient_for"] == 0 and w["width"] > 1]

    def viewer_window(self):
        found = [w for w in self.main_windows() if w["mapped"]]
        return found[0] if len(found) == 1 else None

    def dialogs(self):
        # Wine keeps a closed dialog's X window, unmapped.
        return [w for w in self.program_windows() if w["transient_for"] != 0 and w["mapped"]]

    def answer_dialog(self, dialog, keysym):
        # With no window manager, Wine leaves the X keyboard focus under the
        # pointer; a desktop gives it to the new dialog, as this does.
        self.key(dialog, keysym)

    def agent_windows(self):
        return [w for w in self.windows() if w["wm_name"] == xh.AGENT_TITLE]

    def agent_starts(self):
        """The stand-in agents' starts: (process id, dots per inch it saw)."""
        try:
            with open(os.path.join(self.drive_c, AGENT_STARTS)) as f:
                return [tuple(int(v) for v in line.split()) for line in f if line.strip()]
        except FileNotFoundError:
            return []

    def close(self, keep=False):
        wine_prefix.kill_windows_processes(self.state["prefix"],
                                           [self.exe, AGENT, STAND_IN_AGENT])
        super().close(keep)


def case_dialog(name, session, build):
    e2e.case_dialog(program_expectations.load(name), session.program, session)


def case_agent_window(name, session, build):
    """An agent from elsewhere already runs, and no lumigrab.exe lies beside
    the program: a start would fail with the message, so no dialog means
    none was tried."""
    agent = session.start([os.path.join(build, AGENT), "--source", "red"])
    xh.wait_for(session.agent_windows, 60, "the agent's window")
    process = session.start([session.program])
    window = e2e.full_screen_window(session)
    session.passes.wait(2, 60)
    check(not session.dialogs(), "a dialog appeared")
    e2e.quit_with_escape(session, process, window)
    check(agent.poll() is None, "the agent ended")
    check(len(wine_prefix.windows_processes(session.state["prefix"], [AGENT])) == 1,
          "another agent was started")


def case_real_agent(name, session, build):
    session.add_beside(os.path.join(build, AGENT))
    session.move_pointer(0, 0)
    process = session.start([session.program])
    window = e2e.full_screen_window(session)
    xh.wait_for(session.agent_windows, 60, "the agent's window")
    e2e.check_real_agent_picture(session, process, window)
    check(session.agent_windows(), "the agent ended with the visualiser")


def case_gltrace(name, session, build):
    # An agent that leaves the capture file alone keeps the dialog away.
    session.add_beside(os.path.join(build, STAND_IN_AGENT), AGENT)
    trace = os.path.join(session.dir, name + ".trace")
    gltrace.trace_and_check(
        session, name, trace,
        lambda: session.start([session.program],
                              extra_env={"LD_PRELOAD": GLXTRACE, "TRACE_FILE": trace}),
        WINE_WINDOW)
    check(len(session.agent_starts()) == 1, "agent started %d times" % len(session.agent_starts()))


def case_geometry(name, session, build):
    """GLUT's -geometry places the window: F11 leaves full screen to the
    place and size it asked for. Windows keeps a window's frame on the
    screen, which the built-in 640 x 480 does not fit; two smaller windows
    in different places show the frame around both alike."""
    # An agent that leaves the capture file alone keeps the dialog away.
    session.add_beside(os.path.join(build, STAND_IN_AGENT), AGENT)
    frames = []
    for x, y, width, height in ((50, 60, 320, 240), (300, 200, 200, 150)):
        argv = ["-geometry", "%dx%d+%d+%d" % (width, height, x, y)]
        process = session.start([session.program] + argv)
        window = e2e.full_screen_window(session)
        session.passes.wait(2, 60)
        session.key(window, "F11")
        windowed = e2e.window_where(
            session, lambda w: (w["width"], w["height"]) == (width, height) and
            e2e.geometry(w) != e2e.FULL_SCREEN,
            "a %dx%d window after F11 with %s" % (width, height, argv))
        frames.append((windowed["x"] - x, windowed["y"] - y))
        e2e.quit_with_escape(session, process, windowed)
    check(frames[0] == frames[1] and 0 <= frames[0][0] <= 32 and 0 <= frames[0][1] <= 64,
          "the windows' pictures are %s and %s from where -geometry asked" % tuple(frames))
    # The second visualiser found the first one's agent.
    check(len(session.agent_starts()) == 1, "agent started %d times" % len(session.agent_starts()))


# A bare-started agent stops this long after the last visualiser has ended
# (idleStopSeconds), looking for one each second: 9 to 11 s after the
# visualiser's end. On a loaded machine a look may come late, and the
# agent's end and the test's sight of it take time of their own.
IDLE_STOP_SECONDS = 10
VISUALISER_LOOK_SECONDS = 1
IDLE_STOP_EARLIEST = IDLE_STOP_SECONDS - 2 * VISUALISER_LOOK_SECONDS
IDLE_STOP_LATEST = IDLE_STOP_SECONDS + 5
# How long the test waits for a late stop, to tell how late it was.
IDLE_STOP_WAIT = 60


def case_idle_stop(name, session, build):
    """The agent a visualiser started keeps running while the visualiser
    does, past the time it would stop without one, and lets go of the
    camera about IDLE_STOP_SECONDS after the visualiser has ended."""
    session.add_beside(os.path.join(build, AGENT))
    process = session.start([session.program])
    window = e2e.full_screen_window(session)
    xh.wait_for(session.agent_windows, 60, "the agent's window")
    started = time.monotonic()
    while time.monotonic() - started < IDLE_STOP_SECONDS + 2:
        check(session.agent_windows(), "the agent stopped %.1f s into the visualiser's run" %
              (time.monotonic() - started))
        time.sleep(0.2)
    escaped = time.monotonic()
    e2e.quit_with_escape(session, process, window)
    ended = time.monotonic()

    def agent_gone():
        return not wine_prefix.windows_processes(session.state["prefix"], [AGENT])

    xh.wait_for(agent_gone, IDLE_STOP_WAIT, "the agent to stop after the visualiser ended")
    stopped = time.monotonic()
    print("agent ran %.1f s beside the visualiser and stopped %.1f s after Escape, %.1f s "
          "after the visualiser's end (expected %d to %d s)" % (
              escaped - started, stopped - escaped, stopped - ended, IDLE_STOP_EARLIEST,
              IDLE_STOP_LATEST))
    check(stopped - escaped >= IDLE_STOP_EARLIEST,
          "the agent stopped %.1f s after Escape, before its %d s" % (
              stopped - escaped, IDLE_STOP_SECONDS))
    check(stopped - ended <= IDLE_STOP_LATEST,
          "the agent stopped %.1f s after the visualiser, later than %d s" % (
              stopped - ended, IDLE_STOP_LATEST))
    check(not session.agent_windows(), "the agent's window outlived it")


# Wine's display scaling, as the "Screen resolution" of its configuration
# sets it: 192 dots per inch is 200 %.
DESKTOP_KEY = r"HKCU\Control Panel\Desktop"
SCALED_DPI = 192


def set_log_pixels(session, dpi):
    argv = (["reg", "add", DESKTOP_KEY, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi),
             "/f"] if dpi else ["reg", "delete", DESKTOP_KEY, "/v", "LogPixels", "/f"])
    result = subprocess.run(["wine"] + argv, env=session.env(), stdin=subprocess.DEVNULL,
                            capture_output=True, text=True, timeout=60)
    check(result.returncode == 0, "reg %s failed: %s" % (argv[1], result.stdout + result.stderr))


def case_dpi(name, session, build):
    """On a display scaled to 200 %, full screen is the screen in real
    pixels and the picture fills it. On Windows this takes the manifest's
    DPI awareness: a program without it is given a screen half as large in
    each direction and stretched. Wine 8 gives every program the real
    pixels, so here this guards the program's own part only: the agent
    it starts, a stand-in aware of the scaling, tells that the display
    was scaled while the visualiser ran."""
    program = program_expectations.load(name)
    session.add_beside(os.path.join(build, STAND_IN_AGENT), AGENT)
    session.move_pointer(0, 0)
    set_log_pixels(session, SCALED_DPI)
    try:
        process = session.start([session.program])
        window = e2e.full_screen_window(session)
        session.passes.wait(2, 60)
        session.write_capture(xh.frame_file(program.capture_pixel))
        e2e.check_picture(session, program, "scaled-display")
        e2e.quit_with_escape(session, process, window)
    finally:
        set_log_pixels(session, None)
    starts = session.agent_starts()
    check([dpi for pid, dpi in starts] == [SCALED_DPI],
          "the agents it started saw %s dots per inch, not %d once" % (
              [dpi for pid, dpi in starts], SCALED_DPI))


CASES = {"dialog": case_dialog, "agent-window": case_agent_window,
         "real-agent": case_real_agent, "gltrace": case_gltrace, "geometry": case_geometry,
         "dpi": case_dpi, "idle-stop": case_idle_stop}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True,
                        help="the state file of lumitest.wine_prefix setup")
    parser.add_argument("--xprobe", required=True)
    parser.add_argument("--case", choices=sorted(CASES), required=True)
    parser.add_argument("--keep", action="store_true", help="keep the files of a failed case")
    parser.add_argument("exes", nargs="+", help="the visualisers' .exe in the Windows build")
    args = parser.parse_args()
    state = wine_prefix.load(args.state)

    def run(exe):
        name = os.path.splitext(os.path.basename(exe))[0]
        session = WineSession("wine-%s-%s" % (args.case, name), args.xprobe, state, exe)
        ok = False
        try:
            CASES[args.case](name, session, os.path.dirname(os.path.abspath(exe)))
            ok = True
        finally:
            session.close(keep=args.keep and not ok)

    xh.main_exit(xh.run_cases(args.exes, run))


if __name__ == "__main__":
    main()
