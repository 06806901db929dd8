#!/usr/bin/env bash
# The round trip of a click played into a device's PipeWire sink and
# recorded from its source, with the service in bypass, against PipeWire's
# own loopback (a loopback between two null devices) at the same quantum in
# the same run; then 16 devices playing at once for SECONDS, with the
# bridge's record of sink overruns, source underruns and fills cut back.
# Beside them, for the same time and in the same run: 16 of PipeWire's own
# loopbacks (pw-loopback, sink to source) with a player each, and for
# every node of both sets the graph cycles it had not finished when the
# cycle ended (from PipeWire's profiler: the graph's own xruns, counted the
# same way for both), and how late the machine woke real-time threads
# (cyclictest).
#
#   bench/run pipewire-latency [QUANTUM] [SECONDS]     default: 256 frames, 60 s
#
# PipeWire and WirePlumber run on a private session bus in a temporary
# runtime folder (tests/pipewire/sound_server). Each delay is measured in
# one recording: a null device "bench.src" plays the clicks, its monitor
# feeds both the path under test and, directly, the left channel of a null
# device "bench.mix" whose monitor is recorded; the path's output goes to
# its right channel. The goal: ours at most the loopback's plus one device
# block (256 frames), and no overrun or underrun with 16 devices.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/devices.bash"

quantum=${1:-256}
seconds=${2:-60}
devices=16
for program in pipewire wireplumber dbus-run-session pw-play pw-record pw-cli pw-link pw-loopback pw-metadata \
  pw-profiler pw-dump python3; do
  command -v "$program" >/dev/null || { echo "pipewire-latency: $program is not installed" >&2; exit 1; }
done

bench_build_programs
bench_make_root
runtime="$ARVIX_SYSTEM_ROOT/run"
mkdir -m 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime" ARVIX_VAD_PIPEWIRE=1
unset PIPEWIRE_RUNTIME_DIR PIPEWIRE_REMOTE
server_pid=""
loopback_pid=""
references=()
cleanup() {
  [ -n "$loopback_pid" ] && kill "$loopback_pid" 2>/dev/null && wait "$loopback_pid" 2>/dev/null
  for p in "${references[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  if [ -n "${bench_service_pid:-}" ] && kill -0 "$bench_service_pid" 2>/dev/null; then
    kill -INT "$bench_service_pid" 2>/dev/null || true
    wait "$bench_service_pid" 2>/dev/null || true
  fi
  "$bench_bin/arvix-vad" stop >/dev/null 2>&1 || true
  if [ -n "$server_pid" ]; then
    kill -TERM "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$ARVIX_SYSTEM_ROOT"
}
trap cleanup EXIT

# The sound server leads its own process group, so that it can end the bus
# and both daemons.
setsid "$bench_top/tests/pipewire/sound_server" "$runtime" >"$ARVIX_SYSTEM_ROOT/sound_server.log" 2>&1 &
server_pid=$!
wait_for() {  # wait_for SECONDS WHAT COMMAND...
  local limit=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + limit))
  until "$@" >/dev/null 2>&1; do
    if [ $SECONDS -ge $deadline ]; then echo "pipewire-latency: $what did not happen within ${limit}s" >&2; exit 1; fi
    sleep 0.2
  done
}
wait_for 30 "the sound server's start" sh -c 'pw-cli ls Client | grep -q WirePlumber'

keys=()
for ((i = 0; i < devices; i++)); do
  key=$(bench_add_device "Bench $i")
  echo '{"operate":false}' >"$ARVIX_SYSTEM_ROOT/ProgramData/NORVEX/Arvix.drv/$key/state.json"
  keys+=("$key")
done
bench_start_service
bench_wait_open "$devices"
node() { echo "arvix.${1//#/_}"; }
first=$(node "${keys[0]}")
wait_for 30 "the devices' nodes" sh -c "pw-link -io | grep -q '^$first.source:capture_FR'"

for name in bench.src bench.mix; do
  pw-cli create-node adapter "{ factory.name=support.null-audio-sink node.name=$name media.class=Audio/Sink \
    object.linger=true audio.position=[FL FR] }" >/dev/null
