// The fuzz entry: one display pass over each input, read from a real file, with its calls checked
// as they are captured. The same function replays the regression inputs in the ordinary test
// build. Time against the capture says little about a real renderer, so the entry also reports
// the worst work per input byte it meets: bytes the walk read and vertices it drew.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "archive/walk.h"
#include "archive_path/archive_path.h"
#include "capture/capture.h"
#include "pass_checks.h"

namespace {

// One memory-backed file for the whole run, opened by path so the pass goes through fopen as it
// does for the user's file; seeks past its end behave as on disk, unlike a memory stream.
int inputFile() {
  static const int fd = [] {
    int created = memfd_create("kzr-fuzz-input", MFD_CLOEXEC);
    if (created < 0) {
      std::perror("memfd_create");
      std::abort();
    }
    setArchivePath("/proc/self/fd/" + std::to_string(created));
    return created;
  }();
  return fd;
}

void replaceInput(const std::uint8_t* data, std::size_t size) {
  int fd = inputFile();
  if (ftruncate(fd, 0) != 0 ||
      (size > 0 && pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))) {
    std::perror("writing the fuzz input");
    std::abort();
  }
}

// Reports each input that walks more bytes, or draws more vertices, per byte of input than any
// before it in this run: with a real renderer, vertices are what a pass pays for.
void reportWork(std::int64_t bytesWalked, long vertices, std::size_t size) {
  static double worstWalked = 64, worstDrawn = 1;
  if (size == 0) return;
  double walked = static_cast<double>(bytesWalked) / static_cast<double>(size);
  double drawn = static_cast<double>(vertices) / static_cast<double>(size);
  if (walked <= worstWalked && drawn <= worstDrawn) return;
  worstWalked = std::max(worstWalked, walked);
  worstDrawn = std::max(worstDrawn, drawn);
  std::fprintf(stderr,
               "kzr-fuzz: new worst work: %.0f bytes walked and %.1f vertices drawn per input "
               "byte (%zu bytes)\n",
               walked, drawn, size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  replaceInput(data, size);
  std::int64_t walkedBefore = capture::streamBytes();
  checking::beginPass();
  displayArchive();
  checking::endPass();
  reportWork(capture::streamBytes() - walkedBefore, checking::lastPassVertices(), size);
  // The pass must hand back its stream and its copy, whatever the input did.
  if (archiveFile != nullptr || archiveImage != nullptr || archiveImageSize != 0) {
    std::fputs("display pass left its stream or its copy behind\n", stderr);
    std::abort();
  }
  return 0;
}
