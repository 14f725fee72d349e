#!/usr/bin/env bash
# Benchmarks the loopback web server against nginx serving the same folder, both on 127.0.0.1,
# in the same run, and prints every round's figures, their medians and spread, and the ratios.
# Not a test: nothing here fails on slow numbers.
#
#   bench/web-server/run.sh [rounds] [seconds-per-measurement]      (defaults 3 and 5)
#
# Clients are the stock tools, so that they are not what is measured: wrk (4 threads, 32
# connections, a new connection per request) for a 1 KiB file, and 8 parallel curl downloads of
# a 100 MiB file. nginx runs with one worker, keep-alive off, sendfile and tcp_nopush on (the
# Debian defaults), like the server's one queue thread. The two servers take turns within each
# round, which one goes first alternating, so that a change of load on the machine hits both.
# Peak resident memory is taken under 32 parallel downloads of a 100 MiB and of a 400 MiB file.
#
# Needs nginx, wrk and curl: apt-get install nginx-light wrk curl
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
rounds=${1:-3}
seconds=${2:-5}
build=${VELNOR_BENCH_BUILD:-${TMPDIR:-/tmp}/velnor-build-bench}
ours_port=${VELNOR_BENCH_PORT:-18080}
nginx_port=$((ours_port + 1))
nginx=$(command -v nginx || echo /usr/sbin/nginx)
for tool in "$nginx" wrk curl; do
  command -v "$tool" >/dev/null || {
    echo "$tool is not installed (apt-get install nginx-light wrk curl)" >&2
    exit 1
  }
done

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOR_BENCH=ON >/dev/null
cmake --build "$build" --target velnor_web_serve >/dev/null
serve=$build/bench/web-server/velnor_web_serve

