#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""CPU of the window programs while they play, side by side in one run.

    tools/audio/window_cpu.py [--seconds S] [--rounds N] PROGRAM [ARG...] [-- PROGRAM [ARG...]]...

Each program runs in turn, N rounds (default 3) interleaved so that a change
in the machine's load falls on all of them, in a private X server with a
session bus and a private paced sound server (tests/support), so that the
audio plays at its real pace. Its engine is started through the
accessibility bus (the push button "Nastartovat motor"), 3 s of start-up
pass, then the CPU time the process and all its threads used over S seconds
(default 10) of playing at idle is read from /proc. Prints one line per
program with the median and the spread of its rounds, in % of one core.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from toolkit import Failure, Services, start_window_session, wait_for  # noqa: E402

START_LABEL = "Nastartovat motor"


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    # utime and stime, fields 14 and 15 of the whole line
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(argv, seconds, env):
    import pyatspi
    app = subprocess.Popen(argv, env=env, start_new_session=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
    try:
        def button():
            for node in pyatspi.Registry.getDesktop(0):
                if node is None or node.get_process_id() != app.pid:
                    continue
                return pyatspi.utils.findDescendant(
                    node, lambda n: n.getRoleName() == "push button" and n.name == START_LABEL, True)
            return None
        wait_for(button, 20, "the engine button of %s" % argv[0], step=0.1).queryAction().doAction(0)
        time.sleep(3)
        c0, t0 = cpu_seconds(app.pid), time.monotonic()
        time.sleep(seconds)
        c1, t1 = cpu_seconds(app.pid), time.monotonic()
        return 100.0 * (c1 - c0) / (t1 - t0)
    finally:
        app.terminate()
        try:
            app.wait(timeout=5)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait(timeout=5)


def main():
    args = sys.argv[1:]
    seconds, rounds = 10.0, 3
    while args and args[0] in ("--seconds", "--rounds") and len(args) > 1:
        if args[0] == "--seconds":
            seconds = float(args[1])
        else:
            rounds = int(args[1])
        args = args[2:]
    programs, current = [], []
    for a in args:
        if a == "--":
            if current:
                programs.append(current)
            current = []
        else:
            current.append(a)
    if current:
        programs.append(current)
    if not programs:
        print(__doc__, file=sys.stderr)
        return 2
    import tempfile
    import shutil
    results = {i: [] for i in range(len(programs))}
    services = Services()
    tmp = tempfile.mkdtemp(prefix="window-cpu-")
    try:
        # One session for every program: pyatspi connects to the session
        # bus on import. The capture beside the sound is not read.
        env, _ = start_window_session(services, tmp, True)
        for _ in range(rounds):
            for i, argv in enumerate(programs):
                results[i].append(measure(argv, seconds, env))
    except Failure as e:
        print("FAIL:", e, file=sys.stderr)
        return 1
    finally:
        services.stop()
        shutil.rmtree(tmp, ignore_errors=True)
    for i, argv in enumerate(programs):
        r = results[i]
        print("%-50s %.2f %% of one core (median of %d x %g s; %.2f-%.2f)"
              % (" ".join(argv), statistics.median(r), len(r), seconds, min(r), max(r)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
