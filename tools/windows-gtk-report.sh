#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# Says which libraries of a GTK stack that tools/windows-gtk.sh built are not
# the release's current Debian sources: an older source version, because the
# mirror lacks a file of each newer one, or the upstream tarball without
# Debian's patches. One line each on standard error, nothing when all are
# current. It reads what the stack script left in its cache (the prefix's
# record of versions, and the newer versions it found incomplete), and is a
# script of its own so that its wording is no part of the stack's digest.
#
#   tools/windows-gtk-report.sh PREFIX
set -euo pipefail
prefix=$1
sources=$(dirname "$prefix")/sources
[ -f "$prefix/.key" ] || exit 0

say() { echo "windows-gtk: $*" >&2; }

# The record ends with one "NAME VERSION full|orig" line per source package.
while read -r name version kind rest; do
  case $kind in full | orig) ;; *) continue ;; esac
  [ -z "$rest" ] && [ -d "$sources/$name/$version" ] || continue
  newest=$version
  for marker in "$sources/$name"/*/.incomplete; do
    [ -f "$marker" ] || continue
    v=$(basename "$(dirname "$marker")")
    if dpkg --compare-versions "$v" gt "$newest"; then newest=$v; fi
  done
  if [ "$newest" != "$version" ]; then
    say "$name $version is an older source version than the release's current $newest," \
        "whose files are not all on the mirror"
  fi
  if [ "$kind" = orig ]; then
    say "$name $version is built from its upstream tarball without Debian's patches," \
        "which are missing from the mirror"
  fi
done <"$prefix/.key"
