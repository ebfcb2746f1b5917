#!/usr/bin/env bash
# kzr render as a user runs it over many archives and at several sizes: pictures per second for
# a folder of 64 copies of the 1 MiB benchmark archive with -j 1 and with one worker per core
# (parallel efficiency = speed-up / cores), then ms per picture of the demo at each --size. Each
# run is repeated KZR_BENCH_REPETITIONS times (default 5); the tables give medians with min and
# max of the wall time.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

buildForBench kzr-demo kzr_bench_write_archive
demo=build/bench/demo.kzr
makeScratch
repetitions="${KZR_BENCH_REPETITIONS:-5}"
cores=$(nproc)

# Seconds the command takes, by the wall clock.
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

archive=$(build/bench/bench/kzr_bench_write_archive 1)
mkdir "$out/archives"
for ((i = 0; i < 64; ++i)); do cp "$archive" "$out/archives/level$i.kzr"; done

echo "Cores (nproc): $cores; load average before: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| 64 archives of 1 MiB | Time, s | Pictures per second | Speed-up | Parallel efficiency |"
echo "|---|---|---|---|---|"
serial=""
for jobs in 1 "$cores"; do
  : >"$out/times"
  for ((round = 0; round < repetitions; ++round)); do
    rm -rf "$out/pictures"
    seconds "$kzr" render "$out"/archives/*.kzr -o "$out/pictures" -j "$jobs" >>"$out/times"
  done
  read -r t tmin tmax < <(spread <"$out/times")
  [ -z "$serial" ] && serial=$t
  awk -v jobs="$jobs" -v t="$t" -v tmin="$tmin" -v tmax="$tmax" -v serial="$serial" 'BEGIN {
    printf "| -j %d | **%.2f** (%.2f–%.2f) | %.1f | %.2f | %.2f |\n",
           jobs, t, tmin, tmax, 64 / t, serial / t, serial / t / jobs
  }'
done

echo
echo "| Demo, one picture | Time per picture, ms |"
echo "|---|---|"
for size in 128 256 1024; do
  : >"$out/times"
  for ((round = 0; round < repetitions; ++round)); do
    seconds "$kzr" render "$demo" -o "$out/demo.png" --size "$size" >>"$out/times"
  done
  read -r t tmin tmax < <(spread <"$out/times")
  awk -v size="$size" -v t="$t" -v tmin="$tmin" -v tmax="$tmax" 'BEGIN {
    printf "| --size %d | **%.0f** (%.0f–%.0f) |\n", size, t * 1000, tmin * 1000, tmax * 1000
  }'
done
echo
echo "Load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
