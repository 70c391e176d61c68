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
# Python writes no compiled copies of the test drivers beside them in the source tree.
PYTHONDONTWRITEBYTECODE=1
export PYTHONDONTWRITEBYTECODE
# The program as given, also from the new working folder.
program=$1
shift
case $program in
  /*) ;;
  */*) program=$PWD/$program ;;
esac
cd "$root/home" || exit 1

# The test takes this process's place, so that CTest's signals (a time-out ends the test with
# SIGKILL) reach it; a watcher removes the folder once it has ended.
(
  while kill -0 $$ 2> /dev/null; do sleep 1; done
  rm -rf "$root"
) < /dev/null > /dev/null 2>&1 &
exec "$program" "$@"
