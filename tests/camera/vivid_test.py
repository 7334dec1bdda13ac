#!/usr/bin/env python3
"""The agent against a real kernel camera driver: vivid, the kernel's
virtual webcam, in a small virtual machine (lumitest.guest).

On the host:

    vivid_test.py --agent LUMIGRAB --cache DIR GROUP...

boots one guest and runs the cases of each GROUP in it, with this same file
as the program inside (--inside). Every case prints what it saw; the run
fails when a case fails, and also when a case marked as a known defect
passes, so that the mark is taken away with the fix.
"""

import argparse
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

FRAME_WIDTH, FRAME_HEIGHT = 160, 120
FRAME_BYTES = FRAME_WIDTH * FRAME_HEIGHT * 3
CAPTURE_FILE = "lumigrabtemp.raw"
# vivid's test_pattern menu: solid colours, and how the capture file must
# hold them (blue, green, red). The driver sends limited-range YUV, so the
# agent's conversion lands within a few steps of full strength.
PATTERNS = {"red": (7, (0, 0, 255)), "green": (8, (0, 255, 0)), "blue": (9, (255, 0, 0))}
COLOUR_TOLERANCE = 24
IDLE_STOP_SECONDS = 10
KEEP_LOST_PICTURE_SECONDS = 3
# Under software emulation everything takes several times as long as on a
# desktop: deadlines are generous and the figures are printed.
START_SECONDS = 30
SLACK_SECONDS = 6


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.0f s waiting for %s" % (seconds, what))
        time.sleep(0.1)


class Camera:
    """The vivid device, wherever udev put its node."""

    SYSFS_DRIVER = "/sys/bus/platform/drivers/vivid"
    PLATFORM_DEVICE = "vivid.0"

    def node(self):
        for entry in sorted(os.listdir("/sys/class/video4linux")):
            with open("/sys/class/video4linux/%s/name" % entry) as name:
                if name.read().startswith("vivid"):
                    return "/dev/" + entry
        return None

    def ctl(self, *args):
        node = wait_for(self.node, 10, "the camera's device node")
        return subprocess.run(["v4l2-ctl", "-d", node] + list(args), capture_output=True,
                              text=True, timeout=30)

    def show(self, colour):
        """A still, solid picture without the driver's text overlay."""
        result = self.ctl("-c", "test_pattern=%d,osd_text_mode=2" % PATTERNS[colour][0])
        check(result.returncode == 0, "v4l2-ctl could not set the pattern: " + result.stderr)

    def mode(self):
        text = self.ctl("--get-fmt-video", "--get-parm").stdout
        size = re.search(r"Width/Height\s*:\s*(\d+)/(\d+)", text)
        pixels = re.search(r"Pixel Format\s*:\s*'(\w+)'", text)
        rate = re.search(r"Frames per second:\s*([\d.]+)", text)
        check(size is not None, "v4l2-ctl did not say the camera's mode:\n" + text)
        return (int(size.group(1)), int(size.group(2)), pixels.group(1) if pixels else "?",
                float(rate.group(1)) if rate else 0.0)

    def unplug(self):
        with open(os.path.join(self.SYSFS_DRIVER, "unbind"), "w") as out:
            out.write(self.PLATFORM_DEVICE)
        wait_for(lambda: self.node() is None, 10, "the camera's node to go")

    def plug(self):
        with open(os.path.join(self.SYSFS_DRIVER, "bind"), "w") as out:
            out.write(self.PLATFORM_DEVICE)
        return wait_for(self.node, 10, "the camera's node to come back")

    def hold(self):
        """Another program streaming from the camera, as a video call would;
        returned once it has taken its first frame."""
        node = wait_for(self.node, 10, "the camera's device node")
        holder = subprocess.Popen(["v4l2-ctl", "-d", node, "--stream-mmap", "--stream-count=0",
                                   "--stream-to=/dev/null"], stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE)
        streaming = threading.Event()
        said = []

        def watch():
            # v4l2-ctl writes a "<" to standard error for each frame it takes.
            while True:
                data = os.read(holder.stderr.fileno(), 4096)
                if not data:
                    return
                if len(said) < 20:
                    said.append(data)
                if b"<" in data:
                    streaming.set()

        threading.Thread(target=watch, daemon=True).start()
        wait_for(lambda: streaming.is_set() or holder.poll() is not None, START_SECONDS,
                 "v4l2-ctl's first frame")
        check(streaming.is_set(), "v4l2-ctl could not stream from the camera: %s"
              % b"".join(said).decode(errors="replace"))
        return holder

    def streams(self):
        """True when another program can stream a few frames right now."""
        return self.ctl("--stream-mmap", "--stream-count=3", "--stream-to=/dev/null").returncode == 0


