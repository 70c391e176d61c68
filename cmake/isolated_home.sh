#!/bin/sh
# Runs one test command under a home and XDG folders of its own, made for this run and removed
# after it, with the working folder inside it: nothing a test writes reaches the user's folders,
# the build tree or another test running beside it. The session bus of whoever runs the tests
# is out of reach too; a test that needs a bus starts its own.
#   isolated_home.sh PROGRAM [ARGUMENT...]
set -u
root=$(mktemp -d "${TMPDIR:-/tmp}/velqo-test.XXXXXX") || exit 1
mkdir -p "$root/home" "$root/data" "$root/config" "$root/state" "$root/cache" "$root/runtime" \
  "$root/tmp" || exit 1
chmod 0700 "$root/runtime"
HOME="$root/home"
XDG_DATA_HOME="$root/data"
XDG_CONFIG_HOME="$root/config"
XDG_STATE_HOME="$root/state"
XDG_CACHE_HOME="$root/cache"
XDG_RUNTIME_DIR="$root/runtime"
TMPDIR="$root/tmp"
export HOME XDG_DATA_HOME XDG_CONFIG_HOME XDG_STATE_HOME XDG_CACHE_HOME XDG_RUNTIME_DIR TMPDIR
unset DBUS_SESSION_BUS_ADDRESS
cd "$root/home" || exit 1

# An asynchronous command would read /dev/null; the test keeps the standard input it was given.
"$@" 0<&0 &
child=$!
# CTest ends a test that runs too long with SIGTERM or SIGKILL; the first reaches the test too.
trap 'kill -TERM "$child" 2>/dev/null' TERM INT HUP
while :; do
  wait "$child"
  status=$?
  # A wait cut short by a trapped signal returns above 128 while the child still runs.
  kill -0 "$child" 2>/dev/null || break
done
rm -rf "$root"
exit "$status"
