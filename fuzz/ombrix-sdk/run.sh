#!/usr/bin/env bash
# Builds the push SDK's payload fuzzer with clang and runs it for a bounded time.
# Usage: fuzz/ombrix-sdk/run.sh [seconds]   (default 60; exit status non-zero on any finding)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec "$here/../run-fuzzer.sh" ombrix-sdk ombrix_sdk_fuzzer "${1:-60}" -max_len=4096 \
  -dict="$here/json.dict"
