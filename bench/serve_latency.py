#!/usr/bin/env python3
"""How late a served picture reaches another agent, on loopback.

One agent serves (--serve) a picture that turns from black to white and
back every --period seconds; a second agent, with its own runtime folder,
takes it with --source rtsp://127.0.0.1:PORT/lumigrab. Both capture files
are polled every 2 ms, and each change in the server's file is timed until
the same change shows in the receiver's. Prints each figure, the median,
the fastest and the slowest; judges nothing.
"""
import argparse
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time

FRAME_BYTES = 160 * 120 * 3
POLL_SECONDS = 0.002
# How long the receiver may take to show its first picture.
START_SECONDS = 30


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def start_agent(agent, args, folder):
    runtime = os.path.join(folder, "runtime")
    os.mkdir(runtime, 0o700)
    env = dict(os.environ, XDG_RUNTIME_DIR=runtime, XDG_CONFIG_HOME=os.path.join(folder, "config"))
    env.pop("DISPLAY", None)
    log = open(os.path.join(folder, "output"), "w")
    process = subprocess.Popen([agent] + args, env=env, stdout=log, stderr=subprocess.STDOUT,
                               stdin=subprocess.DEVNULL)
    log.close()
    return process, os.path.join(runtime, "lumigrabtemp.raw")


def shade(path):
    """'black', 'white' or None (no whole frame yet, or between the two)."""
    try:
        with open(path, "rb") as f:
            data = f.read(FRAME_BYTES)
    except OSError:
        return None
    if len(data) != FRAME_BYTES:
        return None
    sample = data[FRAME_BYTES // 2:FRAME_BYTES // 2 + 3000]
    mean = sum(sample) / len(sample)
    return "black" if mean < 64 else "white" if mean > 192 else None


def measure(agent, changes, period):
    folder = tempfile.mkdtemp(prefix="lumigrab-serve-bench-")
    port = free_port()
    url = "rtsp://127.0.0.1:%d/lumigrab" % port
    # Frames at the agent's rate, as a camera sends them, the shade changing
    # once a period.
    pipeline = ("videotestsrc pattern=blink ! video/x-raw,framerate=1/%d ! videorate ! "
                "video/x-raw,framerate=30/1" % period)
    processes = []
    try:
        os.mkdir(os.path.join(folder, "server"))
        os.mkdir(os.path.join(folder, "receiver"))
        server, sent = start_agent(agent, ["--pipeline", pipeline, "--serve",
                                           "127.0.0.1:%d" % port], os.path.join(folder, "server"))
        processes.append(server)
        time.sleep(1)
        receiver, got = start_agent(agent, ["--source", url], os.path.join(folder, "receiver"))
        processes.append(receiver)

        deadline = time.monotonic() + START_SECONDS
        while shade(got) is None:
            if time.monotonic() > deadline or any(p.poll() is not None for p in processes):
                for side in ("server", "receiver"):
                    with open(os.path.join(folder, side, "output")) as f:
                        sys.stderr.write("%s:\n%s" % (side, f.read()))
                raise SystemExit("the receiver showed no picture within %d s" % START_SECONDS)
            time.sleep(0.05)

        # Each change of the server's file: when, and to what; then the first
        # time the receiver's shows that shade after it.
        latencies = []
        pending = None
        last_sent = shade(sent)
        deadline = time.monotonic() + (changes + 2) * period + START_SECONDS
        while len(latencies) < changes and time.monotonic() < deadline:
            now = time.monotonic()
            now_sent, now_got = shade(sent), shade(got)
            if now_sent is not None and now_sent != last_sent:
                if pending is not None:
                    print("  a change was overtaken by the next: --period is shorter than the "
                          "latency")
                pending = (now, now_sent)
                last_sent = now_sent
            if pending is not None and now_got == pending[1]:
                latencies.append(now - pending[0])
                print("  change %d: %.0f ms" % (len(latencies), 1000 * latencies[-1]))
                pending = None
            time.sleep(POLL_SECONDS)
        return latencies
    finally:
        for process in processes:
            if process.poll() is None:
                process.send_signal(signal.SIGTERM)
        for process in processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--agent", default="build-bench/agent/lumigrab", help="the agent to run")
    parser.add_argument("--changes", type=int, default=8, help="changes to time")
    parser.add_argument("--period", type=int, default=4,
                        help="whole seconds between changes; longer than the latency")
    args = parser.parse_args()
    agent = os.path.abspath(args.agent)
    if not os.access(agent, os.X_OK):
        raise SystemExit("no agent at %s (--agent)" % agent)
    latencies = measure(agent, args.changes, args.period)
    if not latencies:
        raise SystemExit("no change reached the receiver")
    print("served picture, server's file to receiver's file: median %.0f ms, fastest %.0f ms, "
          "slowest %.0f ms (%d changes)" % (1000 * statistics.median(latencies),
                                            1000 * min(latencies), 1000 * max(latencies),
                                            len(latencies)))


if __name__ == "__main__":
    main()
