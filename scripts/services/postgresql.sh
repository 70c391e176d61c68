#!/usr/bin/env bash
# A throwaway PostgreSQL 15 cluster for the tests: initdb in DIR, TCP on a free loopback port
# (password logins) and a socket in DIR (trusted, for setting it up with psql). Never the
# system's cluster. PostgreSQL refuses to run as root, so as root the cluster belongs to the
# unprivileged user 65534 and DIR is handed to it. The superuser "postgres" gets the password in
# PWFILE. Prints "port N" once it answers, then runs until it gets SIGTERM, when it stops the
# server (fast shutdown) and waits for it.
#   scripts/services/postgresql.sh DIR PWFILE
set -euo pipefail
. "$(dirname "$0")/serve.sh"
dir=${1:?usage: postgresql.sh DIR PWFILE}
pwfile=${2:?usage: postgresql.sh DIR PWFILE}
bin=/usr/lib/postgresql/15/bin
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
as_owner=()
if [ "$(id -u)" -eq 0 ]; then
  chown 65534:65534 "$dir"
  chmod 0700 "$dir"
  as_owner=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi
install -m 0600 "$pwfile" "$dir/pwfile"
[ "$(id -u)" -ne 0 ] || chown 65534:65534 "$dir/pwfile"
cd "$dir"
"${as_owner[@]}" env HOME="$dir" "$bin/initdb" -D "$dir/data" -U postgres -E UTF8 --no-locale \
  --auth-local=trust --auth-host=scram-sha-256 --pwfile="$dir/pwfile" > "$dir/initdb.log" 2>&1 || {
  cat "$dir/initdb.log" >&2
  exit 1
}
rm -f "$dir/pwfile"
"${as_owner[@]}" env HOME="$dir" "$bin/postgres" -D "$dir/data" -p "$port" \
  -c listen_addresses=127.0.0.1 -c unix_socket_directories="$dir" -c fsync=off \
  -c max_connections=100 > "$dir/server.log" 2>&1 &
pid=$!
serve "$pid" "$port" INT "$dir/server.log" "$bin/pg_isready" -q -h 127.0.0.1 -p "$port"
