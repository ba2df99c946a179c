#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The Windows zip's profile studio under Wine, opened as a user opens it.

    studio_wine_test.py ZIP RECORDING

Unpacks the zip into a fresh folder and runs engine_sound_studio.exe from
another folder with a copy of RECORDING given on its command line, in a
fresh Wine prefix, on a private X server, with Wine's PulseAudio driver on a
private paced sink, as the simulator window's test does (gui_wine_test.py,
whose Wine settings and checks this one shares). Checks that the studio's
window appears and draws, that the recording's report (its spectrogram, in
the picture's dark blue) comes up in it, that a close request from the
window manager ends the program with status 0 within a second, and that it
wrote no warnings. Every service is started and stopped here; every wait is
bounded.
"""

import os
import shutil
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "support"))
sys.path.insert(0, here)
from toolkit import Services, check, start_paced_sound_server, start_x_server, wait_for  # noqa: E402
from gui_wine_test import (end_run, ends_when_closed, make_wine_prefix, run_test, screenshot_colours,  # noqa: E402
                           start_program, unpack_program, wait_for_window, wine_env)

TITLE = "Studio profilu motoru"
# Pixels of the spectrogram's quiet dark blue that show a report drawn (its
# panels are about 100 000 pixels; the window's own blues are lighter).
REPORT_PIXELS = 2000


def dark_blue_pixels(png):
    """How many pixels of the picture are the spectrogram's dark blue."""
    raw = subprocess.run(["/usr/bin/convert", png, "-depth", "8", "RGB:-"], check=True, timeout=20,
                         capture_output=True).stdout
    return sum(1 for i in range(0, len(raw) - 2, 3) if raw[i] < 60 and raw[i + 1] < 60 and raw[i + 2] > 110)


def run(zip_path, recording, tmp):
    services = Services()
    app = None
    env = wine_env(tmp)
    try:
        app_exe = unpack_program(zip_path, tmp, "engine_sound_studio.exe")

        env["DISPLAY"] = start_x_server(services, env)
        start_paced_sound_server(services, os.path.join(tmp, "sound-server"), env)
        make_wine_prefix(services, env, tmp)
        os.makedirs(os.path.join(tmp, "elsewhere"))
        shutil.copy(recording, os.path.join(tmp, "elsewhere", "engine.wav"))
        app = start_program(env, app_exe, tmp, ["engine.wav"])
        window = wait_for_window(env, app, TITLE, tmp)

        shot = os.path.join(tmp, "report.png")
        count = [0]

        def report_shown():
            screenshot_colours(env, window, shot)
            count[0] = dark_blue_pixels(shot)
            return count[0] >= REPORT_PIXELS
        wait_for(report_shown, 60, "the recording's report in the window", step=1.0)
        check(True, "the recording given on the command line is imported and its report shown "
              "(%d dark blue pixels)" % count[0])

        ends_when_closed(env, app, window, tmp, "the studio")
        app = None
        return 0
    finally:
        end_run(app, env, services, tmp)


def main():
    return run_test(run, __doc__, "studio-wine-")


if __name__ == "__main__":
    sys.exit(main())
