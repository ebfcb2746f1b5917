#!/usr/bin/env bash
# Source coverage of the viewer's archive code by a corpus (by default the last campaign's, with
# the regression inputs): builds the fuzz target with coverage (fuzz-coverage preset), runs every
# input once and prints llvm-cov's report for src/archive.
#
#   fuzz/coverage.sh [CORPUS_FOLDER...]
set -euo pipefail
cd "$(dirname "$0")/.."

corpora=("$@")
[ ${#corpora[@]} -eq 0 ] && corpora=(build/fuzz/campaign/corpus fuzz/regressions)
out=build/fuzz-coverage/profile
fuzzer=build/fuzz-coverage/fuzz/kzr-display-fuzzer

cmake --preset fuzz-coverage >/dev/null
cmake --build --preset fuzz-coverage
rm -rf "$out" && mkdir -p "$out"
LLVM_PROFILE_FILE="$out/run.profraw" "$fuzzer" -runs=0 -max_len=4096 "${corpora[@]}" 2>&1 |
  grep 'INITED\|DONE'
llvm-profdata merge -sparse -o "$out/run.profdata" "$out/run.profraw"
llvm-cov report "$fuzzer" -instr-profile="$out/run.profdata" src/archive
