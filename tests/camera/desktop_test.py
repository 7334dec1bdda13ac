#!/usr/bin/env python3
"""The agent against vivid as today's Linux desktops present a camera: with
GStreamer's libcamera plugin installed, and owned by PipeWire and
WirePlumber, in one guest boot (lumitest.guest).

On the host:

    desktop_test.py --agent LUMIGRAB --cache DIR

runs this same file in the guest (--inside), under a D-Bus session of its
own. The libcamera cases run first, before PipeWire starts; every agent's
output is then searched for GLib's criticals and warnings.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

import vivid_test
from vivid_test import Failure, check, wait_for, is_builtin_moving

START_SECONDS = vivid_test.START_SECONDS
SLACK_SECONDS = vivid_test.SLACK_SECONDS
# WirePlumber 0.4 ends at once without logind unless its Bluetooth monitor is off.
WIREPLUMBER_BLUETOOTH_OFF = "bluez_monitor.enabled = false\n"
# What GLib prints for a critical or a warning, from any library in the agent.
GLIB_COMPLAINT = re.compile(r"^.*\b(CRITICAL|WARNING)\b.*$", re.M)
CAMERA_LINE = re.compile(r"^\s*\d+\s+vivid\b.*$", re.M)


class Desktop:
    """PipeWire and WirePlumber with a runtime and a config folder of their own."""

    def __init__(self):
        self.runtime = tempfile.mkdtemp(prefix="pipewire-")
        os.chmod(self.runtime, 0o700)
        self.config = tempfile.mkdtemp(prefix="wireplumber-config-")
        bluetooth = os.path.join(self.config, "wireplumber", "bluetooth.lua.d")
        os.makedirs(bluetooth)
        with open(os.path.join(bluetooth, "60-off.lua"), "w") as out:
            out.write(WIREPLUMBER_BLUETOOTH_OFF)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=self.config)
        self.processes = []

    def start(self):
        for command in (["pipewire"], ["wireplumber"]):
            log = open(os.path.join(self.runtime, command[0] + ".log"), "wb")
            self.processes.append(subprocess.Popen(command, env=self.env, stdout=log,
                                                   stderr=subprocess.STDOUT,
                                                   stdin=subprocess.DEVNULL))
            if command == ["pipewire"]:
                wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 30,
                         "PipeWire's socket")
        self.camera_node(START_SECONDS)
        # The agents find PipeWire here while their own runtime folder is private.
        os.environ["PIPEWIRE_RUNTIME_DIR"] = self.runtime

    def camera_node(self, seconds):
        """The name of WirePlumber's node for vivid, once it is there."""
        def node():
            for process in self.processes:
                check(process.poll() is None, "%s ended:\n%s" % (process.args[0], self.log()))
            listing = subprocess.run(["pw-cli", "ls", "Node"], env=self.env, capture_output=True,
                                     text=True, timeout=30).stdout
            found = re.search(r'node\.name = "(v4l2_input\.[^"]*vivid[^"]*)"', listing)
            return found.group(1) if found else None
        return wait_for(node, seconds, "WirePlumber's node for the camera")

    def log(self):
        text = ""
        for name in ("pipewire", "wireplumber"):
            path = os.path.join(self.runtime, name + ".log")
            if os.path.exists(path):
                with open(path, errors="replace") as log:
                    text += "--- %s\n%s" % (name, log.read()[-2000:])
        return text

    def stop(self):
        for process in self.processes:
            process.terminate()
            process.wait(30)
        os.environ.pop("PIPEWIRE_RUNTIME_DIR", None)
        shutil.rmtree(self.runtime, ignore_errors=True)
        shutil.rmtree(self.config, ignore_errors=True)


