#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Windows zip's window program under Wine, used as a user would.

    gui_wine_test.py ZIP REFERENCE.exe

Unpacks the zip into a fresh folder and runs engine_sound_gui.exe from another
folder, in a fresh Wine prefix, on a private X server, with Wine's PulseAudio
driver playing into a private PulseAudio server whose null sink paces like a
real device. Checks that the window appears and draws, that the engine starts
from its button and the sink's monitor then carries the start-up exactly as
the reference program renders it, and that a close request from the window
manager ends the program with status 0 within a second. Anything the program
writes to its standard error fails the test, except Wine's own diagnostics
and GTK's notes on the few things Wine lacks (WINE_GAPS). Every service is started and stopped here, each by its process group;
every wait is bounded.
"""

import glob
import os
import re
import signal
import struct
import subprocess
import sys
import time
import zipfile

# The tests' shared toolkit.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from toolkit import (Failure, Services, check, close_window, ended_within, first_nonzero,  # noqa: E402
                     read_samples, run_limited, start_paced_sound_server, start_x_server, wait_for)

RATE = 12000
TITLE = "Halvik 9273 - profil z nahravek"
# Seconds of engine start-up that must reach the sink's monitor exactly.
CHECKED_SECONDS = 2
WHOLE_RUN_LIMIT = 150
# The window's default size, and where in it the engine button is (measured
# under Wine with DejaVu Sans as the UI font).
WINDOW_SIZE = (520, 420)
ENGINE_BUTTON = (260, 248)
# Colours in a screenshot of the drawn window: a window not drawn (yet) is one
# flat colour; drawn, with its antialiased text and shapes, it has several
# hundred (measured here: 372 to 504). Without a UI font Wine's window still
# draws, with empty boxes for letters; that shows as Pango's own critical
# warnings, which fail the test.
MIN_COLOURS = 40

# Wine without a UI font draws empty windows; its UI fonts are pointed at one
# that the machine has. Real Windows has its own fonts.
UI_FONT = "DejaVu Sans"


def wine_settings():
    """The .reg file for the fresh prefix: Wine's PulseAudio driver, windows
    that Wine does not hand to a window manager, and the UI fonts as LOGFONTW
    records (height -11, normal weight) naming UI_FONT."""
    logfont = struct.pack("<5l8B", -11, 0, 0, 0, 400, 0, 0, 0, 0, 0, 0, 0, 0)
    logfont += UI_FONT.encode("utf-16-le").ljust(64, b"\0")
    value = "hex:" + ",".join("%02x" % b for b in logfont)
    lines = ["REGEDIT4", "",
             r"[HKEY_CURRENT_USER\Software\Wine\Drivers]", '"Audio"="pulse"', "",
             # There is no window manager here, and for a window it manages
             # Wine waits up to 2 s for one to confirm every hide, the last
             # one at the close too. The test sends the close request itself,
             # as a window manager's close button does.
             r"[HKEY_CURRENT_USER\Software\Wine\X11 Driver]", '"Managed"="N"', "",
             r"[HKEY_CURRENT_USER\Control Panel\Desktop\WindowMetrics]"]
    lines += ['"%s"=%s' % (name, value) for name in ("MessageFont", "CaptionFont", "MenuFont", "StatusFont",
                                                     "SmCaptionFont", "IconFont")]
    lines += ["", r"[HKEY_LOCAL_MACHINE\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes]"]
    lines += ['"%s"="%s"' % (name, UI_FONT) for name in ("Tahoma", "MS Shell Dlg", "MS Shell Dlg 2", "Segoe UI")]
    return "\r\n".join(lines) + "\r\n"


# What Wine itself prints: its debug channels and its loader's notes.
WINE_LINE = re.compile(r"^([0-9a-f]{4}:(err|fixme|warn|trace):|wine: |Wine |\s*$)")
# The head of a GLib log message from the program (named by its program name
# and process id).
LOG_HEAD = re.compile(r"^\([\w.-]+:\d+\): ([\w-]+)-(WARNING|CRITICAL|ERROR|Message|INFO|DEBUG)"
                      r" \*\*: [\d:.]+: (.*)$")
# GTK's messages about what Wine 8 lacks and Windows has: the registry entries
# and DLLs of the keyboard layouts (GTK reads its key tables from them; keys
# without a layout, such as Tab and Return, still work), and a property of
# the input devices that Wine's SetupAPI does not have.
WINE_GAPS = [
    re.compile(r"^Could not open registry key '(SYSTEM\\CurrentControlSet\\Control\\Keyboard Layouts\\"
               r"[0-9A-Fa-f]{8}|SYSTEM\\CurrentControlSet\\Control\\Keyboard Layouts\\\(NULL\)"
               r"|Keyboard Layout\\Substitutes)'\. Error code: 2$"),
    re.compile(r"^Failed to load keyboard layout DLL for layout [0-9A-Fa-f]{8}: \(NULL\)$"),
    re.compile(r"^Failed to get device node property \{[0-9A-F-]+\},\d+ size: Element not found\.$"),
]


def run_wine(env, argv, seconds, what):
    """A Wine command that must finish; its output goes nowhere, because Wine's
    background services inherit it and would hold a pipe open."""
    p = subprocess.run(["wine"] + argv, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, timeout=seconds)
    if p.returncode != 0:
        raise Failure("%s failed with status %d" % (what, p.returncode))


def screenshot_colours(env, window, path):
    """Photographs the window's part of the screen; answers its number of
    colours, width and height."""
    geometry = subprocess.run(["xdotool", "getwindowgeometry", "--shell", window], env=env, check=True,
                              timeout=10, capture_output=True, text=True).stdout
    g = dict(line.split("=", 1) for line in geometry.split())
    crop = "%sx%s+%s+%s" % (g["WIDTH"], g["HEIGHT"], g["X"], g["Y"])
    subprocess.run(["/usr/bin/import", "-window", "root", "-crop", crop, "+repage", path], env=env,
                   check=True, timeout=20, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    out = subprocess.run(["/usr/bin/identify", "-format", "%k %w %h", path], env=env, check=True,
                         timeout=20, capture_output=True, text=True).stdout.split()
    return int(out[0]), int(out[1]), int(out[2])


def program_lines(log_path):
    """What the program wrote that is neither Wine's nor about a gap in Wine:
    whole lines, with the continuation lines of a message kept with it."""
    out = []
    keep = False
    with open(log_path, errors="replace") as f:
        for line in f:
            line = line.rstrip("\r\n")
            if WINE_LINE.match(line):
                continue
            head = LOG_HEAD.match(line)
            if head:
                keep = not any(g.match(head.group(3)) for g in WINE_GAPS)
            if keep or not head:
                out.append(line)
                keep = keep or not head
    return out


def make_wine_prefix(services, env, tmp):
    """A fresh Wine prefix at env["WINEPREFIX"] with wine_settings(), its
    server kept by the services so that it ends with them."""
    os.makedirs(env["WINEPREFIX"])
    services.start(["wineserver", "-f", "-p"], env=env, stdin=subprocess.DEVNULL,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    started = time.monotonic()
    # Until the server has made its socket, a Wine program finds no server
    # for the prefix and starts one of its own beside it; under load that
    # race failed the prefix's creation (wineboot exit status 53).
    wait_for(lambda: glob.glob(os.path.join(env["TMPDIR"], "wine-*", "server-*", "socket")), 30,
             "the Wine server's socket", step=0.05)
    run_wine(env, ["wineboot", "-i"], 120, "creating the Wine prefix")
    settings = os.path.join(tmp, "settings.reg")
    with open(settings, "w") as f:
        f.write(wine_settings())
    run_wine(env, ["regedit", "/S", settings], 60, "importing the Wine settings")
    print("Wine prefix ready in %.1f s" % (time.monotonic() - started), flush=True)


def start_program(env, exe, tmp, args=()):
    """Starts a Windows program in a folder of its own, as a user would start
    it from elsewhere, with its output into tmp/app.log."""
    elsewhere = os.path.join(tmp, "elsewhere")
    os.makedirs(elsewhere, exist_ok=True)
    log = open(os.path.join(tmp, "app.log"), "w")
    return subprocess.Popen(["wine", exe] + list(args), env=env, cwd=elsewhere, start_new_session=True,
                            stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT)


def wait_for_window(env, app, title, tmp):
    """Waits for the program's window called `title` to appear and draw;
    answers its X id."""
    launched = time.monotonic()

    def find_window():
        if app.poll() is not None:
            raise Failure("the program ended early with status %s" % app.returncode)
        p = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % re.escape(title)],
                           env=env, capture_output=True, text=True, timeout=10)
        ids = p.stdout.split()
        return ids[0] if ids else None
    window = wait_for(find_window, 30, "the window %r" % title, step=0.1)
    check(True, "the window %r appears (%.1f s after the start)" % (title, time.monotonic() - launched))

    # The window draws: its first frames can still be empty, so the
    # screenshot is retaken until it shows the drawn widgets.
    shot = os.path.join(tmp, "shot.png")
    colours = [0]

    def drawn():
        colours[0], w, h = screenshot_colours(env, window, shot)
        return colours[0] >= MIN_COLOURS and w >= 200 and h >= 200
    wait_for(drawn, 15, "a drawn window (last screenshot: %d colours)" % colours[0], step=0.5)
    check(True, "the window draws (%d colours in its screenshot)" % colours[0])
    return window


def wine_env(tmp):
    """The environment for Wine in a run's folder `tmp`: a fresh prefix in it,
    and it as the home, runtime and temporary folder (TMPDIR too: the Wine
    server keeps its lock folder there after it ends); no Wine debug output,
    no Wayland display."""
    env = dict(os.environ)
    env.update(XDG_RUNTIME_DIR=tmp, HOME=tmp, TMPDIR=tmp, WINEPREFIX=os.path.join(tmp, "wineprefix"),
               WINEDEBUG="-all", WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def unpack_program(zip_path, tmp, exe):
    """Unpacks the zip into tmp/unpacked, checks that it holds one folder with
    `exe` in it, and answers that program's path."""
    unpacked = os.path.join(tmp, "unpacked")
    with zipfile.ZipFile(zip_path) as z:
        z.extractall(unpacked)
    folders = os.listdir(unpacked)
    check(len(folders) == 1, "the zip holds one folder (%s)" % ", ".join(folders))
    path = os.path.join(unpacked, folders[0], exe)
    check(os.path.isfile(path), "the folder holds %s" % exe)
    return path


