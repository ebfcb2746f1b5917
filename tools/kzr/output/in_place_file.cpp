// An empty regular file written in place (output_file.h): a thumbnail service made it, holds it
// open and reads the bytes through its own descriptor, and another program may write it too.
// The bytes are made aside, in a nameless file, and copied in only once whole, only into the
// empty file that was looked at: a drawing stopped or failed leaves that file untouched, and
// kzr never truncates bytes that may be another's.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "core/diagnostics.h"
#include "output/descriptor_io.h"
#include "output/output_file.h"

namespace kzr::output {

namespace {

const char* const WRITTEN_BY_ANOTHER =
    "was written by another program while kzr drew; left as that program wrote it";
const char* const MIXED =
    "was written by another program while kzr wrote it; left as it is, kzr's bytes among that "
    "program's";

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An exclusive lock that both flock and fcntl users see, taken without waiting.
bool lockAlone(int fd) {
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  struct flock whole {};
  whole.l_type = F_WRLCK;
  whole.l_whence = SEEK_SET;
  // A file system without open file description locks has the flock alone.
  return fcntl(fd, F_OFD_SETLK, &whole) == 0 || (errno != EAGAIN && errno != EACCES);
}

}  // namespace

core::Status OutputFile::openInPlace() {
  // The target is the end of every link already; one put there since is not followed, and
  // O_NONBLOCK keeps a FIFO put there from holding the open. Read too, where allowed, to check
  // the copy.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::open(target_.c_str(), O_RDWR | flags);
  inPlaceReadable_ = fd >= 0;
  if (fd < 0 && errno == EACCES) fd = ::open(target_.c_str(), O_WRONLY | flags);
  if (fd < 0) return failToOpen(core::SystemError::last(), false);
  inPlaceFd_ = fd;
  // Held until the file is closed: another kzr writing it in place at once would interleave.
  bool ownsIt = lockAlone(fd);
  struct stat now;
  if (fstat(fd, &now) != 0) return fail(core::SystemError::last().reason());
  if (!S_ISREG(now.st_mode)) return failToOpen({}, false);
  if (!ownsIt || !sameFile(now, existing_) || now.st_size != 0) {
    // Being written, written to, or replaced since it was looked at: it may hold something to
    // keep, or soon will; the picture goes aside and is renamed into place as any other.
    closeAll();
    existing_ = now;
    kind_ = Kind::REPLACED;
    return openTemporary();
  }
  inPlaceSeen_ = now;
  std::string folder = std::filesystem::path(target_).parent_path().string();
  core::SystemError error = namelessFileIn(folder, fd_);
  // A folder kzr may not write in: the file alone is its to write.
  if (int number = error.number(); number == EACCES || number == EROFS || number == EPERM) {
    error = namelessFileIn(folderForSpill(), fd_);
  }
  if (error) return fail("cannot make a file to draw into: " + error.reason());
  return {};
}

core::Status OutputFile::commitInPlace() {
  if (fd_ < 0 || inPlaceFd_ < 0) return fail("has no finished file to keep");
  struct stat ours, now;
  if (fstat(fd_, &ours) != 0 || fstat(inPlaceFd_, &now) != 0)
    return fail(core::SystemError::last().reason());
  if (now.st_size != 0 || !sameTime(now.st_mtim, inPlaceSeen_.st_mtim)) {
    return fail(WRITTEN_BY_ANOTHER);
  }
  auto size = static_cast<std::uint64_t>(ours.st_size);
  std::uint64_t copied = 0;
  if (auto error = copyFromStart(fd_, inPlaceFd_, size, copied)) {
    dropOwnBytes(copied);
    return fail("cannot write it: " + error.reason());
  }
  // Another program writing at once leaves other bytes, or more.
  if (fstat(inPlaceFd_, &now) != 0 || now.st_size != ours.st_size ||
      (inPlaceReadable_ && !sameBytes(fd_, inPlaceFd_, size))) {
    return fail(MIXED);
  }
  int closed = close(inPlaceFd_);
  inPlaceFd_ = -1;
  if (closed != 0) return fail("cannot write it: " + core::SystemError::last().reason());
  close(fd_);
  fd_ = -1;
  return {};
}

// After a failed copy: the file is made empty again only while it holds kzr's bytes alone, as
// read back; one kzr may only write is left as it is.
void OutputFile::dropOwnBytes(std::uint64_t written) {
  struct stat now;
  if (fstat(inPlaceFd_, &now) != 0 || static_cast<std::uint64_t>(now.st_size) != written) return;
  if (inPlaceReadable_ && sameBytes(fd_, inPlaceFd_, written)) {
    [[maybe_unused]] int emptied = ftruncate(inPlaceFd_, 0);
  }
}

}  // namespace kzr::output
