#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Puts the Windows programs and everything they need to run into one zip.
#
#   tools/windows-dist.sh ZIP GTK-PREFIX[:PREFIX...] PROGRAM.exe...
#
# After the GTK stack's prefix, others (the recording tools' libraries of
# tools/windows-profile.sh) can be named, separated by colons.
#
# The zip holds one folder, named after the zip, with the programs and the
# DLLs beside them, the GTK runtime files under share/ and lib/, the licence
# of every library it ships under licenses/, and README.txt. GLib and GTK find
# their files relative to their own DLLs, so the folder runs wherever it is
# unpacked.
#
# The DLLs are found by walking the import tables from the programs down: a
# DLL found in the GTK prefix or the mingw-w64 runtime is shipped and walked in
# turn; any other must be one of Windows' own (checked against the DLLs Wine
# implements), else the zip is not made.
set -euo pipefail

[ $# -ge 3 ] || { echo "usage: $0 ZIP GTK-PREFIX[:PREFIX...] PROGRAM.exe..." >&2; exit 2; }
zip_path=$(realpath -m "$1")
IFS=: read -r -a prefixes <<<"$2"
prefix=${prefixes[0]}
shift 2
programs=("$@")

host=x86_64-w64-mingw32
name=$(basename "$zip_path" .zip)
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT
top=$stage/$name
mkdir -p "$top"

search=("${prefixes[@]/%//bin}" "/usr/$host/lib" "/usr/lib/gcc/$host/$($host-gcc-posix -dumpversion)-posix")
windows_dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows

# Finds a DLL by name, ignoring case as Windows does.
dll_find() {
  local dir hit
  for dir in "${search[@]}"; do
    hit=$(find "$dir" -maxdepth 1 -iname "$1" -print -quit 2>/dev/null)
    [ -n "$hit" ] && { echo "$hit"; return 0; }
  done
  return 1
}

declare -A shipped=()
queue=()
for p in "${programs[@]}"; do
  cp "$p" "$top/"
  queue+=("$p")
done
while [ ${#queue[@]} -gt 0 ]; do
  file=${queue[0]}
  queue=("${queue[@]:1}")
  while read -r dll; do
    key=${dll,,}
    [ -n "${shipped[$key]:-}" ] && continue
    if path=$(dll_find "$dll"); then
      shipped[$key]=$path
      cp "$path" "$top/"
      queue+=("$path")
    elif [ -n "$(find "$windows_dlls" -maxdepth 1 -iname "$dll" -print -quit)" ] \
         || [[ $key == api-ms-win-* ]]; then
      shipped[$key]=system
    else
      echo "windows-dist: $(basename "$file") needs $dll, which is neither built nor part of Windows" >&2
      exit 1
    fi
  done < <($host-objdump -p "$file" | sed -n 's/^[[:space:]]*DLL Name: //p')
done

# GSettings schemas, compiled for the folder.
mkdir -p "$top/share/glib-2.0/schemas"
cp "$prefix"/share/glib-2.0/schemas/*.xml "$top/share/glib-2.0/schemas/"
glib-compile-schemas "$top/share/glib-2.0/schemas"

# The symbolic icons GTK's built-in theme draws in this window (the language
# selector's arrow and the arrows of its list), from Debian's Adwaita icons,
# already rendered to PNG there.
icons=$top/share/icons/Adwaita
mkdir -p "$icons/16x16/ui" "$icons/16x16/actions"
for icon in ui/pan-down ui/pan-up ui/pan-start ui/pan-end ui/window-close ui/window-minimize \
            ui/window-maximize ui/window-restore actions/list-add actions/list-remove \
            actions/open-menu actions/object-select; do
  cp "/usr/share/icons/Adwaita/16x16/$icon-symbolic.symbolic.png" "$icons/16x16/$icon-symbolic.symbolic.png"
done
cat >"$icons/index.theme" <<'EOF'
[Icon Theme]
Name=Adwaita
Comment=The few Adwaita icons this program uses
Directories=16x16/ui,16x16/actions

[16x16/ui]
Size=16
Context=UI
Type=Fixed

[16x16/actions]
Size=16
Context=Actions
Type=Fixed
EOF
gtk_update_icon_cache=$(command -v gtk-update-icon-cache || true)
[ -n "$gtk_update_icon_cache" ] && "$gtk_update_icon_cache" -q -f "$icons" || true

# The theme: GTK's built-in Adwaita, with its check and radio marks taken
# from the PNG renderings that GTK carries beside the SVG ones. This build
# has no SVG loader (librsvg is not built), and Adwaita names the SVG first.
theme=$top/share/themes/EngineSound/gtk-3.0
adwaita=resource:///org/gtk/libgtk/theme/Adwaita
mkdir -p "$theme" "$top/etc/gtk-3.0"
cat >"$theme/gtk.css" <<EOF
@import url("$adwaita/gtk-contained.css");
check:checked { -gtk-icon-source: -gtk-recolor(url("$adwaita/assets/check-symbolic.symbolic.png")); }
check:indeterminate { -gtk-icon-source: -gtk-recolor(url("$adwaita/assets/dash-symbolic.symbolic.png")); }
treeview.view radio:checked:selected, radio:checked {
  -gtk-icon-source: -gtk-recolor(url("$adwaita/assets/bullet-symbolic.symbolic.png")); }
treeview.view radio:indeterminate:selected, radio:indeterminate {
  -gtk-icon-source: -gtk-recolor(url("$adwaita/assets/dash-symbolic.symbolic.png")); }
EOF
printf '[Settings]\r\ngtk-theme-name=EngineSound\r\n' >"$top/etc/gtk-3.0/settings.ini"

# gdk-pixbuf's loader cache: its PNG loader is built into the library, so the
# cache names no modules, but its presence tells gdk-pixbuf not to look for
# any.
mkdir -p "$top/lib/gdk-pixbuf-2.0/2.10.0"
cat >"$top/lib/gdk-pixbuf-2.0/2.10.0/loaders.cache" <<'EOF'
# GdkPixbuf Image Loader Modules file
# The PNG loader is built into gdk-pixbuf; no other loaders are shipped.
EOF

# Licences: the stack's packages whose DLLs are shipped, the mingw-w64
# runtime, the icons, and this program's own.
lic=$top/licenses
mkdir -p "$lic"
for d in $(for q in "${prefixes[@]}"; do printf '%s\n' "$q"/share/licenses/*/; done); do
  p=$(basename "$d")
  ship=0
  if [ -f "$d/dlls" ]; then
    while read -r dll; do
      [ -n "${shipped[${dll,,}]:-}" ] && ship=1
    done <"$d/dlls"
  fi
  [ $ship = 1 ] && cp -r "$d" "$lic/$p" && rm -f "$lic/$p/dlls"
done
for p in mingw-w64-common gcc-mingw-w64-base adwaita-icon-theme; do
  mkdir -p "$lic/$p"
  cp "/usr/share/doc/$p/copyright" "$lic/$p/copyright"
done

version=${name#engine_sound-}
version=${version%-win64}
# What each shipped program is, in the order given.
programs_text=""
for p in "${programs[@]}"; do
  case $(basename "$p") in
    engine_sound_gui.exe) programs_text+="
engine_sound_gui.exe      the simulator window: engine speed and volume,
                          sound on/off, engine start/stop, the layers K,
                          BODY and BARK, Czech and English texts. It plays
                          on the default audio output." ;;
    engine_sound_studio.exe) programs_text+="
engine_sound_studio.exe   the profile studio: open a recording of your own
                          engine (or drop it on the window), hear it as a
                          live engine, save the profile (.esprofile)." ;;
    engine_sound_render.exe) programs_text+="
