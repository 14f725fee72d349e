#!/usr/bin/env bash
# Builds the push SDK's payload fuzzer with clang and runs it for a bounded time.
# Usage: fuzz/ombrix-sdk/run.sh [seconds]   (default 60; exit status non-zero on any finding)
set -euo pipefail

root=$(cd "$(dirname "$0")/../.." && pwd)
seconds=${1:-60}
build=${VELNOR_FUZZ_BUILD:-${TMPDIR:-/tmp}/velnor-build-fuzz}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELNOR_FUZZ=ON -DVELNOR_BENCH=OFF >/dev/null
cmake --build "$build" --target ombrix_sdk_fuzzer

# New inputs go to a scratch corpus; the seeds in the repository are only read.
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root"/fuzz/ombrix-sdk/corpus/* "$corpus"/
cd "$build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build"/fuzz/ombrix-sdk/ombrix_sdk_fuzzer -max_total_time="$seconds" \
  -max_len=4096 -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -dict="$root"/fuzz/ombrix-sdk/json.dict "$corpus"
