#!/usr/bin/env bash
# kzr export beside one display pass, as a user runs them: the benchmark archive of each size
# given (in MiB, default 128) summarised by `kzr info` (one display pass) and exported to .glb
# and to .gltf, the three in turn, KZR_BENCH_REPETITIONS times (default 7). Wall time and peak
# resident memory come from /usr/bin/time; the table gives medians with min and max.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

buildForBench kzr_bench_write_archive
makeScratch
repetitions="${KZR_BENCH_REPETITIONS:-7}"
sizes=("$@")
[ ${#sizes[@]} -eq 0 ] && sizes=(128)

echo "| Archive | Run | Output | Time, s | Peak memory, MiB | Peak ÷ output | Time ÷ pass |"
echo "|---|---|---|---|---|---|---|"
for size in "${sizes[@]}"; do
  archive=$(build/bench/bench/kzr_bench_write_archive "$size")
  : >"$out/info" && : >"$out/glb" && : >"$out/gltf"
  for ((round = 0; round < repetitions; ++round)); do
    measure "$kzr" info "$archive" >>"$out/info"
    measure "$kzr" export "$archive" -o "$out/level.glb" >>"$out/glb"
    measure "$kzr" export "$archive" -o "$out/level.gltf" >>"$out/gltf"
  done
  pass=$(cut -d' ' -f1 "$out/info" | spread | cut -d' ' -f1)
  for run in info glb gltf; do
    case $run in
      info) name="kzr info (one pass)" bytes=0 ;;
      glb) name="kzr export -o level.glb" bytes=$(stat -c %s "$out/level.glb") ;;
      gltf) name="kzr export -o level.gltf" bytes=$(($(stat -c %s "$out/level.gltf") + $(stat -c %s "$out/level.bin"))) ;;
    esac
    read -r t tmin tmax < <(cut -d' ' -f1 "$out/$run" | spread)
    read -r m mmin mmax < <(cut -d' ' -f2 "$out/$run" | spread)
    awk -v size="$size" -v name="$name" -v bytes="$bytes" -v t="$t" -v tmin="$tmin" -v tmax="$tmax" \
        -v m="$m" -v mmin="$mmin" -v mmax="$mmax" -v pass="$pass" 'BEGIN {
      output = bytes > 0 ? sprintf("%.1f MiB", bytes / 1048576) : "-"
      ratio = bytes > 0 ? sprintf("%.2f", m * 1024 / bytes) : "-"
      printf "| %d MiB | %s | %s | **%.2f** (%.2f–%.2f) | **%.0f** (%.0f–%.0f) | %s | %.2f |\n",
             size, name, output, t, tmin, tmax, m / 1024, mmin / 1024, mmax / 1024, ratio, t / pass
    }'
  done
done
