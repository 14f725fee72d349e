#!/usr/bin/env bash
# Builds the push SDK's fuzz target with clang (AddressSanitizer, UndefinedBehaviorSanitizer and
# libFuzzer) and runs it for a bounded time.
#
#   fuzz/ombrix-sdk/run.sh [SECONDS]      (default 60; BUILD_DIR chooses the build folder)
#
# Exits non-zero when the fuzzer finds a crash, a sanitizer report or a broken invariant; the
# reproducer is left in the build folder.
set -euo pipefail

root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build=${BUILD_DIR:-$root/build-fuzz}
seconds=${1:-60}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVELNOR_FUZZ=ON -DVELNOR_SANITIZE=ON -DVELNOR_BENCH=OFF >/dev/null
cmake --build "$build" --target ombrix_sdk_fuzz

# New inputs go to a scratch corpus; the seeds in the repository are only read.
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

cd "$build"
"$build/fuzz/ombrix-sdk/ombrix_sdk_fuzz" -max_total_time="$seconds" -max_len=4096 \
  -dict="$root/fuzz/ombrix-sdk/json.dict" -print_final_stats=1 \
  "$scratch" "$root/fuzz/ombrix-sdk/corpus"
