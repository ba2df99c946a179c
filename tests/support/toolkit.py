# SPDX-License-Identifier: MIT
"""What the Python test scripts share: a failed check, bounded waits, the
processes a script starts (each in its own process group, all stopped by it),
a private X server, the paced sound server, 16-bit sample files, and a whole
run under a time limit.

A script next to tests/support finds this module with

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
"""

import array
import os
import shutil
import signal
import subprocess
import tempfile
import time


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)
    print("ok:", what, flush=True)


def wait_for(predicate, seconds, what, step=0.02, pump=None):
    """Calls predicate (after pump, when given) every step seconds until it
    answers something true, and answers that; fails after `seconds`."""
    deadline = time.monotonic() + seconds
    while True:
        if pump:
            pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() > deadline:
            raise Failure("timed out after %.1f s waiting for %s" % (seconds, what))
        time.sleep(step)


def ended_within(proc, seconds, what):
    """Waits for proc (a Popen) to end, at most `seconds` from now; answers
    its exit status and the seconds it took. `what` names the request it
    must end after, for the failure message."""
    sent = time.monotonic()
    try:
        status = proc.wait(timeout=seconds)
    except subprocess.TimeoutExpired:
        raise Failure("the program still runs %g s after %s" % (seconds, what))
    return status, time.monotonic() - sent


def group_members(pgid):
    """The live (not zombie) processes of process group pgid."""
    members = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        # fields[0] is the state, fields[2] the process group
        if int(fields[2]) == pgid and fields[0] != "Z":
            members.append(int(entry))
    return members


