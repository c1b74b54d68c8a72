#!/usr/bin/env bash
# The LV2 plug-in as desktop users put an effect on all their audio: in
# PipeWire's filter-chain (a virtual sink whose output goes on to the real
# sink). A private PipeWire daemon with WirePlumber on a private D-Bus
# session bus, a null sink standing in for the sound card, a filter-chain
# running urn:quorel:lunavire at amount 50. A noise file played into the
# filter-chain with pw-cat and recorded from the null sink's monitor must be
# the VST3's render of the same file (lunavire-render), sample for sample;
# then `amount` moved to 80 with pw-cli while the noise plays must be heard:
# the recording leaves the amount-50 render and settles on the amount-80 one.
# Usage: check-pipewire-filter-chain.sh LV2_BUNDLE_DIR RENDER_TOOL
set -euo pipefail

usage() { echo "usage: $0 LV2_BUNDLE_DIR RENDER_TOOL" >&2; exit 2; }
[[ $# -eq 2 && -d "$1" && -x "$2" ]] || usage

say_fail() { echo "FAIL: $*" >&2; exit 1; }

# The tools, checked once, before the private bus is started.
if [[ -z "${LUNAVIRE_PW_CHECK_ON_PRIVATE_BUS:-}" ]]; then
  missing=()
  need() { command -v "$1" >/dev/null || missing+=("$1 (package $2)"); }
  need pipewire pipewire-bin
  need pw-cat pipewire-bin
  need pw-cli pipewire-bin
  need pw-dump pipewire-bin
  need wireplumber wireplumber
  need dbus-run-session dbus-bin
  need dbus-daemon dbus-daemon
  need sox sox
  need python3 python3
  need timeout coreutils
  compgen -G "/usr/lib/*/pipewire-0.3/libpipewire-module-filter-chain.so" >/dev/null ||
    compgen -G "/usr/lib/pipewire-0.3/libpipewire-module-filter-chain.so" >/dev/null ||
    missing+=("libpipewire-module-filter-chain.so (package libpipewire-0.3-modules)")
  compgen -G "/usr/lib/*/spa-0.2/support/libspa-support.so" >/dev/null ||
    compgen -G "/usr/lib/spa-0.2/support/libspa-support.so" >/dev/null ||
    missing+=("spa support plug-ins (package libspa-0.2-modules)")
  [[ -d /usr/share/wireplumber/main.lua.d && -d /usr/share/wireplumber/policy.lua.d ]] ||
    missing+=("/usr/share/wireplumber/{main,policy}.lua.d (package wireplumber)")
  [[ ${#missing[@]} -eq 0 ]] || say_fail "missing: ${missing[*]}"
  python3 -c 'import array, json, struct' 2>/dev/null || say_fail "python3 lacks its standard library (package python3)"
  # WirePlumber wants a session bus (it asks for device reservation over it):
  # a private one, gone with this script.
  export LUNAVIRE_PW_CHECK_ON_PRIVATE_BUS=1
  exec dbus-run-session -- bash "$0" "$@"
fi
unset LUNAVIRE_PW_CHECK_ON_PRIVATE_BUS

tmp=$(mktemp -d "${TMPDIR:-/tmp}/lunavire-pw-chain.XXXXXX")
pids=()

cleanup() {
  local pid i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid=${pids[i]}
    kill -TERM "$pid" 2>/dev/null || continue
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$tmp"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP

fail() {
  echo "FAIL: $*" >&2
  local log
  for log in pipewire.log wireplumber.log record-{1..6}.log play-{1..6}.log; do
    [[ -s "$tmp/$log" ]] && { echo "--- last lines of $log" >&2; tail -n 30 "$tmp/$log" >&2; }
  done
  exit 1
}
trap 'fail "line $LINENO: \"$BASH_COMMAND\" returned $?"' ERR

# Nothing here needs a display. The VST3 in lunavire-render starts JUCE's
# message thread, which connects to DISPLAY, and to :0.0 when DISPLAY is
# unset: another test's or a user's X server (its going away mid-render
# kills the render). A name with no colon is no display, and nothing
# connects.
unset WAYLAND_DISPLAY
export DISPLAY=lunavire-no-display

# The plug-ins may be rebuilt while this runs: the daemon loads a copy of
# the LV2 bundle, and the renders use copies of the render tool and of the
# VST3 it renders through by default (its --help names it).
bundle=$(realpath "$1")
mkdir -p "$tmp/lv2" "$tmp/vst3" "$tmp/run" "$tmp/config" "$tmp/state" "$tmp/pipewire" "$tmp/wireplumber"
cp -a "$bundle" "$tmp/lv2/"
[[ -f "$tmp/lv2/$(basename "$bundle")/manifest.ttl" ]] || fail "$bundle holds no manifest.ttl"
cp "$2" "$tmp/lunavire-render"
render=("$tmp/lunavire-render")
vst3=$({ "$2" --help 2>&1 || true; } | sed -n 's/.*--plugin PATH.*(default: \(.*\))$/\1/p')
if [[ -n "$vst3" && -d "$vst3" ]]; then
  cp -a "$vst3" "$tmp/vst3/"
  render+=(--plugin "$tmp/vst3/$(basename "$vst3")")
fi

# Nothing of a user's session or another check: own runtime folder (the
# daemon's socket), own config, own state; the daemon finds the plug-in only
# in the copy.
export XDG_RUNTIME_DIR="$tmp/run" PIPEWIRE_RUNTIME_DIR="$tmp/run"
export XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state"
export WIREPLUMBER_CONFIG_DIR="$tmp/wireplumber"
export LV2_PATH="$tmp/lv2"
unset PIPEWIRE_REMOTE PIPEWIRE_CONFIG_DIR PIPEWIRE_CONFIG_NAME PIPEWIRE_CONFIG_PREFIX PIPEWIRE_PROPS \
  PIPEWIRE_CORE PIPEWIRE_NODE PIPEWIRE_LATENCY PIPEWIRE_QUANTUM PIPEWIRE_RATE PIPEWIRE_DEBUG PIPEWIRE_LOG \
  WIREPLUMBER_DATA_DIR WIREPLUMBER_MODULE_DIR
socket="$tmp/run/pipewire-0"
((${#socket} < 100)) || fail "the socket path $socket is too long for a Unix socket; set a shorter TMPDIR"

# Names inside the private daemon only.
null=lunavire-check.null
chain_in=lunavire-check.chain-input
chain_out=lunavire-check.chain-output
rate=48000
# The players and recorders ask for 8192-frame cycles (170 ms): the longest
# PipeWire allows, so a busy machine (a parallel build, CPU quota
# throttling) must stall a process that long to make a cycle late (an xrun,
# which drops a cycle of the played audio).
quantum=8192

cat >"$tmp/pipewire/lunavire-check.conf" <<EOF
# A daemon with what a desktop's has for audio, minus devices and realtime:
# the native protocol with access checks, the node, adapter and link
# factories, metadata and the session-manager objects WirePlumber uses.
context.properties = {
    core.daemon = true
    core.name   = pipewire-0
    link.max-buffers = 16
    default.clock.rate = $rate
    default.clock.allowed-rates = [ $rate ]
    # Room for the large cycles the streams below ask for.
    default.clock.max-quantum = $quantum
    support.dbus = false
    log.level = 2
}
context.spa-libs = {
    audio.convert.* = audioconvert/libspa-audioconvert
    support.*       = support/libspa-support
}
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-profiler }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-device-factory }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-client-device }
    { name = libpipewire-module-access args = { } }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
    { name = libpipewire-module-session-manager }
    # The effect on everything sent to it, as a desktop user sets it up: a
    # virtual sink whose output goes on to the (here null) sound card.
    { name = libpipewire-module-filter-chain
        args = {
            node.description = "Lunavire"
            media.name       = "Lunavire"
            audio.rate       = $rate
            audio.channels   = 2
            audio.position   = [ FL FR ]
            filter.graph = {
                nodes = [
                    {
                        type    = lv2
                        name    = lunavire
                        plugin  = "urn:quorel:lunavire"
                        control = { "amount" = 50 }
                    }
                ]
            }
            capture.props = {
                node.name   = "$chain_in"
                media.class = Audio/Sink
            }
            playback.props = {
                node.name     = "$chain_out"
                node.passive  = true
                target.object = "$null"
            }
        }
    }
]
context.objects = [
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Dummy-Driver
                 node.group = pipewire.dummy priority.driver = 20000 } }
    { factory = spa-node-factory
        args = { factory.name = support.node.driver node.name = Freewheel-Driver
                 node.group = pipewire.freewheel priority.driver = 19000 node.freewheel = true } }
    # The sound card: a null sink with a monitor to record from.
    { factory = adapter
        args = {
            factory.name     = support.null-audio-sink
            node.name        = "$null"
            node.description = "Null sink"
            media.class      = Audio/Sink
            audio.format     = F32
            audio.rate       = $rate
            audio.channels   = 2
            audio.position   = [ FL FR ]
            monitor.channel-volumes = false
            adapter.auto-port-config = { mode = dsp monitor = true position = preserve }
        }
    }
]
EOF

# WirePlumber with the distribution's policy and nothing that looks for
# hardware (no ALSA, camera or Bluetooth monitors).
cp -r /usr/share/wireplumber/main.lua.d /usr/share/wireplumber/policy.lua.d "$tmp/wireplumber/"
cat >"$tmp/wireplumber/main.lua.d/51-lunavire-check.lua" <<'EOF'
alsa_monitor.enabled = false
v4l2_monitor.enabled = false
libcamera_monitor.enabled = false
EOF
cat >"$tmp/wireplumber/wireplumber.conf" <<'EOF'
context.properties = {
  log.level = 2
  wireplumber.script-engine = lua-scripting
}
context.spa-libs = {
  audio.convert.* = audioconvert/libspa-audioconvert
  support.*       = support/libspa-support
}
context.modules = [
  { name = libpipewire-module-protocol-native }
  { name = libpipewire-module-client-node }
  { name = libpipewire-module-client-device }
  { name = libpipewire-module-adapter }
  { name = libpipewire-module-metadata }
  { name = libpipewire-module-session-manager }
]
wireplumber.components = [
  { name = libwireplumber-module-lua-scripting, type = module }
  { name = main.lua, type = config/lua }
  { name = policy.lua, type = config/lua }
]
EOF

# Reads PipeWire's object dump and 32-bit float WAV files (also one still
# being written), and measures. Standard library only.
cat >"$tmp/measure.py" <<'EOF'
import json, math, struct, sys
from array import array

THRESHOLD = 0.01      # noise at 0.25 crosses it at once; silence is 0
RATE = 48000

def read_wav(path):
    with open(path, 'rb') as f:
        data = f.read()
    if len(data) < 12:
        return 2, RATE, array('f')
    if data[:4] != b'RIFF' or data[8:12] != b'WAVE':
        sys.exit(f'{path}: not a WAV file')
    pos, fmt = 12, None
    while pos + 8 <= len(data):
        cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
        body = pos + 8
        if cid == b'fmt ':
            tag, channels, rate = struct.unpack('<HHI', data[body:body + 8])
            bits = struct.unpack('<H', data[body + 14:body + 16])[0]
            if tag == 0xFFFE:
                tag = struct.unpack('<H', data[body + 24:body + 26])[0]
            fmt = (tag, channels, rate, bits)
        elif cid == b'data':
            if fmt is None or fmt[0] != 3 or fmt[3] != 32:
                sys.exit(f'{path}: not 32-bit float samples (format tag, channels, rate, bits: {fmt})')
            # A file still being written has a provisional size: read what is there.
            end = len(data) if size in (0, 0xFFFFFFFF) or body + size > len(data) else body + size
            count = (end - body) // (4 * fmt[1]) * fmt[1]
            samples = array('f')
            samples.frombytes(data[body:body + 4 * count])
            if sys.byteorder != 'little':
                samples.byteswap()
            if fmt[1] != 2 or fmt[2] != RATE:
                sys.exit(f'{path}: {fmt[1]} channels at {fmt[2]} Hz, not 2 at {RATE}')
            return fmt[1], fmt[2], samples
        pos = body + size + (size & 1)
    return 2, RATE, array('f')

def frames(s):
    return len(s) // 2

def onset(s):
    for i, x in enumerate(s):
        if abs(x) > THRESHOLD:
            return i // 2
    return None

def last_loud(s):
    for i in range(len(s) - 1, -1, -1):
        if abs(s[i]) > THRESHOLD:
            return i // 2
    return None

def max_diff(rec, ref, offset, first, last):
    """Largest |rec - ref| over ref frames [first, last), rec shifted by offset."""
    a = rec[2 * (first + offset):2 * (last + offset)]
    b = ref[2 * first:2 * last]
    return max((abs(x - y) for x, y in zip(a, b)), default=0.0)

def rms_diff(a, b, offset_a, offset_b, first, last):
    x = a[2 * (first + offset_a):2 * (last + offset_a)]
    y = b[2 * (first + offset_b):2 * (last + offset_b)]
    n = min(len(x), len(y))
    return math.sqrt(sum((p - q) * (p - q) for p, q in zip(x, y)) / max(n, 1))

def align(rec, ref, name):
    """The recording starts at an arbitrary moment: the offset of ref frame 0
    in it, from the first loud sample in each, refined by the shift (+-64)
    that makes the first 4096 loud frames differ least."""
    r0, c0 = onset(ref), onset(rec)
    if r0 is None:
        sys.exit('the reference is silent')
    if c0 is None:
        sys.exit(f'{name}: the recording is silent: nothing came through the filter-chain')
    guess, span = c0 - r0, 4096
    best = None
    for shift in range(-64, 65):
        offset = guess + shift
        if r0 + offset < 0 or r0 + span + offset > frames(rec):
            continue
        d = max_diff(rec, ref, offset, r0, r0 + span)
        if best is None or d < best[0]:
            best = (d, offset)
    if best is None:
        sys.exit(f'{name}: the recording is too short to line up with the reference')
    return best[1], r0

def covered(rec, ref, offset, name):
    """The ref frames the recording holds; they must take in all the noise,
    from half a second before it to a tenth after."""
    first, last = max(0, -offset), min(frames(ref), frames(rec) - offset)
    r0, r1 = onset(ref), last_loud(ref)
    if first > r0 - RATE // 2 or last < min(frames(ref), r1 + RATE // 10):
        sys.exit(f'{name}: the recording holds ref frames {first}..{last}, not all of the noise '
                 f'({r0}..{r1}) with its margins')
    return first, last

def main():
    cmd = sys.argv[1]
    if cmd in ('node-id', 'links'):
        try:
            objects = json.load(sys.stdin)
        except ValueError:        # the daemon not up yet
            objects = []
    if cmd == 'node-id':          # pw-dump on stdin: the id of the node called NAME
        for o in objects:
            if o.get('type') == 'PipeWire:Interface:Node' and \
                    ((o.get('info') or {}).get('props') or {}).get('node.name') == sys.argv[2]:
                print(o['id'])
                return
        sys.exit(1)
    if cmd == 'links':            # pw-dump on stdin: links from node OUT to node IN
        ids = {}
        for o in objects:
            if o.get('type') == 'PipeWire:Interface:Node':
                ids.setdefault(((o.get('info') or {}).get('props') or {}).get('node.name'), o['id'])
        out, into = ids.get(sys.argv[2]), ids.get(sys.argv[3])
        n = sum(1 for o in objects if o.get('type') == 'PipeWire:Interface:Link' and o.get('info')
                and o['info'].get('output-node-id') == out and o['info'].get('input-node-id') == into
                and o['info'].get('state') in ('paused', 'active'))
        print(n if out is not None and into is not None else 0)
        return
    if cmd == 'closed':           # the WAV header has its final data size
        with open(sys.argv[2], 'rb') as f:
            data = f.read()
        pos = 12
        while pos + 8 <= len(data):
            cid, size = data[pos:pos + 4], struct.unpack('<I', data[pos + 4:pos + 8])[0]
            if cid == b'data':
                sys.exit(0 if 0 < size and pos + 8 + size == len(data) else 1)
            pos += 8 + size + (size & 1)
        sys.exit(1)
    if cmd == 'frames':           # frames recorded so far
        print(frames(read_wav(sys.argv[2])[2]))
        return
    if cmd == 'heard':            # frames recorded since the noise came through, or -1
        s = read_wav(sys.argv[2])[2]
        c0 = onset(s)
        print(-1 if c0 is None else frames(s) - c0)
        return
    if cmd == 'dropouts':         # REC: runs of 64 or more silent frames within the noise
        s = read_wav(sys.argv[2])[2]
        c0, c1 = onset(s), last_loud(s)
        runs, start = [], None
        if c0 is not None:
            for f in range(c0, c1 + 2):
                silent = f <= c1 and s[2 * f] == 0.0 and s[2 * f + 1] == 0.0
                if silent and start is None:
                    start = f
                elif not silent and start is not None:
                    if f - start >= 64:
                        runs.append(f'{f - start} silent frames at {start}')
                    start = None
        print(', '.join(runs) if runs else 'none')
        return
    if cmd == 'same':             # REC REF: the recording is the render
        rec, ref = read_wav(sys.argv[2])[2], read_wav(sys.argv[3])[2]
        offset, r0 = align(rec, ref, 'recording')
        first, last = covered(rec, ref, offset, 'recording')
        a = rec[2 * (first + offset):2 * (last + offset)]
        b = ref[2 * first:2 * last]
        worst, at, differing = 0.0, 0, 0
        for i, (x, y) in enumerate(zip(a, b)):
            d = abs(x - y)
            if d != 0.0:
                differing += 1
                if d > worst:
                    worst, at = d, i
        print(f'offset={offset} frames={last - first} noise_onset={r0} max_diff={worst:.9g} '
              f'at_frame={first + at // 2} differing_samples={differing}')
        return
    if cmd == 'change':           # REC REF50 REF80 HEARD: amount 50 -> 80 during the noise
        rec, ref50, ref80 = (read_wav(p)[2] for p in sys.argv[2:5])
        heard = int(sys.argv[5])
        offset, r0 = align(rec, ref50, 'recording with the change')
        first, last = covered(rec, ref50, offset, 'recording with the change')
        r1 = last_loud(ref50)
        # Where the recording first leaves the amount-50 render, by any amount.
        change = None
        for f in range(first, last):
            i, j = 2 * f, 2 * (f + offset)
            if rec[j] != ref50[i] or rec[j + 1] != ref50[i + 1]:
                change = f
                break
        print(f'offset={offset} noise={r0}..{r1} heard_at_set_param={heard} change_at={change}', end=' ')
        if change is None:
            sys.exit('\nthe recording never leaves the amount-50 render: the change was not heard')
        # All that had reached the recording when pw-cli ran was amount 50.
        if change - r0 < heard:
            sys.exit(f'\nthe recording left the amount-50 render {change - r0} frames into the noise, '
                     f'before the {heard} frames already recorded when pw-cli ran')
        # The last frame that differs from the amount-80 render: how long the
        # change took to settle, for the record (not asserted).
        settled = None
        for f in range(last - 1, change - 1, -1):
            i, j = 2 * f, 2 * (f + offset)
            if rec[j] != ref80[i] or rec[j + 1] != ref80[i + 1]:
                settled = f + 1
                break
        settled_text = 'at_once' if settled is None else \
            ('never' if settled >= r1 else f'{(settled - change) * 1000 / RATE:.1f}ms')
        # Judged after the change's 50 ms ramp and as much again of margin.
        w0, w1 = change + RATE // 10, r1
        if w1 - w0 < RATE // 2:
            sys.exit(f'\nthe change came {(r1 - change) / RATE:.2f} s before the noise ended: too late to judge '
                     f'(pw-cli set-param slow?)')
        to80 = rms_diff(rec, ref80, offset, 0, w0, w1)
        to50 = rms_diff(rec, ref50, offset, 0, w0, w1)
        apart = rms_diff(ref80, ref50, 0, 0, w0, w1)
        max80 = max_diff(rec, ref80, offset, w0, w1)
        print(f'amount50_for={(change - r0) / RATE:.3f}s same_as_80_after={settled_text} '
              f'judged={w0}..{w1} rms_diff_to_80={to80:.9g} rms_diff_to_50={to50:.9g} '
              f'rms_80_vs_50={apart:.9g} max_diff_to_80={max80:.9g}')
        return
    sys.exit(f'unknown command {cmd}')

main()
EOF
measure() { python3 "$tmp/measure.py" "$@"; }
field() { sed -n "s/.*\\b$1=\\([^ ]*\\).*/\\1/p" <<<"$2"; }

# Polls "$@" every 0.1 s until it succeeds, for at most $deadline seconds.
until_true() {
  local deadline=$1 what=$2 end
  shift 2
  end=$((SECONDS + deadline))
  until "$@"; do
    ((SECONDS < end)) || fail "$what within $deadline s"
    sleep 0.1
  done
}
dump() { timeout 10 pw-dump 2>>"$tmp/pw-dump.err"; }
node_id() { dump | measure node-id "$1"; }
links_at_least() { local n; n=$(dump | measure links "$1" "$2"); ((${n:-0} >= $3)); }
gone() { ! kill -0 "$1" 2>/dev/null; }
frames_at_least() { local n; n=$(measure frames "$1"); ((${n:-0} >= $2)); }
heard_at_least() { local n; n=$(measure heard "$1"); ((${n:--1} >= $2)); }

# 1. The input and the VST3's renders of it. lunavire-render writes the
# plug-in's output as it comes (--compensate-latency would drop the
# plug-in's latency from the front), as a live host such as PipeWire plays
# it; no --gain or --match-loudness, so the samples are the plug-in's own.
# The recording's start is arbitrary anyway: it is lined up by searching.
sox -R -n -r "$rate" -c 2 -e floating-point -b 32 "$tmp/noise.wav" synth 3 whitenoise vol 0.25 pad 1 1
for amount in 50 80; do
  "${render[@]}" "$tmp/noise.wav" "$tmp/ref$amount.wav" --amount "$amount" --float >"$tmp/render$amount.log" 2>&1 ||
    fail "lunavire-render --amount $amount failed: $(tail -n 5 "$tmp/render$amount.log")"
done
echo "ok: 1 s silence, 3 s white noise at 0.25, 1 s silence (48 kHz float stereo) rendered by the VST3 at amount 50 and 80"

# 2. The daemon, then WirePlumber.
pipewire -c "$tmp/pipewire/lunavire-check.conf" >"$tmp/pipewire.log" 2>&1 &
pids+=($!)
daemon=$!
daemon_up() { gone "$daemon" && fail "pipewire exited"; [[ -S "$socket" ]] && node_id "$chain_in" >/dev/null; }
until_true 15 "the private daemon did not show the filter-chain's input node" daemon_up
echo "ok: private pipewire up at $socket with the filter-chain (lv2 urn:quorel:lunavire) and the null sink"

wireplumber >"$tmp/wireplumber.log" 2>&1 &
pids+=($!)
wp=$!
chain_linked() { gone "$wp" && fail "wireplumber exited"; links_at_least "$chain_out" "$null" 2; }
until_true 15 "WirePlumber did not link the filter-chain's output to the null sink" chain_linked
chain_id=$(node_id "$chain_in")
echo "ok: WirePlumber linked the filter-chain to the null sink (filter-chain input node id $chain_id)"

# The node ids come from pw-dump's JSON (the Node whose node.name is ours).
# The filter-chain shows its plug-in's controls on its input node, as Props
# params named NODE:SYMBOL after the graph's node name (`pw-cli enum-params
# ID Props` or PropInfo lists lunavire:amount, lunavire:bypass,
# lunavire:enabled, lunavire:freeWheeling); the output node has none.
props=$(timeout 10 pw-cli enum-params "$chain_id" Props 2>&1) || fail "pw-cli enum-params $chain_id Props: $props"
amount_now() { timeout 10 pw-cli enum-params "$chain_id" Props 2>/dev/null | grep -A1 -F '"lunavire:amount"' | sed -n 's/^ *Float //p'; }
[[ "$(amount_now)" == 50.000000 ]] || fail "the filter-chain's Props do not list lunavire:amount = 50: $props"
echo "ok: the filter-chain's Props list lunavire:amount = 50"

# Records the null sink's monitor into $1 as node $3 (log $2), from when
# data flows. pw-cat --target takes the node's name; stream.capture.sink
# makes WirePlumber link a capture stream to a sink's monitor ports.
start_recorder() {
  pw-cat --record --target "$null" --latency "$quantum" --format f32 --rate "$rate" --channels 2 --channel-map FL,FR \
    -P "{ node.name = $3 stream.capture.sink = true }" "$1" >"$tmp/$2" 2>&1 &
  pids+=($!)
  rec_pid=$!
  until_true 15 "the recorder was not linked to the null sink's monitor" links_at_least "$null" "$3" 2
  until_true 15 "nothing was recorded from the null sink's monitor" frames_at_least "$1" 1
}
# Stops the recorder after $2 more frames than it held when called.
stop_recorder() {
  local have
  have=$(measure frames "$1")
  until_true 15 "the recording did not go on after the player ended" frames_at_least "$1" $((have + $2))
  kill -INT "$rec_pid"
  until_true 10 "pw-cat --record did not stop" gone "$rec_pid"
  # pw-cat exits with 1 when stopped by a signal, having closed its file;
  # the file's header says whether it did.
  wait "$rec_pid" || true
  measure closed "$1" || fail "pw-cat --record left $1 unfinished"
}
# Plays the noise into the filter-chain's input as node $2 (log $1).
play() {
  pw-cat --playback --target "$chain_in" --latency "$quantum" -P "{ node.name = $2 }" "$tmp/noise.wav" >"$tmp/$1" 2>&1 &
  pids+=($!)
  play_pid=$!
}

# A dropout: a late cycle (an xrun) plays a cycle of silence in the noise.
# Only that sends a part round again, at most 3 times in all: any other
# difference, and a dropout a plug-in could cause (it would come back
# every time), fails.
dropout_or_fail() {
  local found
  found=$(measure dropouts "$1" 2>&1) || fail "looking for dropouts in $1: $found"
  [[ "$found" == none ]] && return 1
  (($2 < 3)) || fail "the recording had a dropout in each of 3 attempts (the machine too busy for real-time audio?): $found"
  echo "note: attempt $2: the recording has a dropout, an xrun ($found): once more"
}

# 3. Amount 50 all through: the recording is the VST3's render.
for attempt in 1 2 3; do
  start_recorder "$tmp/rec50.wav" "record-$attempt.log" "lunavire-check.recorder-$attempt"
  play "play-$attempt.log" "lunavire-check.player-$attempt"
  until_true 30 "pw-cat --playback did not finish the 5 s file" gone "$play_pid"
  wait "$play_pid" || fail "pw-cat --playback exited with $?"
  stop_recorder "$tmp/rec50.wav" $((rate / 4))
  dropout_or_fail "$tmp/rec50.wav" "$attempt" || break
done
result=$(measure same "$tmp/rec50.wav" "$tmp/ref50.wav" 2>&1) || fail "comparing the recording: $result"
worst=$(field max_diff "$result")
echo "ok: recorded from the null sink's monitor: $result"
# PipeWire carries 32-bit floats from pw-cat through the filter-chain to the
# monitor untouched (same rate, same format, unity volumes, no dither), and
# the plug-in's output does not depend on the block size (the graph runs
# 8192-frame cycles here, the render 512 -- both give the same samples), so
# nothing but bit-identity is expected; observed: identical.
[[ "$(field differing_samples "$result")" == 0 ]] ||
  fail "the filter-chain's output is not the VST3's render: largest difference $worst ($result)"
echo "ok: the LV2 plug-in in PipeWire's filter-chain gives the VST3's render bit for bit (largest difference $worst)"

# 4. Amount 50 -> 80 with pw-cli while the noise plays. Set once half a
# second of the processed noise has reached the recording, so that half
# second at least is known to be amount 50, and 2 s or more are left to
# hear 80.
set_amount() {
  timeout 10 pw-cli set-param "$chain_id" Props "{ params = [ \"lunavire:amount\" $1 ] }" >"$tmp/set-param.log" 2>&1 ||
    fail "pw-cli set-param failed: $(tail -n 5 "$tmp/set-param.log")"
}
amount_is() { [[ "$(amount_now)" == "$1.000000" ]]; }
for attempt in 4 5 6; do
  if ((attempt > 4)); then
    # Back to 50 in the silence before the noise (the 50 ms ramp is long
    # over when the noise comes).
    set_amount 50
    until_true 10 "the filter-chain's Props did not go back to lunavire:amount = 50" amount_is 50
  fi
  start_recorder "$tmp/rec-change.wav" "record-$attempt.log" "lunavire-check.recorder-$attempt"
  play "play-$attempt.log" "lunavire-check.player-$attempt"
  until_true 15 "the noise did not reach the recording" heard_at_least "$tmp/rec-change.wav" $((rate / 2))
  heard=$(measure heard "$tmp/rec-change.wav")
  set_amount 80
  until_true 30 "pw-cat --playback did not finish the 5 s file" gone "$play_pid"
  wait "$play_pid" || fail "pw-cat --playback exited with $?"
  stop_recorder "$tmp/rec-change.wav" $((rate / 4))
  dropout_or_fail "$tmp/rec-change.wav" $((attempt - 3)) || break
done
amount_is 80 || fail "the filter-chain's Props do not list lunavire:amount = 80 after set-param"
echo "ok: pw-cli set-param $chain_id Props '{ params = [ \"lunavire:amount\" 80 ] }' took (Props list 80)"
result=$(measure change "$tmp/rec-change.wav" "$tmp/ref50.wav" "$tmp/ref80.wav" "$heard" 2>&1) ||
  fail "the change of amount: $result"
echo "ok: recorded with the change: $result"
to80=$(field rms_diff_to_80 "$result")
to50=$(field rms_diff_to_50 "$result")
apart=$(field rms_80_vs_50 "$result")
# Up to the change: the amount-50 render bit for bit (measure.py has checked
# that it held at least until pw-cli ran). After it, its ramp and a margin:
# as far from the amount-50 render as the two renders are apart, and near
# the amount-80 one. Asserted with room (1 % of the distance between the
# renders), not as bit-identity: how exactly a move of `amount` lands on the
# other render depends on the DSP's state, and the point here is that the
# control works at run time; the largest difference is printed.
awk -v a="$to50" -v b="$apart" 'BEGIN { exit !(b > 0.01 && a > 0.9 * b) }' ||
  fail "after the change the recording is still near the amount-50 render (rms difference $to50, renders $apart apart)"
awk -v a="$to80" -v b="$apart" 'BEGIN { exit !(a < 0.01 * b) }' ||
  fail "after the change the recording is not the amount-80 render (rms difference $to80, renders $apart apart)"
echo "ok: amount 80 set at run time is heard: amount 50 for $(field amount50_for "$result"), then the amount-80 render (same samples $(field same_as_80_after "$result") after the change; from 100 ms on rms difference $to80, largest $(field max_diff_to_80 "$result"); the renders are $apart apart)"