class Agent:
    """This build's agent with a capture folder of its own and no display."""

    def __init__(self, agent, args, reading, config):
        self.runtime = tempfile.mkdtemp(prefix="lumigrab-vivid-")
        self.log_path = os.path.join(self.runtime, "agent.log")
        # Leaks are looked for by the tests on the host; under emulation the
        # stacks they need would slow every allocation down.
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=config,
                   ASAN_OPTIONS="detect_leaks=0")
        env.pop("DISPLAY", None)
        self.started = time.monotonic()
        with open(self.log_path, "wb") as log:
            self.process = subprocess.Popen([agent] + args, env=env, stdout=log, stderr=log,
                                            stdin=subprocess.DEVNULL)
        self.reader_done = threading.Event()
        self.reader = None
        self.last_read = None
        if reading:
            self.reader = threading.Thread(target=self.read_like_a_visualiser, daemon=True)
            self.reader.start()

    def read_like_a_visualiser(self):
        """Opens the capture file, as a visualiser does on every pass, so that
        an agent started bare does not stop for want of readers."""
        while not self.reader_done.wait(0.1):
            try:
                os.close(os.open(self.capture_path, os.O_RDONLY | os.O_CREAT, 0o600))
                self.last_read = time.monotonic()
            except OSError:
                pass

    def stop_reading(self):
        """Stops the reads; returns when the last one was, or None."""
        self.reader_done.set()
        if self.reader is not None:
            self.reader.join()
        return self.last_read

    @property
    def capture_path(self):
        return os.path.join(self.runtime, CAPTURE_FILE)

    def frame(self):
        try:
            with open(self.capture_path, "rb") as capture:
                data = capture.read()
        except OSError:
            return None
        return data if len(data) == FRAME_BYTES else None

    def output(self):
        with open(self.log_path, errors="replace") as log:
            return log.read()

    def said(self, pattern):
        return re.search(pattern, self.output()) is not None

    def wait(self, predicate, seconds, what):
        """wait_for, failing at once when the agent has ended."""
        def done():
            value = predicate()
            if not value and self.process.poll() is not None:
                raise Failure("the agent ended with status %d" % self.process.returncode)
            return value
        try:
            return wait_for(done, seconds, what)
        except Failure as failure:
            frame = self.frame()
            seen = "no frame" if frame is None else "mean colour %s" % (mean_colour(frame),)
            raise Failure("%s (the file holds %s); the agent said:\n%s"
                          % (failure, seen, self.output()))

    def wait_colour(self, colour, seconds, what=None):
        def shows():
            frame = self.frame()
            return frame is not None and is_colour(frame, colour)
        self.wait(shows, seconds, what or ("a %s picture" % colour))

    def wait_said(self, pattern, seconds, what):
        self.wait(lambda: self.said(pattern), seconds, what)

    def wait_exit(self, seconds):
        try:
            return self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        self.stop_reading()
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
            if self.wait_exit(15) is None:
                self.process.kill()
                self.process.wait()
        return self.process.returncode


