"""What the end-to-end tests look for in a visualiser on an X server: its
full-screen window, its settled picture, the agent's moving picture, the
message when no agent can start, and a clean exit on Escape. The Linux,
Wine, monitor and package tests share them."""

import os
import time

from lumitest import xharness as xh
from lumitest.xharness import check

AGENT_MESSAGE = "Could not start video capture agent"
FULL_SCREEN = (0, 0, 640, 480)


def geometry(window):
    return (window["x"], window["y"], window["width"], window["height"])


def settle_passes(program):
    factor = program.settings["blend"]
    return max(xh.settled_value(v, factor)[1] for v in range(256)) + 3


def check_picture(session, program, label):
    session.passes.wait(settle_passes(program), 120, "passes to settle the picture")
    image = session.screenshot(label)
    failures = program.check_picture(image)
    if failures:
        path = os.path.join(session.dir, "%s-%s.png" % (program.name, label))
        image.write_png(path)
        raise xh.TestFailure("%s picture wrong (%s): %s" % (label, path, "; ".join(failures[:6])))
    return image


def window_where(session, wanted, what, timeout=30):
    """The viewer window once wanted(window) holds; a failure says where the
    window was last seen."""
    seen = []

    def found():
        seen[:] = [session.viewer_window()]
        return seen[0] if seen[0] and wanted(seen[0]) else None

    try:
        return xh.wait_for(found, timeout, what)
    except xh.TestFailure as failure:
        raise xh.TestFailure("%s; the window is %s" % (failure, seen[0]))


def full_screen_window(session):
    return window_where(session, lambda w: geometry(w) == FULL_SCREEN,
                        "the window to cover the screen", 60)


def quit_with_escape(session, process, window):
    session.key(window, "Escape")
    status = session.finish(process)
    output = session.output(process)
    check(status == 0, "exit status %s after Escape: %s" % (status, output[-3000:]))
    check("runtime error" not in output and "Sanitizer" not in output,
          "sanitizer report: " + output[-3000:])
    return output


def case_dialog(program, binary, session):
    session.move_pointer(0, 0)
    process = session.start([binary])
    dialog = xh.wait_for(lambda: [d for d in session.dialogs() if d["mapped"]], 60,
                         "the message dialog")
    check(len(dialog) == 1, "%d dialogs" % len(dialog))
    dialog = dialog[0]
    check(dialog["wm_name"] == "" and dialog["net_wm_name"] in ("", None),
          "the dialog has a title: %s" % dialog)
    owners = session.main_windows()
    check([w["id"] for w in owners] == [dialog["transient_for"]],
          "the dialog is not transient for the visualiser's window: %s %s" % (dialog, owners))

    # The dialog blocks the start-up: no pass, so no capture file yet.
    time.sleep(1)
    check(session.passes.poll() == 0 and not os.path.exists(session.capture_path),
          "a display pass ran while the dialog was shown")
    image = session.screenshot("dialog")
    inside = [image.pixel(x, y)
              for y in range(dialog["y"], dialog["y"] + dialog["height"])
              for x in range(dialog["x"], dialog["x"] + dialog["width"])]
    dark = sum(1 for p in inside if max(p) < 100)
    light = sum(1 for p in inside if min(p) > 200)
    check(dark > 100 and light > len(inside) // 2,
          "the dialog shows no text and button (%d dark, %d light pixels)" % (dark, light))
    check(session.output(process).count(AGENT_MESSAGE) == 1, "message not on stderr once")

    session.answer_dialog(dialog, "Return")
    xh.wait_for(lambda: not session.dialogs(), 30, "the dialog to close")
    window = full_screen_window(session)
    session.passes.wait(2, 60)
    check(os.path.exists(session.capture_path), "no capture file after the dialog closed")
    session.write_capture(xh.frame_file(program.capture_pixel))
    check_picture(session, program, "after-dialog")
    check(not session.dialogs(), "a second dialog appeared")
    output = quit_with_escape(session, process, window)
    check(output.count(AGENT_MESSAGE) == 1, "the message was printed %d times" %
          output.count(AGENT_MESSAGE))


def changed_pixels(a, b):
    return sum(1 for i in range(0, len(a.data), 3) if a.data[i:i + 3] != b.data[i:i + 3])


def distinct_colours(image):
    return len({image.data[i:i + 3] for i in range(0, len(image.data), 3 * 7)})


def stop_real_agent(session):
    """The agent runs in a session of its own and outlives the visualiser."""
    try:
        with open(os.path.join(session.runtime, "lumigrab.lock")) as f:
            os.kill(int(f.read().split()[0]), 9)
    except (OSError, ValueError, IndexError):
        pass


def check_real_agent_picture(session, process, window):
    """The agent that the visualiser started keeps the picture moving, until
    Escape."""
    xh.wait_for(session.has_whole_frame, 30, "the agent's first frame")
    check(not session.dialogs(), "the agent could not be started")
    # Long enough for even the slowest smoothing to bring the picture in.
    session.passes.wait(150, 120)
    first = session.screenshot("agent-first")
    check(distinct_colours(first) > 50,
          "no picture: %d distinct colours" % distinct_colours(first))
    session.passes.wait(40, 60)
    later = session.screenshot("agent-later")
    changed = changed_pixels(first, later)
    check(changed > len(first.data) // 3 // 50,
          "the picture hardly changed over time: %d pixels" % changed)
    quit_with_escape(session, process, window)

