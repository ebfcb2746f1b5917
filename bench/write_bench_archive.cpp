// Writes the benchmark archive of the size asked for (in MiB, default 128) and prints its path,
// for measurements made from the shell (bench/export_bench.sh).
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "bench_archives.h"

int main(int argc, char** argv) {
  int megabytes = argc > 1 ? std::atoi(argv[1]) : 128;
  if (megabytes <= 0) {
    std::fprintf(stderr, "usage: %s [MEGABYTES]\n", argv[0]);
    return 2;
  }
  try {
    std::printf("%s\n", bench::archiveFor(megabytes).path.c_str());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
