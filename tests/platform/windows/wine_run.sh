#!/usr/bin/env bash
# Runs a Windows test program under Wine in the build's own prefix, with no display and no
# prompts (no Mono or Gecko installers).
#   wine_run.sh <prefix-dir> --init            make the prefix (once; later runs reuse it)
#   wine_run.sh <prefix-dir> <program.exe> ...  run a program in it
set -euo pipefail
prefix="$1"
shift

wine=""
for candidate in wine64 /usr/lib/wine/wine64 wine; do
  if command -v "$candidate" >/dev/null 2>&1; then
    wine=$(command -v "$candidate")
    break
  fi
done
if [ -z "$wine" ]; then
  echo "Wine is missing: ./dev setup installs it (Debian package wine64)" >&2
  exit 1
fi

export WINEPREFIX="$prefix" WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
unset DISPLAY WAYLAND_DISPLAY

mkdir -p "$(dirname "$prefix")"
# One initialisation at a time; the marker is written only once wineboot has finished.
(
  flock 9
  if [ ! -f "$prefix/.corvane-ready" ]; then
    rm -rf "$prefix"
    "$wine" wineboot -i >/dev/null 2>&1
    touch "$prefix/.corvane-ready"
  fi
) 9>"$prefix.lock"

[ "$1" = "--init" ] && exit 0
exec "$wine" "$@"
