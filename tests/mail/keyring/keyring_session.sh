#!/bin/sh
# Runs on the private bus of dbus-run-session: starts a gnome-keyring whose login keyring it
# makes (in $XDG_DATA_HOME/keyrings) and unlocks, waits until the Secret Service is on the bus,
# then prints the bus's address. It stays while the test process (pid $1) lives, so that no
# keyring outlives a test that was killed.
#   keyring_session.sh TEST_PID
set -eu
test_pid=$1
printf '%s' velqo-test-keyring |
  gnome-keyring-daemon --foreground --components=secrets --unlock > /dev/null &
keyring=$!
trap 'kill "$keyring" 2> /dev/null || true' EXIT
gdbus wait --session --timeout 20 org.freedesktop.secrets
echo "$DBUS_SESSION_BUS_ADDRESS"
while kill -0 "$test_pid" 2> /dev/null; do sleep 1; done
