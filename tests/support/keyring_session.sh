#!/bin/sh
# Runs a test program inside its own D-Bus session with an unlocked gnome-keyring, so tests of
# the encrypted store talk to a real Secret Service and never to the user's own. Each run gets
# a private HOME, XDG directories (runtime directory mode 0700) and TMPDIR under one temporary
# root, exported as CORVANE_TEST_PRIVATE_ROOT and removed afterwards. Used as the launcher of
# those test binaries, for CTest's runs and for test discovery (which needs no session).
#
# Usage: keyring_session.sh PROGRAM [ARGS...]
set -eu

for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then exec "$@"; fi
done

for tool in dbus-run-session gnome-keyring-daemon; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "keyring_session.sh: $tool is missing (./dev setup installs it)" >&2
    exit 1
  fi
done

root=$(mktemp -d "${TMPDIR:-/tmp}/corvane-keyring.XXXXXX")
chmod 700 "$root"

# The keyring daemon usually ends with its bus, but not always: stop the one this run started
# (found by the private root in its environment, so no other keyring is touched).
stop_keyring() {
  for proc in /proc/[0-9]*; do
    [ "$(cat "$proc/comm" 2>/dev/null)" = "gnome-keyring-d" ] || continue
    if tr '\0' '\n' 2>/dev/null <"$proc/environ" | grep -qx "CORVANE_TEST_PRIVATE_ROOT=$root"; then
      kill "${proc#/proc/}" 2>/dev/null || true
    fi
  done
}
trap 'stop_keyring; rm -rf "$root"' EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
mkdir -p "$root/home" "$root/config" "$root/data" "$root/cache" "$root/runtime" "$root/tmp"
chmod 700 "$root/runtime"

export CORVANE_TEST_PRIVATE_ROOT="$root"
export HOME="$root/home" XDG_CONFIG_HOME="$root/config" XDG_DATA_HOME="$root/data"
export XDG_CACHE_HOME="$root/cache" XDG_RUNTIME_DIR="$root/runtime" TMPDIR="$root/tmp"
# A fresh password for this keyring only; it never leaves this process tree.
CORVANE_KEYRING_UNLOCK=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
export CORVANE_KEYRING_UNLOCK

status=0
dbus-run-session -- sh -c '
  set -eu
  control=$(printf %s "$CORVANE_KEYRING_UNLOCK" |
            gnome-keyring-daemon --unlock --components=secrets) || {
    echo "keyring_session.sh: gnome-keyring-daemon did not start" >&2; exit 1; }
  eval "$control"
  export GNOME_KEYRING_CONTROL
  unset CORVANE_KEYRING_UNLOCK
  exec "$@"' keyring-session "$@" || status=$?
exit "$status"
