"""A PipeWire desktop made in user space, with one video node as a camera.

Run inside dbus-run-session: WirePlumber needs a session bus. Used by the
agent's PipeWire test and by scripts/pipewire_soak.py.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time

from lumitest import xvfb  # its stop() ends any process started here

NODE_NAME = "lumigrab-test-camera"
NODE_LABEL = "PipeWire-Test-Camera"
# Green as the node sends it, and as the capture file must hold it (BGR).
NODE_COLOUR = "0xff00ff00"


class Failure(Exception):
    pass


def wait_for(predicate, seconds, what):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        value = predicate()
        if value:
            return value
        time.sleep(0.05)
    raise Failure("timed out waiting for " + what)


def busy_loops(count):
    """`count` processes that keep a core busy each; kill() and wait() them."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(count)]


class Desktop:
    """PipeWire, WirePlumber and the video node, in a private runtime folder."""

    def __init__(self, extra_env=None):
        self.runtime = tempfile.mkdtemp(prefix="lumigrab-pw-")
        os.chmod(self.runtime, 0o700)
        self.env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime)
        for name in ("DISPLAY", "PIPEWIRE_REMOTE", "PIPEWIRE_RUNTIME_DIR"):
            self.env.pop(name, None)
        self.env.update(extra_env or {})
        self.processes = {}

    def start(self, name, command):
        log = open(os.path.join(self.runtime, name + ".log"), "wb")
        self.processes[name] = subprocess.Popen(
            command, env=self.env, stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)

    def stop(self, name):
        process = self.processes.pop(name, None)
        if process is not None:
            xvfb.stop(process)

    def run(self, command, timeout=30):
        return subprocess.run(command, env=self.env, capture_output=True, text=True,
                              timeout=timeout, stdin=subprocess.DEVNULL)

    def up(self):
        self.start("pipewire", ["pipewire"])
        wait_for(lambda: os.path.exists(os.path.join(self.runtime, "pipewire-0")), 10,
                 "the PipeWire socket")
        self.start("wireplumber", ["wireplumber"])
        self.start_node()

    def start_node(self):
        # Its provide mode is fragile: it has been seen to crash after many
        # streams came and went, so a caller may ask for a new one.
        if "node" in self.processes:
            self.stop("node")
            wait_for(lambda: NODE_NAME not in self.run(["pw-cli", "ls", "Node"]).stdout, 15,
                     "the old video node to go")
        self.start("node", [
            "gst-launch-1.0", "-q", "--no-fault", "videotestsrc", "is-live=true",
            "pattern=solid-color",
            "foreground-color=" + NODE_COLOUR, "!",
            "video/x-raw,format=RGB,width=320,height=240,framerate=30/1", "!", "pipewiresink",
            "mode=provide",
            "stream-properties=props,media.class=Video/Source,node.name=%s,node.description=%s"
            % (NODE_NAME, NODE_LABEL)])
        wait_for(lambda: NODE_NAME in self.run(["pw-cli", "ls", "Node"]).stdout, 15,
                 "the video node")

    def keep_node(self):
        """Starts the node again if it died; says so, as it is not the agent's fault."""
        if self.processes["node"].poll() is not None:
            print("the video node (gst-launch with pipewiresink) died; starting it again")
            del self.processes["node"]
            self.start_node()

    def agent_env(self, capture):
        """The environment of an agent that writes into `capture` and finds
        the desktop's PipeWire: only the agent needs the node's socket."""
        return dict(self.env, XDG_RUNTIME_DIR=capture, PIPEWIRE_RUNTIME_DIR=self.runtime)

    def logs(self):
        """The end of each desktop process's log."""
        text = ""
        for name in ("pipewire", "wireplumber", "node"):
            path = os.path.join(self.runtime, name + ".log")
            if os.path.exists(path):
                text += "--- %s log (end)\n%s\n" % (
                    name, open(path, errors="replace").read()[-2000:])
        return text

    def down(self):
        for name in list(self.processes):
            self.stop(name)
        shutil.rmtree(self.runtime, ignore_errors=True)
