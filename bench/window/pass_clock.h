// The clock both sides of the window benchmark share: a pass runs from its start to the end of
// glFinish; what it reports is one line on the descriptor named by KZR_WINDOW_CLOCK_FD.
#pragma once

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

namespace passclock {

struct Mark {
  timespec time;
  long faults;   // minor and major, every thread of the process
  long peakKiB;  // the process's peak resident size so far
};

inline Mark now() {
  Mark mark{};
  clock_gettime(CLOCK_MONOTONIC, &mark.time);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  mark.faults = usage.ru_minflt + usage.ru_majflt;
  mark.peakKiB = usage.ru_maxrss;
  return mark;
}

// "ms faults peak_kib" with the peak resident size of the process so far.
inline void report(const Mark& start) {
  Mark end = now();
  double ms =
      (end.time.tv_sec - start.time.tv_sec) * 1e3 + (end.time.tv_nsec - start.time.tv_nsec) / 1e6;
  const char* fd = std::getenv("KZR_WINDOW_CLOCK_FD");
  if (fd == nullptr) return;
  char line[96];
  int length = std::snprintf(line, sizeof line, "%.4f %ld %ld\n", ms, end.faults - start.faults,
                             end.peakKiB);
  // One write of a short line: the reader never sees half a pass.
  if (write(std::atoi(fd), line, static_cast<std::size_t>(length)) != length) return;
}

}  // namespace passclock
