# Sourced by the service scripts: waits for a server started in the background to answer, says
# "port N" on the first line of standard output, and then runs until SIGTERM, when it stops the
# server with STOP_SIGNAL and waits for it.
#   serve PID PORT STOP_SIGNAL LOG CHECK...   (CHECK: the command that succeeds once it answers)
serve() {
  local pid=$1 port=$2 stop=$3 log=$4
  shift 4
  trap 'kill -'"$stop"' '"$pid"' 2> /dev/null; wait '"$pid"'; exit 0' TERM INT
  for _ in $(seq 1 600); do
    if "$@" > /dev/null 2>&1; then
      echo "port $port"
      wait "$pid"
      exit 0
    fi
    if ! kill -0 "$pid" 2> /dev/null; then
      cat "$log" >&2
      exit 1
    fi
    sleep 0.1
  done
  echo "$(basename "$0"): the server did not answer within 60 s" >&2
  cat "$log" >&2
  kill -"$stop" "$pid"
  wait "$pid"
  exit 1
}
