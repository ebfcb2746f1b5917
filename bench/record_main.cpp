// kzr_bench_record ARCHIVE LOG: one display pass of ARCHIVE with the recording layer in place of
// GL; writes its calls to LOG for the replay benchmark.
#include <cstdio>
#include <cstring>
#include <exception>

#include "app/start_up.h"
#include "archive/archive.h"
#include "call_log.h"

int main(int argc, char** argv) {
  if (argc != 3 || std::strlen(argv[1]) >= ARCHIVE_PATH_CAPACITY) {
    std::fputs("usage: kzr_bench_record ARCHIVE LOG\n", stderr);
    return 2;
  }
  std::strcpy(archivePath, argv[1]);
  displayArchive();
  try {
    calllog::writeLog(argv[2], calllog::recorded());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_record: %s\n", e.what());
    return 1;
  }
  return 0;
}
