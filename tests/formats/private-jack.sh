# Sourced by the jalv checks: starts a JACK server (dummy backend, no sound
# card) under a private name, so checks can run side by side. Needs $tmp,
# the pids array the caller's cleanup kills, and fail.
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
