"""Runs a visualiser under apitrace with a known capture file, drives it
with keys and the mouse, and compares every traced display pass call by
call with what the program must send to GL (lumitest.gltrace)."""

import argparse
import os

from lumitest import xharness as xh
from lumitest.gltrace import trace_and_check


def run_case(binary, xprobe, keep):
    name = os.path.basename(binary)
    session = xh.Session("gltrace-" + name, xprobe)
    ok = False
    try:
        trace = os.path.join(session.dir, name + ".trace")
        trace_and_check(session, name, trace, lambda: session.start(
            ["apitrace", "trace", "-o", trace, binary], leak_check=False))
        ok = True
    finally:
        session.close(keep=keep and not ok)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xprobe", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the files of a failed case")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()
    xh.main_exit(xh.run_cases(args.binaries, lambda b: run_case(b, args.xprobe, args.keep)))


if __name__ == "__main__":
    main()
