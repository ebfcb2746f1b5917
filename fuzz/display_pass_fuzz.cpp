// The fuzz entry: one display pass over each input, read from a real file, against the checking
// GL layer. The same function replays the regression inputs in the ordinary test build.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "app/start_up.h"
#include "archive/archive.h"
#include "checking_gl.h"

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
    std::snprintf(archivePath, ARCHIVE_PATH_CAPACITY, "/proc/self/fd/%d", created);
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  replaceInput(data, size);
  checking::beginPass();
  displayArchive();
  checking::endPass();
  // The pass must hand back its stream and its copy, whatever the input did.
  if (archiveFile != nullptr || archiveImage != nullptr || archiveImageSize != 0) {
    std::fputs("display pass left its stream or its copy behind\n", stderr);
    std::abort();
  }
  return 0;
}
