#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Checks of the Debian package and of a plain install.

    package_check.py quiet COMMAND...
        runs COMMAND and fails if it fails or prints anything (a validator
        that is silent when the file is clean).
    package_check.py lintian DEB_GLOB
        lintian on the one .deb matching DEB_GLOB; fails on errors and
        warnings.
    package_check.py files DEB_GLOB BUILD_DIR SOURCE_DIR APP_ID[,APP_ID...] PACKAGE VERSION
        installs BUILD_DIR with `cmake --install` under a DESTDIR and unpacks
        the .deb with `dpkg -x`, and checks that both hold exactly the files
        each application's launcher and metainfo point to (programs, icons,
        manual pages), the .deb also Debian's copyright and changelog; that the
        version is the same in NEWS, the metainfo, the manual pages and the
        package; and that the packaged renderer writes the same file as the
        one in the build tree.
"""

import configparser
import glob
import gzip
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET

# The tests' shared toolkit.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from toolkit import Failure, check  # noqa: E402

RENDER_OUTPUT = "halvik_9273_profile_576rpm.wav"
RENDER_SIZE = 192044


def the_deb(pattern):
    found = glob.glob(pattern)
    if len(found) != 1:
        raise Failure("expected one package matching %s, found %s" % (pattern, found or "none"))
    return found[0]


def quiet(argv):
    result = subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=60)
    print(result.stdout, end="")
    check(result.returncode == 0 and not result.stdout.strip(), "%s: no complaint" % " ".join(argv))


def lintian(pattern):
    deb = the_deb(pattern)
    # lintian leaves a temporary file of its own behind (mldbm-elf-*); in a
    # temporary folder of this test's it goes when the folder does.
    with tempfile.TemporaryDirectory(prefix="es-lintian-") as tmp:
        result = subprocess.run(["lintian", "--fail-on", "error,warning", "--display-info", deb],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120,
                                env=dict(os.environ, TMPDIR=tmp))
    # lintian also says that it runs as root; only its tags matter here.
    tags = [line for line in result.stdout.splitlines() if re.match(r"^[EWIPXO]: ", line)]
    print("\n".join(tags) or "(no tags)")
    check(result.returncode == 0, "lintian finds no error and no warning in %s" % os.path.basename(deb))


def tree(root):
    """Every file under root, as absolute paths of the target system."""
    root = pathlib.Path(root)
    return {"/" + str(p.relative_to(root)) for p in root.rglob("*") if p.is_file() or p.is_symlink()}


def read_desktop(path):
    parser = configparser.ConfigParser(interpolation=None, strict=True)
    parser.optionxform = str  # keys are case-sensitive
    parser.read(path, encoding="utf-8")
    return parser["Desktop Entry"]


def news_release(source_dir):
    first = pathlib.Path(source_dir, "NEWS").read_text().splitlines()[0]
    m = re.match(r"^\S+ (\S+) \((\d{4}-\d{2}-\d{2})\)$", first)
    if not m:
        raise Failure("NEWS does not start with a release line: %r" % first)
    return m.group(1), m.group(2)


def expected_files(root, app_ids):
    """What the launchers and the metainfo files under root point to, one of
    each per application id, checked on the way: returns the set of paths
    they name, the metainfo components and the programs they provide."""
    apps = sorted(tree(root / "usr/share/applications"))
    want_apps = sorted("/%s.desktop" % a for a in app_ids)
    check(apps == want_apps, "one launcher per application, named after its id: %s" % apps)
    metainfos = sorted(tree(root / "usr/share/metainfo"))
    want_metainfos = sorted("/%s.metainfo.xml" % a for a in app_ids)
    check(metainfos == want_metainfos, "one metainfo file per application, named after its id: %s" % metainfos)
    files, components, all_programs = set(), [], []
    for app_id in app_ids:
        desktop_path = "/usr/share/applications/%s.desktop" % app_id
        entry = read_desktop(root / desktop_path.lstrip("/"))
        metainfo_path = "/usr/share/metainfo/%s.metainfo.xml" % app_id
        component = ET.parse(root / metainfo_path.lstrip("/")).getroot()
        components.append(component)
        check(component.findtext("id") == app_id, "metainfo id %s" % app_id)
        launchable = component.find("launchable[@type='desktop-id']")
        check(launchable is not None and launchable.text == os.path.basename(desktop_path),
              "the metainfo launches %s" % os.path.basename(desktop_path))

        programs = [b.text for b in component.findall("provides/binary")]
        exec_program = entry["Exec"].split()[0]
        check("/" not in exec_program and exec_program in programs,
              "the launcher runs %s, one of the programs the metainfo names %s" % (exec_program, programs))
        check(entry.get("TryExec") == exec_program, "TryExec names the same program")
        files |= {desktop_path, metainfo_path}
        for program in programs:
            binary = root / "usr/bin" / program
            check(binary.is_file() and os.access(binary, os.X_OK), "/usr/bin/%s is an executable" % program)
            files.add("/usr/bin/" + program)
            page = "/usr/share/man/man1/%s.1.gz" % program
            check((root / page.lstrip("/")).is_file(), "%s has its manual page %s" % (program, page))
            files.add(page)
        all_programs += programs

        icon = entry["Icon"]
        check(icon == app_id, "the launcher's icon is named after the id")
        for path in ("/usr/share/icons/hicolor/scalable/apps/%s.svg" % icon,
                     "/usr/share/icons/hicolor/symbolic/apps/%s-symbolic.svg" % icon):
            svg = ET.parse(root / path.lstrip("/")).getroot()
            check(svg.tag == "{http://www.w3.org/2000/svg}svg", "%s is an SVG image" % path)
            files.add(path)
    return files, components, all_programs


def files(pattern, build_dir, source_dir, app_ids, package, version):
    app_ids = app_ids.split(",")
    deb = the_deb(pattern)
    news_version, news_date = news_release(source_dir)
    check(news_version == version, "NEWS starts with release %s" % version)
    with tempfile.TemporaryDirectory(prefix="package-check-") as tmp:
        tmp = pathlib.Path(tmp)

        # A plain install, as a user or another packager does it.
        installed = tmp / "install"
        subprocess.run(["cmake", "--install", build_dir, "--prefix", "/usr"], check=True, timeout=60,
                       env=dict(os.environ, DESTDIR=str(installed)), stdout=subprocess.DEVNULL)
        want, _, _ = expected_files(installed, app_ids)
        got = tree(installed)
        check(got == want, "cmake --install puts exactly these in place: %s"
              % ", ".join(sorted(want)) + "".join("\n  unexpected: " + p for p in sorted(got - want))
              + "".join("\n  missing: " + p for p in sorted(want - got)))

        # The package.
        root = tmp / "root"
        subprocess.run(["dpkg-deb", "-x", deb, str(root)], check=True, timeout=60)
        want, components, programs = expected_files(root, app_ids)
        doc = "/usr/share/doc/%s" % package
        want |= {doc + "/copyright", doc + "/changelog.gz"}
        got = tree(root)
        check(got == want, "the package holds these and Debian's copyright and changelog"
              + "".join("\n  unexpected: " + p for p in sorted(got - want))
              + "".join("\n  missing: " + p for p in sorted(want - got)))
        copyright_text = (root / doc.lstrip("/") / "copyright").read_text()
        check("License: Expat" in copyright_text and "Permission is hereby granted" in copyright_text,
              "the copyright file carries the MIT (Expat) licence text")
        with gzip.open(root / doc.lstrip("/") / "changelog.gz", "rt") as f:
            changelog_top = f.readline()
        check(changelog_top.startswith("%s (%s) " % (package, version)), "changelog starts with %s" % version)

        # One version everywhere.
        fields = {}
        for name in ("Package", "Version", "Depends"):
            fields[name] = subprocess.run(["dpkg-deb", "-f", deb, name], check=True, timeout=30,
                                          stdout=subprocess.PIPE, text=True).stdout.strip()
        check(fields["Package"] == package and fields["Version"] == version,
              "package %s version %s" % (fields["Package"], fields["Version"]))
        for component in components:
            release = component.find("releases/release")
            check(release is not None and (release.get("version"), release.get("date")) == (news_version, news_date),
                  "the metainfo's newest release is NEWS's: %s of %s" % (news_version, news_date))
        for program in programs:
            with gzip.open(root / ("usr/share/man/man1/%s.1.gz" % program), "rt") as f:
                th = next(line for line in f if line.startswith(".TH"))
            check(version in th and news_date in th, "the manual page of %s is of %s, %s" % (program, version, news_date))
        depends = [d.strip().split()[0] for d in fields["Depends"].split(",")]
        # libgtk-3-0 and libasound2 only come from dpkg-shlibdeps reading the
        # programs; the SVG loader is the one dependency written by hand.
        for needed in ("libgtk-3-0", "libasound2", "libc6", "librsvg2-common"):
            check(needed in depends, "depends on %s" % needed)

        # The packaged (stripped) renderer writes what the built one writes.
        outputs = []
        for name, binary in (("packaged", root / "usr/bin/engine_sound_render"),
                             ("built", pathlib.Path(build_dir, "render/engine_sound_render"))):
            work = tmp / ("run-" + name)
            work.mkdir()
            result = subprocess.run([str(binary)], cwd=work, stdout=subprocess.PIPE, text=True, timeout=60)
            check(result.returncode == 0 and result.stdout == "wrote %s\n" % RENDER_OUTPUT,
                  "the %s renderer says it wrote the file" % name)
            outputs.append((work / RENDER_OUTPUT).read_bytes())
        check(len(outputs[0]) == RENDER_SIZE and outputs[0] == outputs[1],
              "the packaged renderer's file is the built one's, %d bytes" % RENDER_SIZE)


def main():
    try:
        if len(sys.argv) >= 3 and sys.argv[1] == "quiet":
            quiet(sys.argv[2:])
        elif len(sys.argv) == 3 and sys.argv[1] == "lintian":
            lintian(sys.argv[2])
        elif len(sys.argv) == 8 and sys.argv[1] == "files":
            files(*sys.argv[2:])
        else:
            print(__doc__, file=sys.stderr)
            return 2
    except Failure as e:
        print("FAIL:", e, flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
