#!/usr/bin/env bash
# The manager's device proxy against nginx, both in front of the same device
# web server (the processing library stand-in), measured in the same run with
# the same load: wrk with the same connections, threads and duration on a
# device's page through each proxy. Also the live-link round trip (one
# subscription and its answer) through the proxy against the device server
# directly.
#
#   bench/run proxy [SECONDS] [CONNECTIONS] [ROUNDS]   default: 10 s, 32 connections, 2 rounds
#
# nginx and wrk are installed here (Debian packages), not by scripts/setup.
# nginx runs as many worker processes as the manager's server has event
# loops (one per two processors), so that both serve with as many threads.
# nginx proxies with the same forwarding fields and, like the manager's
# proxy, keeps idle upstream connections for the next requests (an upstream
# block with "keepalive"); it is also measured with its defaults (a new
# upstream connection per request) for reference. Each server is measured
# ROUNDS times, alternating. Two statistics are reported, the same for
# every server: its best round (the highest rate and the lowest p99 of any
# round), and its median round (the median of its rates and the median of
# its p99s over the rounds). On a small machine shared with the load
# generator a single run says more about the moment than about the server;
# the best round hides a server's bad rounds, and a round ratio pairs one
# server's stall with the other's quiet round, while the median over
# several rounds (7 or more) stands for a server's usual run and is moved
# by neither side's few stalled rounds. Each round's figures are printed
# too ("round N: ...").
# Goals (against nginx keeping connections): requests per second at least
# 0.8 of nginx's, p99 latency at most 1.25 of nginx's; the proxied
# live-link round trip at most 1.5 times the direct one.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${ARVIX_BUILD_DIR:-$root/build}"
seconds=${1:-10}
connections=${2:-32}
rounds=${3:-2}
threads=2

