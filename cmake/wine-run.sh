#!/bin/sh
# Runs a program of the Win32 build under Wine, in a 32-bit prefix kept in the
# build folder (WINEPREFIX, default: wine-prefix/ beside the program's build
# folder). The prefix is made on first use; parallel runs wait for it.
set -e
prog=$1
[ -n "$prog" ] || { echo "usage: wine-run.sh PROGRAM [ARG...]" >&2; exit 2; }
if [ -z "$WINEPREFIX" ]; then
  dir=$(cd "$(dirname "$prog")" && pwd)
  # The build folder is the nearest folder up that holds CMakeCache.txt.
  while [ "$dir" != / ] && [ ! -f "$dir/CMakeCache.txt" ]; do dir=$(dirname "$dir"); done
  [ "$dir" != / ] || dir=$(cd "$(dirname "$prog")" && pwd)
  WINEPREFIX=$dir/wine-prefix
fi
export WINEPREFIX
export WINEARCH=win32
export WINEDEBUG=${WINEDEBUG:--all}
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
exec wine "$@"