class Services:
    """Processes a script starts; each in its own process group, so that
    whatever one of them starts (the accessibility bus and its registry come
    from the session bus) is stopped with it."""

    def __init__(self):
        self.procs = []
        self.stop_commands = []  # run first by stop(), for services that detach

    def start_detached(self, start_argv, stop_argv, **kw):
        """Runs a command that starts a detached service and returns once it
        is up; stop() runs stop_argv to end it."""
        self.stop_commands.append((stop_argv, kw))
        if subprocess.run(start_argv, timeout=30, **kw).returncode != 0:
            raise Failure("%s did not start" % " ".join(start_argv))

    def start(self, argv, **kw):
        p = subprocess.Popen(argv, start_new_session=True, **kw)
        self.procs.append(p)
        return p

    def read_line_from(self, argv, seconds, **kw):
        """Starts argv with the write end of a pipe in place of "{fd}" and
        returns the first line it writes there (Xvfb -displayfd, dbus-daemon
        --print-address)."""
        r, w = os.pipe()
        argv = [a.replace("{fd}", str(w)) for a in argv]
        self.start(argv, pass_fds=(w,), **kw)
        os.close(w)
        deadline = time.monotonic() + seconds
        data = b""
        os.set_blocking(r, False)
        while b"\n" not in data:
            if time.monotonic() > deadline:
                os.close(r)
                raise Failure("no answer from %s" % argv[0])
            try:
                chunk = os.read(r, 4096)
            except BlockingIOError:
                time.sleep(0.01)
                continue
            if not chunk:
                break
            data += chunk
        os.close(r)
        if not data.strip():
            raise Failure("%s ended without an answer" % argv[0])
        return data.decode().strip()

    def stop(self):
        for argv, kw in reversed(self.stop_commands):
            subprocess.run(argv, timeout=30, **kw)
        for p in reversed(self.procs):
            try:
                os.killpg(p.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
            try:
                p.wait(timeout=3)
            except subprocess.TimeoutExpired:
                os.killpg(p.pid, signal.SIGKILL)
                p.wait(timeout=3)
        # Children of a group leader that has gone (the accessibility bus
        # launcher and its registry) may still carry the group id.
        for p in self.procs:
            try:
                os.killpg(p.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        for p in self.procs:
            wait_for(lambda: not group_members(p.pid), 3, "the end of %s's processes" % p.args[0])


def start_x_server(services, env):
    """A private X server on the display number it finds free; answers the
    DISPLAY value."""
    return ":" + services.read_line_from(
        ["Xvfb", "-displayfd", "{fd}", "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset"], 10,
        env=env, stderr=subprocess.DEVNULL)


PACED_SOUND_SERVER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "paced_sound_server.sh")


def start_paced_sound_server(services, server_dir, env):
    """The private paced PulseAudio server (paced_sound_server.sh) in
    server_dir, stopped with the services; env is pointed at it."""
    services.start_detached(["sh", PACED_SOUND_SERVER, "start", server_dir],
                            ["sh", PACED_SOUND_SERVER, "stop", server_dir], env=env)
    env["PULSE_SERVER"] = "unix:" + os.path.join(server_dir, "pulse", "native")
    env["PULSE_CLIENTCONFIG"] = os.path.join(server_dir, "client.conf")


def start_window_session(services, tmp, with_sound, capture=True):
    """A private X server, a session bus (which starts the accessibility bus
    on demand) and, with sound, the paced sound server, all in the runtime
    directory tmp. ALSA's default device is defined by a standalone
    configuration: with sound a file plugin in front of the sound server, so
    that the capture holds exactly the samples the program wrote (without
    `capture`, the sound server alone, as on a desktop); without sound, no
    default device at all. Answers the program's environment and the
    capture's path; this process's environment is pointed at the same
    session, since pyatspi connects to the session bus on import."""
    env = dict(os.environ)
    env.pop("NO_AT_BRIDGE", None)
    env.update(XDG_RUNTIME_DIR=tmp, HOME=tmp)
    env["DISPLAY"] = start_x_server(services, env)
    env["DBUS_SESSION_BUS_ADDRESS"] = services.read_line_from(
        ["dbus-daemon", "--session", "--nofork", "--print-address={fd}"], 10,
        env=env, stderr=subprocess.DEVNULL)
    alsa_conf = os.path.join(tmp, "alsa.conf")
    capture_path = os.path.join(tmp, "out.raw")
    if with_sound:
        start_paced_sound_server(services, os.path.join(tmp, "sound-server"), env)
        with open(alsa_conf, "w") as f:
            if capture:
                f.write('pcm.!default { type file  slave.pcm { type pulse }  file "%s"  format "raw" }\n'
                        % capture_path)
            else:
                f.write("pcm.!default { type pulse }\n")
    else:
        with open(alsa_conf, "w") as f:
            f.write("# no default device\n")
    env["ALSA_CONFIG_PATH"] = alsa_conf
    os.environ.update({k: env[k] for k in ("DISPLAY", "DBUS_SESSION_BUS_ADDRESS", "XDG_RUNTIME_DIR")})
    return env, capture_path


def paced_sound_server_pid(server_dir):
    with open(os.path.join(server_dir, "server.pid")) as f:
        return int(f.read().strip())


def close_window(env, find_window):
    """Sends the window a close request as a window manager does
    (WM_DELETE_WINDOW); find_window(display) answers the Xlib window."""
    from Xlib import X, display, protocol
    d = display.Display(env["DISPLAY"])
    try:
        target = find_window(d)
        protocols = d.intern_atom("WM_PROTOCOLS")
        delete = d.intern_atom("WM_DELETE_WINDOW")
        event = protocol.event.ClientMessage(window=target, client_type=protocols,
                                             data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        target.send_event(event, event_mask=0)
        # A round trip, not just a flush: a connection closed right behind
        # its last request can lose it when the server sees the hang-up first
        # (measured: more than half the close requests lost under load).
        d.sync()
    finally:
        d.close()


def read_samples(path):
    """The native 16-bit samples in a raw file; none while it does not exist."""
    samples = array.array("h")
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        return samples
    samples.frombytes(data[: len(data) // 2 * 2])
    return samples


def first_nonzero(samples, start=0):
    for i in range(start, len(samples)):
        if samples[i] != 0:
            return i
    return None


def wait_for_start_up(capture, silent_count, needed, buffer, seconds):
    """Waits until the raw capture holds `needed` samples from the start of
    the buffer in which sound first follows its `silent_count` silent ones;
    answers (samples, begin), begin being that buffer's first sample."""
    def enough():
        samples = read_samples(capture)
        first = first_nonzero(samples, silent_count)
        if first is None:
            return None
        begin = first // buffer * buffer
        return (samples, begin) if len(samples) - begin >= needed else None
    return wait_for(enough, seconds, "%d samples of start-up" % needed, step=0.1)


def run_limited(body, limit, prefix, parent=None):
    """Runs body(tmp) in a fresh temporary directory (under `parent` when
    given), removed afterwards, with SIGALRM ending it as a failure after
    `limit` seconds. Answers the exit status: 0 when it passed, 1 when a
    check failed."""
    def out_of_time(signum, frame):
        raise Failure("the whole run took more than %d s" % limit)
    signal.signal(signal.SIGALRM, out_of_time)
    signal.alarm(limit)
    started = time.monotonic()
    tmp = tempfile.mkdtemp(prefix=prefix, dir=parent)
    try:
        body(tmp)
    except Failure as e:
        print("FAIL:", e, flush=True)
        return 1
    finally:
        signal.alarm(0)
        shutil.rmtree(tmp, ignore_errors=True)
    print("passed in %.1f s" % (time.monotonic() - started))
    return 0
