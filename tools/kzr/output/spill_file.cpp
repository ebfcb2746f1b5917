#include <unistd.h>

#include <cerrno>
#include <string>

#include "core/diagnostics.h"
#include "output/file_io.h"
#include "output/output_file.h"

namespace kzr {

SpillFile::SpillFile(const OutputFile& output)
    : output_(output.path()),
      folder_(output.folderForSpill()),
      inTemporaryFolder_(output.isWrittenDirectly()) {
  // Nameless: nothing is left to remove, whatever ends kzr.
  if (int error = file_io::namelessFileIn(folder_, fd_); error != 0) {
    static_cast<void>(fail(Doing::MAKING, error));
  }
}

SpillFile::~SpillFile() {
  if (fd_ >= 0) close(fd_);
}

// Beside the output its reasons say what the output's own would; in the temporary folder they
// name the folder, which may lie on another disk.
Status SpillFile::fail(Doing doing, int error) {
  std::string reason = systemReason(error);
  const char* what[] = {"make", "write", "read back"};
  if (inTemporaryFolder_) {
    reason = std::string("cannot ") + what[static_cast<int>(doing)] + " a temporary file in " +
             folder_ + ": " + reason;
  } else if (doing == Doing::WRITING) {
    reason = "cannot write it: " + reason;
  } else if (doing == Doing::READING) {
    reason = "cannot read it back: " + reason;
  }
  if (status_.ok()) status_ = failed(output_, reason);
  if (fd_ >= 0) close(fd_);
  fd_ = -1;
  return status_;
}

Status SpillFile::append(const void* data, std::size_t size) {
  if (fd_ < 0) return status_;
  int error = file_io::writeAll(fd_, data, size);
  if (error != 0) return fail(Doing::WRITING, error);
  size_ += size;
  return {};
}

Status SpillFile::readBack(std::uint64_t offset, void* data, std::size_t size) {
  if (fd_ < 0) return status_;
  int error = file_io::readAllAt(fd_, data, size, offset);
  if (error != 0) return fail(Doing::READING, error == file_io::ENDED_EARLY ? EIO : error);
  return {};
}

}  // namespace kzr
