#!/usr/bin/env bash
# A real click on the editor's bypass button, in Debian's LV2 reference host
# jalv.gtk3, bypasses the plug-in and keeps it bypassed: the editor writes the
# bypass port through the host, so the host's next values never undo it, and
# the editor shows the faceplate with the lamp dark. A second click undoes it.
# Everything runs on a private X display and a private JACK server, so the
# test can run beside any other.
set -euo pipefail
# No silent exit from set -e.
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" returned $?" >&2' ERR

fail() {
  echo "FAIL: $*" >&2
  for log in "${tmp:-}"/jalv.out "${tmp:-}"/jalv.err "${tmp:-}"/jackd.log; do
    [[ -s "$log" ]] && { echo "--- last lines of $(basename "$log")" >&2; tail -n 40 "$log" >&2; }
  done
  exit 1
}

[[ $# -eq 1 && -d "$1" ]] || { echo "usage: $0 LV2_BUNDLE_DIR" >&2; exit 2; }
bundle=$(realpath "$1")
[[ -f "$bundle/manifest.ttl" ]] || { echo "FAIL: $bundle is no LV2 bundle" >&2; exit 1; }
repo=$(realpath "$(dirname "$0")/../..")
uri=urn:quorel:lunavire

for tool in Xvfb jackd jack_wait jalv.gtk3 stdbuf xdotool xwininfo import convert; do
  command -v "$tool" >/dev/null || fail "$tool not found (packages: xvfb jackd2 jalv coreutils xdotool x11-utils imagemagick)"
done

# Runs itself again on a display of its own, which holds only jalv's windows.
if [[ -z ${LUNAVIRE_OWN_DISPLAY:-} ]]; then
  LUNAVIRE_OWN_DISPLAY=1 exec "$repo/tests/support/on-own-display.sh" "$0" "$@"
fi

# shellcheck source=tests/formats/jalv-editor.sh
source "$(dirname "$0")/jalv-editor.sh"
read_editor_geometry "$repo"

# shellcheck source=tests/formats/jalv-session.sh
source "$(dirname "$0")/jalv-session.sh"
begin_session jalv-bypass

start_private_jack

mkdir -m 700 "$tmp/run"
LV2_PATH=$(dirname "$bundle") XDG_RUNTIME_DIR="$tmp/run" NO_AT_BRIDGE=1 \
  stdbuf -oL -eL jalv.gtk3 --jack-name "$jack_id" -x "$uri" </dev/null >"$tmp/jalv.out" 2>"$tmp/jalv.err" &
jalv_pid=$!
pids+=("$jalv_pid")


# The lamp's mean brightness in a fresh screenshot; a failed capture is
# retried, as X calls can fail while the window tree changes.
shot() {
  for _ in 1 2 3; do
    import -window "$window" "$tmp/$1.png" 2>>"$tmp/import.log" && mean_of "$tmp/$1.png" "$lamp_window_box" && return
    sleep 0.1
  done
  return 1
}
save_shot() { [[ -z "${LUNAVIRE_SCREENSHOT_DIR:-}" || ! -f "$tmp/$1.png" ]] || { mkdir -p "$LUNAVIRE_SCREENSHOT_DIR" && cp "$tmp/$1.png" "$LUNAVIRE_SCREENSHOT_DIR/jalv-bypass-$1.png"; }; }

# Waits for the editor's window to be mapped and painted with the lamp lit.
window=
lamp=
for _ in $(seq 200); do
  jalv_alive
  window=$(find_editor)
  [[ -n "$window" ]] && xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsViewable' &&
    lamp=$(shot start) && is_lit "$lamp" && break
  sleep 0.1
done
[[ -n "$window" ]] || fail "no ${editor_w}x${editor_h_px} editor window within 20 s"
save_shot start
is_lit "$lamp" || fail "the editor window $window did not show the lamp lit within 20 s (lamp mean ${lamp:-none}, lit near $lit_ref)"
echo "ok: jalv.gtk3 shows the editor as window $window (${editor_w}x${editor_h_px}) on $DISPLAY"
echo "ok: editor painted, lamp lit (mean $lamp in $lamp_window_box, lit near $lit_ref)"

verdict() {
  save_shot "$name"
  "is_$state" "$lamp" ||
    fail "the lamp is not $state $1 (mean ${lamp:-none}; lit near $lit_ref, dark near $dark_ref)"
}

# Clicks the button and waits for the lamp state $1, then checks, after a
# quiet second (some hundred blocks and dozens of UI updates), that the lamp
# kept its state.
click_and_check() {
  local state=$1 name=$2 lamp="" root_x root_y
  read -r root_x root_y < <(xwininfo -id "$window" | awk '/Absolute upper-left X/ { x = $NF } /Absolute upper-left Y/ { y = $NF } END { print x, y }')
  xdotool mousemove --window "$window" "$click_x" "$click_y"
  for _ in $(seq 50); do
    [[ "$(xdotool getmouselocation --shell | sed -n 's/^[XY]=//p' | tr '\n' ' ')" == "$((root_x + click_x)) $((root_y + click_y)) " ]] && break
    sleep 0.1
  done
  xdotool click 1

  for _ in $(seq 100); do
    jalv_alive
    lamp=$(shot "$name") && "is_$state" "$lamp" && break
    sleep 0.1
  done
  verdict "within 10 s of the click"

  sleep 1
  jalv_alive
  lamp=$(shot "$name") || lamp=""
  verdict "a second after the click"
  echo "ok: click at ($click_x,$click_y): the lamp is $state and stays so (mean $lamp; lit near $lit_ref, dark near $dark_ref)"
}

click_and_check dark bypassed
click_and_check lit restored
echo "ok: jalv.gtk3 bypass by the editor's button"
