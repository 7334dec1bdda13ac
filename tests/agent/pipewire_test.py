"""The agent on a PipeWire desktop, made in user space for the test.

Run inside dbus-run-session. Starts PipeWire, WirePlumber and a video node
(gst-launch with pipewiresink in provide mode), then:

1. survival: `--list` and a bare start, many times, on a busy machine, with
   glibc's strictest heap checks; stopping a device monitor used to free
   memory twice inside the PipeWire provider here. Each bare start is
   stopped once it has taken the camera its device monitor listed, so the
   monitor always runs; a crash prints the agent's backtrace;
2. capture: a bare start takes the PipeWire camera and writes its colour.
   WirePlumber 0.4 destroys a capture stream aimed at a node that a program
   provides ("target not found"), so this part runs with WirePlumber
   stopped and links the stream to the node by hand with pw-link.
"""

import argparse
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

from lumitest import crash
from lumitest.pipewire import NODE_LABEL, NODE_NAME, Desktop, Failure, busy_loops, wait_for

FRAME_BYTES = 160 * 120 * 3
GREEN_FRAME = bytes((0x00, 0xFF, 0x00)) * (160 * 120)
BUSY_LOOPS = 3
# Heap checks that turn a double free into an abort, as the issue saw.
MALLOC_CHECKS = {"GLIBC_TUNABLES": "glibc.malloc.tcache_count=0", "MALLOC_CHECK_": "3"}
CRASH_SIGNS = ("double free", "corruption", "AddressSanitizer", "Aborted", "free():")
# How long a bare start may take to list the camera and open it, on a busy machine.
CAMERA_SECONDS = 60


class AgentRun:
    """One run of the agent, in a folder of its own where a crash leaves its
    core file, so that a failure shows where it crashed."""

    def __init__(self, agent, args, env):
        self.agent = agent = os.path.abspath(agent)
        self.folder = tempfile.mkdtemp(prefix="lumigrab-pw-run-")
        # A file, so that what it says can be read while it runs.
        self.log = os.path.join(self.folder, "output.log")
        try:
            with open(self.log, "w") as log:
                self.process = subprocess.Popen([agent] + args, env=env, cwd=self.folder,
                                                stdout=log, stderr=subprocess.STDOUT,
                                                stdin=subprocess.DEVNULL, text=True,
                                                preexec_fn=crash.allow_core)
        except OSError:
            shutil.rmtree(self.folder, ignore_errors=True)
            raise
        self.output = None

    def said(self):
        with open(self.log) as log:
            return log.read()

    def finish(self, what, stop=False):
        """The output once the agent has ended (asked to with SIGTERM when
        `stop`); a failure if it did not end cleanly."""
        if self.output is not None:
            return self.output
        try:
            if stop and self.process.poll() is None:
                self.process.send_signal(signal.SIGTERM)
            try:
                self.process.wait(timeout=60)
                output = self.said()
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
                output = self.said() + "\n(killed: still running after 60 s)"
            self.output = output
            status = self.process.returncode
            if status != 0 or any(sign in output for sign in CRASH_SIGNS):
                trace = crash.backtrace(self.agent, self.folder, self.process.pid, status)
                raise Failure("%s: status %s\n%s\n%s" % (what, status, output, trace))
            return output
        finally:
            shutil.rmtree(self.folder, ignore_errors=True)


def shows_green(frame_path):
    try:
        with open(frame_path, "rb") as frame:
            return frame.read() == GREEN_FRAME
    except OSError:
        return False


def capture_stream_of(desktop, pid):
    """Whether the process has a video capture stream in PipeWire."""
    try:
        objects = json.loads(desktop.run(["pw-dump"]).stdout)
    except ValueError:
        return False

    def props(item):
        return (item.get("info") or {}).get("props") or {}
    clients = {item["id"] for item in objects if item.get("type", "").endswith(":Client")
               and str(props(item).get("pipewire.sec.pid")) == str(pid)}
    return any(item.get("type", "").endswith(":Node") and props(item).get("client.id") in clients
               and props(item).get("media.class") == "Stream/Input/Video" for item in objects)


