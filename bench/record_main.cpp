// kzr_bench_record ARCHIVE LOG: one display pass of ARCHIVE against the capture library; writes
// its calls to LOG for the replay benchmark.
#include <cstdio>
#include <exception>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "capture/pass_log.h"

int main(int argc, char** argv) {
  if (argc != 3 || !setArchivePath(argv[1])) {
    std::fputs("usage: kzr_bench_record ARCHIVE LOG\n", stderr);
    return 2;
  }
  capture::PassRecorder recorder;
  {
    capture::Attach attached(recorder);
    displayArchive();
  }
  if (auto failure = capture::writePassLog(argv[2], recorder.log())) {
    std::fprintf(stderr, "kzr_bench_record: %s\n", failure->reason.c_str());
    return 1;
  }
  return 0;
}
