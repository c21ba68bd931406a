#!/bin/sh
# Builds the checksum benchmark with optimisation (RelWithDebInfo: -O2 -g), makes a 512 MiB
# file of random bytes in a temporary folder and prints one run's figures: plain read, the byte
# sum and the additive CRC, their ratios to the plain read, and the CRC's cycles per byte.
# Usage: bench/run_checksums.sh [RUNS]   (QV_BENCH_BUILD names the build folder)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QV_BENCH_BUILD:-"$root/build-bench-o2"}

mkdir -p "$build"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  >"$build/configure.log" 2>&1 || { cat "$build/configure.log" >&2; exit 1; }
ninja -C "$build" checksum_bench >/dev/null

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT INT TERM
head -c 512M /dev/urandom >"$tmp/data.bin"
"$build/bench/checksum_bench" "$tmp/data.bin" "${1:-3}"
