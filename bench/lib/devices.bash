# Shared by the device benchmarks (bench/device-*.sh): a temporary system
# root with the driver package, devices added through arvix-service -a, the
# service run in the console, and readings of its processor time, memory and
# the driver host's per-device clock records. Every wait has a deadline.

bench_top=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
bench_build="${ARVIX_BUILD_DIR:-$bench_top/build}"
bench_bin="$bench_build/bin"
bench_instances='HKLM\SOFTWARE\NORVEX\Arvix.drv\instances'

# Builds what the device benchmarks run.
bench_build_programs() {
  [ -f "$bench_build/build.ninja" ] || cmake --preset default -S "$bench_top" >&2
  cmake --build "$bench_build" --target arvix-service arvix-vad arvix-reg norvex_arvix arvix_vad_package \
    bench_device_floor "$@" >&2
}

# A fresh system root for this process and its children; removed (with its
# driver host and service) when the script ends.
bench_make_root() {
  ARVIX_SYSTEM_ROOT=$(mktemp -d /tmp/arvix-bench-XXXXXX)
  export ARVIX_SYSTEM_ROOT XDG_CONFIG_HOME="$ARVIX_SYSTEM_ROOT/user-config"
  trap bench_cleanup EXIT
  (cd "$bench_bin" && ./arvix-service -D >/dev/null)
}

bench_cleanup() {
  if [ -n "${bench_service_pid:-}" ] && kill -0 "$bench_service_pid" 2>/dev/null; then
    kill -INT "$bench_service_pid" 2>/dev/null || true
    wait "$bench_service_pid" 2>/dev/null || true
  fi
  "$bench_bin/arvix-vad" stop >/dev/null 2>&1 || true
  [ -n "${ARVIX_SYSTEM_ROOT:-}" ] && rm -rf "$ARVIX_SYSTEM_ROOT"
}

# Adds one device with the given name, no web server, and the library's
# settings for the benchmark (gain, limiter and meters on). Prints its key.
bench_add_device() {
  local name=$1 key folder
  key=$(cd "$bench_bin" && ./arvix-service -a | tail -n 1)
  "$bench_bin/arvix-reg" add "$bench_instances\\$key" /v Name /t REG_SZ /d "$name" /f >/dev/null
  "$bench_bin/arvix-reg" add "$bench_instances\\$key" /v HttpPort /t REG_DWORD /d 0 /f >/dev/null
  "$bench_bin/arvix-reg" add "$bench_instances\\$key" /v HttpsPort /t REG_DWORD /d 0 /f >/dev/null
  folder="$ARVIX_SYSTEM_ROOT/ProgramData/NORVEX/Arvix.drv/$key"
  mkdir -p "$folder"
  echo '{"gain":-6.0,"operate":true,"limiter":true,"limit":-1.0}' >"$folder/state.json"
  echo "$key"
}

# Starts the service in the background (bench_service_pid).
bench_start_service() {
  (cd "$bench_bin" && exec ./arvix-service >"$ARVIX_SYSTEM_ROOT/service.log" 2>&1) &
  bench_service_pid=$!
}

# Waits until `count` devices have their control handle open (the service
# runs an instance on each); fails after `seconds`.
bench_wait_open() {
  local count=$1 seconds=${2:-120} deadline open
  deadline=$((SECONDS + seconds))
  while :; do
    open=$("$bench_bin/arvix-vad" list 2>/dev/null | grep -c ', 1 open handle' || true)
    [ "$open" -ge "$count" ] && return 0
    if [ $SECONDS -ge $deadline ]; then
      echo "bench: only $open of $count devices were opened by the service within ${seconds}s" >&2
      return 1
    fi
    sleep 0.5
  done
}

# Sums of the driver host's clock records over all devices: "blocks late resyncs".
bench_clock_totals() {
  "$bench_bin/arvix-vad" list |
    sed -n 's/.*, \([0-9]*\) blocks, \([0-9]*\) late, \([0-9]*\) resynchronised.*/\1 \2 \3/p' |
    awk '{b += $1; l += $2; r += $3} END {printf "%d %d %d\n", b, l, r}'
}

# The service's processor time so far, in clock ticks (user + system).
bench_service_ticks() {
  awk '{print $14 + $15}' "/proc/$bench_service_pid/stat"
}

# The service's resident memory in KiB.
bench_service_rss_kib() {
  awk '/^VmRSS:/ {print $2}' "/proc/$bench_service_pid/status"
}

# The floor's processor microseconds per block (processing + channel).
bench_floor_us() {
  "$bench_bin/bench_device_floor" "${1:-100000}" | tail -n 1 | sed -n 's/.*total_us=\([0-9.]*\).*/\1/p'
}

# The machine's own real-time wakeup latency, measured beside the service
# over the same seconds: cyclictest (Debian's rt-tests, installed here as a
# benchmark peer) with one thread per processor at the audio threads'
# priority, waking every millisecond. A virtual machine, or a kernel busy
# in a long non-preemptible section, can hold back even a real-time thread
# for longer than a block; late blocks are only the service's fault when
# the machine itself stayed on time.
bench_latency_probe_start() {
  local seconds=$1
  if ! command -v cyclictest >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq rt-tests >/dev/null 2>&1 ||
      { echo "bench: rt-tests (cyclictest) could not be installed; no latency probe" >&2; return 0; }
  fi
  # The audio threads run SCHED_FIFO ten steps below the top priority.
  cyclictest -m -q -p 89 -t "$(nproc)" -i 1000 -D "$seconds" -h 100000 \
    >"$ARVIX_SYSTEM_ROOT/latency-probe.txt" 2>&1 &
  bench_probe_pid=$!
}

# Waits for the probe and prints "MAX_US STALLS": its worst wakeup latency in
# microseconds and how many wakeups came later than `threshold_us`.
bench_latency_probe_result() {
  local threshold_us=$1
  if [ -z "${bench_probe_pid:-}" ]; then
    echo "-1 -1"
    return 0
  fi
  wait "$bench_probe_pid" 2>/dev/null || true
  bench_probe_pid=""
  awk -v t="$threshold_us" '
    /^# Max Latencies:/ { for (i = 4; i <= NF; i++) if ($i + 0 > max) max = $i + 0 }
    /^[0-9]/ { if ($1 + 0 >= t) for (i = 2; i <= NF; i++) late += $i }
    /^# Histogram Overflows:/ { for (i = 4; i <= NF; i++) late += $i }
    END { printf "%d %d\n", max, late }' "$ARVIX_SYSTEM_ROOT/latency-probe.txt"
}
