// What the benchmark programs share: the passes under test, timing, the statistics of a
// figure, and the fresh child process that measures peak memory.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

// The decoder built a second time with the locking getc (locked_getc_variant.h).
void lockedDisplayArchive();

namespace bench {

// Sizes of the archives, in MiB, ascending: 1, 16 and 128 unless --kzr_sizes=A,B,... (at least
// two, e.g. 1,2 for a smoke run) chose others.
const std::vector<int>& archiveMegabytes();
// Takes the suite's own flags out of argv before the benchmark library sees it; false, with a
// message, for a malformed one.
bool takeSuiteFlags(int* argc, char** argv);
// Marks the benchmark as failed: it reports the error, and runBenchmarks ends with status 1.
void fail(benchmark::State& state, const std::string& why);
// Runs the registered benchmarks under the library's own flags; the exit status.
int runBenchmarks(int argc, char** argv);

void setArchivePath(const std::string& path);
// One display pass of the archive at archivePath, by the shipped decoder or the locked one.
void shippedPass();
void lockedPass();

double now();  // seconds, monotonic

// Adds min and max to the statistics of every repetition set, and the sizes as arguments.
benchmark::internal::Benchmark* figure(benchmark::internal::Benchmark* b);
benchmark::internal::Benchmark* figureOverSizes(benchmark::internal::Benchmark* b);

// Threads of this process now, from /proc/self/status.
int threadCount();

// The exponent k of time = c * size^k, fitted by least squares over log-log points.
double fitExponent(const std::vector<double>& sizes, const std::vector<double>& times);

// Peak memory of one pass, measured in a fresh process: this program run again with
// `--peak-rss ARCHIVE`. Both figures in KiB.
struct PeakRss {
  long peak;        // VmHWM after the pass
  long beforePass;  // VmRSS just before it
};
PeakRss peakRssInChild(const std::string& archive);
// In the child: `prepare` runs before the measurement starts (e.g. to make a GL context).
// Returns true when argv asked for the child's work, which has then been done.
bool runPeakRssChild(int argc, char** argv, void (*prepare)());

}  // namespace bench

namespace bench {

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
    double firstTime;
    double secondTime;
    if (firstLeads) {
      double t0 = now();
      first();
      double t1 = now();
      second();
      double t2 = now();
      firstTime = t1 - t0;
      secondTime = t2 - t1;
    } else {
      double t0 = now();
      second();
      double t1 = now();
      first();
      double t2 = now();
      secondTime = t1 - t0;
      firstTime = t2 - t1;
    }
    firstLeads = !firstLeads;
    sums.first += firstTime;
    sums.second += secondTime;
    state.SetIterationTime(firstTime);
  }
  return sums;
}

// Reports a pair as its two mean times in ms and their ratio under `ratioName`.
void reportPair(benchmark::State& state, const PairTimes& times, const char* firstName,
                const char* secondName, const char* ratioName);

}  // namespace bench

namespace bench {

// R4: one pass of each archive size per round (repeated so each size takes about as long as
// the largest), and the exponent of the per-pass time over the file size.
void runScaling(benchmark::State& state, void (*pass)());

// R5: the peak resident memory of one pass of the archive of state.range(0) MiB, in a fresh
// child per iteration, over the file size.
void runPeakRss(benchmark::State& state);

}  // namespace bench
