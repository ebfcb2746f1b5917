// What the benchmark programs share: their frame (flags, failures, the report), the passes under
// test, paired timing, and the figures measured alike by both programs.
#pragma once

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

// The decoder built a second time with the locking getc (locked_getc_variant.h).
void lockedDisplayArchive();

namespace bench {

// --- The program frame

// Sizes of the archives, in MiB, ascending: 1, 16 and 128 unless --kzr_sizes=A,B,... (at least
// two, e.g. 1,2 for a smoke run) chose others.
const std::vector<int>& archiveMegabytes();
// Takes the suite's own flags out of argv before the benchmark library sees it; false, with a
// message, for a malformed one.
bool takeSuiteFlags(int* argc, char** argv);
// Marks the benchmark as failed: it reports the error, and runBenchmarks ends with status 1.
void fail(benchmark::State& state, const std::string& why);
// Runs the registered benchmarks under the library's own flags, then tables the figures (the
// counters R1 to R5); returns the exit status.
int runBenchmarks(int argc, char** argv);

// Adds min and max to the statistics of the repetitions; times in ms, set by the benchmark.
benchmark::internal::Benchmark* figure(benchmark::internal::Benchmark* b);
// The same, once for each archive size.
benchmark::internal::Benchmark* figureOverSizes(benchmark::internal::Benchmark* b);

// --- The passes

// One display pass of the archive at archivePath, by the shipped decoder or the locked one.
void shippedPass();
void lockedPass();

// --- Timing

double now();  // seconds, monotonic

struct PairTimes {
  double first = 0;  // seconds, summed over the iterations
  double second = 0;
};

// Times `first` and `second` once per iteration each, taking turns at going first so that drift
// and cache warmth fall on both alike. The iteration's time is that of `first`. One untimed
// round warms the file cache and the allocator.
template <typename First, typename Second>
PairTimes timePair(benchmark::State& state, First first, Second second) {
  first();
  second();
  PairTimes sums;
  bool firstLeads = true;
  for (auto _ : state) {
    double t0 = now();
    firstLeads ? first() : second();
    double t1 = now();
    firstLeads ? second() : first();
    double t2 = now();
    double firstTime = firstLeads ? t1 - t0 : t2 - t1;
    sums.first += firstTime;
    sums.second += (t2 - t0) - firstTime;
    state.SetIterationTime(firstTime);
    firstLeads = !firstLeads;
  }
  return sums;
}

// Reports a pair as its two mean times in ms and their ratio under `ratioName`.
void reportPair(benchmark::State& state, const PairTimes& times, const char* firstName,
                const char* secondName, const char* ratioName);

// --- Figures both programs measure

// R4: passes over every archive size in each round (repeated so that each size takes about as
// long as the largest), and the exponent k of time per pass = c * size^k.
void runScaling(benchmark::State& state, void (*pass)());

// R5: the peak resident memory of one pass over the archive of state.range(0) MiB, each time in
// a fresh child (this program run again with --peak-rss ARCHIVE), over the file size.
void runPeakRss(benchmark::State& state);
// In the child: `prepare` runs before the measurement starts (e.g. to make a GL context).
// Returns true when argv asked for the child's work, which has then been done.
bool runPeakRssChild(int argc, char** argv, void (*prepare)());

// Threads of this process now, from /proc/self/status.
int threadCount();

}  // namespace bench