class DesktopCases(vivid_test.Cases):
    def __init__(self, agent):
        super().__init__(agent)
        self.desktop = None

    def complaints(self):
        """GLib's criticals and warnings in what this case's agents said."""
        lines = []
        for agent in self.agents:
            lines += [match.group(0) for match in GLIB_COMPLAINT.finditer(agent.output())]
        return lines

    def listed_once(self, pattern):
        agent = self.start("--list")
        check(agent.wait_exit(START_SECONDS) == 0, "--list failed:\n" + agent.output())
        print(agent.output().rstrip())
        lines = CAMERA_LINE.findall(agent.output())
        check(len(lines) == 1, "--list shows vivid %d times" % len(lines))
        check(re.match(pattern, lines[0]), "--list shows it as %r" % lines[0])

    def bare_start_shows(self, colour, through):
        self.camera.show(colour)
        agent = self.start()
        agent.wait_colour(colour, START_SECONDS)
        print("bare start to the camera's picture through %s: %.1f s"
              % (through, time.monotonic() - agent.started))
        return agent

    # libcamera's plugin hides the V4L2 provider, and has no handler for vivid.

    def libcamera_plugin_hides_no_camera(self):
        inspect = subprocess.run(["gst-inspect-1.0", "libcamerasrc"], capture_output=True)
        check(inspect.returncode == 0, "GStreamer's libcamera plugin is not installed")
        self.listed_once(r"^\s*1\s+vivid \(/dev/video\d+\)\s+\[default\]$")
        self.bare_start_shows("red", "V4L2")

    # PipeWire and WirePlumber own the camera.

    def start_desktop(self):
        self.desktop = Desktop()
        started = time.monotonic()
        self.desktop.start()
        print("PipeWire and WirePlumber made the camera's node in %.1f s"
              % (time.monotonic() - started))

    def pipewire_lists_the_camera_once(self):
        self.listed_once(r"^\s*1\s+vivid \(V4L2\) \(/dev/video\d+\)\s+\[default\]$")

    def pipewire_camera_is_taken_every_way(self):
        self.bare_start_shows("red", "PipeWire")
        width, height, pixels, rate = self.camera.mode()
        print("PipeWire runs the camera at %dx%d %s, %.0f frames a second"
              % (width, height, pixels, rate))
        check(width * height <= 640 * 480,
              "the agent asked for %dx%d, more than the small frame needs" % (width, height))
        self.agents[-1].stop()
        for source, colour in [("1", "green"), (self.camera.node(), "blue")]:
            self.camera.show(colour)
            agent = self.start("--source", source)
            agent.wait_colour(colour, START_SECONDS, "--source %s to show %s" % (source, colour))
            print("--source %-12s %s after %.1f s"
                  % (source, colour, time.monotonic() - agent.started))
            check(agent.stop() == 0, "--source %s did not stop cleanly:\n%s"
                  % (source, agent.output()))

    def pipewire_camera_is_remembered_as_without_pipewire(self):
        agent = self.start("--source", "1", "--remember")
        check(agent.wait_exit(START_SECONDS) == 0, "--remember failed:\n" + agent.output())
        with open(os.path.join(self.config, "lumigrab", "lumigrab.conf")) as saved:
            settings = saved.read()
        check("camera = port platform-vivid.0\n" in settings,
              "the camera is not remembered by udev's name for it:\n" + settings)
        self.listed_once(r"^\s*1\s+vivid \(V4L2\) \(/dev/video\d+\)\s+\[default, remembered\]$")

    def hold_once_free(self):
        """A program outside PipeWire streaming from the camera, once
        WirePlumber has let the node go idle after its last client."""
        try:
            return self.camera.hold()
        except Failure:
            return None

    def camera_busy_outside_pipewire_is_said_and_taken_once_free(self):
        self.camera.show("red")
        holder = wait_for(self.hold_once_free, START_SECONDS, "the camera to be held")
        try:
            agent = self.start()
            agent.wait_said("busy", START_SECONDS, "the agent to say the camera is busy")
            agent.wait(lambda: is_builtin_moving(agent), SLACK_SECONDS, "the built-in picture")
        finally:
            holder.terminate()
            holder.wait()
        freed = time.monotonic()
        agent.wait_colour("red", START_SECONDS, "the camera to be taken once free")
        print("camera taken %.1f s after it was free" % (time.monotonic() - freed))
        busy = [line for line in agent.output().splitlines() if "busy" in line]
        print("\n".join(busy))
        check(len(busy) == 1, "the agent said it was busy %d times" % len(busy))

    def another_pipewire_client_shares_the_camera(self):
        agent = self.bare_start_shows("red", "PipeWire")
        node = self.desktop.camera_node(SLACK_SECONDS)
        other = subprocess.run(["gst-launch-1.0", "-q", "pipewiresrc", "target-object=" + node,
                                "num-buffers=5", "!", "videoconvert", "!", "fakesink"], env=self.desktop.env,
                               capture_output=True, text=True, timeout=90)
        check(other.returncode == 0, "the second PipeWire client got no pictures while the "
              "agent captured:\n%s%s" % (other.stdout, other.stderr))
        # The agent puts each frame in place anew: a new file is a new frame.
        written = os.stat(agent.capture_path).st_ino
        agent.wait(lambda: os.stat(agent.capture_path).st_ino != written, SLACK_SECONDS,
                   "the agent's next frame after the other client's")
        check(vivid_test.is_colour(agent.frame(), "red"), "the agent's picture changed")
        print("gst-launch took five frames from the node while the agent captured")

    def pipewire_camera_unplugged_and_back(self):
        agent = self.bare_start_shows("red", "PipeWire")
        self.camera.unplug()
        pulled = time.monotonic()
        # PipeWire may keep the stream open, silent, until WirePlumber drops
        # the node: the camera may then count as lost only once it stalls.
        agent.wait_said(r"lost camera 'vivid", 2 + 2 + SLACK_SECONDS,
                        "the agent to say it lost the camera")
        agent.wait(lambda: is_builtin_moving(agent),
                   vivid_test.KEEP_LOST_PICTURE_SECONDS + SLACK_SECONDS, "the built-in picture")
        print("lost, and the built-in picture %.1f s after the unplug"
              % (time.monotonic() - pulled))
        self.camera.plug()
        plugged = time.monotonic()
        self.camera.show("red")
        agent.wait_colour("red", START_SECONDS, "the camera to be taken again")
        print("camera taken again %.1f s after it was plugged in" % (time.monotonic() - plugged))
        check(agent.stop() == 0, "the agent did not stop cleanly:\n" + agent.output())

    def cleanup(self):
        try:
            complaints = self.complaints()
            check(not complaints, "the agent printed GLib's complaints:\n" + "\n".join(complaints))
        finally:
            super().cleanup()

    def finish(self):
        if self.desktop is not None:
            self.desktop.stop()