def ends_when_closed(env, app, window, tmp, who):
    """Sends `window` the close request a window manager's close button sends;
    checks that the program (`who`, in the messages) then ends with status 0
    within a second, and that it wrote no warnings."""
    close_window(env, lambda d: d.create_resource_object("window", int(window)))
    status, took = ended_within(app, 1, "the close request")
    check(status == 0, "closing through the window manager ends %s with status 0 (after %.3f s)" % (who, took))
    lines = program_lines(os.path.join(tmp, "app.log"))
    check(not lines, "%s wrote no warnings%s" % (who, "".join("\n    " + l for l in lines)))


def end_run(app, env, services, tmp):
    """Ends what a run started, however it went: the program if it still runs,
    the Wine server, the services; then prints what the program wrote."""
    if app is not None and app.poll() is None:
        os.killpg(app.pid, signal.SIGKILL)
        app.wait(timeout=5)
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                   timeout=20)
    services.stop()
    log_path = os.path.join(tmp, "app.log")
    if os.path.exists(log_path):
        with open(log_path, errors="replace") as f:
            text = f.read()
        if text:
            print("--- program output ---\n" + text, end="", flush=True)


def run_test(run, doc, prefix):
    """The command line of a test that takes a zip and one more argument:
    run(zip, argument, tmp) in a fresh folder below /tmp named from `prefix`
    (a short path: the sound server's socket lives in it), within
    WHOLE_RUN_LIMIT seconds."""
    if len(sys.argv) != 3:
        print(doc, file=sys.stderr)
        return 2
    return run_limited(lambda tmp: run(sys.argv[1], sys.argv[2], tmp), WHOLE_RUN_LIMIT, prefix, parent="/tmp")


