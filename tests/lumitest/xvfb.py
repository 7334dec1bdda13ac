"""A private Xvfb on a display number the server picks itself.

start() returns (process, display), and start_xorg() does the same for
Xorg with a configuration of its dummy video driver, a real X server with
RandR outputs of its own but no hardware. main() is the command

    scripts/xvfb.py [--screen WxHxD] [--noreset] -- COMMAND [ARGS...]

which runs COMMAND with DISPLAY set to a new server, stops the server afterwards
and exits with COMMAND's status.
"""

import argparse
import os
import select
import shutil
import signal
import subprocess
import sys
import time

DEFAULT_SCREEN = "640x480x24"
XORG = "/usr/lib/xorg/Xorg"
START_TIMEOUT = 20  # seconds


def start(screen=DEFAULT_SCREEN, noreset=False, log=None):
    """Starts Xvfb and returns (process, display) once it accepts clients.

    noreset keeps the server from resetting whenever its last client leaves,
    which drops the pointer position and refuses connections meanwhile. log
    is a file for the server's messages; they are discarded without one."""
    read_end, write_end = os.pipe()
    argv = ["Xvfb", "-displayfd", str(write_end), "-screen", "0", screen, "-nolisten", "tcp"]
    if noreset:
        argv.append("-noreset")
    server = subprocess.Popen(argv, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL,
                              stderr=log if log is not None else subprocess.DEVNULL)
    os.close(write_end)
    display = _reported_display(server, read_end)
    if display is None:
        raise RuntimeError("Xvfb did not report a display number")
    return server, display


def _reported_display(server, read_end):
    """The display that the server writes to the pipe once it accepts
    clients; None, with the server stopped, when it does not."""
    # The number and its newline may come in two writes; the server dies if
    # the pipe is closed between them.
    number = b""
    deadline = time.monotonic() + START_TIMEOUT
    try:
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            ready, _, _ = select.select([read_end], [], [], 1)
            if ready:
                chunk = os.read(read_end, 32)
                if not chunk:
                    break
                number += chunk
    finally:
        os.close(read_end)
    if not number.strip().isdigit():
        stop(server)
        return None
    return ":" + number.strip().decode()


def start_xorg(config, log_path):
    """Starts Xorg with `config`, a dummy video driver's, and returns
    (process, display) once it accepts clients. The server writes its
    messages to log_path; when it cannot start, RuntimeError says why."""
    # The server itself, not the wrapper that lets only console users start it.
    xorg = XORG if os.access(XORG, os.X_OK) else shutil.which("Xorg")
    if xorg is None:
        raise RuntimeError("Xorg is not installed (xserver-xorg-core, xserver-xorg-video-dummy)")
    read_end, write_end = os.pipe()
    # No console is needed for the dummy driver, and none is switched.
    argv = [xorg, "-displayfd", str(write_end), "-config", config, "-logfile", log_path,
            "-noreset", "-nolisten", "tcp", "-novtswitch", "-sharevts"]
    server = subprocess.Popen(argv, pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    os.close(write_end)
    display = _reported_display(server, read_end)
    if display is None:
        raise RuntimeError("Xorg did not start: %s (log: %s)" % (_xorg_failure(log_path),
                                                                 log_path))
    return server, display


def _xorg_failure(log_path):
    """Xorg's first error and its fatal one, from its log."""
    try:
        with open(log_path, errors="replace") as f:
            lines = f.read().splitlines()
    except OSError as error:
        return "no log (%s)" % error
    first, fatal = None, None
    for i, line in enumerate(lines):
        if line.startswith("Fatal server error:") and i + 1 < len(lines):
            fatal = lines[i + 1].split("(EE)")[1].strip() if "(EE)" in lines[i + 1] else lines[i + 1]
        elif first is None and line.startswith("[") and "(EE)" in line:
            first = line.split("(EE)", 1)[1].strip() or None
    return "; ".join(text for text in (first, fatal) if text) or "no error in its log"


def stop(server):
    """Ends the server, or any other process started here: asks it to end,
    then forces it after ten seconds."""
    if server.poll() is None:
        server.terminate()
        try:
            server.wait(10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait()


def main():
    parser = argparse.ArgumentParser(
        description="Runs a command with DISPLAY set to a private Xvfb.",
        usage="%(prog)s [--screen WxHxD] [--noreset] -- COMMAND [ARGS...]")
    parser.add_argument("--screen", default=DEFAULT_SCREEN,
                        help="screen size and depth (default %(default)s)")
    parser.add_argument("--noreset", action="store_true",
                        help="keep the server's state when its last client leaves")
    parser.add_argument("command", nargs=argparse.REMAINDER)
    args = parser.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        parser.error("no command given")

    try:
        server, display = start(args.screen, args.noreset)
    except (OSError, RuntimeError) as error:
        sys.exit("xvfb.py: %s" % error)
    # A terminating signal reaches the command, and the server stops once the
    # command has ended, instead of either being left behind. Ctrl-C already
    # reaches the command through the terminal.
    child = None

    def forward(signum, _frame):
        if child is not None and child.poll() is None:
            child.send_signal(signum)

    # A handler, not SIG_IGN, which the command would inherit.
    signal.signal(signal.SIGINT, lambda _signum, _frame: None)
    for signum in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, forward)
    try:
        child = subprocess.Popen(command, env=dict(os.environ, DISPLAY=display))
        status = child.wait()
    except OSError as error:
        print("xvfb.py: cannot run %s: %s" % (command[0], error), file=sys.stderr)
        status = 127
    finally:
        stop(server)
    sys.exit(128 - status if status < 0 else status)



if __name__ == "__main__":
    main()
