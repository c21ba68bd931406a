#!/usr/bin/env bash
# Builds the tree optimised (Release, -O3, in its own build folder) and prints one table of our
# programs against their peers, each measured as whole processes in alternating rounds: the
# programs a user runs (qvupdate --check, qvupdate --update --no-restart, qvpublish) against curl,
# minisign, bsdtar, gcab and cabextract doing the same work with the same trust and durability,
# and a few rows of small harnesses that run one part of the engine, marked "(harness)".
#
#   bench/run_all.sh [--quick] [--rounds N] [--only TEXT]
#
# --quick   the large sizes divided by 8 (64 MiB downloads and update entry, 128 MiB zip entries
#           and checksum, 64 MiB cabinet, 8 MiB SZDD); a run takes a few minutes instead of tens
#           of minutes
# --rounds  rounds per row (5 by default)
# --only    only the rows whose title contains TEXT, e.g. --only zip, --only qvupdate
#
# QV_BENCH_BUILD_DIR names the build folder (build-bench), QV_BENCH_WORK the folder for the
# data (several GiB in a full run; a new folder under /var/tmp by default, removed at the end).
# The machine should be quiet: other work on it shows in the spread column.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${QV_BENCH_BUILD_DIR:-build-bench}
scripts/setup
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release >"$build.configure.log" 2>&1 ||
  { cat "$build.configure.log" >&2; exit 1; }
rm -f "$build.configure.log"
cmake --build "$build" --target bench_all spawn_time bench_fetch bench_check zip_extract crc_bound szdd_peer \
  min_window qvupdate qvpublish qvmkpe qv_delta_sample1 \
  qv_delta_sample2 qv_delta_sample3 >/dev/null
work=${QV_BENCH_WORK:-$(mktemp -d /var/tmp/qvbench.XXXXXX)}
trap 'rm -rf "$work"' EXIT INT TERM
echo "build: $build (Release: $(grep -m1 'CMAKE_CXX_FLAGS_RELEASE:' "$build/CMakeCache.txt" | cut -d= -f2))"
QV_FIXTURES="$PWD/tests/fixtures" "$build/bench/bench_all" "$PWD/$build" "$work" "$@"