engine_sound_render.exe   writes 8 s of start-up and idle to
                          halvik_9273_profile_576rpm.wav in the current folder." ;;
    engine_sound_import.exe) programs_text+="
engine_sound_import.exe   cuts grain banks from engine recordings (WAV, FLAC,
                          Ogg, MP3, M4A/AAC, MP4, 3GP, WebM): a profile file,
                          a preview and a report picture. --help says how." ;;
    engine_sound_analyze.exe) programs_text+="
engine_sound_analyze.exe  measures recordings window by window, with a
                          spectrogram picture. --help says how." ;;
    engine_sound_convert.exe) programs_text+="
engine_sound_convert.exe  turns a profile file into the C++ bank file the
                          programs and the firmware are built with, and back." ;;
  esac
done
libraries_text=""
case " ${programs[*]##*/} " in
  *" engine_sound_import.exe "*) libraries_text=", and the recording tools' libraries, built
the same way: FFTW, libsoxr, libsndfile with Ogg, Vorbis, FLAC and Opus,
and FFmpeg's decoders" ;;
esac
cat >"$top/README.txt" <<EOF
Halvik 9273 engine sound $version for 64-bit Windows
$programs_text

Unpack the folder anywhere and start engine_sound_gui.exe; nothing is
installed. The DLLs beside the programs are GTK 3 and the libraries under
it, built from Debian's sources$libraries_text; their licences are in
licenses/.
The accessibility library (libatk-1.0-0.dll) is a minimal one of this
project's own: on Windows GTK 3 has no accessibility bridge.
EOF
sed -i 's/$/\r/' "$top/README.txt"

mkdir -p "$(dirname "$zip_path")"
rm -f "$zip_path"
(cd "$stage" && zip -qr -X "$zip_path.tmp" "$name")
mv "$zip_path.tmp" "$zip_path"
echo "windows-dist: $zip_path ($(du -k "$zip_path" | cut -f1) KiB, ${#programs[@]} programs," \
     "$(find "$top" -maxdepth 1 -iname '*.dll' | wc -l) DLLs)" >&2