done
pw-loopback --capture-props='media.class=Audio/Sink node.name=bench.lb.sink' \
  --playback-props='media.class=Audio/Source node.name=bench.lb.source' >/dev/null 2>&1 &
loopback_pid=$!
wait_for 30 "the null devices and the loopback" sh -c \
  "pw-link -io | grep -q '^bench.mix:playback_FR' && pw-link -io | grep -q '^bench.lb.source:capture_FL'"
pw-metadata -n settings 0 clock.force-quantum "$quantum" >/dev/null
python3 "$bench_top/bench/lib/click_wav.py" "$ARVIX_SYSTEM_ROOT/clicks.wav" 3

# The median click delay of the path from IN (a node's input port prefix)
# to OUT (a node's output port prefix).
measure() {
  local in=$1 out=$2 recording="$ARVIX_SYSTEM_ROOT/delay.wav" recorder
  pw-link bench.src:monitor_FL "$in"_FL
  pw-link "$out"_FL bench.mix:playback_FR
  pw-link bench.src:monitor_FL bench.mix:playback_FL 2>/dev/null || true
  pw-record --target bench.mix -P '{ stream.capture.sink=true }' --rate 48000 --channels 2 --format s32 \
    "$recording" &
  recorder=$!
  sleep 1
  timeout 30 pw-play --target bench.src "$ARVIX_SYSTEM_ROOT/clicks.wav"
  sleep 1
  kill -INT "$recorder"
  wait "$recorder" || true
  pw-link -d bench.src:monitor_FL "$in"_FL
  pw-link -d "$out"_FL bench.mix:playback_FR
  python3 "$bench_top/bench/lib/click_delay.py" "$recording" | sort -n | awk '{ v[NR] = $1 } END { if (NR) print v[int((NR + 1) / 2)] }'
}
ours=$(measure "$first.sink:playback" "$first.source:capture")
peer=$(measure "bench.lb.sink:playback" "bench.lb.source:capture")
if [ -z "$ours" ] || [ -z "$peer" ]; then
  echo "pipewire-latency: no click came through (ours: '${ours}', loopback: '${peer}')" >&2
  exit 1
fi
echo "quantum ${quantum} frames: device round trip ${ours} frames, PipeWire loopback ${peer} frames"

# Sixteen devices playing at once; the bridge's record before and after.
record() { "$bench_bin/arvix-vad" list | grep -o 'PipeWire: .*' | awk -F'[ ,]+' '{ o += $4; u += $7; c += $10 } END { print o, u, c }'; }
python3 - "$ARVIX_SYSTEM_ROOT/sine.wav" "$seconds" <<'PY'
import math, struct, sys
frames = int(48000 * float(sys.argv[2]))
body = bytearray(frames * 8)
for i in range(frames):
    v = int(0.25 * math.sin(2 * math.pi * 440 * i / 48000) * 2 ** 31)
    struct.pack_into("<ii", body, i * 8, v, v)
open(sys.argv[1], "wb").write(b"RIFF" + struct.pack("<I", 36 + len(body)) + b"WAVEfmt " +
    struct.pack("<IHHIIHH", 16, 1, 2, 48000, 48000 * 8, 8, 32) + b"data" + struct.pack("<I", len(body)) + bytes(body))
PY
# The reference: PipeWire's own loopbacks, as many as the devices.
for ((i = 0; i < devices; i++)); do
  pw-loopback --capture-props="media.class=Audio/Sink node.name=bench.ref$i.sink" \
    --playback-props="media.class=Audio/Source node.name=bench.ref$i.source node.always-process=true" \
    >/dev/null 2>&1 &
  references+=($!)
