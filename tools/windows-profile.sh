#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Cross-builds the libraries the recording tools need (FFTW, libsoxr,
# libsndfile with Ogg, Vorbis, FLAC and Opus, and FFmpeg's decoding
# libraries) for 64-bit Windows with mingw-w64, from Debian's source
# packages, on top of the GTK stack of tools/windows-gtk.sh (whose cairo and
# zlib they use), and prints the installation prefix on standard output
# (progress goes to standard error).
#
#   tools/windows-profile.sh        build what is missing, print the prefix
#
# A script of its own so that the GTK stack's digest stays as it is. The
# sources come through the private apt configuration the GTK stack's script
# keeps in ${XDG_CACHE_HOME:-$HOME/.cache}/engine-sound/apt, into the same
# source cache; the prefix is named by a digest of the GTK prefix, the source
# versions, the compiler and this script, so a second run with nothing
# changed prints the same prefix at once.
#
# FFmpeg is built with what the reader takes from it only: the file
# protocol, the MP4/3GP, Matroska/WebM, MP3 and AAC demuxers and the audio
# decoders phones' recordings need. libsndfile is built without MPEG
# (LAME and mpg123 are left out: FFmpeg reads MP3).
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
cache=${XDG_CACHE_HOME:-$HOME/.cache}/engine-sound
jobs=${ES_GTK_JOBS:-8}
host=x86_64-w64-mingw32
gcc_posix=$host-gcc-posix

packages=(fftw3 libsoxr libogg libvorbis flac opus libsndfile ffmpeg)

say() { echo "windows-profile: $*" >&2; }

gtk_prefix=$("$here/windows-gtk.sh")
[ -f "$gtk_prefix/.complete" ] || { say "no GTK stack at '$gtk_prefix'"; exit 1; }

mkdir -p "$cache"
exec 9>"$cache/windows-profile.lock"
if ! flock -n 9; then
  say "waiting for another build of the libraries to finish"
  flock 9
fi

apt_dir=$cache/apt
apt_opts=(-o Dir::Etc::sourcelist=/dev/null -o Dir::Etc::sourceparts="$apt_dir/sources.list.d"
          -o Dir::State::Lists="$apt_dir/lists" -o Dir::Cache="$apt_dir/cache"
          -o Debug::NoLocking=1 -q)
[ -f "$apt_dir/ready" ] || { say "the GTK stack's apt configuration is missing ($apt_dir)"; exit 1; }

# The newest version of a source package whose files are all on the mirror,
# downloaded once into $cache/sources/NAME/VERSION. Prints the version.
source_fetch() {
  local name=$1 dir v versions
  versions=$(apt-cache "${apt_opts[@]}" showsrc --only-source "$name" \
             | sed -n 's/^Version: //p' | sort -u | sort -rV)
  [ -n "$versions" ] || { say "$name: no such source package"; return 1; }
  for v in $versions; do
    dir=$cache/sources/$name/$v
    [ -f "$dir/.full" ] && { echo "$v"; return 0; }
    [ -f "$dir/.incomplete" ] && continue
    mkdir -p "$dir"
    if (cd "$dir" && apt-get "${apt_opts[@]}" source --download-only "$name=$v") \
         >"$dir/.download.log" 2>&1; then
      touch "$dir/.full"
      echo "$v"
      return 0
    fi
    touch "$dir/.incomplete"
  done
  say "$name: no version of its sources can be downloaded; see $cache/sources/$name/*/.download.log"
  return 1
}

declare -A version
key_text="$($gcc_posix --version | head -n 1)
$gtk_prefix
$(cat "$0")"
for p in "${packages[@]}"; do
  version[$p]=$(source_fetch "$p") || exit 1
  key_text+="
$p ${version[$p]}"
done
key=$(printf '%s' "$key_text" | sha256sum | cut -c1-16)
prefix=$cache/profile-win64-$key

if [ -f "$prefix/.complete" ]; then
  say "libraries up to date: $prefix"
  echo "$prefix"
  exit 0
fi

work=$cache/build-profile-$key
mkdir -p "$prefix/bin" "$prefix/lib/pkgconfig" "$prefix/include" "$prefix/.stamps" "$work/logs"
printf '%s\n' "$key_text" >"$prefix/.key"

export PKG_CONFIG_LIBDIR=$prefix/lib/pkgconfig:$gtk_prefix/lib/pkgconfig
export PKG_CONFIG_PATH=
unset PKG_CONFIG_SYSROOT_DIR
export CC=$gcc_posix CXX=$host-g++-posix AR=$host-ar RANLIB=$host-ranlib
export WINDRES=$host-windres RC=$host-windres STRIP=$host-strip NM=$host-nm DLLTOOL=$host-dlltool
export CPPFLAGS="-I$prefix/include -I$gtk_prefix/include"
export CFLAGS="-O2 -g0"
export CXXFLAGS="-O2 -g0"
export LDFLAGS="-L$prefix/lib -L$gtk_prefix/lib -static-libgcc"

configure_build() {   # SOURCE-DIR configure-options...
  local src=$1; shift
  (cd "$src" && ./configure --host=$host --prefix="$prefix" --enable-shared --disable-static "$@")
  make -C "$src" -j "$jobs"
  make -C "$src" install
}

