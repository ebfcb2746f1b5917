#!/usr/bin/env bash
# kzr beside earlier builds of itself, side by side in one run: each argument LABEL=PATH names a
# kzr to measure (default: this tree's bench build alone). Other builds are made in worktrees
# of their own, e.g.
#   git worktree add ../kzr-before COMMIT && cmake --preset release -S ../kzr-before ...
# For each size it measures, every build in turn within each round:
#   - callgrind's instructions (all processes) of `kzr info` and `kzr export -o x.glb`, at the
#     sizes in KZR_BENCH_INSTRUCTION_SIZES (default 16), once: they do not vary between runs;
#   - the wall time of `kzr info`, `kzr export -o x.glb` (into a folder on the disk, and into
#     /dev/shm, where the output's flush to disk costs nothing), `kzr render`, a thumbnail
#     (render --fit --size 128), at the sizes in KZR_BENCH_SIZES (default 1 16 128),
#     KZR_BENCH_REPETITIONS rounds (default 15); the table gives medians with min and max in
#     milliseconds;
#   - `kzr render --keys` of 1 000 keys beside `kzr render` at 16 MiB, 3 rounds (a build that
#     draws a pass per key takes a minute a round).
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/measure.sh

builds=("$@")
if [ ${#builds[@]} -eq 0 ]; then
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target kzr >/dev/null
  builds=("this=build/bench/bin/kzr")
fi
cmake --preset bench >/dev/null
cmake --build --preset bench --target kzr_bench_write_archive >/dev/null
out=$(mktemp -d)
shm=$(mktemp -d /dev/shm/kzr-bench.XXXXXX)
trap 'rm -rf "$out" "$shm"' EXIT
repetitions="${KZR_BENCH_REPETITIONS:-15}"
read -r -a sizes <<<"${KZR_BENCH_SIZES:-1 16 128}"
read -r -a instructionSizes <<<"${KZR_BENCH_INSTRUCTION_SIZES:-16}"
keys=$(printf 'wasdqeijklouxy%.0s' $(seq 72) | head -c 1000)

archive() { build/bench/bench/kzr_bench_write_archive "$1"; }

# Instructions of every process the command starts.
instructions() {
  local folder
  folder=$(mktemp -d "$out/cg.XXXXXX")
  valgrind --tool=callgrind --trace-children=yes --callgrind-out-file="$folder/cg.%p" "$@" \
    >/dev/null 2>"$folder/log"
  awk '/^summary:/ { s += $2 } END { printf "%.0f\n", s }' "$folder"/cg.*
}

# A cell of the table: the median in bold, then min and max.
cell() {
  read -r t tmin tmax < <(spread <"$1")
  awk -v t="$t" -v tmin="$tmin" -v tmax="$tmax" \
    'BEGIN { printf "**%.1f** (%.1f–%.1f)", t, tmin, tmax }'
}

echo "Load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| Archive | Run | $(for b in "${builds[@]}"; do printf '%s, instructions | ' "${b%%=*}"; done)"
echo "|---|---|$(for _ in "${builds[@]}"; do printf -- '---|'; done)"
for size in "${instructionSizes[@]}"; do
  a=$(archive "$size")
  for run in info glb; do
    row="| $size MiB | $run |"
    for b in "${builds[@]}"; do
      k=${b#*=}
      case $run in
        info) n=$(instructions "$k" info "$a") ;;
        glb) n=$(instructions "$k" export "$a" -o "$out/x.glb") ;;
      esac
      row+=" $n |"
    done
    echo "$row"
  done
done
echo

runs=(info glb glb-shm render thumbnail)
echo "| Archive | Run | $(for b in "${builds[@]}"; do printf '%s, ms | ' "${b%%=*}"; done)"
echo "|---|---|$(for _ in "${builds[@]}"; do printf -- '---|'; done)"
for size in "${sizes[@]}"; do
  a=$(archive "$size")
  rm -f "$out"/t.*
  for ((round = 0; round < repetitions; ++round)); do
    for run in "${runs[@]}"; do
      for ((i = 0; i < ${#builds[@]}; ++i)); do
        k=${builds[$i]#*=}
        case $run in
          info) t=$(milliseconds "$k" info "$a") ;;
          glb) t=$(milliseconds "$k" export "$a" -o "$out/x.glb") ;;
          glb-shm) t=$(milliseconds "$k" export "$a" -o "$shm/x.glb") ;;
          render) t=$(milliseconds "$k" render "$a" -o "$out/r.png") ;;
          thumbnail) t=$(milliseconds "$k" render --fit --size 128 --max-seconds 60 -o "$out/t.png" -- "$a") ;;
        esac
        echo "$t" >>"$out/t.$run.$i"
      done
    done
  done
  for run in "${runs[@]}"; do
    row="| $size MiB | $run |"
    for ((i = 0; i < ${#builds[@]}; ++i)); do row+=" $(cell "$out/t.$run.$i") |"; done
    echo "$row"
  done
done
echo

a=$(archive 16)
rm -f "$out"/t.*
for ((round = 0; round < 3; ++round)); do
  for ((i = 0; i < ${#builds[@]}; ++i)); do
    k=${builds[$i]#*=}
    milliseconds "$k" render --keys "$keys" "$a" -o "$out/k.png" >>"$out/t.keys.$i"
    milliseconds "$k" render "$a" -o "$out/r.png" >>"$out/t.nokeys.$i"
  done
done
for run in keys nokeys; do
  row="| 16 MiB | $run |"
  for ((i = 0; i < ${#builds[@]}; ++i)); do row+=" $(cell "$out/t.$run.$i") |"; done
  echo "$row"
done
echo
echo "Load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
