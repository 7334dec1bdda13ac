"""lumigrab.exe alone under Wine, in the shared prefix (lumitest.wine_prefix).

Cases: media-files (video files that the test makes with GStreamer play
through Media Foundation, whole frames that change, again from the start at
their end; a damaged file is refused), h264 (H.264 in MP4, in the baseline,
main and high profiles, made with x264enc, plays likewise), unicode-source
(a source named in Cyrillic and CJK characters reaches the agent and its
message whole), no-media-foundation (Windows without Media Foundation, as an
N edition without the Media Feature Pack: the agent does not import it,
starts, shows its built-in picture, and says what cameras and files need)."""

import argparse
import getpass
import hashlib
import os
import random
import re
import shutil
import subprocess
import tempfile
import time

from lumitest import wine_prefix
from lumitest import xharness as xh
from lumitest.xharness import check

AGENT = "lumigrab.exe"
FRAME_BYTES = 160 * 120 * 3
# Bytes of a damaged file that Wine refuses as damaged.
DAMAGED_SEED = 1
# Wine starts a program in about a second; a loaded machine takes longer.
START_SECONDS = 30
CLIP_FPS = 30
CLIP_FRAMES = 30  # one second, so that it loops while watched
# How long a clip has to show the pictures of a whole pass and come round
# to its start again; it takes about a second alone.
LOOP_SECONDS = 60
# Made with the encoders and muxers of gstreamer1.0-libav. The moving ball
# makes every picture of the clip differ from the others.
CLIPS = {
    "clip.mp4": "avenc_mpeg4 ! mp4mux",
    "clip.asf": "avenc_wmv2 ! avmux_asf",
}
# x264enc of gstreamer1.0-plugins-ugly; main and high bring B-frames, whose
# pictures come out of the decoder in another order than they are stored.
H264_CLIPS = {
    "baseline.mp4": "x264enc ! video/x-h264,profile=baseline ! mp4mux",
    "main.mp4": "x264enc ! video/x-h264,profile=main ! mp4mux",
    "high.mp4": "x264enc ! video/x-h264,profile=high ! mp4mux",
}
# Media Foundation's DLLs, which an N edition of Windows lacks; Wine lets a
# program's environment turn them off.
MEDIA_DLLS = ("mfplat", "mf", "mfreadwrite")
NO_MEDIA = {"WINEDLLOVERRIDES": wine_prefix.DLL_OVERRIDES +
            "".join(";%s=d" % dll for dll in MEDIA_DLLS)}
FEATURE_PACK = ("cameras and video files need Windows' Media Feature Pack, which is missing "
                "here (no MFPlat.DLL); add it in Settings, Apps, Optional features")


class AgentSession:
    def __init__(self, state, build):
        self.state = state
        self.build = build
        self.dir = tempfile.mkdtemp(prefix="lumigrab-wine-")
        self.capture = os.path.join(state["prefix"], "drive_c", xh.CAPTURE_NAME)
        self.processes = []

    def start(self, args, env=None, errors_apart=False):
        """Starts the agent, with `env` added to Wine's environment; its
        standard error goes with its output unless `errors_apart`."""
        number = len(self.processes)
        log = open(os.path.join(self.dir, "agent-%d.log" % number), "w+b")
        errors = open(os.path.join(self.dir, "agent-%d.err" % number), "w+b") \
            if errors_apart else None
        process = wine_prefix.start(self.state, self.build,
                                    [os.path.join(self.build, AGENT)] + args,
                                    os.path.join(self.dir, "agent-%d.status" % number),
                                    env=wine_prefix.environment(self.state, env),
                                    cwd=self.dir, stdin=subprocess.DEVNULL, stdout=log,
                                    stderr=errors or subprocess.STDOUT)
        process.log = log
        process.errors = errors
        self.processes.append(process)
        return process

    def output(self, process):
        return read_log(process.log)

    def errors(self, process):
        return read_log(process.errors)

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
            if process.errors:
                process.errors.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def read_log(log):
    log.flush()
    log.seek(0)
    # The C runtime ends lines as Windows does.
    return log.read().decode("utf-8", errors="replace").replace("\r\n", "\n")


def make_clip(folder, name, encode):
    subprocess.run(["gst-launch-1.0", "-q", "videotestsrc", "num-buffers=%d" % CLIP_FRAMES,
                    "pattern=ball", "!",
                    "video/x-raw,width=320,height=240,framerate=%d/1" % CLIP_FPS, "!"] +
                   encode.split() + ["!", "filesink", "location=" + os.path.join(folder, name)],
                   check=True)