need=()
command -v nginx >/dev/null 2>&1 || [ -x /usr/sbin/nginx ] || need+=(nginx)
command -v wrk >/dev/null 2>&1 || need+=(wrk)
if ((${#need[@]})); then
  sudo_cmd=()
  if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
  echo "proxy: installing ${need[*]}" >&2
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >&2 ||
    { "${sudo_cmd[@]}" apt-get update -qq >&2 &&
      DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${need[@]}" >&2; }
fi
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

cd "$root"
if [ ! -f "$build/build.ninja" ]; then cmake --preset default >&2; fi
cmake --build "$build" --target arvix-proxy-bench >&2

work=$(mktemp -d)
servers_pid=""
nginx_pid=""
cleanup() {
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  [ -n "$servers_pid" ] && kill "$servers_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The servers run until their standard input (this FIFO) ends.
mkfifo "$work/stdin"
"$build/bin/arvix-proxy-bench" 2000 <"$work/stdin" >"$work/servers.out" 2>"$work/servers.err" &
servers_pid=$!
exec 3>"$work/stdin"
for _ in $(seq 1 600); do
  grep -q '^READY' "$work/servers.out" 2>/dev/null && break
  kill -0 "$servers_pid" 2>/dev/null || { cat "$work/servers.err" >&2; exit 1; }
  sleep 0.1
done
grep -q '^READY' "$work/servers.out" || { echo "proxy: the servers did not start" >&2; exit 1; }
ready=$(grep '^READY' "$work/servers.out")
link=$(grep '^LINK' "$work/servers.out")
device_port=$(sed -n 's/.*device_port=\([0-9]*\).*/\1/p' <<<"$ready")
manager_port=$(sed -n 's/.*manager_port=\([0-9]*\).*/\1/p' <<<"$ready")
key=$(sed -n 's/.* key=\([^ ]*\).*/\1/p' <<<"$ready")
# nginx gets as many worker processes as the manager's server has event
# loops: both serve with the same number of threads.
loops=$(sed -n 's/.* loops=\([0-9]*\).*/\1/p' <<<"$ready")

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
nginx_port=$(free_port)
nginx_plain_port=$(free_port)
mkdir -p "$work/nginx"
cat >"$work/nginx.conf" <<CONF
worker_processes $loops;
daemon off;
pid $work/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  upstream device { server 127.0.0.1:$device_port; keepalive 32; }
  server {
    listen 127.0.0.1:$nginx_port;
    location /dev/$key/ {
      proxy_pass http://device/;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_set_header X-Forwarded-For \$remote_addr;
      proxy_set_header X-Forwarded-Host \$http_host;
      proxy_set_header X-Forwarded-Proto \$scheme;
      proxy_set_header X-Forwarded-Prefix /dev/$key;
      proxy_set_header Forwarded "host=\"\$http_host\";proto=\$scheme";
    }
  }
  server {
    listen 127.0.0.1:$nginx_plain_port;
    location /dev/$key/ {
      proxy_pass http://127.0.0.1:$device_port/;
      proxy_set_header X-Forwarded-For \$remote_addr;
      proxy_set_header X-Forwarded-Host \$http_host;
      proxy_set_header X-Forwarded-Proto \$scheme;
      proxy_set_header X-Forwarded-Prefix /dev/$key;
      proxy_set_header Forwarded "host=\"\$http_host\";proto=\$scheme";
    }
  }
}
CONF
"$nginx_bin" -c "$work/nginx.conf" -e "$work/nginx/error.log" &
nginx_pid=$!
for _ in $(seq 1 100); do
  curl_ok=$(python3 - "$nginx_port" <<'PY' 2>/dev/null || true
import socket, sys
s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1)
print("ok")
PY
)
  [ "$curl_ok" = ok ] && break
  sleep 0.1
done

# Runs wrk and prints "<requests per second> <p99 in microseconds>".
measure() {
  local url=$1 out
  out=$(wrk -t"$threads" -c"$connections" -d"${seconds}s" --latency "$url")
  echo "$out" >&2
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$out")
  echo "$rps $(python3 -c '
import re, sys
v = sys.argv[1]
m = re.match(r"([0-9.]+)(us|ms|s)$", v)
print(round(float(m.group(1)) * {"us": 1, "ms": 1e3, "s": 1e6}[m.group(2)], 1))' "$p99")"
}

path="/dev/$key/"
# A short warm-up of each, then the measured rounds.
for port in "$manager_port" "$nginx_port" "$nginx_plain_port"; do
  wrk -t1 -c4 -d1s "http://127.0.0.1:$port$path" >/dev/null
done
# The best of the rounds (the highest rate and the lowest p99) and the
# median round (the median rate and the median p99), as
# "<best rps> <best p99> <median rps> <median p99>".
summary() {
  python3 -c '
import statistics, sys
rows = [tuple(map(float, r.split())) for r in sys.argv[1:]]
rates, p99s = [r[0] for r in rows], [r[1] for r in rows]
print(max(rates), min(p99s), statistics.median(rates), statistics.median(p99s))' "$@"
}
ours=() peer=() plain=()
for round in $(seq 1 "$rounds"); do
  echo "== round $round: manager proxy" >&2
  ours+=("$(measure "http://127.0.0.1:$manager_port$path")")
  echo "== round $round: nginx keeping upstream connections" >&2
  peer+=("$(measure "http://127.0.0.1:$nginx_port$path")")
  echo "== round $round: nginx with its defaults (a new upstream connection per request)" >&2
  plain+=("$(measure "http://127.0.0.1:$nginx_plain_port$path")")
  read -r r_ours_rps r_ours_p99 <<<"${ours[-1]}"
  read -r r_peer_rps r_peer_p99 <<<"${peer[-1]}"
  echo "round $round: manager ${r_ours_rps} req/s p99 ${r_ours_p99} us; nginx ${r_peer_rps} req/s p99 ${r_peer_p99} us"
done
read -r ours_rps ours_p99 ours_med_rps ours_med_p99 < <(summary "${ours[@]}")
read -r peer_rps peer_p99 peer_med_rps peer_med_p99 < <(summary "${peer[@]}")
read -r plain_rps plain_p99 _ _ < <(summary "${plain[@]}")

ratio() { python3 -c "import sys; print(f'{float(sys.argv[1]) / float(sys.argv[2]):.3f}')" "$1" "$2"; }
direct_us=$(sed -n 's/.*direct_us=\([0-9.]*\).*/\1/p' <<<"$link")
proxied_us=$(sed -n 's/.*proxied_us=\([0-9.]*\).*/\1/p' <<<"$link")
echo "live link round trip (median of 2000): direct ${direct_us} us, through the proxy ${proxied_us} us," \
  "ratio $(ratio "$proxied_us" "$direct_us") (goal <= 1.5)"
echo "best round: p99 latency: manager ${ours_p99} us, nginx ${peer_p99} us, ratio $(ratio "$ours_p99" "$peer_p99") (goal <= 1.25)"
echo "best round: requests/s: manager ${ours_rps}, nginx ${peer_rps}, ratio $(ratio "$ours_rps" "$peer_rps") (goal >= 0.8); nginx with its defaults ${plain_rps} (p99 ${plain_p99} us)"
echo "median round of $rounds: p99 latency: manager ${ours_med_p99} us, nginx ${peer_med_p99} us, ratio $(ratio "$ours_med_p99" "$peer_med_p99") (goal <= 1.25)"
echo "median round of $rounds: requests/s: manager ${ours_med_rps}, nginx ${peer_med_rps}, ratio $(ratio "$ours_med_rps" "$peer_med_rps") (goal >= 0.8)"
echo "serving threads: manager ${loops} event loop(s), nginx ${loops} worker process(es)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "RESULT proxy ratio=$(ratio "$ours_rps" "$peer_rps") ours=${ours_rps} peer=${peer_rps} unit=req/s"
