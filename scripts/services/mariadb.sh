#!/usr/bin/env bash
# A throwaway MariaDB server for the tests: a new data folder under DIR, TCP on a free loopback
# port and a socket in DIR (for setting it up with the mariadb client as root). Never the
# system's server. Prints "port N" once it answers, then runs until it gets SIGTERM, when it
# stops the server and waits for it.
#   scripts/services/mariadb.sh DIR
set -euo pipefail
. "$(dirname "$0")/serve.sh"
dir=${1:?usage: mariadb.sh DIR}
mkdir -p "$dir/data"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
user=$(id -un)
mariadb-install-db --no-defaults --datadir="$dir/data" --user="$user" --skip-test-db \
  --auth-root-authentication-method=normal > "$dir/install.log" 2>&1 || {
  cat "$dir/install.log" >&2
  exit 1
}
mariadbd --no-defaults --datadir="$dir/data" --user="$user" --bind-address=127.0.0.1 \
  --port="$port" --socket="$dir/mysqld.sock" --pid-file="$dir/mysqld.pid" --skip-log-bin \
  --innodb-buffer-pool-size=32M --max-connections=400 > "$dir/server.log" 2>&1 &
pid=$!
serve "$pid" "$port" TERM "$dir/server.log" \
  mariadb-admin --no-defaults --socket="$dir/mysqld.sock" -uroot ping
