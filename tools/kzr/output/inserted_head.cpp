// What goes before a buffer that was written first (OutputFile::insertHead): a .glb's JSON is
// known only once its buffer is, and the buffer is written once, straight into the output.
#include <fcntl.h>
#include <linux/falloc.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <vector>

#include "output/descriptor_io.h"
#include "output/output_file.h"

namespace kzr::output {

namespace {

// What fallocate answers when this filesystem, or this length, cannot have a range inserted.
bool cannotInsert(int number) {
  return number == EOPNOTSUPP || number == EINVAL || number == ENOSYS || number == ENODEV;
}

// Moves the file's first `size` bytes up by `by`, from the end down, through memory.
core::SystemError moveUp(int fd, std::uint64_t size, std::uint64_t by) {
  std::vector<char> piece(std::min<std::uint64_t>(size, 1 << 20));
  for (std::uint64_t end = size; end > 0;) {
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(end, piece.size()));
    std::uint64_t at = end - count;
    if (auto error = readAllAt(fd, piece.data(), count, at)) {
      return error == ENDED_EARLY ? core::SystemError(EIO) : error;
    }
    if (auto error = writeAllAt(fd, piece.data(), count, at + by)) return error;
    end = at;
  }
  return {};
}

}  // namespace

bool OutputFile::takesBufferFirst() const {
  return fd_ >= 0 && (kind_ == Kind::NEW || kind_ == Kind::REPLACED || kind_ == Kind::IN_PLACE);
}

core::Status OutputFile::insertHead(const std::string& head) {
  if (!takesBufferFirst()) return fail("is not open");
  struct stat written;
  if (fstat(fd_, &written) != 0) return fail(core::SystemError::last().reason());
  const auto size = static_cast<std::uint64_t>(written.st_size);
  core::SystemError error;
  if (size > 0 && fallocate(fd_, FALLOC_FL_INSERT_RANGE, 0, static_cast<off_t>(head.size())) != 0) {
    error = core::SystemError::last();
    if (cannotInsert(error.number())) error = moveUp(fd_, size, head.size());
  }
  if (!error) error = writeAllAt(fd_, head.data(), head.size(), 0);
  if (!error && lseek(fd_, 0, SEEK_END) < 0) error = core::SystemError::last();
  if (error) return fail(std::string("cannot write it: ") + error.reason());
  return {};
}

}  // namespace kzr::output