# Double precision, as Debian's libfftw3-dev's fftw3.pc. Its own aligned
# allocator: mingw's malloc aligns to 16 bytes, AVX wants 32.
build_fftw3() {
  configure_build "$1" --with-our-malloc --disable-fortran --enable-sse2 --enable-avx --disable-doc
}

cmake_build() {   # SOURCE-DIR cmake-options...
  local src=$1; shift
  cmake -S "$src" -B "$src/_build" -DCMAKE_SYSTEM_NAME=Windows -DCMAKE_C_COMPILER=$gcc_posix \
    -DCMAKE_CXX_COMPILER=$host-g++-posix -DCMAKE_RC_COMPILER=$host-windres \
    -DCMAKE_FIND_ROOT_PATH="$prefix;$gtk_prefix;/usr/$host" -DCMAKE_FIND_ROOT_PATH_MODE_PROGRAM=NEVER \
    -DCMAKE_FIND_ROOT_PATH_MODE_LIBRARY=ONLY -DCMAKE_FIND_ROOT_PATH_MODE_INCLUDE=ONLY \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
    -DCMAKE_SHARED_LINKER_FLAGS=-static-libgcc "$@"
  cmake --build "$src/_build" -j "$jobs"
  cmake --install "$src/_build"
}

# libsoxr installs its soxr.pc everywhere but on Windows.
build_libsoxr() {
  cmake_build "$1" -DBUILD_TESTS=OFF -DBUILD_EXAMPLES=OFF -DWITH_OPENMP=OFF -DWITH_LSR_BINDINGS=OFF
  cat >"$prefix/lib/pkgconfig/soxr.pc" <<EOF
Name: soxr
Description: High quality, one-dimensional sample-rate conversion library
Version: ${version[libsoxr]%%-*}
Libs: -L$prefix/lib -lsoxr
Cflags: -I$prefix/include
EOF
}

build_libogg() { configure_build "$1"; }
build_libvorbis() { configure_build "$1" --disable-docs --disable-examples --disable-oggtest; }
# Opus turns on _FORTIFY_SOURCE unless it is set, and mingw-w64's checked
# string functions would need libssp.
build_opus() {
  CPPFLAGS="$CPPFLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0" configure_build "$1" --disable-doc \
    --disable-extra-programs
}

# As Opus; and FLAC's configure links libssp whenever the toolchain has it,
# which libtool cannot find as a DLL and so makes no DLL of FLAC.
build_flac() {
  CPPFLAGS="$CPPFLAGS -U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=0" configure_build "$1" \
    ac_cv_search___memset_chk="none required" --disable-stack-smash-protection --disable-programs --disable-examples --disable-cpplibs --disable-doxygen-docs \
    --disable-xmms-plugin --disable-oggtest --disable-asm-optimizations
}

build_libsndfile() {
  cmake_build "$1" -DBUILD_PROGRAMS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DENABLE_CPACK=OFF \
    -DENABLE_EXTERNAL_LIBS=ON -DENABLE_MPEG=OFF -DINSTALL_PKGCONFIG_MODULE=ON -DINSTALL_MANPAGES=OFF
}

build_ffmpeg() {
  (cd "$1" && ./configure --prefix="$prefix" --target-os=mingw32 --arch=x86_64 --enable-cross-compile \
    --cross-prefix=$host- --cc=$gcc_posix --cxx=$host-g++-posix --pkg-config=pkg-config \
    --extra-cflags="$CPPFLAGS" --extra-ldflags="$LDFLAGS" \
    --enable-shared --disable-static --disable-programs --disable-doc --disable-x86asm \
    --disable-autodetect --disable-network --disable-everything --disable-avdevice \
    --disable-avfilter --disable-swscale --disable-postproc --enable-zlib \
    --enable-protocol=file --enable-demuxer=mov,matroska,mp3,aac \
    --enable-decoder=aac,aac_latm,opus,vorbis,mp3,mp3float,mp2,mp2float,amrnb,amrwb,alac,flac \
    --enable-parser=aac,aac_latm,mpegaudio,opus,vorbis,flac)
  make -C "$1" -j "$jobs"
  make -C "$1" install
}

# Debian's copyright file and the upstream licence files of each package,
# with the DLLs it made, for the distribution.
licenses_copy() {
  local p=$1 src=$2 dest=$prefix/share/licenses/$1 f
  mkdir -p "$dest"
  [ -f "$src/debian/copyright" ] && cp "$src/debian/copyright" "$dest/copyright"
  for f in "$src"/COPYING* "$src"/LICENSE* "$src"/LICENCE*; do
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
  ls "$prefix/bin" >"$work/bin-before"
  (
    set -e
    rm -rf "$src"
    mkdir -p "$(dirname "$src")"
    dpkg-source --no-check -x "$cache/sources/$p/${version[$p]}"/*.dsc "$src" >/dev/null
    "build_$p" "$src"
    licenses_copy "$p" "$src"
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
say "libraries built in $(( $(date +%s) - start_all )) s: $prefix"
echo "$prefix"
