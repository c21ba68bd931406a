#!/usr/bin/env bash
# Builds the optimised tree and runs the download benchmark against curl in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QV_BENCH_BUILD_DIR:-build-bench}
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" --target transfer_bench >/dev/null
echo "build: $build (Release, -O3)"
QV_FIXTURES="$PWD/tests/fixtures" "$build/bench/transfer_bench"
