#!/bin/sh
# Runs a program of the Win32 build under Wine, in a 32-bit prefix kept in the
# build folder (WINEPREFIX, default: wine-prefix/ in the nearest folder above
# the program that holds CMakeCache.txt). The prefix is made on first use;
# parallel runs wait for it.
#   wine-run.sh PROGRAM [ARG...]
#   wine-run.sh --make-prefix BUILD_DIR   (only make the prefix of BUILD_DIR)
set -e
[ -n "$1" ] || { echo "usage: wine-run.sh PROGRAM [ARG...] | --make-prefix BUILD_DIR" >&2; exit 2; }
only_prefix=
if [ "$1" = --make-prefix ]; then
  [ -n "$2" ] || { echo "usage: wine-run.sh --make-prefix BUILD_DIR" >&2; exit 2; }
  mkdir -p "$2"
  WINEPREFIX=$(cd "$2" && pwd)/wine-prefix
  only_prefix=1
elif [ -z "$WINEPREFIX" ]; then
  dir=$(cd "$(dirname "$1")" && pwd)
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || dir=$(cd "$(dirname "$1")" && pwd)
  WINEPREFIX=$dir/wine-prefix
fi
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: nothing here needs them, and their installers would ask.
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-mscoree,mshtml=}
if [ ! -f "$WINEPREFIX/.pxtiff-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.pxtiff-ready" ]; then
      echo "wine-run.sh: making the Wine prefix $WINEPREFIX" >&2
      wineboot --init >/dev/null 2>&1 || true
      wineserver -w
      touch "$WINEPREFIX/.pxtiff-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
[ -z "$only_prefix" ] || exit 0
exec wine "$@"
