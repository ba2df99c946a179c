#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""CPU of the window programs while they play, side by side in one run.

    tools/audio/window_cpu.py [--seconds S] [--rounds N] [--threads] PROGRAM [ARG...] [-- PROGRAM [ARG...]]...

Each program runs in turn, N rounds (default 3) interleaved so that a change
in the machine's load falls on all of them, in a private X server with a
session bus and a private paced sound server (tests/support), so that the
audio plays at its real pace. Its engine is started through the
accessibility bus (the push button "Nastartovat motor"), 3 s of start-up
pass, then the CPU time the process and all its threads used over S seconds
(default 10) of playing at idle is read from /proc (the scheduler's count
in nanoseconds). Prints one line per
program with the median and the spread of its rounds, in % of one core.
With --threads, each program's threads follow, by name: their CPU and how
often they were woken (voluntary context switches per second), medians of
the rounds.
"""

import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "support"))
from toolkit import Failure, Services, start_window_session, wait_for  # noqa: E402

START_LABEL = "Nastartovat motor"


def run_seconds(stat_dir):
    """The CPU time a thread has had, from the scheduler's own count in
    nanoseconds: the user and system times of /proc are in clock ticks of
    10 ms, a tenth of a percent over 10 s, as coarse as the differences
    measured here."""
    with open(os.path.join(stat_dir, "schedstat")) as f:
        return int(f.read().split()[0]) / 1e9


def thread_times(pid):
    """Per thread: [CPU seconds, voluntary context switches]. A thread is
    named by its name and, where several share it, its place in start order;
    the main thread is "main"."""
    out, seen = {}, {}
    for tid in sorted(os.listdir("/proc/%d/task" % pid), key=int):
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                line = f.read()
            with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                status = f.read()
        except OSError:
            continue  # the thread ended meanwhile
        name = line.split("(", 1)[1].rsplit(")", 1)[0]
        if int(tid) == pid:
            name = "main"
        seen[name] = seen.get(name, 0) + 1
        if seen[name] > 1:
            name += "#%d" % seen[name]
        try:
            cpu = run_seconds("/proc/%d/task/%s" % (pid, tid))
        except OSError:
            continue
        switches = int(status.split("voluntary_ctxt_switches:")[1].split()[0])
        out[name] = [cpu, switches]
    return out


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
        th0, t0 = thread_times(app.pid), time.monotonic()
        time.sleep(seconds)
        th1, t1 = thread_times(app.pid), time.monotonic()
        # A thread started meanwhile counts from 0; one that ended meanwhile
        # is missed (the players start none while they play).
        threads = {name: (100.0 * (th1[name][0] - th0.get(name, [0.0, 0])[0]) / (t1 - t0),
                          (th1[name][1] - th0.get(name, [0.0, 0])[1]) / (t1 - t0)) for name in th1}
        return sum(cpu for cpu, _ in threads.values()), threads
    finally:
        app.terminate()
        try:
            app.wait(timeout=5)
        except subprocess.TimeoutExpired:
            app.kill()
            app.wait(timeout=5)


def main():
    args = sys.argv[1:]
    seconds, rounds, per_thread = 10.0, 3, False
    while args and (args[0] == "--threads" or (args[0] in ("--seconds", "--rounds") and len(args) > 1)):
        if args[0] == "--threads":
            per_thread, args = True, args[1:]
            continue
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
        # bus on import. ALSA's default is the sound server alone, as on a
        # desktop: a capture file would be written inside the program.
        env, _ = start_window_session(services, tmp, True, capture=False)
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
        r = [total for total, _ in results[i]]
        print("%-50s %.2f %% of one core (median of %d x %g s; %.2f-%.2f)"
              % (" ".join(argv), statistics.median(r), len(r), seconds, min(r), max(r)))
        if per_thread:
            names = sorted({name for _, threads in results[i] for name in threads})
            for name in names:
                rows = [threads.get(name, (0.0, 0.0)) for _, threads in results[i]]
                print("    %-20s %6.3f %%  %6.0f wakeups/s"
                      % (name, statistics.median(c for c, _ in rows), statistics.median(w for _, w in rows)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
