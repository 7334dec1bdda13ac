"""End-to-end runs of a visualiser on a private X server: how it starts the
capture agent or reports that it cannot, what it shows for a known
capture file, and how it reacts to the keys and the mouse."""

import argparse
import os
import signal
import subprocess
import time

from lumitest import program_expectations
from lumitest import xharness as xh
from lumitest.e2e import (case_dialog, check_picture, check_real_agent_picture,
                          full_screen_window, geometry, quit_with_escape, stop_real_agent,
                          window_where)
from lumitest.xharness import check

WINDOWED = (100, 100, 640, 480)
# A visualiser looks for the agent's window every 2 s, and the first time 5 s
# after it started one (shell/agent_watch.h): an agent whose window it does
# not find is started again about every 6 s.
LOOK_SECONDS = 2
REVIVAL_PERIOD = 6
# How long the agent-kept case watches one stand-in: three revival periods.
KEPT_SECONDS = 3 * REVIVAL_PERIOD
# How soon a visualiser starts the agent again once its window has gone: the
# next look, and a moment to start it under load. The time taken is printed.
STARTED_AGAIN_WITHIN = LOOK_SECONDS + 4


def check_stand_in_agent(session, process):
    # The stand-in records itself a moment after it has been spawned.
    pids = xh.wait_for(session.agent_pids, 30, "the agent to start")
    check(len(pids) == 1, "agent started %d times" % len(pids))
    pid = pids[0]
    stat = xh.read_proc_stat(pid)
    check(stat is not None, "the agent is gone")
    state, parent, _, session_id = stat
    check(state != "Z", "the agent is a zombie")
    check(parent != process.pid, "the agent is the visualiser's child")
    check(session_id == pid, "the agent does not lead a session of its own")
    check(session_id != xh.read_proc_stat(process.pid)[3], "the agent shares the visualiser's session")
    check(os.readlink("/proc/%d/fd/0" % pid) == "/dev/null", "the agent's stdin is not /dev/null")
    return pid


def check_spin(session, settled_image):
    """A right click changes nothing; a left click starts the spin."""
    session.click(3)
    session.passes.wait(5, 60)
    check(session.screenshot("right-click").data == settled_image.data,
          "the picture changed after a right click")
    session.click(1)
    session.passes.wait(3, 60)
    xh.wait_for(lambda: session.screenshot("spinning").data != settled_image.data, 30,
                "the picture to turn after a left click", 0.2)


def check_full_screen_toggle(session, window):
    session.key(window, "F11")
    window_where(session, lambda w: geometry(w) == WINDOWED,
                 "the window back at 640x480+100+100 after F11")
    session.key(window, "F11")
    full_screen_window(session)


def case_launch(program, binary, session):
    session.write_capture(xh.frame_file(program.capture_pixel))
    session.move_pointer(0, 0)
    check(session.cursor()["max_alpha"] > 0, "the server's own cursor should be visible")
    process = session.start([binary])
    window = full_screen_window(session)
    xh.check_window_identity(session, window, program.name)
    agent = check_stand_in_agent(session, process)
    check(session.cursor()["max_alpha"] == 0, "the pointer is visible over the window")
    image = check_picture(session, program, "settled")
    if not program.moves_when_settled:
        check_spin(session, image)
    check_full_screen_toggle(session, window)
    quit_with_escape(session, process, window)
    check(session.agent_pids() == [agent], "the agent was started again")
    stat = xh.read_proc_stat(agent)
    check(stat is not None and stat[0] != "Z", "the agent ended with the visualiser")


