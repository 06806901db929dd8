#!/usr/bin/env bash
# How many devices one service sustains in real time, and its processor time
# per device against the floor of the same work (bench_device_floor: the
# library's processing over in-memory buffers plus the channel round trip).
#
#   bench/run device-capacity [SECONDS] [COUNT...]     default: 60 s, 64 devices
#
# For each count: a fresh system root with that many devices (48 kHz, the
# library's chunk size, gain, limiter and meters on, real-time clocks), the
# service running them; after the instances have opened their devices, the
# driver host's record of late blocks and resynchronisations and the
# service's processor time are read over SECONDS. A count is sustained when
# no block was late or skipped and every device delivered its blocks.
# Beside it, a latency probe measures how late the machine itself woke a
# real-time thread over the same seconds: when the machine stalled for
# longer than a block, late blocks of that count are reported as the
# machine's, and the count is neither sustained nor failed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/devices.bash"

seconds=${1:-60}
shift || true
counts=("$@")
((${#counts[@]})) || counts=(64)

bench_build_programs
floor_us=$(bench_floor_us)
echo "floor: ${floor_us} us of processor time per device and block"
hz=$(getconf CLK_TCK)
block_frames=${ARVIX_DSP_CHUNK_FRAMES:-256}
sustained=0
unjudged=0
ours_us=""
for count in "${counts[@]}"; do
  (
    set -e
    bench_make_root
    for ((i = 0; i < count; i++)); do bench_add_device "Bench $i" >/dev/null; done
    bench_start_service
    bench_wait_open "$count"
    sleep 2
    read -r b0 l0 r0 < <(bench_clock_totals)
    t0=$(bench_service_ticks)
    bench_latency_probe_start "$seconds"
    sleep "$seconds"
    read -r b1 l1 r1 < <(bench_clock_totals)
    t1=$(bench_service_ticks)
    block_us=$((block_frames * 1000000 / 48000))
    read -r probe_max probe_stalls < <(bench_latency_probe_result "$block_us")
    expected=$(awk -v n="$count" -v s="$seconds" -v f="$block_frames" 'BEGIN {printf "%d", n * s * 48000 / f}')
    awk -v n="$count" -v s="$seconds" -v hz="$hz" -v f="$block_frames" -v dt=$((t1 - t0)) \
      -v blocks=$((b1 - b0)) -v late=$((l1 - l0)) -v resyncs=$((r1 - r0)) -v expected="$expected" \
      -v probe_max="$probe_max" -v probe_stalls="$probe_stalls" -v block_us="$block_us" 'BEGIN {
        cpu = dt / hz                              # processor seconds of the service
        per_block_us = 1e6 * cpu / (blocks > 0 ? blocks : 1)
        printf "devices %d: %d of %d blocks, %d late, %d resynchronised; service %.1f%% of a core, %.3f%% per device, %.2f us per block\n",
          n, blocks, expected, late, resyncs, 100 * cpu / s, 100 * cpu / s / n, per_block_us
        if (probe_max >= 0)
          printf "machine: worst real-time wakeup %d us, %d wakeups later than a block (%d us)\n", probe_max, probe_stalls, block_us
        ok = (late == 0 && resyncs == 0 && blocks >= 0.995 * expected)
        verdict = ok ? "sustained" : (probe_stalls > 0 ? "unjudged" : "failed")
        printf "RUN %d %s %.3f\n", n, verdict, per_block_us
      }'
  ) >"/tmp/arvix-capacity-$$-$count" || echo "devices $count: the run failed" >&2
  grep -v '^RUN ' "/tmp/arvix-capacity-$$-$count" || true
  n=0 verdict=failed per_block=0
  read -r n verdict per_block < <(sed -n 's/^RUN //p' "/tmp/arvix-capacity-$$-$count") || true
  rm -f "/tmp/arvix-capacity-$$-$count"
  [ "$verdict" = unjudged ] && unjudged=$((unjudged + 1))
  if [ "$verdict" = sustained ] && [ "$n" -gt "$sustained" ]; then
    sustained=$n
    ours_us=$per_block
  fi
done
echo "sustained: $sustained devices"
((unjudged)) && echo "not judged: $unjudged count(s) ran while the machine itself stalled longer than a block"

if [ -z "$ours_us" ]; then
  echo "RESULT device-capacity ratio=inf ours=none peer=${floor_us} unit=us_per_block"
else
  ratio=$(awk -v a="$ours_us" -v b="$floor_us" 'BEGIN {printf "%.2f", a / b}')
  echo "RESULT device-capacity ratio=${ratio} ours=${ours_us} peer=${floor_us} unit=us_per_block devices=${sustained}"
fi
