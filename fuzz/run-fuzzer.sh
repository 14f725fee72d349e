#!/usr/bin/env bash
# Builds one libFuzzer target with clang and runs it for a bounded time on a scratch copy of its
# seed corpus (the seeds in the repository are only read). Exit status non-zero on any finding.
#
#   fuzz/run-fuzzer.sh <folder under fuzz/> <target> <seconds> [libFuzzer options...]
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
folder=$1
target=$2
seconds=$3
shift 3
build=${VELNOR_FUZZ_BUILD:-${TMPDIR:-/tmp}/velnor-build-fuzz}
# A fixed seed makes a run repeatable (up to how far it gets in the time); VELNOR_FUZZ_SEED=0 lets
# libFuzzer pick one.
seed=${VELNOR_FUZZ_SEED:-1}

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELNOR_FUZZ=ON -DVELNOR_BENCH=OFF >/dev/null
cmake --build "$build" --target "$target"

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
cp "$root/fuzz/$folder"/corpus/* "$corpus"/
cd "$build"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  "$build/fuzz/$folder/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
  -print_final_stats=1 -seed="$seed" "$@" "$corpus"