done
wait_for 30 "the reference loopbacks" sh -c "pw-link -io | grep -q '^bench.ref$((devices - 1)).source:capture_FR'"
read -r o0 u0 c0 < <(record)
# Beside the players, how late the machine wakes real-time threads: a
# virtual machine whose processor is taken away for a graph cycle makes
# every real-time thread on it miss that cycle, ours and PipeWire's alike.
cycle_us=$((quantum * 1000000 / 48000))
probe_pid=""
if command -v cyclictest >/dev/null; then
  cyclictest --quiet --laptop --priority=95 --threads --affinity --distance=0 --interval=1000 \
    --histogram=100000 >"$ARVIX_SYSTEM_ROOT/wakeups.txt" 2>/dev/null &
  probe_pid=$!
fi
(cd "$ARVIX_SYSTEM_ROOT" && exec pw-profiler -o "$ARVIX_SYSTEM_ROOT/profile.log" >/dev/null 2>&1) &
profiler_pid=$!
players=()
for ((i = 0; i < devices; i++)); do
  timeout $((seconds + 30)) pw-play --target "$(node "${keys[$i]}").sink" "$ARVIX_SYSTEM_ROOT/sine.wav" &
  players+=($!)
  timeout $((seconds + 30)) pw-play --target "bench.ref$i.sink" "$ARVIX_SYSTEM_ROOT/sine.wav" &
  players+=($!)
done
for p in "${players[@]}"; do wait "$p" || true; done
read -r o1 u1 c1 < <(record)
pw-dump >"$ARVIX_SYSTEM_ROOT/nodes.json"
kill -INT "$profiler_pid" 2>/dev/null || true
wait "$profiler_pid" 2>/dev/null || true
if [ -n "$probe_pid" ]; then
  kill -INT "$probe_pid" 2>/dev/null || true
  wait "$probe_pid" 2>/dev/null || true
  awk -v cycle="$cycle_us" '
    /^# Max Latencies:/ { for (i = 4; i <= NF; i++) if ($i + 0 > max) max = $i + 0 }
    /^[0-9]/ { if ($1 + 0 >= cycle) for (i = 2; i <= NF; i++) late += $i }
    /^# Histogram Overflows:/ { for (i = 4; i <= NF; i++) late += $i }
    END { printf "the machine woke real-time threads up to %.1f ms late; %d wake-ups came a graph cycle (%.1f ms) or more late\n", max / 1000, late, cycle / 1000 }' \
    "$ARVIX_SYSTEM_ROOT/wakeups.txt"
fi
xruns=$(((o1 - o0) + (u1 - u0)))
echo "${devices} devices for ${seconds} s: $((o1 - o0)) sink overruns, $((u1 - u0)) source underruns, $((c1 - c0)) fills cut back"
# The profiler writes a line per graph cycle: four fields of the driver,
# then eight per node (its id first, its state seventh; 3 is "finished").
python3 - "$ARVIX_SYSTEM_ROOT/nodes.json" "$ARVIX_SYSTEM_ROOT/profile.log" "$devices" <<'PY'
import json, sys
names = {}
for o in json.load(open(sys.argv[1])):
    if o.get("type") == "PipeWire:Interface:Node" and o.get("info"):
        names[o["id"]] = o["info"].get("props", {}).get("node.name", "")
def side(name):
    if name.startswith("arvix."): return "device nodes"
    if name.startswith("bench.ref"): return "loopback nodes"
    return None
late = {"device nodes": 0, "loopback nodes": 0}
cycles = 0
for line in open(sys.argv[2], errors="replace"):
    f = line.split("\t")
    if len(f) < 12: continue
    cycles += 1
    for at in range(4, len(f) - 7, 8):
        try:
            node, state = int(f[at]), int(f[at + 6])
        except ValueError:
            continue
        s = side(names.get(node, ""))
        if s and state != 3: late[s] += 1
n = int(sys.argv[3])
print("over %d graph cycles, node-cycles not finished in time: %d of the %d devices' nodes, %d of the %d PipeWire loopbacks' nodes"
      % (cycles, late["device nodes"], 2 * n, late["loopback nodes"], 2 * n))
PY
ratio=$(awk -v a="$ours" -v b="$peer" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "inf" }')
echo "RESULT pipewire-latency ratio=${ratio} ours=${ours} peer=${peer} unit=frames quantum=${quantum} xruns=${xruns} goal_frames=$((peer + 256))"
