#!/usr/bin/env python3
"""Latency of network streams, from a colour change at the server to the
capture file: RTSP (H.264) and multipart JPEG over HTTP, on loopback at 25
frames a second, for the agent's default jitter buffer and a raised one.

It prints figures; it judges nothing. Uses the network test's servers and
agent runs (tests/agent/network_test.py).
"""
import argparse
import os
import statistics
import sys
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "agent"))
import network_test  # noqa: E402
from network_test import Agent, Server, near  # noqa: E402

COLOURS = [0x00FF00, 0x0000FF, 0xFF0000, 0xFFFF00, 0x00FFFF]


def delays(server, agent, changes):
    """Milliseconds from each change at the server to the capture file."""
    found = []
    for index in range(changes):
        colour = COLOURS[index % len(COLOURS)]
        time.sleep(1.0)
        start = time.monotonic()
        server.tell("colour %06X" % colour)
        while not near(agent.centre(), colour):
            if time.monotonic() - start > 10:
                raise network_test.Failure("no change within 10 s\n" + agent.said())
            time.sleep(0.002)
        found.append((time.monotonic() - start) * 1000)
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--agent", default="build/agent/lumigrab")
    parser.add_argument("--changes", type=int, default=7)
    args = parser.parse_args()
    env = dict(os.environ, LSAN_OPTIONS="detect_leaks=0")
    server = Server(colour=0xFF0000)
    try:
        streams = [("RTSP", "rtsp://127.0.0.1:%d/cam" % server.rtsp_port),
                   ("MJPEG", "http://127.0.0.1:%d/video" % server.http_port)]
        print("%-6s %-14s %8s %8s %8s" % ("stream", "agent", "median", "min", "max"))
        for name, url in streams:
            for extra in ([], ["--latency", "2000"]):
                if extra and name != "RTSP":
                    continue
                agent = Agent(os.path.abspath(args.agent), ["--source", url] + extra, env)
                try:
                    agent.wait_colour(0xFF0000, 30, name)
                    found = delays(server, agent, args.changes)
                finally:
                    agent.stop()
                label = " ".join(extra) or "default"
                print("%-6s %-14s %6.0f ms %5.0f ms %5.0f ms"
                      % (name, label, statistics.median(found), min(found), max(found)))
                server.tell("colour FF0000")
    finally:
        server.kill()
    return 0


if __name__ == "__main__":
    sys.exit(main())
