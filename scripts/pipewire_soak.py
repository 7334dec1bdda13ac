#!/usr/bin/env python3
"""Starts the agent many times on a PipeWire desktop made in user space, on
a busy machine, and counts the runs that crashed:

    scripts/pipewire_soak.py [--count N] [--agent PATH] [--busy N]

Each round is one `--list` and one bare start, which is stopped with
SIGTERM after a time that varies from round to round, so that the stop
meets the agent at every stage of its start. The desktop is made anew every
few rounds: its first moments, while WirePlumber settles the new node, are
when the PipeWire test once saw the agent crash. Every run has a working
folder of its own, where a crash leaves its core file; the backtrace of each
crash is printed (gdb). Runs inside dbus-run-session of its own. Prints the counts
and the time taken; exits 1 when any run crashed or failed.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.dont_write_bytecode = True
HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))
from lumitest import crash, pipewire  # noqa: E402

SESSION_MARK = "LUMIGRAB_SOAK_SESSION"
# glibc's strictest heap checks, as the PipeWire test runs the agent.
MALLOC_CHECKS = {"GLIBC_TUNABLES": "glibc.malloc.tcache_count=0", "MALLOC_CHECK_": "3"}
CRASH_SIGNS = ("double free", "corruption", "AddressSanitizer", "free():")
# A bare start is stopped after 0.05, 0.15, ... 1.55 s, round after round.
HOLD_STEPS = 16


class Soak:
    def __init__(self, args):
        self.args = args
        self.work = tempfile.mkdtemp(prefix="lumigrab-soak-")
        self.desktop = pipewire.Desktop()
        self.loops = []
        self.agent = None
        self.agent_folder = None
        self.runs = {"--list": 0, "bare": 0}
        self.crashes = {"--list": 0, "bare": 0}
        self.failures = {"--list": 0, "bare": 0}
        self.early = 0

    def folder(self, name):
        path = os.path.join(self.work, name)
        os.mkdir(path, 0o700)
        return path

    def start(self, argv, folder):
        env = self.desktop.agent_env(folder)
        if self.args.malloc_checks:
            env.update(MALLOC_CHECKS)
        process = subprocess.Popen(argv, env=env, cwd=folder, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   preexec_fn=crash.allow_core)
        # Known at once, so that an interrupted soak stops it too.
        self.agent, self.agent_folder = process, folder
        return process

    def judge(self, kind, number, process, output, folder):
        self.runs[kind] += 1
        status = process.returncode
        with open(os.path.join(folder, "output.txt"), "w") as log:
            log.write(output)
        dead_of = crash.died_of_signal(status)
        if dead_of == signal.SIGTERM and kind == "bare":
            # Stopped before the agent could catch the signal: not a crash.
            self.early += 1
        elif dead_of is not None:
            self.crashes[kind] += 1
            print("CRASH: %s run %d, status %d\n%s\n%s" % (
                kind, number, status, output.strip(),
                crash.backtrace(self.args.agent, folder, process.pid, status)), flush=True)
            return
        elif status != 0 or any(sign in output for sign in CRASH_SIGNS):
            self.failures[kind] += 1
            print("FAILED: %s run %d, status %d\n%s" % (kind, number, status, output.strip()),
                  flush=True)
            return
        if not self.args.keep:
            shutil.rmtree(folder, ignore_errors=True)

    def listing(self, number):
        folder = self.folder("list-%d" % number)
        process = self.start([self.args.agent, "--list"], folder)
        self.finish("--list", number, process, folder, "(killed after 60 s)")

    def bare(self, number):
        folder = self.folder("bare-%d" % number)
        hold = self.args.hold
        if hold is None:
            hold = 0.05 + 0.1 * (number % HOLD_STEPS)
        process = self.start([self.args.agent], folder)
        time.sleep(hold)
        process.send_signal(signal.SIGTERM)
        self.finish("bare", number, process, folder, "(killed 60 s after SIGTERM)")

    def finish(self, what, number, process, folder, killed_note):
        """Waits a minute at most for the agent to end, then judges its run."""
        try:
            output = process.communicate(timeout=60)[0]
        except subprocess.TimeoutExpired:
            process.kill()
            output = process.communicate()[0] + "\n" + killed_note
        self.agent = None
        self.judge(what, number, process, output, folder)

    def run(self):
        self.desktop.up()
        self.loops = pipewire.busy_loops(self.args.busy)
        started = time.monotonic()
        for number in range(1, self.args.count + 1):
            if self.args.fresh and number > 1 and (number - 1) % self.args.fresh == 0:
                # The first runs on a new desktop meet PipeWire and WirePlumber
                # still settling the node, which steady runs never see.
                self.desktop.down()
                self.desktop = pipewire.Desktop()
                self.desktop.up()
            self.desktop.keep_node()
            if self.args.list_runs:
                self.listing(number)
            if self.args.bare_runs:
                self.bare(number)
            if number % 50 == 0:
                print("%d rounds, %.0f s: %s" % (number, time.monotonic() - started,
                                                 self.summary()), flush=True)
        elapsed = time.monotonic() - started
        print("done in %.0f s (%.1f min): %s" % (elapsed, elapsed / 60, self.summary()))
        return 1 if any(self.crashes.values()) or any(self.failures.values()) else 0

    def summary(self):
        counts = ", ".join("%s: %d runs, %d crashed, %d failed" % (
            kind, self.runs[kind], self.crashes[kind], self.failures[kind]) for kind in self.runs)
        return counts + " (%d bare starts ended by SIGTERM before catching it)" % self.early

    def close(self):
        if self.agent is not None:
            # Stopped in the middle of a run, which is not counted.
            if self.agent.poll() is None:
                self.agent.kill()
            self.agent.wait()
            shutil.rmtree(self.agent_folder, ignore_errors=True)
        for loop in self.loops:
            loop.kill()
            loop.wait()
        self.desktop.down()
        if os.listdir(self.work):
            # Only the folders of crashed or failed runs are left, or all with --keep.
            print("run folders (output, core files) kept in %s" % self.work)
        else:
            os.rmdir(self.work)


def main():
    parser = argparse.ArgumentParser(
        description="Counts crashes of the agent's --list and bare starts on a user-space "
                    "PipeWire desktop with a camera, on a busy machine.")
    default_agent = os.path.join(HERE, "..", "build-test", "tests", "agent", "lumigrab_plain")
    parser.add_argument("--agent", default=os.path.normpath(default_agent),
                        help="the agent to run (default: %(default)s)")
    parser.add_argument("--count", type=int, default=1000,
                        help="rounds: each is one --list and one bare start (default %(default)s)")
    parser.add_argument("--busy", type=int, default=3,
                        help="busy loops that load the machine (default %(default)s)")
    parser.add_argument("--fresh", type=int, default=5, metavar="N",
                        help="a new PipeWire desktop every N rounds, 0 for one throughout "
                             "(default %(default)s)")
    parser.add_argument("--hold", type=float,
                        help="seconds before a bare start is stopped (default: 0.05 to 1.55, "
                             "varying)")
    parser.add_argument("--no-list", dest="list_runs", action="store_false",
                        help="only bare starts")
    parser.add_argument("--no-bare", dest="bare_runs", action="store_false",
                        help="only --list runs")
    parser.add_argument("--no-malloc-checks", dest="malloc_checks", action="store_false",
                        help="without glibc's strictest heap checks")
    parser.add_argument("--keep", action="store_true",
                        help="keep every run's folder, not only those of runs that crashed "
                             "or failed")
    args = parser.parse_args()
    args.agent = os.path.abspath(args.agent)
    if not os.access(args.agent, os.X_OK):
        parser.error("no agent at %s (build the lumigrab_plain or lumigrab target)" % args.agent)

    if os.environ.get(SESSION_MARK) != str(os.getppid()):
        # A session bus of its own. exec keeps the pid, so the copy that
        # dbus-run-session starts finds its parent named in the mark.
        os.environ[SESSION_MARK] = str(os.getpid())
        os.execvp("dbus-run-session", ["dbus-run-session", "--", sys.executable,
                                       os.path.abspath(__file__)] + sys.argv[1:])

    soak = Soak(args)
    # A stop by signal still ends every process started here.
    for number in (signal.SIGTERM, signal.SIGHUP, signal.SIGINT):
        signal.signal(number, lambda *_: sys.exit(130))
    try:
        return soak.run()
    except pipewire.Failure as failure:
        print("the desktop failed: %s\n%s" % (failure, soak.desktop.logs()))
        return 2
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
