/*
 * Measures passes by time and by memory and leaves the results in the counters of the benchmark's
 * state. Scaling is timed within this process. Peak memory needs a second run of this same
 * program: runPeakRss starts it through peakRssInChild, runPeakRssChild does one pass there and
 * prints two numbers, and the parent parses them. The archive path is set apart from the pass, so
 * setArchivePath has to come before the pass it is meant for.
 */
#include "bench_support.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <stdexcept>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "bench_archives.h"
#include "bench_stats.h"
#include "child_process.h"

namespace bench {

namespace {

long statusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    // The colon must follow at once, so a longer field name that merely starts with `name` doesn't
    // match.
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      // stol skips the blanks before the number and stops at the unit after it, so "VmRSS:  5120
      // kB" gives 5120.
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

double smallest(const std::vector<double>& v) { return spreadOf(v).min; }
double largest(const std::vector<double>& v) { return spreadOf(v).max; }

struct PeakRss {
  long peak;        // KiB: VmHWM after the pass
  long beforePass;  // KiB: VmRSS just before it
};

PeakRss peakRssInChild(const std::string& archive) {
  // VmHWM is a high-water mark over a process's life, so a pass run here would also show the peaks
  // of earlier work.
  harness::ChildResult child = harness::runChild({"/proc/self/exe", "--peak-rss", archive});
  PeakRss rss{-1, -1};
  if (child.exitCode != 0 ||
      std::sscanf(child.out.c_str(), "%ld %ld", &rss.peak, &rss.beforePass) != 2) {
    throw std::runtime_error("the peak-memory child failed");
  }
  return rss;
}

}  // namespace

benchmark::internal::Benchmark* figure(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", smallest)
      ->ComputeStatistics("max", largest)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

benchmark::internal::Benchmark* figureOverSizes(benchmark::internal::Benchmark* b) {
  for (int megabytes : archiveMegabytes()) b->Arg(megabytes);
  return figure(b->ArgName("MiB"));
}

void shippedPass() { displayArchive(); }
void lockedPass() { lockedDisplayArchive(); }

double now() {
  using Clock = std::chrono::steady_clock;
  // The clock's starting point is arbitrary, so only the difference of two readings means
  // anything.
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

void reportPair(benchmark::State& state, const PairTimes& times, const char* firstName,
                const char* secondName, const char* ratioName) {
  double iterations = static_cast<double>(state.iterations());
  state.counters[firstName] = 1e3 * times.first / iterations;
  state.counters[secondName] = 1e3 * times.second / iterations;
  // Both sums cover the same iterations, so the count cancels out of the ratio.
  state.counters[ratioName] = times.first / times.second;
}

void runScaling(benchmark::State& state, void (*pass)()) {
  const std::vector<int>& megabytes = archiveMegabytes();
  std::vector<double> sizes;
  for (int mib : megabytes) {
    // The first request for a size writes its archive, which keeps that work out of the timed
    // rounds below.
    sizes.push_back(static_cast<double>(archiveFor(mib).size));
    setArchivePath(archiveFor(mib).path);
    pass();  // warms the file cache
  }
  std::vector<double> perPass(sizes.size(), 0.0);
  for (auto _ : state) {
    double round = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      // Sizes ascend, so back() is the largest and the quotient is at least 1. Sizes 1, 16, 128
      // get 128, 8 and 1 passes.
      int repeats = megabytes.back() / megabytes[i];
      setArchivePath(archiveFor(megabytes[i]).path);
      double start = now();
      for (int r = 0; r < repeats; ++r) pass();
      double elapsed = now() - start;
      // Sums the mean pass time of each round; the division by the iteration count comes after the
      // loop.
      perPass[i] += elapsed / repeats;
      round += elapsed;
    }
    state.SetIterationTime(round);
  }
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    perPass[i] /= static_cast<double>(state.iterations());
    state.counters["ms_" + std::to_string(megabytes[i]) + "MiB"] = 1e3 * perPass[i];
  }
  state.counters["R4"] = logLogSlope(sizes, perPass);
}

void runPeakRss(benchmark::State& state) {
  const Archive& archive = archiveFor(static_cast<int>(state.range(0)));
  PeakRss rss{};
  for (auto _ : state) {
    double start = now();
    try {
      rss = peakRssInChild(archive.path);
    } catch (const std::exception& e) {
      fail(state, e.what());
      break;
    }
    // This time includes the child's start-up and `prepare`; the memory counters come from the
    // printed numbers instead.
    state.SetIterationTime(now() - start);
  }
  if (state.error_occurred()) return;
  double size = static_cast<double>(archive.size);
  double peak = 1024.0 * static_cast<double>(rss.peak);
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["before_MiB"] = 1024.0 * static_cast<double>(rss.beforePass) / (1 << 20);
  state.counters["over_file_MiB"] = (peak - size) / (1 << 20);
  // A 16 MiB file with a 24 MiB peak gives over_file_MiB = 8 and R5 = 1.5.
  state.counters["R5"] = peak / size;
}

bool runPeakRssChild(int argc, char** argv, void (*prepare)()) {
  if (argc != 3 || std::strcmp(argv[1], "--peak-rss") != 0) return false;
  if (prepare != nullptr) prepare();
  if (!setArchivePath(argv[2])) {
    std::fputs("peak-memory child: path too long\n", stderr);
    std::exit(1);
  }
  // Read after `prepare`, so what that set up counts as memory held before the pass.
  long beforePass = statusField("VmRSS");
  shippedPass();
  std::printf("%ld %ld\n", statusField("VmHWM"), beforePass);
  return true;
}

int threadCount() { return static_cast<int>(statusField("Threads")); }

}  // namespace bench
