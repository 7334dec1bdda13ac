"""Network cameras as installations have them, on loopback: an RTSP server
and a multipart JPEG server of the tests' own (lumitest.stream_server).

Each stream plays; a server that is killed, or an HTTP stream that stays
open but stops sending, gives the built-in picture and then the stream again
once it is back; 401, 404 and a refused connection each say so in words a
user can act on while the agent keeps trying; a password in a URI is used
but never printed. A file over the web plays again and again without a word,
and a stream no installed decoder reads ends the start, naming the package.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.dirname(HERE)
FRAME_BYTES = 160 * 120 * 3
# Generous bounds for things that take a second or two on an idle machine.
PLAY_SECONDS = 30
BACK_SECONDS = 40

RED, GREEN, BLUE, MAGENTA = 0xFF0000, 0x00FF00, 0x0000FF, 0xFF00FF


class Failure(Exception):
    pass


def gi_python():
    """An interpreter with GStreamer's Python bindings: Debian's own, where
    another python3 comes first in PATH."""
    for candidate in (sys.executable, "/usr/bin/python3"):
        if subprocess.run([candidate, "-c", "import gi"], capture_output=True).returncode == 0:
            return candidate
    raise Failure("no python3 with the gi module (package python3-gi)")


class Server:
    """The stream server, on the ports given (0: any free one)."""

    def __init__(self, rtsp_port=0, http_port=0, colour=RED, password="s3cret"):
        self.process = subprocess.Popen(
            [gi_python(), "-m", "lumitest.stream_server", "--rtsp-port", str(rtsp_port),
             "--http-port", str(http_port), "--colour", "%06X" % colour, "--password", password],
            cwd=TESTS, stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
        line = self.process.stdout.readline().split()
        if not line or line[0] != "ready":
            self.kill()
            raise Failure("the stream server did not start")
        self.rtsp_port, self.http_port = int(line[1]), int(line[2])

    def tell(self, command):
        self.process.stdin.write(command + "\n")
        self.process.stdin.flush()
        if self.process.stdout.readline().strip() != "done":
            raise Failure("the stream server did not take '%s'" % command)

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
        self.process.wait()


class Agent:
    def __init__(self, agent, args, env):
        self.runtime = tempfile.mkdtemp(prefix="lumigrab-net-")
        self.log = open(os.path.join(self.runtime, "stderr.log"), "w+")
        run_env = dict(env, XDG_RUNTIME_DIR=self.runtime,
                       XDG_CONFIG_HOME=os.path.join(self.runtime, "config"))
        run_env.pop("DISPLAY", None)
        self.process = subprocess.Popen([agent] + args, env=run_env, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=self.log)
        self.capture = os.path.join(self.runtime, "lumigrabtemp.raw")

    def said(self):
        self.log.flush()
        with open(self.log.name) as log:
            return log.read()

    def centre(self):
        """The colour at the picture's centre as 0xRRGGBB, None before any frame."""
        try:
            with open(self.capture, "rb") as frame:
                data = frame.read()
        except FileNotFoundError:
            return None
        if len(data) != FRAME_BYTES:
            return None
        at = 3 * (60 * 160 + 80)
        blue, green, red = data[at:at + 3]
        return (red << 16) | (green << 8) | blue

    def wait(self, predicate, seconds, what):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise Failure("the agent ended (status %s) waiting for %s\n%s"
                              % (self.process.returncode, what, self.said()))
            if predicate():
                return
            time.sleep(0.1)
        raise Failure("no %s within %d s; centre %s\n%s"
                      % (what, seconds, self.colour_name(), self.said()))

    def colour_name(self):
        centre = self.centre()
        return "none" if centre is None else "%06X" % centre

    def wait_colour(self, colour, seconds, what):
        self.wait(lambda: near(self.centre(), colour), seconds, what)

    def wait_builtin(self, stream_colours, seconds, what):
        """The built-in picture: it moves, and is none of the stream's colours."""
        def moving():
            first = self.frame()
            if first is None or any(near(self.centre(), c) for c in stream_colours):
                return False
            time.sleep(0.3)
            return self.frame() not in (None, first)
        self.wait(moving, seconds, what)

    def frame(self):
        try:
            with open(self.capture, "rb") as frame:
                return frame.read()
        except FileNotFoundError:
            return None

    def wait_said(self, text, seconds):
        self.wait(lambda: text in self.said(), seconds, "message '%s'" % text)

    def stop(self):
        """Stops the agent; it must end cleanly. Returns what it said."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        try:
            status = self.process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            raise Failure("the agent did not stop within 30 s\n" + self.said())
        said = self.said()
        self.log.close()
        shutil.rmtree(self.runtime, ignore_errors=True)
        if status != 0:
            raise Failure("the agent ended with status %s\n%s" % (status, said))
        return said


def near(centre, colour, tolerance=60):
    """Whether two colours match within JPEG's and H.264's losses."""
    if centre is None:
        return False
    return all(abs(((centre >> s) & 0xFF) - ((colour >> s) & 0xFF)) <= tolerance
               for s in (16, 8, 0))


def free_port():
    import socket
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def streams_play_and_come_back(agent_path, env):
    server = Server(colour=RED)
    try:
        urls = {"RTSP": "rtsp://127.0.0.1:%d/cam" % server.rtsp_port,
                "MJPEG": "http://127.0.0.1:%d/video" % server.http_port}
        agents = {name: Agent(agent_path, ["--source", url], env) for name, url in urls.items()}
        try:
            for name, agent in agents.items():
                agent.wait_colour(RED, PLAY_SECONDS, name + " stream's red")
            server.tell("colour 00FF00")
            for name, agent in agents.items():
                agent.wait_colour(GREEN, PLAY_SECONDS, name + " stream's change to green")

            # The HTTP stream stays open but sends nothing: not a frozen picture.
            server.tell("stall")
            agents["MJPEG"].wait_builtin([GREEN], BACK_SECONDS,
                                         "built-in picture while the MJPEG stream is silent")
            server.tell("resume")
            agents["MJPEG"].wait_colour(GREEN, BACK_SECONDS, "MJPEG stream back after a stall")

            # The server goes away, and comes back on the same ports.
            ports = (server.rtsp_port, server.http_port)
            server.kill()
            for name, agent in agents.items():
                agent.wait_builtin([GREEN], BACK_SECONDS,
                                   "built-in picture with the %s server gone" % name)
            server = Server(*ports, colour=BLUE)
            answering = time.monotonic()
            for name, agent in agents.items():
                agent.wait_colour(BLUE, BACK_SECONDS, name + " stream back with its server")
                print("%s: back %.1f s after its server answered again"
                      % (name, time.monotonic() - answering))
        finally:
            said = {name: agent.stop() for name, agent in agents.items()}
        for name, text in said.items():
            for expected in ("lost source", "is back"):
                if expected not in text:
                    raise Failure("%s: the agent never said '%s'\n%s" % (name, expected, text))
    finally:
        server.kill()


def files_over_the_web_loop_quietly_and_missing_decoders_are_named(agent_path, env):
    server = Server(colour=RED)
    try:
        clip = Agent(agent_path, ["--source", "http://127.0.0.1:%d/clip.mp4" % server.http_port],
                     env)
        # Without a decoder for the camera's H.264, the start ends, naming
        # the package that has one.
        no_decoder = Agent(agent_path, ["--source", "rtsp://127.0.0.1:%d/cam" % server.rtsp_port],
                           dict(env, GST_PLUGIN_FEATURE_RANK="avdec_h264:NONE,openh264dec:NONE"))
        try:
            clip.wait_colour(MAGENTA, PLAY_SECONDS, "the clip over HTTP")
            # A one-second clip: it plays again a few times, and shows
            # nothing else meanwhile.
            deadline = time.monotonic() + 4
            while time.monotonic() < deadline:
                if clip.centre() is not None and not near(clip.centre(), MAGENTA):
                    raise Failure("the clip gave way to %06X between plays\n%s"
                                  % (clip.centre(), clip.said()))
                time.sleep(0.05)
            status = no_decoder.process.wait(timeout=PLAY_SECONDS)
        finally:
            said = clip.stop()
        missing = no_decoder.said()
        if status != 1 or "no H.264" not in missing or "gstreamer1.0-libav" not in missing:
            raise Failure("no decoder: status %s, said\n%s" % (status, missing))
        if "lost" in said:
            raise Failure("the clip was said to be lost between plays\n" + said)
    finally:
        server.kill()


def failures_are_named_and_passwords_hidden(agent_path, env):
    server = Server(colour=RED, password="s3cret")
    closed = free_port()
    try:
        http = "http://127.0.0.1:%d" % server.http_port
        # Each keeps trying, with the built-in picture meanwhile.
        cases = [
            (http + "/private", "not authorised: wrong user or password"),
            ("http://viewer:wrong-pw@127.0.0.1:%d/private" % server.http_port,
             "not authorised: wrong user or password"),
            (http + "/nothing", "not found on the server"),
            ("rtsp://127.0.0.1:%d/nothing" % server.rtsp_port, "not found on the server"),
            ("rtsp://viewer:hunter2@127.0.0.1:%d/cam" % closed,
             "connection refused by 127.0.0.1:%d" % closed),
            ("http://127.0.0.1:%d/video" % closed, "connection refused by 127.0.0.1:%d" % closed),
        ]
        agents = [(url, reason, Agent(agent_path, ["--source", url], env))
                  for url, reason in cases]
        # A password that works is used, and not shown either.
        good = Agent(agent_path, ["--source", "http://viewer:s3cret@127.0.0.1:%d/private"
                                  % server.http_port], env)
        try:
            good.wait_colour(RED, PLAY_SECONDS, "the stream behind a password")
            for url, reason, agent in agents:
                agent.wait_said(reason, PLAY_SECONDS)
                agent.wait_builtin([RED], PLAY_SECONDS, "built-in picture for " + url)
        finally:
            said = [(url, agent.stop()) for url, _, agent in agents] + [("good", good.stop())]
        for url, text in said:
            for secret in ("hunter2", "wrong-pw", "s3cret"):
                if secret in text:
                    raise Failure("%s: the password was printed\n%s" % (url, text))
        if "viewer:***@" not in said[4][1]:
            raise Failure("the URI was not shown with its password hidden\n" + said[4][1])
    finally:
        server.kill()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--agent", required=True)
    parser.add_argument("--lsan-suppressions", required=True)
    args = parser.parse_args()
    env = dict(os.environ,
               LSAN_OPTIONS="suppressions=%s:print_suppressions=0"
               % os.path.abspath(args.lsan_suppressions),
               ASAN_OPTIONS="fast_unwind_on_malloc=0:malloc_context_size=10")
    try:
        streams_play_and_come_back(args.agent, env)
        files_over_the_web_loop_quietly_and_missing_decoders_are_named(args.agent, env)
        failures_are_named_and_passwords_hidden(args.agent, env)
    except Failure as failure:
        print("FAILED: %s" % failure)
        return 1
    print("passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
