# What the shell benchmarks share: the build they measure, a scratch folder and the measuring.
# Sourced; the measuring writes into $out, the scratch folder.

# The packages, then the bench build of kzr and of the programs named; $kzr is that kzr.
buildForBench() {
  bash scripts/install-deps.sh
  cmake --preset bench >/dev/null
  cmake --build --preset bench --target kzr "$@" >/dev/null
  kzr=build/bench/bin/kzr
}

# The scratch folder $out, removed however the benchmark ends.
makeScratch() {
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
}

# One measurement: "seconds KiB" of the command.
measure() {
  /usr/bin/time -f "%e %M" -o "$out/time" "$@" >/dev/null 2>"$out/err" || {
    cat "$out/err" >&2
    exit 1
  }
  cat "$out/time"
}

# Milliseconds of wall time the command takes; its output is dropped, a failure ends the run.
milliseconds() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>"$out/err" || {
    cat "$out/err" >&2
    exit 1
  }
  end=$(date +%s%N)
  echo "$(((end - start) / 1000))e-3"
}

# Median, min and max of the numbers on stdin, as "median min max".
spread() {
  sort -g | awk '{ v[NR] = $1 } END { m = (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2;
                                      print m, v[1], v[NR] }'
}
