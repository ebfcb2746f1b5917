// What the window benchmark makes of its passes: a summary per round and side, and the table
// over the rounds (median and spread), with the exponent of time over file size.
#pragma once

#include <string>
#include <vector>

#include "bench_archives.h"
#include "window_sides.h"

namespace window_bench {

// What one round of one side gives: the median time over its passes, the faults of its second
// pass (the first one a key asks for), the median and the worst of the later ones, its peak
// resident size.
struct SideRound {
  double ms = 0;
  long secondFaults = 0, laterFaults = 0;
  double typicalFaults = 0;
  long peakKiB = 0;
};

struct Round {
  SideRound viewer, replay;
};

struct Size {
  int megabytes = 0;
  bench::Archive archive;
  std::string log;  // the recorded pass the replay draws
  long logBytes = 0;
  std::vector<Round> rounds;
};

SideRound summary(const std::vector<Figures>& passes);
// The table on stdout.
void report(const std::vector<Size>& sizes, int roundCount);

}  // namespace window_bench