def check_plays(session, name, encode):
    """The agent plays the clip: whole frames, many different ones, and
    after its end a picture seen before comes back. The ball is somewhere
    else in every picture, so a picture seen again means the clip came
    round."""
    make_clip(session.dir, name, encode)
    if os.path.exists(session.capture):
        os.unlink(session.capture)
    agent = session.start(["--source", name])
    xh.wait_for(lambda: session.read_frame() is not None or agent.poll() is not None,
                START_SECONDS, "the first frame of " + name)
    check(agent.poll() is None, "%s refused: %s" % (name, session.output(agent)))
    started = time.monotonic()
    seen = []
    back = []

    def looped():
        check(agent.poll() is None, "%s: the agent ended: %s" % (name, session.output(agent)))
        frame = session.read_frame()
        if frame is None:
            return False
        check(len(frame) == FRAME_BYTES, "a read of %d bytes, not one frame" % len(frame))
        digest = hashlib.sha1(frame).digest()
        if seen and seen[-1] == digest:
            return False
        if digest in seen and not back:
            back.append(time.monotonic() - started)
        seen.append(digest)
        return back and len(set(seen)) >= CLIP_FRAMES // 3

    try:
        xh.wait_for(looped, LOOP_SECONDS, "%s to show %d different pictures and come round" %
                    (name, CLIP_FRAMES // 3), 0.004)
    finally:
        print("%s: %d pictures, %d different, the first seen again after %s s (clip %.1f s)" % (
            name, len(seen), len(set(seen)), "%.1f" % back[0] if back else "-",
            CLIP_FRAMES / CLIP_FPS))
    session.stop(agent)


def case_media_files(session):
    for name, encode in CLIPS.items():
        check_plays(session, name, encode)

    broken = os.path.join(session.dir, "broken.mp4")
    with open(broken, "wb") as f:
        # The same bytes every run: some random tails parse as a file that
        # opens and never gives a picture, which is refused another way.
        f.write(b"\0\0\0\x18ftypmp42" + random.Random(DAMAGED_SEED).randbytes(20000))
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


def case_h264(session):
    for name, encode in H264_CLIPS.items():
        check_plays(session, name, encode)


def case_no_media_foundation(session):
    exe = os.path.join(session.build, AGENT)
    dump = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], check=True,
                          capture_output=True, text=True).stdout
    imported = {name.lower() for name in re.findall(r"DLL Name: (\S+)", dump)}
    print("%s imports %s" % (AGENT, ", ".join(sorted(imported))))
    check("kernel32.dll" in imported, "no import table read from " + exe)
    check(not imported & {dll + ".dll" for dll in MEDIA_DLLS},
          "%s imports Media Foundation: %s" % (AGENT, sorted(imported)))

    # The arguments, the exit status, how standard output starts, standard
    # error.
    runs = [
        (["--version"], 0, "lumigrab ", ""),
        (["--help"], 0, "Usage: lumigrab ", ""),
        (["--list"], 1, "", FEATURE_PACK),
        (["--remember", "--source", "1"], 1, "", FEATURE_PACK),
        (["--source", "1"], 1, "", "cannot open source '1': " + FEATURE_PACK),
        (["--source", "some.avi"], 1, "", "cannot open source 'some.avi': " + FEATURE_PACK),
        (["--source", "rtsp://camera/live"], 1, "",
         "cannot open source 'rtsp://camera/live': " + FEATURE_PACK),
    ]
    for args, status, output, errors in runs:
        agent = session.start(args, NO_MEDIA, errors_apart=True)
        got = (session.finish(agent), session.output(agent), session.errors(agent))
        what = "%s: status %s, output %r, errors %r" % (
            " ".join(args), got[0], got[1].split("\n")[0], got[2])
        print(what)
        check(got[0] == status, what)
        check(got[1].startswith(output) and (output or not got[1]), what)
        check(got[2] == ("lumigrab: %s\n" % errors if errors else ""), what)

    # A bare start shows the built-in picture, as with no camera, and says
    # why once; a remembered camera is not said to be missing, as none can
    # come.
    roaming = os.path.join(session.state["prefix"], "drive_c", "users", getpass.getuser(),
                           "AppData", "Roaming")
    config = os.path.join(roaming, "lumigrab", "lumigrab.conf")
    os.makedirs(os.path.dirname(config), exist_ok=True)
    with open(config, "w") as f:
        f.write("camera = \\\\?\\usb#vid_046d&pid_0825#desk\ncamera-name = Desk Cam\n")
    try:
        if os.path.exists(session.capture):
            os.unlink(session.capture)
        agent = session.start([], NO_MEDIA, errors_apart=True)
        xh.wait_for(lambda: session.read_frame() is not None or agent.poll() is not None,
                    START_SECONDS, "the first frame of a bare start")
        first = session.read_frame()
        check(first is not None and len(first) == FRAME_BYTES,
              "no whole frame: %s" % session.errors(agent))
        # The built-in pattern: many colours, and moving.
        colours = {first[i:i + 3] for i in range(0, len(first), 3)}
        check(len(colours) > 50, "not the built-in pattern: %d colours" % len(colours))
        xh.wait_for(lambda: session.read_frame() not in (None, first), START_SECONDS,
                    "the built-in picture to move")
        session.stop(agent)
        errors = session.errors(agent)
        print("bare start: %d colours; errors %r" % (len(colours), errors))
        # On a slow machine it may have stopped by itself before --stop, as
        # no visualiser runs.
        idle = "lumigrab: no visualiser has run for 10 seconds; stopping\n"
        check(errors in ("lumigrab: %s\n" % FEATURE_PACK + end for end in ("", idle)),
              "what a bare start says: %r" % errors)
    finally:
        os.unlink(config)


CASES = {"media-files": case_media_files, "h264": case_h264,
         "unicode-source": case_unicode_source, "no-media-foundation": case_no_media_foundation}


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
