#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds GTK 3 and the libraries under it for 64-bit Windows with
# mingw-w64, from Debian's source packages of this release, and prints the
# installation prefix on standard output (progress goes to standard error).
#
#   tools/windows-gtk.sh            build what is missing, print the prefix
#
# The sources come through apt alone: the machine's own apt source entries,
# copied with their type changed to deb-src into a private apt configuration
# (the system's is never touched). Sources, builds and the finished prefix live
# in a cache outside the clone, ${XDG_CACHE_HOME:-$HOME/.cache}/engine-sound,
# and the prefix is named by a digest of the source versions, the compiler and
# this script with its helper files: a second run with nothing changed prints
# the same prefix at once, and any change builds a new one.
#
# Two pieces are this project's own: a pass-through libintl (GLib would
# otherwise download one), and a minimal ATK built against Debian's ATK
# headers (ATK's sources are not on the mirror; on Windows GTK 3 has no
# accessibility bridge, so only the types and their signals are needed).
# pango gets one small patch of ours (tools/windows-gtk/*.patch). librsvg is
# not built: the zip's theme uses the PNG renderings of the icons it needs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/engine-sound
jobs=${ES_GTK_JOBS:-8}
host=x86_64-w64-mingw32
gcc_posix=$host-gcc-posix

# In build order; each name is a Debian source package, except atk and
# libintl, which are built from tools/windows-gtk/.
packages=(zlib libffi pcre2 libintl glib2.0 pixman libpng1.6 cairo fribidi harfbuzz
          pango1.0 gdk-pixbuf atk libepoxy gtk+3.0)

say() { echo "windows-gtk: $*" >&2; }

mkdir -p "$cache"
exec 9>"$cache/windows-gtk.lock"
if ! flock -n 9; then
  say "waiting for another build of the stack to finish"
  flock 9
fi

# --- the private apt configuration -----------------------------------------
apt_dir=$cache/apt
apt_opts=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Debug::NoLocking=1 -q)

apt_setup() {
  [ -f "$apt_dir/ready" ] && return 0
  rm -rf "$apt_dir"
  mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  local f found=0
  for f in /etc/apt/sources.list.d/*.sources; do
    [ -f "$f" ] || continue
    sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    found=1
  done
  if [ -f /etc/apt/sources.list ]; then
    sed -nE 's/^[[:space:]]*deb[[:space:]]/deb-src /p' /etc/apt/sources.list \
      >"$apt_dir/sources.list.d/system.list"
    [ -s "$apt_dir/sources.list.d/system.list" ] && found=1
  fi
  [ "$found" = 1 ] || { say "no apt source entries in /etc/apt to copy"; exit 1; }
  say "reading the source package lists (private apt configuration in $apt_dir)"
  apt-get "${apt_opts[@]}" update >"$apt_dir/update.log" 2>&1 \
    || { say "apt-get update failed; see $apt_dir/update.log"; exit 1; }
  touch "$apt_dir/ready"
}

# Picks the version of a source package to build and downloads it once into
# $cache/sources/NAME/VERSION. The newest version whose files are all on the
# mirror wins; when none is complete, the newest whose upstream tarball is
# there is built from that tarball alone, without Debian's patches (the
# mirror lacks a few patch tarballs). What was missing is remembered, so a
# second run asks the network nothing. Prints "VERSION full|orig".
source_fetch() {
  local name=$1 dir v versions
  versions=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$name" \
             | sed -n 's/^Version: //p' | sort -u | sort -rV)
  [ -n "$versions" ] || { say "$name: no such source package"; return 1; }
  for v in $versions; do
    dir=$cache/sources/$name/$v
    [ -f "$dir/.full" ] && { echo "$v full"; return 0; }
    [ -f "$dir/.incomplete" ] && continue
    mkdir -p "$dir"
    if (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$name=$v") \
         >"$dir/.download.log" 2>&1; then
      touch "$dir/.full"
      echo "$v full"
      return 0
    fi
    touch "$dir/.incomplete"
  done
  for v in $versions; do
    dir=$cache/sources/$name/$v
    if compgen -G "$dir/*.orig.tar.*" >/dev/null; then
      echo "$v orig"
      return 0
    fi
  done
  say "$name: no version of its sources can be downloaded; see $cache/sources/$name/*/.download.log"
  return 1
}

