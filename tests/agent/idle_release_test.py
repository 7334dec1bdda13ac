"""A visualiser starts this build's agent; the agent lets go of its source
once nothing has read the capture file for 10 seconds: not while the
visualiser runs, not sooner after its last read, and not much later.

Usage: idle_release_test.py --xprobe XPROBE --agent LUMIGRAB VISUALISER
"""

import argparse
import os
import time

from lumitest import xharness as xh

IDLE_SECONDS = 10
# The agent looks once a second and needs a moment to stop; the time taken
# is printed.
GONE_WITHIN = 15
# The test notices the last read a moment after it happened.
READ_SEEN_LATE = 0.5


def agent_pid(session):
    try:
        with open(os.path.join(session.runtime, "lumigrab.lock")) as lock:
            return int(lock.read().split()[0])
    except (OSError, ValueError, IndexError):
        return None


def check_idle_release(session, visualiser, agent):
    os.symlink(agent, os.path.join(session.bin, "lumigrab"))
    process = session.start([visualiser])
    xh.wait_for(session.has_whole_frame, 60, "the agent's first frame")
    pid = xh.wait_for(lambda: agent_pid(session), 30, "the agent's process id")

    # Longer than the idle time: a visualiser reads on every pass.
    time.sleep(IDLE_SECONDS + 3)
    xh.check(xh.running(pid), "the agent stopped while a visualiser was reading")

    window = xh.wait_for(session.viewer_window, 30, "the visualiser's window")
    session.key(window, "Escape")
    # Every open of the capture file is a visualiser's read: the time of the
    # last one is when the agent's 10 seconds begin.
    last_read, reads = time.monotonic(), session.passes.poll()
    exit_deadline = last_read + 30
    while True:
        ended = process.poll() is not None
        if session.passes.poll() != reads:
            last_read, reads = time.monotonic(), session.passes.poll()
        elif ended:
            break
        xh.check(time.monotonic() < exit_deadline, "the visualiser did not exit after Escape")
        time.sleep(0.01)
    xh.check(process.returncode == 0, "the visualiser did not end cleanly")
    xh.wait_for(lambda: not xh.running(pid), IDLE_SECONDS + GONE_WITHIN + 5, "the agent to stop",
                0.02)
    gone_after = time.monotonic() - last_read
    print("agent gone %.1f s after the last read" % gone_after)
    xh.check(gone_after >= IDLE_SECONDS - READ_SEEN_LATE,
             "the agent stopped %.1f s after the last read, before %d s" % (gone_after,
                                                                           IDLE_SECONDS))
    xh.check(gone_after <= GONE_WITHIN, "the agent took %.1f s to stop" % gone_after)
    xh.check("no visualiser has read the capture file" in session.output(process),
             "the agent did not say why it stopped:\n" + session.output(process)[-2000:])


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xprobe", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("visualiser")
    args = parser.parse_args()

    def run(case):
        session = xh.Session("idle-release", args.xprobe, agent_on_path=False)
        try:
            check_idle_release(session, args.visualiser, args.agent)
        finally:
            pid = agent_pid(session)
            if pid is not None and xh.running(pid):
                os.kill(pid, 9)
            session.close()

    xh.main_exit(xh.run_cases([args.visualiser], run))


if __name__ == "__main__":
    main()
