"""lumigrab --serve, on loopback only, with ports the test chooses.

1. picture: an agent serves a built-in picture (mirrored, so that what is
   served is what it writes); a second agent, with its own runtime folder,
   takes the stream with --source rtsp://...; its capture file comes to
   show the server's, within JPEG's loss; ffprobe sees a 160x120 MJPEG
   stream meanwhile, a second client of the same media;
2. login: with serve-password (and serve-user) in the server's config,
   ffprobe without the right credentials gets 401 and with them the stream;
   the password is in none of the serving agent's output;
3. taken port: the agent says so and ends with status 1 before writing a
   frame;
4. bad --serve values end with status 2 and say what is wrong;
5. notice: where it serves is one desktop notification (on a session bus
   of the test's own), none with notifications = off.

Usage: serve_test.py --agent LUMIGRAB --ffprobe FFPROBE --lsan-suppressions FILE
                     --dbus-daemon DBUS_DAEMON --notification-recorder RECORDER
"""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from lumitest import crash

FRAME_BYTES = 160 * 120 * 3
# The stream plays late (the receiver's jitter buffer) and a sanitized agent
# starts slowly; these bound the waits, nothing here measures speed.
STREAM_SECONDS = 30
START_SECONDS = 30
# Mean difference per byte between a picture and its copy through JPEG; a
# copy upside down or in the wrong colour range is far above it.
SAME_PICTURE = 6.0
PASSWORD = "Quokka-7391-lantern"
BAD_SIGNS = ("AddressSanitizer", "LeakSanitizer", "runtime error:", "-CRITICAL **",
             "-WARNING **")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def wait_for(predicate, seconds, what, interval=0.1):
    deadline = time.monotonic() + seconds
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("no %s within %d s" % (what, seconds))
        time.sleep(interval)


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Agent:
    """One agent with a runtime and a config folder of its own; its output
    goes to a file, so that a chatty agent never blocks on a full pipe."""

    def __init__(self, program, args, env, config=None):
        self.program = os.path.abspath(program)
        self.folder = tempfile.mkdtemp(prefix="lumigrab-serve-")
        self.runtime = os.path.join(self.folder, "runtime")
        os.mkdir(self.runtime, 0o700)
        config_home = os.path.join(self.folder, "config")
        os.makedirs(os.path.join(config_home, "lumigrab"))
        if config is not None:
            with open(os.path.join(config_home, "lumigrab", "lumigrab.conf"), "w") as f:
                f.write(config)
        self.log = os.path.join(self.folder, "output")
        env = dict(env, XDG_RUNTIME_DIR=self.runtime, XDG_CONFIG_HOME=config_home)
        env.pop("DISPLAY", None)
        with open(self.log, "w") as log:
            self.process = subprocess.Popen([self.program] + args, env=env, cwd=self.folder,
                                            stdout=log, stderr=subprocess.STDOUT,
                                            stdin=subprocess.DEVNULL,
                                            preexec_fn=crash.allow_core)
        self.status = None

    def output(self):
        with open(self.log, errors="replace") as f:
            return f.read()

    def frame(self):
        try:
            with open(os.path.join(self.runtime, "lumigrabtemp.raw"), "rb") as f:
                data = f.read()
        except OSError:
            return None
        return data if len(data) == FRAME_BYTES else None

    def wait(self, seconds):
        """The exit status once it ends by itself; a failure if it does not."""
        try:
            self.status = self.process.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise Failure("the agent was still running after %d s:\n%s" % (seconds,
                                                                           self.output()))
        return self.status

    def stop(self):
        """Stops it with SIGTERM; a failure unless it ends cleanly."""
        if self.process.poll() is None:
            self.process.send_signal(signal.SIGTERM)
        status = self.wait(30)
        output = self.output()
        trace = crash.backtrace(self.program, self.folder, self.process.pid, status)
        check(status == 0 and not any(sign in output for sign in BAD_SIGNS),
              "the agent ended with status %s:\n%s\n%s" % (status, output, trace))
        return output

    def close(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def difference(a, b):
    return sum(abs(x - y) for x, y in zip(a, b)) / len(a)


def serving(agent, url):
    line = "lumigrab: serving the picture at " + url
    wait_for(lambda: line in agent.output() or agent.process.poll() is not None, START_SECONDS,
             "word that it serves")
    check(line in agent.output(), "the agent did not say it serves at %s:\n%s" % (
        url, agent.output()))


def probe(ffprobe, url):
    """ffprobe's status, its video streams and its messages."""
    try:
        result = subprocess.run([ffprobe, "-v", "error", "-rtsp_transport", "tcp",
                                 "-show_entries", "stream=codec_type,codec_name,width,height",
                                 "-of", "json", url], capture_output=True, text=True,
                                timeout=STREAM_SECONDS)
    except subprocess.TimeoutExpired:
        raise Failure("ffprobe %s did not end within %d s" % (url, STREAM_SECONDS))
    streams = []
    if result.returncode == 0:
        streams = [s for s in json.loads(result.stdout).get("streams", [])
                   if s.get("codec_type") == "video"]
    return result.returncode, streams, result.stderr


def expect_stream(ffprobe, url):
    status, streams, messages = probe(ffprobe, url)
    check(status == 0, "ffprobe %s failed (%d): %s" % (url, status, messages))
    check([(s.get("codec_name"), s.get("width"), s.get("height")) for s in streams] ==
          [("mjpeg", 160, 120)], "ffprobe saw %s at %s" % (streams, url))


def check_picture(args, env):
    port = free_port()
    url = "rtsp://127.0.0.1:%d/lumigrab" % port
    server = Agent(args.agent, ["--source", "bars", "--mirror", "--serve",
                                "127.0.0.1:%d" % port], env)
    receiver = None
    try:
        serving(server, url)
        receiver = Agent(args.agent, ["--source", url], env)
        sent = wait_for(server.frame, START_SECONDS, "frame from the server")
        best = [None]

        def same_picture():
            got = receiver.frame()
            if got is not None:
                best[0] = min(best[0] or 255, difference(sent, got))
            return best[0] is not None and best[0] < SAME_PICTURE
        try:
            wait_for(same_picture, STREAM_SECONDS, "copy of the served picture")
        except Failure:
            raise Failure("the receiver's picture differs from the server's by %s a byte:\n%s"
                          % (best[0], receiver.output()))
        print("picture: the receiver's copy differs by %.1f a byte" % best[0])
        expect_stream(args.ffprobe, url)
        # The server first, while a client still plays: it must close that
        # connection and end cleanly.
        server.stop()
        receiver.stop()
    finally:
        if receiver is not None:
            receiver.close()
        server.close()


def check_login(args, env):
    # Each server's config, then the credentials tried and whether they let in.
    cases = [
        ("serve-password = %s\n" % PASSWORD, [
            (None, False),
            ("lumigrab:" + PASSWORD, True),
            ("lumigrab:" + PASSWORD[:-1], False),
        ]),
        ("serve-user = viewer\nserve-password = %s\n" % PASSWORD, [
            ("viewer:" + PASSWORD, True),
            ("lumigrab:" + PASSWORD, False),
        ]),
    ]
    for config, tries in cases:
        port = free_port()
        server = Agent(args.agent, ["--source", "blue", "--serve", "127.0.0.1:%d" % port], env,
                       config)
        try:
            serving(server, "rtsp://127.0.0.1:%d/lumigrab" % port)
            for credentials, allowed in tries:
                where = "%s127.0.0.1:%d/lumigrab" % (credentials + "@" if credentials else "",
                                                     port)
                what = "%r with %s" % (config, credentials)
                if allowed:
                    expect_stream(args.ffprobe, "rtsp://" + where)
                else:
                    status, streams, messages = probe(args.ffprobe, "rtsp://" + where)
                    check(status != 0 and not streams, "%s was let in" % what)
                    check("401" in messages, "%s: no 401 from the server: %s" % (what,
                                                                                 messages))
                print("login: %s: %s" % (what, "let in" if allowed else "401"))
            output = server.stop()
            check("login required" in output, "the agent did not say a login is needed:\n"
                  + output)
            check(PASSWORD not in output, "the agent printed its password:\n" + output)
        finally:
            server.close()


def check_taken_port(args, env):
    with socket.socket() as holder:
        holder.bind(("127.0.0.1", 0))
        holder.listen()
        port = holder.getsockname()[1]
        for value in [str(port), "127.0.0.1:%d" % port]:
            agent = Agent(args.agent, ["--source", "bars", "--serve", value], env)
            try:
                status = agent.wait(START_SECONDS)
                output = agent.output()
                check(status == 1, "--serve %s on a taken port: status %s:\n%s" % (
                    value, status, output))
                check("port %d is taken by another program" % port in output,
                      "--serve %s on a taken port said:\n%s" % (value, output))
                check(agent.frame() is None, "--serve %s captured before failing" % value)
                check(not any(sign in output for sign in BAD_SIGNS), output)
                print("taken port: --serve %s: %s" % (value, output.strip().splitlines()[0]))
            finally:
                agent.close()


def check_bad_values(args, env):
    # The arguments, and what the message must name.
    cases = [
        (["--serve", "0"], "from 1 to 65535"),
        (["--serve", "65536"], "from 1 to 65535"),
        (["--serve", "junk"], "from 1 to 65535"),
        (["--serve", "8554x"], "from 1 to 65535"),
        (["--serve", "localhost:"], "from 1 to 65535"),
        (["--serve", ":8554"], "nothing before ':'"),
        (["--serve", "::1:8554"], "in brackets"),
        (["--serve="], "--serve needs [ADDRESS:]PORT"),
        (["--source", "bars", "--serve"], "--serve needs [ADDRESS:]PORT"),
        (["--list", "--serve", "8554"], "cannot be used together"),
    ]
    for arguments, reason in cases:
        agent = Agent(args.agent, arguments, env)
        try:
            status = agent.wait(START_SECONDS)
            output = agent.output()
            check(status == 2 and reason in output and "--help" in output,
                  "%s: status %s, said:\n%s" % (arguments, status, output))
            check(agent.frame() is None, "%s captured" % arguments)
        finally:
            agent.close()
    print("bad values: %d refused with status 2" % len(cases))


class NotificationDesk:
    """A session bus of the test's own, whose notification service writes
    down each notification (notification_recorder.cpp)."""

    def __init__(self, dbus_daemon, recorder):
        self.folder = tempfile.mkdtemp(prefix="lumigrab-serve-desk-")
        self.log = os.path.join(self.folder, "shown")
        # As root it says it may not raise its file limit, which is no fault.
        self.bus = subprocess.Popen([dbus_daemon, "--session", "--nofork", "--print-address"],
                                    stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        self.recorder = None
        self.env = {"DBUS_SESSION_BUS_ADDRESS": self.bus.stdout.readline().strip()}
        self.recorder = subprocess.Popen([recorder, self.log], env=dict(os.environ, **self.env),
                                         stdout=subprocess.PIPE, text=True)
        check(self.recorder.stdout.readline() == "ready\n",
              "the test's notification service did not start")

    def shown(self):
        try:
            with open(self.log) as f:
                return [line for line in f.read().splitlines() if line]
        except OSError:
            return []

    def close(self):
        for process in (self.recorder, self.bus):
            if process is not None:
                process.terminate()
                process.wait()
        shutil.rmtree(self.folder, ignore_errors=True)


def check_notice(args, env):
    # The config, and the notifications expected.
    for config, notified in [(None, True), ("notifications = off\n", False)]:
        desk = NotificationDesk(args.dbus_daemon, args.notification_recorder)
        port = free_port()
        url = "rtsp://127.0.0.1:%d/lumigrab" % port
        server = Agent(args.agent, ["--source", "red", "--serve", "127.0.0.1:%d" % port],
                       dict(env, **desk.env), config)
        try:
            serving(server, url)
            expected = ["0\tlumigrab\tServing the picture\tOther machines can take the picture "
                        "at %s." % url] if notified else []
            if notified:
                wait_for(desk.shown, START_SECONDS, "notification")
            # Once, not again as frames go out.
            time.sleep(2)
            check(desk.shown() == expected, "with %r the desktop was shown %s" % (
                config, desk.shown()))
            server.stop()
            print("notice: with %r: %s" % (config, desk.shown() or "none"))
        finally:
            server.close()
            desk.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--agent", required=True)
    parser.add_argument("--ffprobe", required=True)
    parser.add_argument("--lsan-suppressions", required=True)
    parser.add_argument("--dbus-daemon", required=True)
    parser.add_argument("--notification-recorder", required=True)
    args = parser.parse_args()
    env = dict(os.environ, **{
        "LSAN_OPTIONS": "suppressions=%s:print_suppressions=0" % os.path.abspath(
            args.lsan_suppressions),
        "ASAN_OPTIONS": "fast_unwind_on_malloc=0:malloc_context_size=10"})
    failed = []
    for name, case in [("picture", check_picture), ("login", check_login),
                       ("taken port", check_taken_port), ("bad values", check_bad_values),
                       ("notice", check_notice)]:
        try:
            case(args, env)
        except Failure as failure:
            print("FAIL %s: %s" % (name, failure))
            failed.append(name)
    if failed:
        print("failed: " + ", ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
