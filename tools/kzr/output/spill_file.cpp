#include "output/spill_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/diagnostics.h"
#include "output/descriptor_io.h"

namespace kzr::output {

SpillFile::SpillFile(const OutputFile& output, Place place)
    : output_(output.path()),
      folder_(output.folderForSpill()),
      inTemporaryFolder_(output.isWrittenDirectly()) {
  if (place == Place::INTO_OUTPUT && output.takesBufferFirst()) {
    // Its own descriptor of the output's file, which shares its position.
    fd_ = fcntl(output.descriptor(), F_DUPFD_CLOEXEC, 3);
    if (fd_ < 0) static_cast<void>(fail(Doing::MAKING, core::SystemError::last()));
    inOutput_ = fd_ >= 0;
    flushedEarly_ = output.isFlushedWhenFinished();
    return;
  }
  // Nameless: nothing is left to remove, whatever ends kzr.
  if (auto error = namelessFileIn(folder_, fd_)) {
    static_cast<void>(fail(Doing::MAKING, error));
  }
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

// Beside the output its reasons say what the output's own would; in the temporary folder they
// name the folder, which may lie on another disk.
core::Status SpillFile::fail(Doing doing, core::SystemError error) {
  std::string reason = error.reason();
  const char* what[] = {"make", "write", "read back"};
  if (inTemporaryFolder_) {
    reason = std::string("cannot ") + what[static_cast<int>(doing)] + " a temporary file in " +
             folder_ + ": " + reason;
  } else if (doing == Doing::WRITING) {
    reason = "cannot write it: " + reason;
  } else if (doing == Doing::READING) {
    reason = "cannot read it back: " + reason;
  }
  if (status_.ok()) status_ = core::failed(output_, reason);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return status_;
}

core::Status SpillFile::append(const void* data, std::size_t size) {
  if (fd_ < 0) return status_;
  if (auto error = writeAll(fd_, data, size)) return fail(Doing::WRITING, error);
  // The disk starts on these bytes while the pass goes on, rather than all at the output's
  // flush. Only a hint: a failure to write them back is the flush's to report.
  if (flushedEarly_) {
    sync_file_range(fd_, static_cast<off_t>(size_), static_cast<off_t>(size),
                    SYNC_FILE_RANGE_WRITE);
  }
  size_ += size;
  if (tap_) {
    if (core::Status tapped = tap_(data, size); !tapped) {
      status_ = tapped;
      close(fd_);
      fd_ = -1;
      return status_;
    }
  }
  return {};
}

core::Status SpillFile::readBack(std::uint64_t offset, void* data, std::size_t size) {
  if (fd_ < 0) return status_;
  if (auto error = readAllAt(fd_, data, size, offset)) {
    return fail(Doing::READING, error == ENDED_EARLY ? core::SystemError(EIO) : error);
  }
  return {};
}

}  // namespace kzr::output
