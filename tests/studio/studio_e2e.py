#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real engine_sound_studio, driven as a user would drive it.

    studio_e2e.py recording|bad_files APP REFERENCE APP_ID RECORDING

"recording": the studio is started with RECORDING on its command line; once
the window says the import is done, the engine is started at speed 0 and the
captured device stream must equal, sample for sample, the start-up that
REFERENCE computes with the synthesiser and the banks the importer makes of
the same recording. The profile is then saved through the window's file
chooser, and the studio started again with the saved file on its command
line must play the same samples.

"bad_files": the studio is started once with a damaged profile and once with
a text file on its command line; each time the window must show one message
that names the file, keep the built-in profile, and play nothing.

The session (a private X server, a session bus, a paced private sound server
behind ALSA's file plugin) comes from tests/support/toolkit.py, as for the
simulator's test; every service is stopped by this script, every wait is
bounded, and the program must end with status 0 after a window manager's
close request and write no GLib or GTK warning or critical.
"""

import os
import pathlib
import re
import signal
import subprocess
import sys

SUPPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support")
sys.path.insert(0, SUPPORT)
from toolkit import (Failure, Services, check, close_window, ended_within, first_nonzero,  # noqa: E402
                     group_members, read_samples, run_limited, start_window_session, wait_for,
                     wait_for_start_up)

RATE = 12000
BUFFER = 512
CHECKED_SECONDS = 3
WHOLE_RUN_LIMIT = 110
# An import under the sanitizers takes several times as long as in the release build.
IMPORT_SECONDS = 60
TITLE = "Studio profilu motoru"
BUILT_IN = "Profil: vestaveny Halvik 9273"
TOOLKIT_COMPLAINT = re.compile(r"\b(WARNING|CRITICAL) \*\*")


class Studio:
    """One run of the program, as the accessibility bus shows it."""

    def __init__(self, pyatspi, app_path, args, env, tmp, app_id, run):
        self.pyatspi = pyatspi
        self.env = env
        self.tmp = tmp
        self.err_path = os.path.join(tmp, "app-%d.err" % run)
        self.err = open(self.err_path, "w")
        self.proc = subprocess.Popen([app_path] + args, env=env, start_new_session=True,
                                     stdout=subprocess.DEVNULL, stderr=self.err)

        def find_app():
            if self.proc.poll() is not None:
                raise Failure("the program ended early with %s" % self.proc.returncode)
            for node in pyatspi.Registry.getDesktop(0):
                if node is not None and node.name == app_id and node.get_process_id() == self.proc.pid:
                    return node
            return None
        self.root = wait_for(find_app, 20, "the program on the accessibility bus", step=0.05)
        # The main window alone: the objects of a dialog closing go away while a search walks them.
        self.main = wait_for(lambda: next((w for w in self.root if w is not None and w.name == TITLE), None), 10,
                             "the main window", step=0.05)
        self.engine_button = wait_for(
            lambda: self.find(lambda n: n.getRoleName() == "push button" and n.name == "Nastartovat motor"),
            10, "the engine button", step=0.05)

    def find(self, predicate, within=None):
        return self.pyatspi.utils.findDescendant(within or self.main, predicate, True)

    def labels(self):
        return [n.queryText().getText(0, -1) for n in
                self.pyatspi.utils.findAllDescendants(self.main, lambda n: n.getRoleName() == "label")]

    def label(self, accept, seconds, what):
        return wait_for(lambda: next((t for t in self.labels() if accept(t)), None), seconds, what, step=0.1)

    def messages(self):
        view = self.find(lambda n: n.getRoleName() == "text" and n.queryText().characterCount > 0)
        return view.queryText().getText(0, -1) if view is not None else ""

    def save_as(self, path):
        """Saves the profile through the button and its file chooser."""
        self.find(lambda n: n.getRoleName() == "push button" and n.name == "Ulozit profil...").queryAction().doAction(0)
        chooser = wait_for(lambda: self.find(lambda n: n.getRoleName() == "file chooser", self.root), 10,
                           "the file chooser", step=0.05)
        name = self.pyatspi.utils.findDescendant(
            chooser, lambda n: n.getRoleName() == "text" and n.getState().contains(self.pyatspi.STATE_EDITABLE), True)
        name.queryEditableText().setTextContents(path)
        dialog = chooser.parent
        ok = self.pyatspi.utils.findDescendant(dialog, lambda n: n.getRoleName() == "push button" and n.name == "OK",
                                               True)
        ok.queryAction().doAction(0)
        self.label(lambda t: t == "Zapsano: " + path, 10, "the message that the profile is written")

    def close(self):
        def x_window(d):
            for w in d.screen().root.query_tree().children:
                if w.get_wm_name() == TITLE:
                    return w
            raise Failure("no X window titled %r" % TITLE)
        close_window(self.env, x_window)
        status, took = ended_within(self.proc, 5, "the close request")
        check(status == 0, "closing ends the program with status 0 (after %.3f s)" % took)
        check(group_members(self.proc.pid) == [], "no process of the program is left")
        self.proc = None
        self.err.close()
        complaints = [line for line in pathlib.Path(self.err_path).read_text().splitlines()
                      if TOOLKIT_COMPLAINT.search(line)]
        check(not complaints, "no toolkit warning or critical on standard error"
              + "".join("\n  " + line for line in complaints))

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait(timeout=5)
        if not self.err.closed:
            self.err.close()
        text = pathlib.Path(self.err_path).read_text()
        if text:
            print("--- program standard error ---\n" + text, end="", flush=True)


def silent_stream(capture):
    """The capture once it holds 8 buffers, all of them silence."""
    samples = wait_for(lambda: len(read_samples(capture)) >= 8 * BUFFER and read_samples(capture),
                       10, "the device stream")
    check(first_nonzero(samples) is None, "silence while the engine is off (%d samples)" % len(samples))
    return len(samples)


def played_start_up(studio, capture, reference, silent_count):
    """Starts the engine and compares what the device got with `reference`."""
    studio.engine_button.queryAction().doAction(0)
    check(studio.engine_button.name == "Zhasnout motor", "the engine button reads 'Zhasnout motor'")
    needed = CHECKED_SECONDS * RATE
    samples, begin = wait_for_start_up(capture, silent_count, needed, BUFFER, CHECKED_SECONDS + 8)
    got = samples[begin:begin + needed]
    want = reference[:needed]
    if got != want:
        bad = next(i for i in range(needed) if got[i] != want[i])
        raise Failure("start-up sample %d is %d, the synthesiser with the profile's banks gives %d"
                      % (bad, got[bad], want[bad]))
    check(True, "the first %d samples after the start are the synthesiser's with the profile's banks" % needed)


def recording(pyatspi, app_path, reference_path, app_id, rec, env, capture, tmp):
    name = os.path.basename(rec)
    ref_path = os.path.join(tmp, "ref.raw")
    subprocess.run([reference_path, str(CHECKED_SECONDS * RATE + 4 * BUFFER), ref_path, rec], check=True,
                   timeout=IMPORT_SECONDS)
    reference = read_samples(ref_path)
    r0 = first_nonzero(reference)
    check(r0 is not None and r0 < BUFFER, "the reference start-up sounds within its first buffer")

    saved = os.path.join(tmp, "mine.esprofile")
    studio = Studio(pyatspi, app_path, [rec], env, tmp, app_id, 0)
    try:
        studio.label(lambda t: t == "Nacteno: " + name, IMPORT_SECONDS, "the import of " + name)
        check("Profil: " + name in studio.labels(), "the window names the profile after the recording")
        check(name + ": " in studio.messages() and "firing events" in studio.messages(),
              "the importer's messages are in the window")
        silent = silent_stream(capture)
        played_start_up(studio, capture, reference, silent)
        studio.save_as(saved)
        studio.close()
    finally:
        studio.kill()
    os.remove(capture)

    studio = Studio(pyatspi, app_path, [saved], env, tmp, app_id, 1)
    try:
        studio.label(lambda t: t == "Nacteno: mine.esprofile", IMPORT_SECONDS, "the saved profile opened")
        silent = silent_stream(capture)
        played_start_up(studio, capture, reference, silent)
        studio.close()
    finally:
        studio.kill()


def bad_files(pyatspi, app_path, app_id, env, capture, tmp):
    damaged = os.path.join(tmp, "damaged.esprofile")
    with open(damaged, "wb") as f:
        f.write(b"\x89ESP\r\n\x1a\n\x01\x00" + bytes(range(256)) * 4)
    text = os.path.join(tmp, "notes.txt")
    with open(text, "w") as f:
        f.write("these are notes, not an engine\n")
    for run, path in enumerate((damaged, text)):
        studio = Studio(pyatspi, app_path, [path], env, tmp, app_id, run)
        try:
            message = studio.label(lambda t: path in t, IMPORT_SECONDS, "a message naming " + path)
            check("\n" not in message, "one message: %r" % message)
            check(BUILT_IN in studio.labels(), "the built-in profile stays")
            silent_stream(capture)
            studio.close()
        finally:
            studio.kill()
        os.remove(capture)


def run(scenario, app_path, reference_path, app_id, rec, tmp):
    services = Services()
    try:
        env, capture = start_window_session(services, tmp, True)
        import pyatspi  # after the session bus exists: it connects on import
        if scenario == "recording":
            recording(pyatspi, app_path, reference_path, app_id, rec, env, capture, tmp)
        else:
            bad_files(pyatspi, app_path, app_id, env, capture, tmp)
    finally:
        services.stop()


def main():
    if len(sys.argv) != 6 or sys.argv[1] not in ("recording", "bad_files"):
        print(__doc__, file=sys.stderr)
        return 2
    scenario, app_path, reference_path, app_id, rec = sys.argv[1:]
    return run_limited(lambda tmp: run(scenario, app_path, reference_path, app_id, rec, tmp), WHOLE_RUN_LIMIT,
                       "studio-e2e-")


if __name__ == "__main__":
    sys.exit(main())
