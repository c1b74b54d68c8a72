#!/usr/bin/env bash
# Runs a command on an X display of its own, so that no two tests share one:
#   on-own-display.sh COMMAND [ARG...]
# Xvfb picks a free display number and writes it once it serves; it ends with
# the command, however the command ends (the parent-death signal outlives the
# exec below). -noreset: by default the server resets whenever its last client
# leaves, and a client that connects meanwhile fails or dies of SIGPIPE; every
# plug-in instance connects and leaves.
set -euo pipefail

# Listing a test executable's tests needs no display.
for arg; do
  [[ $arg == --gtest_list_tests ]] && exec "$@"
done

exec 3< <(exec setpriv --pdeathsig TERM Xvfb -displayfd 4 -screen 0 1600x1400x24 -nolisten tcp -noreset \
  4>&1 >/dev/null 2>&1)
read -r display <&3 || { echo "$0: Xvfb did not start (run it by hand to see why)" >&2; exit 1; }
exec 3<&-
export DISPLAY=":$display"
exec "$@"