# Unpacks a fetched source package into DEST: through dpkg-source with
# Debian's patches when it is complete, otherwise the upstream tarball.
source_unpack() {
  local name=$1 version=$2 kind=$3 dest=$4
  local dir=$cache/sources/$name/$version
  rm -rf "$dest"
  mkdir -p "$(dirname "$dest")"
  if [ "$kind" = full ]; then
    dpkg-source --no-check -x "$dir"/*.dsc "$dest" >/dev/null
  else
    mkdir -p "$dest"
    local t
    for t in "$dir"/*.orig.tar.*; do
      tar -xf "$t" -C "$dest" --strip-components=1
    done
  fi
}

# --- what the prefix is named by ---------------------------------------------
apt_setup
declare -A version kind
key_text="$($gcc_posix --version | head -n 1)
$(cat "$0" "$here"/windows-gtk/*)"
for p in "${packages[@]}"; do
  case $p in
    libintl|atk) continue ;;
  esac
  read -r version[$p] kind[$p] < <(source_fetch "$p") || exit 1
  [ -n "${version[$p]:-}" ] || exit 1
  key_text+="
$p ${version[$p]} ${kind[$p]}"
done
version[libintl]=own
version[atk]=$(sed -n 's/^#define ATK_\(MAJOR\|MINOR\|MICRO\)_VERSION (\([0-9]*\)).*/\2/p' \
               /usr/include/atk-1.0/atk/atkversion.h | paste -sd.)
key_text+="
atk headers ${version[atk]}"
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/gtk3-win64-$key

if [ -f "$prefix/.complete" ]; then
  say "GTK stack up to date: $prefix"
  echo "$prefix"
  exit 0
fi

# --- the cross build ---------------------------------------------------------
work=$cache/build-$key
mkdir -p "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/.stamps" "$work/logs"
printf '%s\n' "$key_text" >"$prefix/.key"

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
unset PKG_CONFIG_SYSROOT_DIR
export CC=$gcc_posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export WINDRES=$host-windres RC=$host-windres STRIP=$host-strip NM=$host-nm DLLTOOL=$host-dlltool
export CPPFLAGS="-I$prefix/include"
export CFLAGS="-O2 -g0"
export CXXFLAGS="-O2 -g0"
export LDFLAGS="-L$prefix/lib -static-libgcc"

# GLib's code generators and resource compiler run on the build machine: the
# ones Debian packages for the same GLib version.
cat >"$work/cross.ini" <<EOF
[binaries]
c = '$gcc_posix'
cpp = '$host-g++-posix'
ar = '$host-ar'
strip = '$host-strip'
windres = '$host-windres'
pkgconfig = 'pkg-config'
glib-compile-resources = '/usr/bin/glib-compile-resources'
glib-compile-schemas = '/usr/bin/glib-compile-schemas'
glib-mkenums = '/usr/bin/glib-mkenums'
glib-genmarshal = '/usr/bin/glib-genmarshal'
gdbus-codegen = '/usr/bin/gdbus-codegen'

[properties]
pkg_config_libdir = '$prefix/lib/pkgconfig'

[built-in options]
c_args = ['-I$prefix/include', '-O2', '-g0']
cpp_args = ['-I$prefix/include', '-O2', '-g0']
c_link_args = ['-L$prefix/lib', '-static-libgcc']
cpp_link_args = ['-L$prefix/lib', '-static-libgcc', '-static-libstdc++']

[host_machine]
system = 'windows'
cpu_family = 'x86_64'
cpu = 'x86_64'
endian = 'little'
EOF

meson_build() {   # SOURCE-DIR meson-options...
  local src=$1; shift
  meson setup "$src/_build" "$src" --cross-file "$work/cross.ini" --prefix "$prefix" \
    --libdir lib --buildtype release --default-library shared --wrap-mode nodownload "$@"
  ninja -C "$src/_build" -j "$jobs"
  meson install -C "$src/_build" --no-rebuild
}

configure_build() {   # SOURCE-DIR configure-options...
  local src=$1; shift
  (cd "$src" && ./configure --host=$host --prefix="$prefix" --enable-shared --disable-static "$@")
  make -C "$src" -j "$jobs"
  make -C "$src" install
}

# Debian's zlib sources carry neither the Windows makefile nor the resource
# file its CMake build wants; its few sources are compiled directly into
# zlib1.dll, the name the Windows builds of zlib use. Without dllexport
# markings the linker exports every function.
build_zlib() {
  local f objs=()
  for f in adler32 compress crc32 deflate gzclose gzlib gzread gzwrite infback inffast inflate \
           inftrees trees uncompr zutil; do
    $CC $CFLAGS -c "$1/$f.c" -o "$1/$f.o"
    objs+=("$1/$f.o")
  done
  $CC -shared -o "$prefix/bin/zlib1.dll" "${objs[@]}" -Wl,--out-implib,"$prefix/lib/libz.dll.a" \
    -static-libgcc
  cp "$1/zlib.h" "$1/zconf.h" "$prefix/include/"
  cat >"$prefix/lib/pkgconfig/zlib.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: zlib
Description: zlib compression library
Version: $(sed -n 's/^#define ZLIB_VERSION "\(.*\)"/\1/p' "$1/zlib.h")
Libs: -L\${libdir} -lz
Cflags: -I\${includedir}
EOF
}

build_libffi() { configure_build "$1" --disable-docs --disable-multi-os-directory; }

build_pcre2() {
  configure_build "$1" --enable-pcre2-8 --disable-pcre2-16 --disable-pcre2-32 --enable-unicode \
    --disable-pcre2grep-libz --disable-pcre2grep-libbz2
}

# A DLL, not a static library: libtool builds a library that depends on a
# static one (cairo's GObject wrapper through GLib) as static only.
build_libintl() {
  cp "$here/windows-gtk/libintl.h" "$prefix/include/libintl.h"
  $CC $CFLAGS -shared -o "$prefix/bin/libintl-8.dll" "$here/windows-gtk/libintl.c" \
    -Wl,--out-implib,"$prefix/lib/libintl.dll.a" -static-libgcc
}

build_glib2.0() {
  meson_build "$1" -Dtests=false -Dinstalled_tests=false -Dman=false -Dgtk_doc=false \
    -Dnls=enabled -Dlibmount=disabled -Dselinux=disabled -Dxattr=false -Dlibelf=disabled \
    -Dsysprof=disabled -Ddtrace=false -Dsystemtap=false -Dglib_debug=disabled
}

build_pixman() {
  meson_build "$1" -Dgtk=disabled -Dlibpng=disabled -Dtests=disabled -Dopenmp=disabled
}

build_libpng1.6() { configure_build "$1" --disable-tools 2>/dev/null || configure_build "$1"; }

# cairo 1.16 builds with autotools only. Debian's symbol-export patch clashes
# with the export list of the Windows DLL, so it is taken back out. The PDF,
# PostScript and SVG surfaces stay: GTK includes cairo-pdf.h.
build_cairo() {
  (cd "$1" && patch -R -p1 <debian/patches/03_export-symbols.patch >/dev/null)
  (cd "$1" && GTKDOCIZE=true NOCONFIGURE=1 autoreconf -fi)
  (cd "$1" && CPPFLAGS="$CPPFLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0" \
    ./configure --host=$host --prefix="$prefix" --enable-shared --disable-static --enable-win32 --enable-win32-font --enable-png --enable-gobject \
    --enable-pdf --enable-ps --enable-svg --disable-xlib --disable-xcb --disable-ft --disable-fc \
    --disable-quartz --disable-gl --disable-glesv2 --disable-egl --disable-glx --disable-wgl \
    --disable-script --disable-interpreter --disable-trace --disable-symbol-lookup \
    --disable-full-testing --disable-gtk-doc)
  # The library and its GObject wrapper only: the test suite does not build
  # for Windows. libtool makes a Windows DLL only when told that the library
  # leaves nothing undefined; the wrapper's makefile does not say so, and as
  # a static library GDK and GTK would each register its types.
  local d
  for d in src util/cairo-gobject; do
    make -C "$1/$d" -j "$jobs" LDFLAGS="$LDFLAGS -no-undefined"
    make -C "$1/$d" install
  done
}

build_fribidi() { meson_build "$1" -Ddocs=false; }

build_harfbuzz() {
  meson_build "$1" -Dglib=enabled -Dgobject=disabled -Dcairo=disabled -Dicu=disabled \
    -Dfreetype=disabled -Dgdi=enabled -Dtests=disabled -Ddocs=disabled -Dintrospection=disabled \
    -Dbenchmark=disabled -Dchafa=disabled
}

build_pango1.0() {
  patch -d "$1" -p1 <"$here/windows-gtk/pango-font-without-name.patch"
  meson_build "$1" -Dintrospection=disabled -Dfontconfig=disabled -Dfreetype=disabled \
    -Dcairo=enabled -Dxft=disabled -Dlibthai=disabled -Dsysprof=disabled -Dgtk_doc=false \
    -Dinstall-tests=false
}

build_gdk-pixbuf() {
  meson_build "$1" -Dpng=enabled -Djpeg=disabled -Dtiff=disabled -Dbuiltin_loaders=png \
    -Dnative_windows_loaders=false -Dintrospection=disabled -Dman=false -Dgtk_doc=false \
    -Ddocs=false -Dtests=false -Dinstalled_tests=false -Dgio_sniffing=false -Drelocatable=true
}

build_atk() {
  local src=$1 v=${version[atk]} h
  mkdir -p "$prefix/include/atk-1.0"
  cp -r /usr/include/atk-1.0/atk "$prefix/include/atk-1.0/"
  # The enum types, generated from the headers as ATK's own build does.
  local headers=()
  for h in /usr/include/atk-1.0/atk/atk*.h; do
    case $h in */atk-enum-types.h|*/atk-autocleanups.h|*/atk.h) ;; *) headers+=("$h") ;; esac
  done
  glib-mkenums --fhead '#include <atk/atk.h>\n' \
    --vhead 'GType\n@enum_name@_get_type (void)\n{\n  static gsize id = 0;\n  static const G@Type@Value values[] = {' \
    --vprod '    { @VALUENAME@, "@VALUENAME@", "@valuenick@" },' \
    --vtail '    { 0, NULL, NULL }\n  };\n  if (g_once_init_enter (&id))\n    g_once_init_leave (&id, g_@type@_register_static (g_intern_static_string ("@EnumName@"), values));\n  return id;\n}\n' \
    "${headers[@]}" >"$src/atk-enum-types.c"
  $CC $CFLAGS -Wall -Wextra -Wno-unused-parameter -Wno-deprecated-declarations -shared -o "$prefix/bin/libatk-1.0-0.dll" \
    "$here/windows-gtk/atk.c" "$src/atk-enum-types.c" -DATK_COMPILATION -DES_ATK_VERSION="\"$v\"" \
    -I"$prefix/include/atk-1.0" $(pkg-config --cflags --libs gobject-2.0) -static-libgcc \
    -Wl,--export-all-symbols -Wl,--out-implib,"$prefix/lib/libatk-1.0.dll.a"
  cat >"$prefix/lib/pkgconfig/atk.pc" <<EOF
