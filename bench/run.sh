#!/usr/bin/env bash
# Builds the benchmark preset and measures the figures R1 to R5, then kzr render beside a pass:
# each benchmark repeated (KZR_BENCH_REPETITIONS, default 7) in random order, reported as median,
# min and max, then tabled. Further arguments go to those programs, e.g. --benchmark_filter=R1 or
# --kzr_sizes=1,16. Then the viewer in a real window beside a replay of its pass
# (kzr_bench_window), as many rounds; `bench/run.sh window [--sizes=1,16] [--rounds=N]
# [--passes=N]` runs only that one. `bench/run.sh watch [--sizes=1,16] [--writes=N]` runs only
# kzr_bench_watch: kzr view --watch from a write to the window's pass.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --workflow --preset bench >/dev/null
repetitions="${KZR_BENCH_REPETITIONS:-7}"
if [ "${1:-}" = window ]; then
  shift
  exec build/bench/bench/kzr_bench_window --rounds="$repetitions" "$@"
fi
if [ "${1:-}" = watch ]; then
  shift
  exec build/bench/bench/kzr_bench_watch "$@"
fi
for suite in null mesa render; do
  echo "=== kzr_bench_$suite"
  "build/bench/bench/kzr_bench_$suite" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true "$@"
done
echo "=== kzr_bench_window"
build/bench/bench/kzr_bench_window --rounds="$repetitions"
