#!/usr/bin/env bash
# Builds the web server's request fuzzer with clang and runs it for a bounded time.
# Usage: fuzz/web-server/run.sh [seconds]   (default 60; exit status non-zero on any finding)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../run-fuzzer.sh" web-server web_server_request_fuzzer "${1:-60}" -max_len=40960