prefix=$prefix
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: Atk
Description: Accessibility Toolkit (this project's minimal Windows build: types and signals only)
Version: $v
Requires: gobject-2.0
Libs: -L\${libdir} -latk-1.0
Cflags: -I\${includedir}/atk-1.0
EOF
}

build_libepoxy() { meson_build "$1" -Dglx=no -Degl=no -Dx11=false -Dtests=false -Ddocs=false; }

build_gtk+3.0() {
  meson_build "$1" -Dx11_backend=false -Dwayland_backend=false -Dbroadway_backend=false \
    -Dwin32_backend=true -Dquartz_backend=false -Dintrospection=false -Ddemos=false \
    -Dexamples=false -Dtests=false -Dinstalled_tests=false -Dgtk_doc=false -Dman=false \
    -Dcolord=no -Dxinerama=no -Dcloudproviders=false -Dtracker3=false
}

# Keeps each library's licence beside the prefix for the distribution: Debian's
# copyright file where the package has one, and the upstream licence files.
licenses_copy() {
  local p=$1 src=$2 dest=$prefix/share/licenses/$1 f
  mkdir -p "$dest"
  case $p in
    libintl) cp "$here/windows-gtk/libintl.h" "$dest/README" ;;
    atk) cp /usr/share/doc/libatk1.0-dev/copyright "$dest/copyright" ;;
  esac
  [ -f "$src/debian/copyright" ] && cp "$src/debian/copyright" "$dest/copyright"
  for f in "$src"/COPYING* "$src"/LICENSE* "$src"/LICENCE* "$src"/README.LICENSE; do
    [ -f "$f" ] && cp "$f" "$dest/"
  done
  return 0
}