work=$(mktemp -d)
chmod 755 "$work" # nginx workers run as an unprivileged user and must reach the folder.
server_pid=""
nginx_pid=""
cleanup() {
  [[ -n $server_pid ]] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null
  [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The package: Info.plist and a "web" folder with the files under test.
mkdir -p "$work/package/web" "$work/nginx"
cat >"$work/package/Info.plist" <<'PLIST'
<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict><key>CFBundleIdentifier</key><string>im.velnor.bench</string></dict></plist>
PLIST
echo '<!doctype html><title>bench</title>' >"$work/package/web/index.html"
head -c 1024 /dev/urandom >"$work/package/web/small.bin"
head -c $((100 << 20)) /dev/urandom >"$work/package/web/large.bin"
head -c $((400 << 20)) /dev/urandom >"$work/package/web/larger.bin"
chmod -R a+rX "$work/package"
cat "$work"/package/web/*.bin >/dev/null # Into the page cache for both servers alike.

cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_timeout 0;
  default_type application/octet-stream;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/package/web;
  }
}
CONF

start_ours() {
  "$serve" "$work/package" "$ours_port" >"$work/serve.out" &
  server_pid=$!
  for _ in $(seq 100); do grep -q ready "$work/serve.out" 2>/dev/null && return; sleep 0.1; done
  echo "the server did not start" >&2
  exit 1
}
stop_ours() {
  kill "$server_pid"
  wait "$server_pid" || true
  server_pid=""
}
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
# CPU time (user and system) the process has used so far, in clock ticks.
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }
# Microseconds of CPU per unit between two readings of `cpu_ticks`.
cpu_per() { awk -v a="$1" -v b="$2" -v n="$3" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.1f", (b - a) / hz * 1e6 / n }'; }
# Share of the wall time `$3` (seconds) that a process was on a CPU between two readings of
# `cpu_ticks`, in percent: near 100 the one-threaded server set the rate, not its clients.
busy() { awk -v a="$1" -v b="$2" -v s="$3" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.0f", (b - a) / hz / s * 100 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
spread() { tr ' ' '\n' | grep . | sort -g | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%s-%s", lo, hi }'; }

# Requests per second for the 1 KiB file; wrk's socket errors (refused or cut connections) go to
# standard error with its figures.
# Also records, in the file `$3`, the server's CPU time per request (process `$2`) in µs.
small_rps() {
  local out before after requests start end
  before=$(cpu_ticks "$2")
  start=$(date +%s.%N)
  out=$(wrk -t4 -c32 -d"${seconds}s" -H "Connection: close" "http://127.0.0.1:$1/small.bin")
  end=$(date +%s.%N)
  after=$(cpu_ticks "$2")
  requests=$(echo "$out" | awk '/requests in/ { print $1 }')
  cpu_per "$before" "$after" "$requests" >"$3"
  busy "$before" "$after" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" >"$3.busy"
  echo "  port $1: $(echo "$out" | grep -E 'Requests/sec|Socket errors|Non-2xx' | tr -s ' ' | tr '\n' ' ')" >&2
  echo "$out" | awk '/Requests\/sec/ { printf "%.0f", $2 }'
}

# MiB/s of `parallel` curl clients each downloading `path` `count` times, one connection each.
# With a process `$6` and a file `$7`, also records there its CPU time per 100 MiB sent, in µs.
download_mibps() {
  local port=$1 path=$2 parallel=$3 count=$4 size_mib=$5 args="" start end before=""
  [[ -n ${6:-} ]] && before=$(cpu_ticks "$6")
  for _ in $(seq "$count"); do args+=" -o /dev/null http://127.0.0.1:$port$path"; done
  start=$(date +%s.%N)
  local pids=()
  for _ in $(seq "$parallel"); do
    # shellcheck disable=SC2086
    curl -sf $args &
    pids+=($!)
  done
  local failed=0
  for pid in "${pids[@]}"; do wait "$pid" || failed=$((failed + 1)); done
  end=$(date +%s.%N)
  [[ $failed -eq 0 ]] || echo "  port $port: $failed of $parallel clients failed" >&2
  if [[ -n $before ]]; then
    local after
    after=$(cpu_ticks "$6")
    cpu_per "$before" "$after" $((parallel * count * size_mib / 100)) >"$7"
    busy "$before" "$after" "$(awk -v s="$start" -v e="$end" 'BEGIN { print e - s }')" >"$7.busy"
  fi
  awk -v s="$start" -v e="$end" -v n=$((parallel * count)) -v m="$size_mib" \
    'BEGIN { printf "%.0f", n * m / (e - s) }'
}

"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do [[ -s $work/nginx/nginx.pid ]] && break; sleep 0.1; done
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
start_ours

echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
echo "warming up"
wrk -t2 -c8 -d1s -H "Connection: close" "http://127.0.0.1:$ours_port/small.bin" >/dev/null
wrk -t2 -c8 -d1s -H "Connection: close" "http://127.0.0.1:$nginx_port/small.bin" >/dev/null

ours_rps=()
nginx_rps=()
ours_mibps=()
nginx_mibps=()
ours_cpu_request=()
nginx_cpu_request=()
ours_cpu_large=()
nginx_cpu_large=()
ours_busy_small=()
nginx_busy_small=()
ours_busy_large=()
nginx_busy_large=()
# The server's process whose CPU time is measured: `$1` is ours or nginx.
measured_pid() { if [[ $1 == ours ]]; then echo "$server_pid"; else echo "$nginx_worker"; fi; }
# One round's 1 KiB measurement of server `$1` (ours or nginx), added to its figures.
small() {
  local -n port=$1_port rps=$1_rps cpu_request=$1_cpu_request busy_small=$1_busy_small
  rps+=("$(small_rps "$port" "$(measured_pid "$1")" "$work/cpu")")
  cpu_request+=("$(cat "$work/cpu")")
  busy_small+=("$(cat "$work/cpu.busy")")
}
# One round's 100 MiB measurement of server `$1` (ours or nginx), added to its figures.
large() {
  local -n port=$1_port mibps=$1_mibps cpu_large=$1_cpu_large busy_large=$1_busy_large
  mibps+=("$(download_mibps "$port" /large.bin 8 3 100 "$(measured_pid "$1")" "$work/cpu")")
  cpu_large+=("$(cat "$work/cpu")")
  busy_large+=("$(cat "$work/cpu.busy")")
}
for round in $(seq "$rounds"); do
  echo "round $round: 1 KiB file, wrk 4 threads, 32 connections, a connection per request"
  if ((round % 2)); then small ours; small nginx; else small nginx; small ours; fi
  echo "round $round: 100 MiB file, 8 parallel curl downloads, 3 each"
  if ((round % 2)); then large ours; large nginx; else large nginx; large ours; fi
  echo "  requests/s ours ${ours_rps[-1]} nginx ${nginx_rps[-1]}; MiB/s ours ${ours_mibps[-1]} nginx ${nginx_mibps[-1]}"
  echo "  server CPU per request ours ${ours_cpu_request[-1]} us nginx ${nginx_cpu_request[-1]} us; per 100 MiB ours ${ours_cpu_large[-1]} us nginx ${nginx_cpu_large[-1]} us"
  echo "  server busy (1 KiB / 100 MiB) ours ${ours_busy_small[-1]}% / ${ours_busy_large[-1]}% nginx ${nginx_busy_small[-1]}% / ${nginx_busy_large[-1]}%"
done

echo "peak resident memory, 32 parallel downloads"
stop_ours
start_ours
idle_kib=$(peak_kib "$server_pid")
download_mibps "$ours_port" /large.bin 32 1 100 >/dev/null
ours_large_kib=$(peak_kib "$server_pid")
stop_ours
start_ours
download_mibps "$ours_port" /larger.bin 32 1 400 >/dev/null
ours_larger_kib=$(peak_kib "$server_pid")
download_mibps "$nginx_port" /large.bin 32 1 100 >/dev/null
nginx_kib=$(peak_kib "$nginx_worker")
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"

rps_ours=$(echo "${ours_rps[*]}" | median)
rps_nginx=$(echo "${nginx_rps[*]}" | median)
mibps_ours=$(echo "${ours_mibps[*]}" | median)
mibps_nginx=$(echo "${nginx_mibps[*]}" | median)
echo
echo "== results: medians of $rounds rounds (spread min-max) =="
printf "requests/s (1 KiB):    ours %7.0f (%s)  nginx %7.0f (%s)  ratio %s (goal >= 1.10)\n" \
  "$rps_ours" "$(echo "${ours_rps[*]}" | spread)" "$rps_nginx" "$(echo "${nginx_rps[*]}" | spread)" \
  "$(ratio "$rps_ours" "$rps_nginx")"
printf "throughput (100 MiB):  ours %7.0f (%s)  nginx %7.0f (%s)  MiB/s  ratio %s (goal >= 1.00)\n" \
  "$mibps_ours" "$(echo "${ours_mibps[*]}" | spread)" "$mibps_nginx" \
  "$(echo "${nginx_mibps[*]}" | spread)" "$(ratio "$mibps_ours" "$mibps_nginx")"
cpu_ours=$(echo "${ours_cpu_request[*]}" | median)
cpu_nginx=$(echo "${nginx_cpu_request[*]}" | median)
cpu_large_ours=$(echo "${ours_cpu_large[*]}" | median)
cpu_large_nginx=$(echo "${nginx_cpu_large[*]}" | median)
echo "server CPU time (user and system), less sensitive to the machine's load than the rates:"
printf "  per request (1 KiB):  ours %7.1f us  nginx %7.1f us  nginx/ours %s\n" \
  "$cpu_ours" "$cpu_nginx" "$(ratio "$cpu_nginx" "$cpu_ours")"
printf "  per 100 MiB:          ours %7.0f us  nginx %7.0f us  nginx/ours %s\n" \
  "$cpu_large_ours" "$cpu_large_nginx" "$(ratio "$cpu_large_nginx" "$cpu_large_ours")"
echo "server busy (CPU time over wall time; near 100% the one-threaded server set the rate, not its clients):"
printf "  1 KiB:                ours %s%%  nginx %s%%\n" "$(echo "${ours_busy_small[*]}" | median)" \
  "$(echo "${nginx_busy_small[*]}" | median)"
printf "  100 MiB:              ours %s%%  nginx %s%%\n" "$(echo "${ours_busy_large[*]}" | median)" \
  "$(echo "${nginx_busy_large[*]}" | median)"
printf "peak RSS, 32 downloads: ours %d KiB (idle %d KiB) with 100 MiB files, %d KiB with 400 MiB files; nginx worker %d KiB\n" \
  "$ours_large_kib" "$idle_kib" "$ours_larger_kib" "$nginx_kib"
printf "memory growth 100 -> 400 MiB files: ratio %s (flat is 1.00)\n" \
  "$(ratio "$ours_larger_kib" "$ours_large_kib")"