def run(zip_path, reference_exe, tmp):
    services = Services()
    app = None
    env = wine_env(tmp)
    try:
        app_exe = unpack_program(zip_path, tmp, "engine_sound_gui.exe")

        env["DISPLAY"] = start_x_server(services, env)
        start_paced_sound_server(services, os.path.join(tmp, "sound-server"), env)

        make_wine_prefix(services, env, tmp)

        # The reference start-up, from the same build's engine.
        ref_path = os.path.join(tmp, "ref.raw")
        needed = CHECKED_SECONDS * RATE
        run_wine(env, [reference_exe, str(needed + 2048), ref_path], 60, "the reference program")
        reference = read_samples(ref_path)
        r0 = first_nonzero(reference)
        check(r0 is not None and r0 < 512, "the reference start-up sounds within its first buffer")

        monitor = os.path.join(tmp, "monitor.raw")
        monitor_file = open(monitor, "wb")
        services.start(["parec", "-d", "nullsink.monitor", "--format=s16le", "--rate=12000", "--channels=1",
                        "--latency-msec=20"],
                       env=env, stdin=subprocess.DEVNULL, stdout=monitor_file, stderr=subprocess.DEVNULL)
        monitor_file.close()

        app = start_program(env, app_exe, tmp)
        window = wait_for_window(env, app, TITLE, tmp)
        shot = os.path.join(tmp, "shot.png")

        # The device plays silence from the start, before the engine runs.
        wait_for(lambda: len(read_samples(monitor)) >= RATE // 2, 10, "the sink's monitor stream", step=0.05)
        silent = read_samples(monitor)
        check(first_nonzero(silent) is None, "silence before the engine starts (%d samples)" % len(silent))
        silent_count = len(silent)

        # Under Wine 8 the window takes no keys: Wine delivers them to it, but
        # GTK, which reads its key tables from the keyboard layout DLLs that
        # Wine 8 does not have, acts on none. So the engine is started with a
        # click on its button, in the middle of the window's width, below the
        # scales and the sound switch.
        # Wine draws the frame of a window it does not hand to a window
        # manager itself: the border is as wide at the sides as at the
        # bottom, and the caption makes up the rest of the height.
        _, width, height = screenshot_colours(env, window, shot)
        border = (width - WINDOW_SIZE[0]) // 2
        caption = height - WINDOW_SIZE[1] - border
        x, y = border + ENGINE_BUTTON[0], caption + ENGINE_BUTTON[1]
        subprocess.run(["xdotool", "mousemove", "--window", window, str(x), str(y), "click", "1"], env=env,
                       check=True, timeout=10)

        def enough():
            samples = read_samples(monitor)
            first = first_nonzero(samples, silent_count)
            if first is None:
                return None
            begin = first - r0
            return (samples, begin) if len(samples) - begin >= needed else None
        samples, begin = wait_for(enough, CHECKED_SECONDS + 10,
                                  "%d s of start-up on the monitor" % CHECKED_SECONDS, step=0.1)
        check(first_nonzero(samples[:max(begin, 0)]) is None and begin >= silent_count - 512,
              "silence until the engine was started")
        got = samples[begin:begin + needed]
        want = reference[:needed]
        if got != want:
            bad = next(i for i in range(needed) if got[i] != want[i])
            raise Failure("start-up sample %d on the monitor is %d, rendered %d" % (bad, got[bad], want[bad]))
        check(True, "the monitor carries the rendered start-up for %.1f s" % (needed / RATE))

        ends_when_closed(env, app, window, tmp, "the program")
        app = None
        return 0
    finally:
        end_run(app, env, services, tmp)


def main():
    return run_test(run, __doc__, "gui-wine-")


if __name__ == "__main__":
    sys.exit(main())
