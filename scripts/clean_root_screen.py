#!/usr/bin/env python3
"""Waits until an X screen shows a moving picture while the capture agent runs
in a given root, for scripts/clean-root.sh:

    scripts/clean_root_screen.py --display :N --root DIR --pid PID [--timeout S]

Succeeds once two screenshots a second apart differ, each with many colours,
while a lumigrab process runs in DIR; fails when PID ends first or the time is
up. Screenshots are taken with xwd."""

import argparse
import os
import struct
import subprocess
import sys
import time

# A picture of the agent's has far more colours than a blank screen or a
# window that is still being set up.
MIN_COLOURS = 64


def screenshot(display):
    """The pixels of the root window, as bytes, or None."""
    try:
        data = subprocess.run(["xwd", "-root", "-silent", "-display", display],
                              capture_output=True, check=True, timeout=30).stdout
    except (subprocess.SubprocessError, OSError):
        return None
    if len(data) < 100:
        return None
    header_size = struct.unpack(">I", data[0:4])[0]
    colours = struct.unpack(">I", data[76:80])[0]
    return data[header_size + colours * 12:]


def colour_count(pixels):
    return len({pixels[i:i + 4] for i in range(0, len(pixels) - 3, 4 * 97)})


def agent_in_root(root):
    root = os.path.realpath(root)
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if f.read().strip() != "lumigrab":
                    continue
            if os.readlink(f"/proc/{pid}/root") == root:
                return True
        except OSError:
            continue
    return False


def alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    # A child that has ended but not been reaped is not running.
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except OSError:
        return False


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--display", required=True)
    parser.add_argument("--root", required=True)
    parser.add_argument("--pid", type=int, required=True)
    parser.add_argument("--timeout", type=float, default=900)
    args = parser.parse_args()

    deadline = time.monotonic() + args.timeout
    previous = None
    while time.monotonic() < deadline:
        if not alive(args.pid):
            print("clean-root: the run command ended before showing a picture", file=sys.stderr)
            return 1
        pixels = screenshot(args.display)
        if pixels and colour_count(pixels) >= MIN_COLOURS and agent_in_root(args.root):
            if previous is not None and pixels != previous:
                print(f"clean-root: moving picture, {colour_count(pixels)} colours sampled")
                return 0
            previous = pixels
        else:
            previous = None
        time.sleep(1)
    print(f"clean-root: no moving picture within {args.timeout:.0f} s", file=sys.stderr)
    return 1


if __name__ == "__main__":
    sys.exit(main())
