"""lumigrab.exe alone under Wine, in the shared prefix (lumitest.wine_prefix).

Cases: media-files (video files that the test makes with GStreamer play
through Media Foundation, whole frames that change, again from the start at
their end; a damaged file is refused), unicode-source (a source named in
Cyrillic and CJK characters reaches the agent and its message whole)."""

import argparse
import hashlib
import os
import shutil
import subprocess
import tempfile
import time

from lumitest import wine_prefix
from lumitest import xharness as xh
from lumitest.xharness import check

AGENT = "lumigrab.exe"
FRAME_BYTES = 160 * 120 * 3
# Wine starts a program in about a second; a loaded machine takes longer.
START_SECONDS = 30
CLIP_FPS = 30
CLIP_FRAMES = 30  # one second, so that it loops while watched
# Made with the encoders and muxers of gstreamer1.0-libav. The moving ball
# makes every picture of the clip differ from the others.
CLIPS = {
    "clip.mp4": "avenc_mpeg4 ! mp4mux",
    "clip.asf": "avenc_wmv2 ! avmux_asf",
}


class AgentSession:
    def __init__(self, state, build):
        self.state = state
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="lumigrab-wine-")
        self.capture = os.path.join(state["prefix"], "drive_c", xh.CAPTURE_NAME)
        self.processes = []

    def start(self, args):
        number = len(self.processes)
        log = open(os.path.join(self.dir, "agent-%d.log" % number), "w+b")
        process = wine_prefix.start(self.state, self.build,
                                    [os.path.join(self.build, AGENT)] + args,
                                    os.path.join(self.dir, "agent-%d.status" % number),
                                    cwd=self.dir, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=subprocess.STDOUT)
        process.log = log
        self.processes.append(process)
        return process

    def output(self, process):
        process.log.flush()
        process.log.seek(0)
        return process.log.read().decode("utf-8", errors="replace")

    def finish(self, process):
        """The exit status Windows gives the agent once it has ended."""
        try:
            return wine_prefix.exit_status(process, wine_prefix.EXIT_SECONDS)
        except subprocess.TimeoutExpired:
            raise xh.TestFailure("the agent did not exit within %d s: %s" % (
                wine_prefix.EXIT_SECONDS, self.output(process)))

    def stop(self, process):
        stopper = self.start(["--stop"])
        check(self.finish(stopper) == 0, "--stop failed: " + self.output(stopper))
        status = self.finish(process)
        check(status == 0, "exit status %s: %s" % (status, self.output(process)))

    def read_frame(self):
        try:
            with open(self.capture, "rb") as f:
                return f.read()
        except FileNotFoundError:
            return None

    def close(self):
        wine_prefix.kill_windows_processes(self.state["prefix"], [AGENT])
        for process in self.processes:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.log.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def make_clip(folder, name, encode):
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=%d" % CLIP_FRAMES,
                    "pattern=ball", "!",
                    "video/x-raw,width=320,height=240,framerate=%d/1" % CLIP_FPS, "!"] +
                   encode.split() + ["!", "filesink", "location=" + os.path.join(folder, name)],
                   check=True)


def watch_frames(session, seconds):
    """(time, digest) of every frame seen in the capture file, each read
    checked to be one whole frame."""
    seen = []
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        frame = session.read_frame()
        if frame is not None:
            check(len(frame) == FRAME_BYTES, "a read of %d bytes, not one frame" % len(frame))
            digest = hashlib.sha1(frame).digest()
            if not seen or seen[-1][1] != digest:
                seen.append((time.monotonic() - started, digest))
        time.sleep(0.004)
    return seen


def case_media_files(session):
    clip_seconds = CLIP_FRAMES / CLIP_FPS
    for name, encode in CLIPS.items():
        make_clip(session.dir, name, encode)
        if os.path.exists(session.capture):
            os.unlink(session.capture)
        agent = session.start(["--source", name])
        xh.wait_for(lambda: session.read_frame() is not None or agent.poll() is not None,
                    START_SECONDS, "the first frame of " + name)
        check(agent.poll() is None, "%s refused: %s" % (name, session.output(agent)))
        seen = watch_frames(session, 2.5 * clip_seconds)
        first_pass = {digest for at, digest in seen if at < 0.8 * clip_seconds}
        again = [at for at, digest in seen if at > 1.1 * clip_seconds and digest in first_pass]
        print("%s: %d frames in %.1f s, %d of them seen again after its end" % (
            name, len(seen), 2.5 * clip_seconds, len(again)))
        check(len(first_pass) >= CLIP_FRAMES // 3,
              "%s: only %d different frames in its first pass" % (name, len(first_pass)))
        check(again, "%s: no picture of its start came back after its end" % name)
        session.stop(agent)

    broken = os.path.join(session.dir, "broken.mp4")
    with open(broken, "wb") as f:
        f.write(b"\0\0\0\x18ftypmp42" + os.urandom(20000))
    agent = session.start(["--source", "broken.mp4"])
    status = session.finish(agent)
    output = session.output(agent).strip()
    print("damaged file: status %s, %r" % (status, output))
    check(status == 1, "exit status %s for a damaged file" % status)
    check(output.startswith("lumigrab: cannot open source 'broken.mp4': not a video file it "
                            "can read: it is damaged"), "the message for a damaged file: " + output)


def case_unicode_source(session):
    name = "Камера 相机"
    agent = session.start(["--source", name])
    status = session.finish(agent)
    output = session.output(agent).strip()
    check(status == 1, "exit status %s for a missing camera" % status)
    check(output == "lumigrab: cannot open source '%s': no such file, camera or built-in source"
          % name, "the message names the source otherwise: " + output)


CASES = {"media-files": case_media_files, "unicode-source": case_unicode_source}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--state", required=True,
                        help="the state file of lumitest.wine_prefix setup")
    parser.add_argument("--build", required=True, help="the Windows build folder")
    parser.add_argument("cases", nargs="+", choices=sorted(CASES))
    args = parser.parse_args()
    state = wine_prefix.load(args.state)

    def run(case):
        session = AgentSession(state, os.path.abspath(args.build))
        try:
            CASES[case](session)
        finally:
            session.close()

    xh.main_exit(xh.run_cases(args.cases, run))


if __name__ == "__main__":
    main()
