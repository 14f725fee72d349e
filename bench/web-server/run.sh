#!/usr/bin/env bash
# Benchmarks the loopback web server against nginx on the same folder, both on 127.0.0.1, and
# prints the figures and their ratios. Not a test: nothing here fails on slow numbers.
#
#   bench/web-server/run.sh [seconds-per-measurement]      (default 10)
#
# Needs nginx (Debian package "nginx" or "nginx-light"). nginx runs with one worker, keep-alive
# off and its Debian defaults otherwise (sendfile on). Every request is on its own connection.
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-10}
build=${VELNOR_BENCH_BUILD:-${TMPDIR:-/tmp}/velnor-build-bench}
ours_port=${VELNOR_BENCH_PORT:-18080}
nginx_port=$((ours_port + 1))
nginx=$(command -v nginx || echo /usr/sbin/nginx)
[[ -x $nginx ]] || { echo "nginx is not installed (apt-get install nginx-light)" >&2; exit 1; }

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELNOR_BENCH=ON >/dev/null
cmake --build "$build" --target velnor_web_serve velnor_web_load >/dev/null
serve=$build/bench/web-server/velnor_web_serve
load=$build/bench/web-server/velnor_web_load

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
  echo "the server did not start" >&2; exit 1
}
stop_ours() { kill "$server_pid"; wait "$server_pid" || true; server_pid=""; }
peak_kib() { awk '/VmHWM/ {print $2}' "/proc/$1/status"; }
field() { sed -n "s/.*$1=\([0-9.]*\).*/\1/p"; }
# One measurement: prints the load client's line on standard error, the wanted figure on output.
measure() { local figure=$1; shift; { "$load" "$@" || true; } | tee /dev/stderr | field "$figure"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }'; }

"$nginx" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!
for _ in $(seq 100); do [[ -s $work/nginx/nginx.pid ]] && break; sleep 0.1; done
nginx_worker=$(pgrep -P "$nginx_pid" | head -1)
start_ours

echo "warming up"
"$load" "$ours_port" /small.bin 32 1 4 || true
"$load" "$nginx_port" /small.bin 32 1 4 || true

echo "requests per second, 1 KiB file, 32 concurrent clients, one connection per request"
ours_rps=$(measure rps "$ours_port" /small.bin 32 "$seconds" 4)
nginx_rps=$(measure rps "$nginx_port" /small.bin 32 "$seconds" 4)

echo "throughput, 100 MiB file, one client"
ours_mbps=$(measure mbps "$ours_port" /large.bin 1 "$seconds" 1)
nginx_mbps=$(measure mbps "$nginx_port" /large.bin 1 "$seconds" 1)

echo "peak resident memory, 32 clients streaming"
stop_ours
start_ours
idle_kib=$(peak_kib "$server_pid")
"$load" "$ours_port" /large.bin 32 "$seconds" 4 >&2 || true
ours_large_kib=$(peak_kib "$server_pid")
stop_ours
start_ours
"$load" "$ours_port" /larger.bin 32 "$seconds" 4 >&2 || true
ours_larger_kib=$(peak_kib "$server_pid")
"$load" "$nginx_port" /large.bin 32 "$seconds" 4 >&2 || true
nginx_kib=$(peak_kib "$nginx_worker")

echo
echo "== results =="
printf "requests/s (1 KiB):       ours %10.0f   nginx %10.0f   ratio %s (goal >= 1.00)\n" \
  "$ours_rps" "$nginx_rps" "$(ratio "$ours_rps" "$nginx_rps")"
printf "throughput (100 MiB):     ours %8.0f MiB/s nginx %8.0f MiB/s ratio %s (goal >= 0.90)\n" \
  "$ours_mbps" "$nginx_mbps" "$(ratio "$ours_mbps" "$nginx_mbps")"
printf "peak RSS, 32 streams:     ours %d KiB (idle %d KiB) with 100 MiB files, %d KiB with 400 MiB files; nginx worker %d KiB\n" \
  "$ours_large_kib" "$idle_kib" "$ours_larger_kib" "$nginx_kib"
printf "memory growth 100 -> 400 MiB files: ratio %s (flat is 1.00)\n" \
  "$(ratio "$ours_larger_kib" "$ours_large_kib")"