def mean_colour(frame):
    step = 3 * 7  # every seventh pixel is plenty
    count = len(frame) // step
    return tuple(sum(frame[channel::step]) // count for channel in range(3))


def is_colour(frame, colour):
    expected = PATTERNS[colour][1]
    for pixel in range(0, FRAME_BYTES, 3 * 97):
        if any(abs(frame[pixel + c] - expected[c]) > COLOUR_TOLERANCE for c in range(3)):
            return False
    return True


def is_builtin_moving(agent):
    """The built-in picture moves: two frames a moment apart differ, and
    neither is a solid camera colour."""
    first = agent.frame()
    time.sleep(0.5)
    second = agent.frame()
    return (first is not None and second is not None and first != second and
            not any(is_colour(second, colour) for colour in PATTERNS))


class Cases:
    def __init__(self, agent):
        self.agent_path = agent
        self.camera = Camera()
        self.agents = []
        # Where the agents keep what is remembered, shared by one case's agents.
        self.config = tempfile.mkdtemp(prefix="lumigrab-config-")

    def start(self, *args):
        # A bare start, as the visualisers make it, is read as they read.
        agent = Agent(self.agent_path, list(args), reading=not args, config=self.config)
        self.agents.append(agent)
        return agent

    def cleanup(self):
        for agent in self.agents:
            agent.stop()
        self.agents = []
        shutil.rmtree(self.config, ignore_errors=True)
        os.mkdir(self.config)
        if self.camera.node() is None:
            self.camera.plug()
        self.camera.ctl("-c", "percentage_of_dropped_buffers=0")

    # choose: listing and the ways of naming the camera

    def list_marks_the_camera_as_default(self):
        agent = self.start("--list")
        check(agent.wait_exit(START_SECONDS) == 0, "--list failed:\n" + agent.output())
        print(agent.output().rstrip())
        check(re.search(r"^\s*1\s+vivid \(/dev/video\d+\)\s+\[default\]$", agent.output(), re.M),
              "--list does not show vivid as camera 1, the default")

    def source_names_the_camera(self):
        rows = [("1", "red"), ("vivid", "green"), (self.camera.node(), "blue")]
        for source, colour in rows:
            self.camera.show(colour)
            agent = self.start("--source", source)
            agent.wait_colour(colour, START_SECONDS, "--source %s to show %s" % (source, colour))
            print("--source %-12s %s after %.1f s" % (source, colour,
                                                      time.monotonic() - agent.started))
            if source.startswith("/dev/"):
                # Opened as a device node, it is asked for the same mode as
                # when listed.
                width, height, pixels, rate = self.camera.mode()
                print("--source %-12s camera mode %dx%d %s at %.0f frames a second"
                      % (source, width, height, pixels, rate))
                check(width * height <= 640 * 480 and abs(rate - 30) < 0.5,
                      "the device node was asked for %dx%d at %.2f frames a second"
                      % (width, height, rate))
            check(agent.stop() == 0, "--source %s did not stop cleanly:\n%s"
                  % (source, agent.output()))

    def camera_is_remembered_by_what_udev_knows_of_it(self):
        agent = self.start("--source", "1", "--remember")
        check(agent.wait_exit(START_SECONDS) == 0, "--remember failed:\n" + agent.output())
        with open(os.path.join(self.config, "lumigrab", "lumigrab.conf")) as saved:
            settings = saved.read()
        print(settings.rstrip())
        # vivid has no serial number: the port it sits on names it.
        check("camera = port platform-vivid.0\n" in settings,
              "the camera is not remembered by udev's name for it")
        agent = self.start("--list")
        check(agent.wait_exit(START_SECONDS) == 0, "--list failed:\n" + agent.output())
        check(re.search(r"^\s*1\s+vivid \(/dev/video\d+\)\s+\[default, remembered\]$",
                        agent.output(), re.M), "--list does not mark it:\n" + agent.output())

    def bare_start_takes_a_small_mode_and_lets_go_when_idle(self):
        self.camera.show("red")
        agent = self.start()
        agent.wait_colour("red", START_SECONDS)
        width, height, pixels, rate = self.camera.mode()
        print("bare start: red after %.1f s; camera mode %dx%d %s at %.0f frames a second"
              % (time.monotonic() - agent.started, width, height, pixels, rate))
        check(width * height <= 640 * 480,
              "the agent asked for %dx%d, more than the small frame needs" % (width, height))
        # vivid gives up to 60 frames a second at small sizes: a faster rate
        # than the agent's 30 would only be decoded and dropped.
        check(abs(rate - 30) < 0.5,
              "the agent asked for %.2f frames a second, not its own 30" % rate)
        last_read = agent.stop_reading()
        check(last_read is not None, "the test never read the capture file")
        status = agent.wait_exit(IDLE_STOP_SECONDS + SLACK_SECONDS)
        check(status is not None, "the agent did not stop without readers:\n" + agent.output())
        stopped = time.monotonic() - last_read
        print("stopped %.1f s after the last read, status %d" % (stopped, status))
        check(stopped >= IDLE_STOP_SECONDS - 0.5,
              "the agent stopped %.1f s after the last read, before %d s"
              % (stopped, IDLE_STOP_SECONDS))
        check(status == 0, "the agent stopped with status %d:\n%s" % (status, agent.output()))
        check(agent.said("no visualiser has read the capture file"),
              "the agent did not say why it stopped:\n" + agent.output())
        check(self.camera.streams(), "the camera is still held after the agent stopped")

    # plug: the camera pulled out and plugged in again

    def unplugged_camera_keeps_its_picture_then_falls_back_and_returns(self):
        self.camera.show("red")
        agent = self.start()
        agent.wait_colour("red", START_SECONDS)
        self.camera.unplug()
        pulled = time.monotonic()
        agent.wait_said(r"lost camera 'vivid", SLACK_SECONDS, "the agent to say it lost the camera")
        print("said it lost the camera %.1f s after the unplug" % (time.monotonic() - pulled))
        check(is_colour(agent.frame(), "red"), "the camera's last picture did not stay")
        agent.wait(lambda: is_builtin_moving(agent), KEEP_LOST_PICTURE_SECONDS + SLACK_SECONDS,
                   "the built-in picture")
        fallback = time.monotonic() - pulled
        print("built-in picture %.1f s after the unplug" % fallback)
        check(fallback >= KEEP_LOST_PICTURE_SECONDS - 0.5,
              "the last picture stayed only %.1f s" % fallback)

        self.camera.plug()
        plugged = time.monotonic()
        self.camera.show("red")
        agent.wait_colour("red", 2 + SLACK_SECONDS, "the camera to be taken again")
        print("camera taken again %.1f s after it was plugged in"
              % (time.monotonic() - plugged))
        check(agent.said(r"using camera 'vivid"), "the agent did not say it took the camera")
        check(agent.stop() == 0, "the agent did not stop cleanly:\n" + agent.output())

    # faults: a camera that a desktop user meets busy, silent, or set by caps

    def camera_busy_at_a_bare_start_is_taken_once_free(self):
        self.camera.show("red")
        holder = self.camera.hold()
        try:
            agent = self.start()
            agent.wait_said("busy", START_SECONDS, "the agent to say the camera is busy")
            agent.wait(lambda: is_builtin_moving(agent), SLACK_SECONDS, "the built-in picture")
            time.sleep(3)
        finally:
            holder.terminate()
            holder.wait()
        freed = time.monotonic()
        agent.wait_colour("red", 2 + SLACK_SECONDS, "the camera to be taken once free")
        print("camera taken %.1f s after it was free" % (time.monotonic() - freed))
        busy_lines = [line for line in agent.output().splitlines() if "busy" in line]
        print("\n".join(busy_lines))
        check(len(busy_lines) == 1, "the agent said it was busy %d times" % len(busy_lines))

    def camera_that_stops_sending_is_named_and_taken_back(self):
        self.camera.show("red")
        agent = self.start()
        agent.wait_colour("red", START_SECONDS)
        self.camera.ctl("-c", "percentage_of_dropped_buffers=100")
        silent = time.monotonic()
        agent.wait_said("no picture", 2 + SLACK_SECONDS,
                        "the agent to say the camera sends no pictures")
        print("said so %.1f s after the camera fell silent" % (time.monotonic() - silent))
        agent.wait(lambda: is_builtin_moving(agent),
                   2 + 2 + KEEP_LOST_PICTURE_SECONDS + SLACK_SECONDS, "the built-in picture")
        print("built-in picture %.1f s after the camera fell silent"
              % (time.monotonic() - silent))
        self.camera.ctl("-c", "percentage_of_dropped_buffers=0")
        back = time.monotonic()
        agent.wait_colour("red", 2 + SLACK_SECONDS, "the camera to be taken back")
        print("camera taken back %.1f s after it sent again" % (time.monotonic() - back))

    def pipeline_ending_in_caps_chooses_the_mode(self):
        self.camera.show("green")
        agent = self.start("--pipeline", "v4l2src device=%s ! video/x-raw,width=320,height=180"
                           % self.camera.node())
        agent.wait_colour("green", START_SECONDS)
        width, height, pixels, _ = self.camera.mode()
        print("--pipeline with caps: camera mode %dx%d %s" % (width, height, pixels))
        check((width, height) == (320, 180), "the caps at the end were not used")

    def pipeline_asking_a_mode_the_camera_lacks_names_its_modes(self):
        agent = self.start("--pipeline", "v4l2src device=%s ! video/x-raw,width=321,height=241"
                           % self.camera.node())
        status = agent.wait_exit(START_SECONDS)
        print(agent.output().strip())
        check(status == 1, "the agent did not end with status 1 (%s)" % status)
        check(agent.said(r"it cannot give video/x-raw,width=321,height=241; it offers .*YUY2"),
              "the agent did not name the caps asked for and the modes offered")


GROUPS = {
    "choose": ["list_marks_the_camera_as_default", "source_names_the_camera",
               "camera_is_remembered_by_what_udev_knows_of_it",
               "bare_start_takes_a_small_mode_and_lets_go_when_idle"],
    "plug": ["unplugged_camera_keeps_its_picture_then_falls_back_and_returns"],
    "faults": ["camera_busy_at_a_bare_start_is_taken_once_free",
               "camera_that_stops_sending_is_named_and_taken_back",
               "pipeline_ending_in_caps_chooses_the_mode",
               "pipeline_asking_a_mode_the_camera_lacks_names_its_modes"],
}
# Cases that show a defect of the agent not mended yet: expected to fail.
KNOWN_DEFECTS = set()


def run_inside(args):
    cases = Cases(args.agent)
    failed = []
    for group in args.groups:
        for name in GROUPS[group]:
            print("== %s" % name, flush=True)
            started = time.monotonic()
            try:
                getattr(cases, name)()
                outcome = "passed"
            except Failure as failure:
                print(str(failure))
                outcome = "failed"
            finally:
                cases.cleanup()
            if name in KNOWN_DEFECTS:
                outcome = {"failed": "failed as expected (known defect)",
                           "passed": "passed, but is marked as a known defect"}[outcome]
            print("-- %s: %s in %.1f s" % (name, outcome, time.monotonic() - started), flush=True)
            if outcome.startswith("passed, but") or outcome == "failed":
                failed.append(name)
    if failed:
        print("FAILED: " + ", ".join(failed))
    return 1 if failed else 0


def run_on_host(args):
    # The system's Python, without site packages: it starts fastest there.
    command = ["/usr/bin/python3", "-S", os.path.abspath(__file__), "--inside", "--agent",
               os.path.abspath(args.agent)] + args.groups
    return run_in_guest(command, args)


def run_in_guest(command, args):
    """Runs `command` in a camera guest (args.cache, args.timeout), passes
    its output on and returns its status."""
    # The guest runs these files with the standard library alone; only the
    # host side uses the test package.
    from lumitest import guest

    try:
        result = guest.run(" ".join(shlex.quote(word) for word in command), args.cache,
                           timeout=args.timeout)
    except guest.GuestError as error:
        print("the camera guest could not run the tests: %s" % error)
        return 1
    sys.stdout.write(result.output)
    print("guest run: %.1f s, status %d" % (result.seconds, result.status))
    return result.status


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--agent", required=True)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "camera-guest"))
    parser.add_argument("--timeout", type=float, default=240)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("groups", nargs="+", choices=sorted(GROUPS))
    args = parser.parse_args()
    sys.exit(run_inside(args) if args.inside else run_on_host(args))


if __name__ == "__main__":
    main()