def wait_for_camera(desktop, run, frame_path, what):
    """Waits until a bare start has taken the PipeWire camera, which only its
    device monitor can have shown it: the camera's picture is in the capture
    file, the agent has a capture stream in PipeWire (WirePlumber may not
    link it), or it said the camera did not open (WirePlumber may destroy the
    stream between two looks). Says which; fails if it ends first or never
    does."""
    last_dump = [0.0]

    def taken():
        if run.process.poll() is not None:
            return "ended"
        if shows_green(frame_path):
            return "picture"
        if any(NODE_LABEL in line and "did not open" in line
               for line in run.said().splitlines()):
            return "stream that did not open"
        # pw-dump is a client of its own; once in a while is enough.
        if time.monotonic() - last_dump[0] < 0.5:
            return None
        last_dump[0] = time.monotonic()
        return capture_stream_of(desktop, run.process.pid) and "stream"

    seen = wait_for(taken, CAMERA_SECONDS, what + " to take the PipeWire camera")
    if seen == "ended":
        raise Failure("%s ended before it took the PipeWire camera:\n%s" % (what, run.finish(what)))
    return seen


def survive(desktop, agent, runs, label):
    """--list and a bare start, `runs` times each, under load. A bare start
    is stopped once it has taken the camera that its device monitor listed."""
    capture = tempfile.mkdtemp(prefix="lumigrab-pw-capture-")
    os.chmod(capture, 0o700)
    env = dict(desktop.agent_env(capture), **MALLOC_CHECKS)
    frame_path = os.path.join(capture, "lumigrabtemp.raw")
    loops = busy_loops(BUSY_LOOPS)
    seen_by = {}
    try:
        for run in range(runs):
            desktop.keep_node()
            what = "%s --list, run %d" % (label, run + 1)
            listed = AgentRun(agent, ["--list"], env).finish(what)
            if NODE_LABEL not in listed:
                raise Failure("%s does not show the node:\n%s" % (what, listed))

            what = "%s bare start, run %d" % (label, run + 1)
            if os.path.exists(frame_path):
                os.unlink(frame_path)
            bare = AgentRun(agent, [], env)
            try:
                seen = wait_for_camera(desktop, bare, frame_path, what)
                seen_by[seen] = seen_by.get(seen, 0) + 1
            finally:
                bare.finish(what, stop=True)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait()
        shutil.rmtree(capture, ignore_errors=True)
    print("%s: --list and a bare start each survived %d runs under load; each bare start "
          "took the camera (seen as its %s)" % (label, runs, ", ".join(
              "%s %d times" % item for item in sorted(seen_by.items()))))


def capture_through_pipewire(desktop, agent):
    desktop.stop("wireplumber")
    desktop.start_node()
    capture = tempfile.mkdtemp(prefix="lumigrab-pw-capture-")
    os.chmod(capture, 0o700)
    frame_path = os.path.join(capture, "lumigrabtemp.raw")
    run = AgentRun(agent, [], desktop.agent_env(capture))
    try:
        # The capture stream reconnects once while it settles its format,
        # as a new node that a session manager would link again: link each.
        def linked_and_green():
            if shows_green(frame_path):
                return True
            links = desktop.run(["pw-link", "-l"]).stdout
            inputs = [port for port in desktop.run(["pw-link", "-i"]).stdout.split()
                      if not port.startswith(NODE_NAME)]
            for port in inputs:
                if port not in links:
                    desktop.run(["pw-link", NODE_NAME + ":out_0", port])
            return False
        wait_for(linked_and_green, 30, "the node's green picture in the capture file")
        print("a bare start captured the PipeWire node's picture")
    finally:
        try:
            run.finish("capture through PipeWire", stop=True)
        finally:
            shutil.rmtree(capture, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--plain-agent")
    parser.add_argument("--lsan-suppressions", required=True)
    parser.add_argument("--runs", type=int, default=12)
    args = parser.parse_args()

    desktop = Desktop({
        "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % os.path.abspath(
            args.lsan_suppressions),
        "ASAN_OPTIONS": "fast_unwind_on_malloc=0:malloc_context_size=10"})
    try:
        desktop.up()
        if args.plain_agent:
            survive(desktop, args.plain_agent, args.runs, "without sanitizers")
        survive(desktop, args.agent, args.runs // 3, "with sanitizers")
        capture_through_pipewire(desktop, args.agent)
    except Failure as failure:
        print("FAILED: %s" % failure)
        print(desktop.logs())
        return 1
    finally:
        desktop.down()
    return 0


if __name__ == "__main__":
    sys.exit(main())
