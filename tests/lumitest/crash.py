"""Backtraces of our programs that die of a signal, from their core files.

A program started with `allow_core` as its preexec_fn writes a core file
when it crashes, into its working folder (the kernel's core pattern here is
`core`, or `core.PID` with core_uses_pid). `backtrace` finds it and reads
it with gdb. Nothing runs unless a program died of a signal.
"""

import os
import resource
import shutil
import signal
import subprocess

# Signals whose default action leaves a core file.
CORE_SIGNALS = {signal.SIGSEGV, signal.SIGABRT, signal.SIGBUS, signal.SIGFPE, signal.SIGILL,
                signal.SIGTRAP, signal.SIGSYS, signal.SIGQUIT}


def allow_core():
    """Lets this process write a core file, as large as the hard limit
    allows; the preexec_fn of a program whose crash should leave one, or a
    call that covers every program started afterwards."""
    hard = resource.getrlimit(resource.RLIMIT_CORE)[1]
    resource.setrlimit(resource.RLIMIT_CORE, (hard, hard))


def died_of_signal(status):
    """The signal of an exit status as subprocess reports it (negative), or
    as a shell reports it (128 + signal), or None."""
    if status is None:
        return None
    if status < 0:
        return -status
    if 128 < status < 128 + 65:
        return status - 128
    return None


def core_file(folder, pid=None):
    """The core file a crash left in `folder`, or None."""
    names = ["core.%d" % pid] if pid else []
    names.append("core")
    for name in names:
        path = os.path.join(folder, name)
        if os.path.isfile(path):
            return path
    return None


def backtrace(program, folder, pid=None, status=None, all_threads=True, timeout=120):
    """gdb's backtrace of `program` from the core file it left in `folder`,
    as text; a line saying why there is none otherwise. `status`, where
    given, is checked first: a program that did not die of a signal that
    dumps core gets an empty text, cheaply."""
    if status is not None and died_of_signal(status) not in CORE_SIGNALS:
        return ""
    core = core_file(folder, pid)
    if core is None:
        with open("/proc/sys/kernel/core_pattern") as f:
            pattern = f.read().strip()
        return "(no core file of %s in %s; core pattern %r, core limit %s)" % (
            program, folder, pattern, resource.getrlimit(resource.RLIMIT_CORE)[0])
    if shutil.which("gdb") is None:
        return "(gdb is not installed: core file kept at %s)" % core
    commands = ["-ex", "info threads", "-ex", "thread apply all bt"] if all_threads else []
    # The crashing thread's stack first, then every thread's.
    argv = ["gdb", "-batch", "-nx", "-ex", "set debuginfod enabled off", "-ex", "bt"] + commands + [
        program, core]
    try:
        result = subprocess.run(argv, capture_output=True, text=True, timeout=timeout,
                                stdin=subprocess.DEVNULL)
    except subprocess.TimeoutExpired:
        return "(gdb took longer than %d s on %s)" % (timeout, core)
    return "backtrace of %s (core %s):\n%s%s" % (program, core, result.stdout, result.stderr)