CASES = ["libcamera_plugin_hides_no_camera", "start_desktop", "pipewire_lists_the_camera_once",
         "pipewire_camera_is_taken_every_way", "pipewire_camera_is_remembered_as_without_pipewire",
         "camera_busy_outside_pipewire_is_said_and_taken_once_free",
         "another_pipewire_client_shares_the_camera",
         "pipewire_camera_unplugged_and_back"]


def run_inside(args):
    cases = DesktopCases(args.agent)
    failed = []
    try:
        for name in CASES:
            print("== %s" % name, flush=True)
            started = time.monotonic()
            outcome = "passed"
            try:
                try:
                    getattr(cases, name)()
                finally:
                    cases.cleanup()
            except Failure as failure:
                print(str(failure))
                if cases.desktop is not None:
                    print(cases.desktop.log())
                outcome = "failed"
                failed.append(name)
            print("-- %s: %s in %.1f s" % (name, outcome, time.monotonic() - started), flush=True)
            if outcome == "failed" and name == "start_desktop":
                break
    finally:
        cases.finish()
    if failed:
        print("FAILED: " + ", ".join(failed))
    return 1 if failed else 0


def run_on_host(args):
    command = ["dbus-run-session", "--", "/usr/bin/python3", "-S", os.path.abspath(__file__),
               "--inside", "--agent", os.path.abspath(args.agent)]
    return vivid_test.run_in_guest(command, args)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--agent", required=True)
    parser.add_argument("--cache", default=os.path.join(tempfile.gettempdir(), "camera-guest"))
    parser.add_argument("--timeout", type=float, default=300)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    sys.exit(run_inside(args) if args.inside else run_on_host(args))


if __name__ == "__main__":
    main()
