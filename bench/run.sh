#!/usr/bin/env bash
# Builds the benchmark preset and measures the figures R1 to R5, then kzr render beside a pass:
# each benchmark repeated (KZR_BENCH_REPETITIONS, default 7) in random order, reported as median,
# min and max, then tabled. Further arguments go to every program, e.g. --benchmark_filter=R1 or
# --kzr_sizes=1,16.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake --workflow --preset bench >/dev/null
repetitions="${KZR_BENCH_REPETITIONS:-7}"
for suite in null mesa render; do
  echo "=== kzr_bench_$suite"
  "build/bench/bench/kzr_bench_$suite" --benchmark_repetitions="$repetitions" \
    --benchmark_report_aggregates_only=true --benchmark_enable_random_interleaving=true "$@"
done
