#!/usr/bin/env bash
# Resident memory of the service per running device, and whether it grows.
#
#   bench/run device-memory [SECONDS]      default: 600 s of watching growth
#
# One system root; the service first runs without devices (its baseline),
# then devices are added while it runs until 1, 16 and 64 run; after each
# step settles the service's resident memory is read. Per device is the
# growth over the baseline divided by the count; it includes what the
# processing library allocates for each instance (its buffers, meters and
# threads' stacks as far as touched). Then, with 64 devices running, the
# memory is read every 30 s for SECONDS: a service that keeps nothing per
# block or per change ends where it started.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib/devices.bash"

seconds=${1:-600}
bench_build_programs
bench_make_root
bench_start_service
sleep 3
baseline=$(bench_service_rss_kib)
echo "no devices: ${baseline} KiB resident"
running=0
per64=""
for target in 1 16 64; do
  while ((running < target)); do
    bench_add_device "Bench $running" >/dev/null
    running=$((running + 1))
  done
  bench_wait_open "$target"
  sleep 5
  rss=$(bench_service_rss_kib)
  per=$(awk -v r="$rss" -v b="$baseline" -v n="$target" 'BEGIN {printf "%.1f", (r - b) / n}')
  echo "devices ${target}: ${rss} KiB resident, ${per} KiB per device"
  per64=$per
done
start=$(bench_service_rss_kib)
peak=$start
elapsed=0
while ((elapsed < seconds)); do
  step=$((seconds - elapsed < 30 ? seconds - elapsed : 30))
  sleep "$step"
  elapsed=$((elapsed + step))
  rss=$(bench_service_rss_kib)
  ((rss > peak)) && peak=$rss
  echo "after ${elapsed}s: ${rss} KiB"
done
end=$(bench_service_rss_kib)
echo "growth over ${seconds}s with 64 devices: $((end - start)) KiB (peak $((peak - start)) KiB above the start)"
ratio=$(awk -v p="$per64" 'BEGIN {printf "%.3f", p / 4096}')
echo "RESULT device-memory ratio=${ratio} ours=${per64} peer=4096 unit=KiB_per_device growth_kib=$((end - start))"
