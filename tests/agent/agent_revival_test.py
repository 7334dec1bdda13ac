"""Visualisers bring back an agent that has gone: one killed while two
visualisers run, and one that stops for want of readers just as a
visualiser starts. The picture must move again, and one agent run.

Usage: agent_revival_test.py --xprobe XPROBE --agent LUMIGRAB VISUALISER VISUALISER
"""

import argparse
import os
import signal
import time

from lumitest import xharness as xh

# How soon the picture must move again: the visualisers look every 2 s and
# the agent takes a moment to start under the sanitizers; the time taken is
# printed.
MOVING_AGAIN_WITHIN = 6
STOPS_FOR_WANT_OF_READERS = "no visualiser has read the capture file"
# A visualiser looks for the agent's window every LOOK_SECONDS, and after it
# has started an agent not for START_GRACE_SECONDS (shell/agent_watch.h); its
# timer may fire up to one look late.
LOOK_SECONDS = 2
START_GRACE_SECONDS = 5
# How long a second agent, started by a visualiser that looked before the
# first one's window was there, may take to see it and quit; and how long
# the one agent may take to stop once its visualisers have gone.
SETTLE_SECONDS = 30


def agents_running(agent, session):
    """The processes of this build's agent that write this session's file;
    other tests may run agents of their own meanwhile."""
    ours = ("XDG_RUNTIME_DIR=" + session.runtime).encode()
    pids = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            if os.readlink("/proc/%s/exe" % entry) != os.path.realpath(agent):
                continue
            with open("/proc/%s/environ" % entry, "rb") as env:
                if ours in env.read().split(b"\0") and xh.running(int(entry)):
                    pids.append(int(entry))
        except OSError:
            pass
    return pids


def frame_time(session):
    try:
        return os.stat(session.capture_path).st_mtime_ns
    except FileNotFoundError:
        return None


def longest_still(session, seconds):
    """The longest time, over `seconds`, that the capture file was not
    rewritten."""
    last_change, last_time, longest = time.monotonic(), frame_time(session), 0.0
    deadline = last_change + seconds
    while time.monotonic() < deadline:
        now_time = frame_time(session)
        now = time.monotonic()
        if now_time != last_time:
            longest = max(longest, now - last_change)
            last_change, last_time = now, now_time
        time.sleep(0.02)
    return max(longest, time.monotonic() - last_change)


def wait_until(moment):
    """Waits until time.monotonic() reaches `moment`."""
    time.sleep(max(0.0, moment - time.monotonic()))


def one_agent(agent, session, what):
    """Waits for exactly one agent to run and returns its process number."""
    return xh.wait_for(lambda: len(agents_running(agent, session)) == 1 and
                       agents_running(agent, session)[0], SETTLE_SECONDS, what)


def quit_all(session, processes):
    for window in session.main_windows():
        session.key(window, "Escape")
    for process in processes:
        session.finish(process)


def check_killed_agent_comes_back(session, visualisers, agent):
    processes = [session.start([program]) for program in visualisers]
    xh.wait_for(session.has_whole_frame, 60, "the agent's first frame")
    # Each visualiser looked for the agent, and started one when it found
    # none, before its window went full screen.
    xh.wait_for(lambda: len([w for w in session.main_windows() if w["mapped"]]) == 2, 60,
                "both visualisers' windows")
    looked = time.monotonic()
    # Two visualisers started together may both start an agent: one stays.
    first = one_agent(agent, session, "one agent")
    # Both visualisers are past the grace after a start of theirs and look
    # every 2 s, as they do while they run.
    wait_until(looked + START_GRACE_SECONDS + LOOK_SECONDS)

    os.kill(first, signal.SIGKILL)
    killed = time.monotonic()
    killed_frame = frame_time(session)
    xh.wait_for(lambda: frame_time(session) != killed_frame and agents_running(agent, session),
                MOVING_AGAIN_WITHIN + 10, "the picture to move again")
    took = time.monotonic() - killed
    print("picture moving again %.1f s after the agent was killed" % took)
    xh.check(took <= MOVING_AGAIN_WITHIN, "the picture stood still for %.1f s" % took)

    # Both visualisers may have tried before the new agent's window was
    # there; once each has had a look since, no more are started, and the
    # single-instance rule leaves one.
    xh.wait_for(session.agent_windows, 30, "the new agent's window")
    window_shown = time.monotonic()
    wait_until(window_shown + 2 * LOOK_SECONDS)
    one_agent(agent, session, "one agent after the revival")
    quit_all(session, processes)


def check_agent_stopping_as_a_visualiser_starts(session, visualisers, agent):
    first = session.start([visualisers[0]])
    xh.wait_for(session.has_whole_frame, 60, "the agent's first frame")
    quit_all(session, [first])
    # The agent was started by that visualiser and writes to its log.
    xh.wait_for(lambda: STOPS_FOR_WANT_OF_READERS in session.output(first), 30,
                "the agent to stop for want of readers")
    stopping, last_frame = time.monotonic(), frame_time(session)
    second = session.start([visualisers[1]])
    xh.wait_for(lambda: frame_time(session) != last_frame, MOVING_AGAIN_WITHIN + 10,
                "the picture to move again")
    back = time.monotonic() - stopping
    print("picture moving again %.1f s after the agent said it stops" % back)
    xh.check(back <= MOVING_AGAIN_WITHIN, "the picture stood still for %.1f s" % back)
    still = longest_still(session, 8)
    print("then still for at most %.1f s at a time" % still)
    xh.check(still <= 1, "the picture froze for %.1f s" % still)
    one_agent(agent, session, "a single agent for the new visualiser")
    quit_all(session, [second])


CASES = {
    "killed": check_killed_agent_comes_back,
    "stopping": check_agent_stopping_as_a_visualiser_starts,
}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xprobe", required=True)
    parser.add_argument("--agent", required=True)
    parser.add_argument("visualisers", nargs=2)
    args = parser.parse_args()

    def run(case):
        session = xh.Session("revival-" + case, args.xprobe, agent_on_path=False)
        os.symlink(args.agent, os.path.join(session.bin, "lumigrab"))
        try:
            CASES[case](session, args.visualisers, args.agent)
        finally:
            for pid in agents_running(args.agent, session):
                os.kill(pid, signal.SIGKILL)
            session.close()

    xh.main_exit(xh.run_cases(list(CASES), run))


if __name__ == "__main__":
    main()