def case_agent_kept(program, binary, session):
    """The stand-in agent shows the agent's window as a real agent does, so
    the visualiser starts it once however long it runs; when it goes, the
    visualiser starts it again, once."""
    session.write_capture(xh.frame_file(program.capture_pixel))
    process = session.start([binary])
    window = full_screen_window(session)
    agent = check_stand_in_agent(session, process)
    xh.wait_for(lambda: len(session.agent_windows()) == 1, 30, "the stand-in's agent window")
    started = time.monotonic()
    passes = session.passes.poll()
    while time.monotonic() - started < KEPT_SECONDS:
        check(process.poll() is None, "the visualiser ended: " + session.output(process)[-2000:])
        starts = session.agent_pids()
        check(starts == [agent], "the agent was started again %.1f s after it showed its window: "
              "%d starts" % (time.monotonic() - started, len(starts)))
        time.sleep(0.1)
    # The visualiser's loop ran all along, so it looked for the agent.
    session.passes.wait(1, 10, "display pass after the watch")
    passes = session.passes.poll() - passes
    print("one agent over %.1f s (%d display passes)" % (time.monotonic() - started, passes))
    check(passes >= KEPT_SECONDS, "only %d display passes in %d s" % (passes, KEPT_SECONDS))

    os.kill(agent, signal.SIGKILL)
    killed = time.monotonic()
    xh.wait_for(lambda: len(session.agent_pids()) > 1, STARTED_AGAIN_WITHIN + 30,
                "the agent to be started again")
    again = time.monotonic() - killed
    print("started again %.1f s after it was killed" % again)
    check(again <= STARTED_AGAIN_WITHIN, "the agent was started again only after %.1f s" % again)
    xh.wait_for(lambda: len(session.agent_windows()) == 1, 30, "the new stand-in's agent window")
    quit_with_escape(session, process, window)
    starts = session.agent_pids()
    check(len(starts) == 2, "the agent was started %d times in all" % len(starts))


ANNOUNCEMENTS = (("wm", xh.AGENT_TITLE, False), ("net", xh.AGENT_TITLE, False),
                 ("wm", xh.AGENT_TITLE + " ", True), ("net", xh.AGENT_TITLE[:-1], True))


def case_agent_window(program, binary, session, kind, title, starts_agent):
    announcer = subprocess.Popen([session.xprobe, "announce", kind, title], env=session.env(False),
                                 stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        check(announcer.stdout.readline().strip().isdigit(), "announcing window not created")
        process = session.start([binary])
        window = full_screen_window(session)
        session.passes.wait(2, 60)
        check(not session.dialogs(), "a dialog appeared")
        if starts_agent:
            xh.wait_for(session.agent_pids, 30, "the agent to start despite %s %r" % (kind, title))
        quit_with_escape(session, process, window)
        started = len(session.agent_pids())
        check(started == int(starts_agent), "agent started %d times with %s %r" % (
            started, kind, title))
    finally:
        announcer.stdin.close()
        announcer.wait(10)


def case_real_agent(program, binary, session, agent):
    """The real agent, started by the visualiser, keeps the picture moving."""
    os.symlink(agent, os.path.join(session.bin, "lumigrab"))
    session.move_pointer(0, 0)
    process = session.start([binary])
    window = full_screen_window(session)
    try:
        check_real_agent_picture(session, process, window)
    finally:
        stop_real_agent(session)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--xprobe", required=True)
    parser.add_argument("--case", choices=("launch", "dialog", "agent-window", "agent-kept",
                                           "real-agent"), required=True)
    parser.add_argument("--agent", help="the capture agent, for the real-agent case")
    parser.add_argument("--keep", action="store_true", help="keep the files of a failed case")
    parser.add_argument("binaries", nargs="+")
    args = parser.parse_args()

    def run(case):
        binary, extra = case
        name = os.path.basename(binary)
        program = program_expectations.load(name)
        session = xh.Session("%s-%s" % (args.case, name), args.xprobe,
                             agent_on_path=args.case not in ("dialog", "real-agent"))
        ok = False
        try:
            if args.case == "launch":
                case_launch(program, binary, session)
            elif args.case == "dialog":
                case_dialog(program, binary, session)
            elif args.case == "real-agent":
                case_real_agent(program, binary, session, args.agent)
            elif args.case == "agent-kept":
                case_agent_kept(program, binary, session)
            else:
                case_agent_window(program, binary, session, *extra)
            ok = True
        finally:
            session.close(keep=args.keep and not ok)

    cases = [(b, ()) for b in args.binaries]
    if args.case == "agent-window":
        cases = [(b, a) for b in args.binaries for a in ANNOUNCEMENTS]
    xh.main_exit(xh.run_cases(cases, run))


if __name__ == "__main__":
    main()
