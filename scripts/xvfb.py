#!/usr/bin/env python3
"""Runs a command on a private Xvfb:

    scripts/xvfb.py [--screen WxHxD] [--noreset] -- COMMAND [ARGS...]

The server helper itself is tests/lumitest/xvfb.py."""

import os
import sys

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests"))
from lumitest import xvfb  # noqa: E402

if __name__ == "__main__":
    xvfb.main()
