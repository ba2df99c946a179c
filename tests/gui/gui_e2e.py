#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real engine_sound_gui, driven as a user would drive it.

    gui_e2e.py sound|no_device|frozen_server APP REFERENCE APP_ID

Starts a private X server, a session bus (which starts the accessibility bus
on demand) and, for "sound", a private PulseAudio server with a paced null
sink, all in a fresh runtime directory. ALSA's default device is defined by a
standalone configuration: for "sound" a file plugin in front of the sound
server, so the capture holds exactly the samples the program wrote; for
"no_device" there is no default device at all. The window is read and operated
through AT-SPI and closed with WM_DELETE_WINDOW, as a window manager's close
button does. "frozen_server" is "sound" with the sound server stopped
(SIGSTOP) before the close, which must still end the program within a second.
Every service is stopped by this script, whatever the outcome:
the sound server by the shared tests/support/paced_sound_server.sh, the
others by their own process groups. Every wait is bounded.

Besides what the window shows, the program must go by its application id
(APP_ID) on the accessibility bus and in its window's WM_CLASS, which is how
a desktop ties the window to its launcher, and must write no GLib or GTK
warning or critical on its standard error: such a message means a missing
piece on the machine (an icon or image loader, a theme, the accessibility
bus) that a user would meet too.
"""

import os
import pathlib
import re
import signal
import subprocess
import sys
import time

# The tests' shared toolkit, beside this folder.
SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
from toolkit import (Failure, Services, check, close_window, ended_within, first_nonzero,  # noqa: E402
                     group_members, paced_sound_server_pid, read_samples, run_limited,
                     start_window_session, wait_for, wait_for_start_up)

RATE = 12000
BUFFER = 512
# Seconds of engine start-up that must come out exactly as rendered.
CHECKED_SECONDS = 3
WHOLE_RUN_LIMIT = 75
# The paced private sound server every test that needs one shares.

CZECH = {
    "title": "Halvik 9273 - profil z nahravek",
    "language": "Jazyk",
    "speed": "Rychlost motoru",
    "volume": "Hlasitost",
    "sound": "Zvuk",
    "start": "Nastartovat motor",
    "stop": "Zhasnout motor",
    "layers": "Zvukove vrstvy",
}
ENGLISH = {
    "title": "Halvik 9273 - recorded profile",
    "language": "Language",
    "speed": "Engine speed",
    "volume": "Volume",
    "sound": "Sound",
    "start": "Start engine",
    "stop": "Stop engine",
    "layers": "Sound layers",
}
STATUS_RE = {
    "cs": re.compile(r"^rychlost: (\d+) %   otacky: (\d+) RPM$"),
    "en": re.compile(r"^speed: (\d+) %   rpm: (\d+)$"),
}
PACKET_RE = {
    "cs": re.compile(r"^ESP-NOW navrh: 11 B \| SPEED (\d+) VOL (\d+) RPM (\d+)$"),
    "en": re.compile(r"^ESP-NOW draft: 11 B \| SPEED (\d+) VOL (\d+) RPM (\d+)$"),
}


class Window:
    """The running program as the accessibility bus shows it."""

    def __init__(self, pyatspi, root):
        self.pyatspi = pyatspi
        self.root = root
        self.lines = []  # every status-line text the program set, in order
        find = self.find
        self.frame = find(lambda n: n.getRoleName() == "frame")
        if not self.frame.getState().contains(pyatspi.STATE_SHOWING):
            raise Failure("the window is not shown yet")
        self.combo = find(lambda n: n.getRoleName() == "combo box")
        sliders = self.find_all(lambda n: n.getRoleName() == "slider")
        checks = self.find_all(lambda n: n.getRoleName() == "check box")
        labels = self.find_all(lambda n: n.getRoleName() == "label")
        if (len(sliders), len(checks), len(labels)) != (2, 4, 6):
            raise Failure("expected 2 scales, 4 check buttons and 6 labels, found %d, %d and %d"
                          % (len(sliders), len(checks), len(labels)))
        self.speed_scale, self.volume_scale = sliders
        self.sound_check, self.layer_checks = checks[0], checks[1:]
        self.engine_button = find(lambda n: n.getRoleName() == "push button")
        (self.language_label, self.speed_label, self.volume_label, self.layers_label,
         self.status_label, self.packet_label) = labels

    def find(self, predicate):
        node = self.pyatspi.utils.findDescendant(self.root, predicate, True)
        if node is None:
            raise Failure("no such widget")
        return node

    def find_all(self, predicate):
        return self.pyatspi.utils.findAllDescendants(self.root, predicate)

    @staticmethod
    def text(node):
        return node.queryText().getText(0, -1)

    @staticmethod
    def checked(node):
        import pyatspi
        return node.getState().contains(pyatspi.STATE_CHECKED)

    def on_text(self, event):
        text = event.any_data
        if isinstance(text, str) and (text.startswith("ESP-NOW") or text.startswith("rychlost")
                                      or text.startswith("speed")):
            self.lines.append(text)

    def selected_entry(self):
        selected = self.combo.querySelection().getSelectedChild(0)
        return selected.name if selected is not None else None

    def related(self, node, relation):
        import pyatspi
        return [r.getTarget(i) for r in node.getRelationSet() if r.getRelationType() == relation
                for i in range(r.getNTargets())]

    def check_language(self, texts, engine_on, language_entry):
        import pyatspi
        check(self.frame.name == texts["title"], "title %r" % texts["title"])
        check(self.selected_entry() == language_entry, "selector on %r" % language_entry)
        # A screen reader announces the selector by its label, not by the
        # entry it shows.
        check(self.combo.name == texts["language"], "selector named %r" % texts["language"])
        by = self.related(self.combo, pyatspi.RELATION_LABELLED_BY)
        check([(n.getRoleName(), self.text(n)) for n in by] == [("label", texts["language"])],
              "selector labelled by the label %r" % texts["language"])
        label_for = self.related(self.language_label, pyatspi.RELATION_LABEL_FOR)
        check([n.getRoleName() for n in label_for] == ["combo box"], "the label is the selector's")
        entries = [c.name for c in self.find_all(lambda n: n.getRoleName() == "menu item")]
        check(entries == ["Cestina", "English"], "selector entries are fixed")
        check(self.text(self.language_label) == texts["language"], "language label %r" % texts["language"])
        check(self.text(self.speed_label) == texts["speed"], "speed label %r" % texts["speed"])
        check(self.text(self.volume_label) == texts["volume"], "volume label %r" % texts["volume"])
        check(self.speed_scale.name == texts["speed"], "speed scale named %r" % texts["speed"])
        check(self.volume_scale.name == texts["volume"], "volume scale named %r" % texts["volume"])
        check(self.sound_check.name == texts["sound"], "sound check %r" % texts["sound"])
        label = texts["stop"] if engine_on else texts["start"]
        check(self.engine_button.name == label, "engine button %r" % label)
        check(self.text(self.layers_label) == texts["layers"], "layers label %r" % texts["layers"])
        check([c.name for c in self.layer_checks] == ["K", "BODY", "BARK"], "layer names are fixed")


def pump_events():
    from gi.repository import GLib
    context = GLib.MainContext.default()
    for _ in range(1000):
        if not context.iteration(False):
            break


def first_after(window, start, pattern, accept, seconds, what):
    """The first line set after index `start` that matches `pattern` and that
    `accept` takes; lines set before the control change are skipped by
    `accept`, so the answer is the first tick after the change."""
    def look():
        for text in window.lines[start:]:
            m = pattern.match(text)
            if m and accept(m):
                return m
        return None
    return wait_for(look, seconds, what, pump=pump_events)


def x_window(d, title):
    target = None
    for w in d.screen().root.query_tree().children:
        if w.get_wm_name() == title:
            target = w
    if target is None:
        raise Failure("no X window titled %r" % title)
    return target


def wm_class(env, title):
    """The (instance, class) pair of the top-level window titled `title`."""
    from Xlib import display
    d = display.Display(env["DISPLAY"])
    try:
        return x_window(d, title).get_wm_class()
    finally:
        d.close()


TOOLKIT_COMPLAINT = re.compile(r"\b(WARNING|CRITICAL) \*\*")


def run(scenario, app_path, reference_path, app_id, tmp):
    services = Services()
    app = None
    frozen_pid = None
    try:
        env, capture = start_window_session(services, tmp, scenario != "no_device")
        import pyatspi  # after the session bus exists: it connects on import

        app_log = open(os.path.join(tmp, "app.log"), "w")
        app_err = open(os.path.join(tmp, "app.err"), "w")
        app = subprocess.Popen([app_path], env=env, start_new_session=True, stdout=app_log,
                               stderr=app_err)

        def find_app():
            if app.poll() is not None:
                raise Failure("the program ended early with %s" % app.returncode)
            for node in pyatspi.Registry.getDesktop(0):
                if node is not None and node.name == app_id:
                    return node
            return None
        root = wait_for(find_app, 20, "the program on the accessibility bus", step=0.05)

        def built_window():
            try:
                return Window(pyatspi, root)
            except Failure:
                return None
        # The program joins the bus when the toolkit starts, before the
        # window is built and shown.
        window = wait_for(built_window, 10, "the whole window", step=0.05)
        pyatspi.Registry.registerEventListener(window.on_text, "object:text-changed:insert")

        # Fresh start.
        instance, _ = wm_class(env, CZECH["title"]) or (None, None)
        check(instance == app_id, "the window's WM_CLASS is %r" % app_id)
        window.check_language(CZECH, False, "Cestina")
        check(window.checked(window.sound_check), "sound check button on")
        check(all(window.checked(c) for c in window.layer_checks), "all three layers on")
        check(window.speed_scale.queryValue().currentValue == 0.0, "speed scale at 0")
        check(window.volume_scale.queryValue().currentValue == 100.0, "volume scale at 100")
        wait_for(lambda: window.text(window.packet_label), 10, "the first tick")
        check(window.text(window.status_label) == "rychlost: 0 %   otacky: 576 RPM", "first status line")
        check(window.text(window.packet_label) == "ESP-NOW navrh: 11 B | SPEED 0 VOL 100 RPM 576",
              "first draft line")

        if scenario != "no_device":
            # The device runs from start-up: silence while the engine is off.
            silent = wait_for(lambda: len(read_samples(capture)) >= 8 * BUFFER and read_samples(capture),
                              10, "the device stream")
            check(first_nonzero(silent) is None, "silence before the engine starts (%d samples)" % len(silent))
            silent_count = len(silent)

        window.engine_button.queryAction().doAction(0)
        check(window.engine_button.name == CZECH["stop"], "engine button after a click reads 'Zhasnout motor'")

        if scenario != "no_device":
            needed = CHECKED_SECONDS * RATE
            subprocess.run([reference_path, str(needed + 4 * BUFFER), os.path.join(tmp, "ref.raw")],
                           check=True, timeout=20)
            reference = read_samples(os.path.join(tmp, "ref.raw"))
            r0 = first_nonzero(reference)
            check(r0 is not None and r0 < BUFFER, "the start-up sounds within its first buffer")

            # Everything read here was rendered before any control changes.
            samples, begin = wait_for_start_up(capture, silent_count, needed, BUFFER, CHECKED_SECONDS + 8)
            check(first_nonzero(samples[:begin]) is None and begin >= silent_count,
                  "silence until the engine button was pressed (%d samples)" % begin)
            count = min(len(samples) - begin, len(reference))
            got = samples[begin:begin + count]
            want = reference[:count]
            if got != want:
                bad = next(i for i in range(count) if got[i] != want[i])
                raise Failure("start-up sample %d is %d, rendered %d" % (bad, got[bad], want[bad]))
            check(True, "the first %d samples after the start are the rendered start-up (%.2f s)"
                  % (count, count / RATE))

        # Volume 37: the draft carries it, the rpm stays.
        mark = len(window.lines)
        window.volume_scale.queryValue().currentValue = 37.0
        m = first_after(window, mark, PACKET_RE["cs"], lambda m: m.group(2) != "100", 5, "a new volume")
        check(m.group(0) == "ESP-NOW navrh: 11 B | SPEED 0 VOL 37 RPM 576", "volume 37: " + m.group(0))

        # Speed 100: the first tick after the move moves 576 4 % of the way to 2200.
        mark = len(window.lines)
        window.speed_scale.queryValue().currentValue = 100.0
        m = first_after(window, mark, STATUS_RE["cs"], lambda m: m.group(1) == "100", 5, "speed 100")
        check(m.group(0) == "rychlost: 100 %   otacky: 641 RPM", "speed 100, next tick: " + m.group(0))
        m = first_after(window, mark, PACKET_RE["cs"], lambda m: m.group(1) == "100", 5, "speed 100 draft")
        check(m.group(0) == "ESP-NOW navrh: 11 B | SPEED 100 VOL 37 RPM 641", "its draft: " + m.group(0))

        # English while the engine runs; the status lines follow at the next tick.
        mark = len(window.lines)
        window.combo.querySelection().selectChild(1)
        wait_for(lambda: window.frame.name == ENGLISH["title"], 5, "the English title", pump=pump_events)
        window.check_language(ENGLISH, True, "English")
        m = first_after(window, mark, STATUS_RE["en"], lambda m: True, 5, "English status line")
        check(m.group(1) == "100" and 641 < int(m.group(2)) <= 2200, "English status line: " + m.group(0))
        m = first_after(window, mark, PACKET_RE["en"], lambda m: True, 5, "English draft line")
        check(m.group(1) == "100" and m.group(2) == "37", "English draft line: " + m.group(0))
        window.engine_button.queryAction().doAction(0)
        check(window.engine_button.name == ENGLISH["start"], "engine button after a second click: 'Start engine'")
        window.engine_button.queryAction().doAction(0)
        check(window.engine_button.name == ENGLISH["stop"], "and after a third: 'Stop engine'")

        # And back to Czech.
        mark = len(window.lines)
        window.combo.querySelection().selectChild(0)
        wait_for(lambda: window.frame.name == CZECH["title"], 5, "the Czech title", pump=pump_events)
        window.check_language(CZECH, True, "Cestina")
        first_after(window, mark, STATUS_RE["cs"], lambda m: True, 5, "Czech status line again")
        window.engine_button.queryAction().doAction(0)
        check(window.engine_button.name == CZECH["start"], "engine button back to 'Nastartovat motor'")

        # Close as a window manager would.
        pyatspi.Registry.deregisterEventListener(window.on_text, "object:text-changed:insert")
        if scenario == "frozen_server":
            # Frozen long enough for the program to take the silence as a
            # lost output; the close must not wait on the server either way.
            frozen_pid = paced_sound_server_pid(os.path.join(tmp, "sound-server"))
            os.kill(frozen_pid, signal.SIGSTOP)
            time.sleep(0.8)
        close_window(env, lambda d: x_window(d, CZECH["title"]))
        status, took = ended_within(app, 1, "the close request")
        check(status == 0, "closing ends the program with status 0 (after %.3f s)" % took)
        check(group_members(app.pid) == [], "no process of the program is left")
        app = None
        complaints = [line for line in pathlib.Path(tmp, "app.err").read_text().splitlines()
                      if TOOLKIT_COMPLAINT.search(line)]
        check(not complaints, "no toolkit warning or critical on standard error"
              + "".join("\n  " + line for line in complaints))
        return 0
    finally:
        if app is not None and app.poll() is None:
            os.killpg(app.pid, signal.SIGKILL)
            app.wait(timeout=5)
        if frozen_pid is not None:
            os.kill(frozen_pid, signal.SIGCONT)
        services.stop()
        for name, what in (("app.log", "output"), ("app.err", "standard error")):
            log = os.path.join(tmp, name)
            if os.path.exists(log):
                with open(log) as f:
                    text = f.read()
                if text:
                    print("--- program %s ---\n%s" % (what, text), end="", flush=True)


def main():
    if len(sys.argv) != 5 or sys.argv[1] not in ("sound", "no_device", "frozen_server"):
        print(__doc__, file=sys.stderr)
        return 2
    scenario, app_path, reference_path, app_id = sys.argv[1:]
    return run_limited(lambda tmp: run(scenario, app_path, reference_path, app_id, tmp), WHOLE_RUN_LIMIT,
                       "gui-e2e-")


if __name__ == "__main__":
    sys.exit(main())
