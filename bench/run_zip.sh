#!/usr/bin/env bash
# Builds zip_bench optimised (Release), makes a zip archive holding one 1 GiB entry and prints
# the time and peak memory of our extraction next to unzip and bsdtar on that archive.
# The entry is zeros by default: highly compressible, so the archive is about 1 MiB and the
# run measures inflating and writing, not reading the archive. QV_ZIP_BENCH_DATA=random uses
# random bytes instead (stored nearly as they are; the archive is then 1 GiB too).
# Usage: bench/run_zip.sh [RUNS]   (QV_BENCH_BUILD_DIR names the build folder; QV_ZIP_BENCH_SIZE
# the entry's size in head -c form, 1G by default)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QV_BENCH_BUILD_DIR:-build-bench-zip}
size=${QV_ZIP_BENCH_SIZE:-1G}
data=${QV_ZIP_BENCH_DATA:-zero}

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
cmake --build "$build" --target zip_bench >/dev/null

work=$(mktemp -d "${TMPDIR:-/tmp}/qvzipbench.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
mkdir "$work/src" "$work/out"
case "$data" in
  zero) head -c "$size" /dev/zero >"$work/src/corpus.dat" ;;
  random) head -c "$size" /dev/urandom >"$work/src/corpus.dat" ;;
  *) echo "QV_ZIP_BENCH_DATA must be zero or random" >&2; exit 2 ;;
esac
(cd "$work/src" && zip -q -1 "$work/bench.zip" corpus.dat)
rm -f "$work/src/corpus.dat"
echo "data: $size of $data bytes, deflated by zip -1 into $(stat -c %s "$work/bench.zip") bytes"
"$build/bench/zip_bench" "$work/bench.zip" "$work/out" "${1:-2}"
