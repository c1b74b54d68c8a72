# Sourced by the jalv checks. begin_session NAME makes the check's own $tmp
# and kills what it started (the pids array, last first) on exit;
# start_private_jack starts a JACK server (dummy backend, no sound card)
# under a private name, so checks can run side by side; jalv_alive fails the
# check once the process $jalv_pid has ended. The caller defines fail.

begin_session() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/lunavire-$1.XXXXXX")
  pids=()
  trap end_session EXIT
  trap 'exit 1' INT TERM HUP
}

end_session() {
  local pid i
  exec 3>&-
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}

# JACK2 names a client's socket by the client's name alone, whatever the
# server, so the clients' names are as private as the server's.
start_private_jack() {
  jack_id="lunavire-$$-$RANDOM"
  export JACK_DEFAULT_SERVER="$jack_id" JACK_NO_START_SERVER=1
  jackd --no-realtime -n "$jack_id" -d dummy -r 48000 -p 256 >"$tmp/jackd.log" 2>&1 &
  pids+=($!)
  jack_wait -n "$jack_id-wait" -w -t 10 >"$tmp/jack_wait.log" 2>&1 ||
    fail "JACK server did not start within 10 s: $(tail -n 5 "$tmp/jack_wait.log")"
}

jalv_alive() {
  local status=0
  kill -0 "$jalv_pid" 2>/dev/null && return
  wait "$jalv_pid" || status=$?
  fail "jalv.gtk3 exited with status $status (display $DISPLAY, JACK server $jack_id)"
}
