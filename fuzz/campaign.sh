#!/usr/bin/env bash
# The fuzz campaign over the display pass: builds the libFuzzer target (fuzz preset: clang, ASan,
# UBSan), writes the seed corpus, then fuzzes in fork mode until RUNS executions in all. It goes
# on past any failure so the summary counts them all; failing inputs are kept in
# build/fuzz/campaign/artifacts and belong, minimised, in fuzz/regressions.
#
#   fuzz/campaign.sh [RUNS [WORKERS]]    defaults: 10000000 executions on 12 workers
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-10000000}
workers=${2:-12}
out=build/fuzz/campaign
fuzzer=build/fuzz/fuzz/kzr-display-fuzzer
limits=(-max_len=4096 -timeout=1 -rss_limit_mb=2560)

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz
mkdir -p "$out/corpus" "$out/seeds" "$out/artifacts"
build/fuzz/fuzz/kzr-fuzz-seeds "$out/seeds"

"$fuzzer" -fork="$workers" -ignore_crashes=1 -runs="$runs" "${limits[@]}" -dict=fuzz/kzr.dict \
  -artifact_prefix="$out/artifacts/" "$out/corpus" "$out/seeds" fuzz/regressions \
  2>&1 | tee "$out/campaign.log" | grep --line-buffered -v '^INFO\|NEW_FUNC'

echo "=== the final corpus, loaded once (cov and ft as a single fuzzer counts them)"
"$fuzzer" -runs=0 "${limits[@]}" "$out/corpus" 2>&1 | grep 'INITED\|DONE'
echo "=== the slowest input of the corpus"
find "$out/corpus" -type f -print0 | xargs -0 "$fuzzer" -runs=1 "${limits[@]}" 2>&1 |
  grep '^Executed' | sort -k4 -n | tail -1
echo "=== failing inputs kept: $(find "$out/artifacts" -type f | wc -l)"