total=${#packages[@]}
i=0
start_all=$(date +%s)
for p in "${packages[@]}"; do
  i=$((i + 1))
  log=$work/logs/$p.log
  if [ -f "$prefix/.stamps/$p" ]; then
    say "[$i/$total] $p ${version[$p]}: already built"
    continue
  fi
  say "[$i/$total] $p ${version[$p]}: building (log: $log)"
  start=$(date +%s)
  src=$work/src/$p
  # In a background subshell so that errexit holds inside it (it is off in
  # any command whose status a condition tests).
  ls "$prefix/bin" >"$work/bin-before"
  (
    set -e
    case $p in
      libintl|atk) rm -rf "$src"; mkdir -p "$src" ;;
      *) source_unpack "$p" "${version[$p]}" "${kind[$p]}" "$src" ;;
    esac
    "build_$p" "$src"
    licenses_copy "$p" "$src"
    # Which DLLs came from this package: the distribution bundles the
    # licences of the packages whose DLLs it ships.
    ls "$prefix/bin" | comm -13 "$work/bin-before" - | grep -i '\.dll$' \
      >"$prefix/share/licenses/$p/dlls" || true
  ) >"$log" 2>&1 </dev/null &
  if ! wait $!; then
    say "[$i/$total] $p FAILED; see $log. Its last lines:"
    tail -n 25 "$log" >&2
    exit 1
  fi
  touch "$prefix/.stamps/$p"
  rm -rf "$src"
  say "[$i/$total] $p: done in $(( $(date +%s) - start )) s"
done

touch "$prefix/.complete"
rm -rf "$work"
say "GTK stack built in $(( $(date +%s) - start_all )) s: $prefix"
echo "$prefix"
