/*
 * Moves bytes between descriptors in loops that carry on after short transfers and EINTR, and
 * hands results back as a SystemError, empty on success. The calls with an offset leave the
 * descriptor's own position alone, so a copy can be checked or resumed on the same descriptors.
 * The copy tries the kernel first and falls back to the positional read and write loops, which the
 * comparison also reads through. PipeSignalHeld is separate: it wraps a write for one scope.
 */
#include "output/descriptor_io.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

namespace kzr::output {

// Inode numbers repeat across file systems, so the device must match too.
bool sameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

core::SystemError writeAll(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    // A write of 0 sets no errno and would leave `size` unchanged, looping for ever, so it becomes
    // EIO.
    if (written <= 0) return core::SystemError(written < 0 ? errno : EIO);
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return {};
}

core::SystemError readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
  char* next = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = pread(fd, next, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? core::SystemError::last() : ENDED_EARLY;
    next += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return {};
}

core::SystemError writeAllAt(int fd, const void* bytes, std::size_t size, std::uint64_t offset) {
  const char* data = static_cast<const char*>(bytes);
  while (size > 0) {
    ssize_t written = pwrite(fd, data, size, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return core::SystemError(written < 0 ? errno : EIO);
    data += written;
    size -= static_cast<std::size_t>(written);
    offset += static_cast<std::uint64_t>(written);
  }
  return {};
}

namespace {

constexpr std::size_t PIECE = 1 << 20;

}  // namespace

bool sameBytes(int a, int b, std::uint64_t size) {
  // With `size` 0 both buffers are empty and the loop never runs, so the answer is true. For 2.5
  // MiB the pieces are 1, 1 and 0.5 MiB.
  std::vector<char> ours(std::min<std::uint64_t>(size, PIECE)), theirs(ours.size());
  for (std::uint64_t at = 0; at < size; at += ours.size()) {
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size - at, ours.size()));
    // A failed or short read counts as a difference, so true means that every byte was read and
    // matched.
    if (readAllAt(a, ours.data(), count, at) || readAllAt(b, theirs.data(), count, at) ||
        std::memcmp(ours.data(), theirs.data(), count) != 0) {
      return false;
    }
  }
  return true;
}

core::SystemError copyFromStart(int source, int target, std::uint64_t size, std::uint64_t& copied) {
  copied = 0;
  bool byKernel = true;
  std::vector<char> piece;
  while (copied < size) {
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(size - copied, PIECE));
    if (byKernel) {
      // Rebuilt from `copied` each round, so a partial kernel copy resumes where it stopped.
      auto from = static_cast<off_t>(copied), to = static_cast<off_t>(copied);
      ssize_t done = copy_file_range(source, &from, target, &to, count, 0);
      if (done < 0 && errno == EINTR) continue;
      if (done > 0) copied += static_cast<std::uint64_t>(done);
      if (done > 0) continue;
      if (done == 0) return core::SystemError(EIO);
      // Only the method is given up here: `copied` stays, and the buffer carries on from that
      // offset for the rest of the file.
      if (auto error = core::SystemError::last(); !cannotCopyThatWay(error)) return error;
      byKernel = false;
      piece.resize(PIECE);
    }
    auto error = readAllAt(source, piece.data(), count, copied);
    if (error) return error == ENDED_EARLY ? core::SystemError(EIO) : error;
    if ((error = writeAllAt(target, piece.data(), count, copied))) return error;
    copied += count;
  }
  return {};
}

std::string temporaryNameIn(const std::string& folder) {
  static std::mt19937_64 random{std::random_device{}()};
  char name[32];
  // The name takes 5 + 16 + 4 = 25 characters and its end, within the 32. Nothing here checks that
  // it is unused: callers open it with O_EXCL and try again on EEXIST.
  std::snprintf(name, sizeof name, ".kzr-%016llx.tmp", static_cast<unsigned long long>(random()));
  return folder.empty() ? name : folder + "/" + name;
}

core::SystemError namelessFileIn(const std::string& folder, int& fd) {
  const std::string where = folder.empty() ? "." : folder;
  fd = ::open(where.c_str(), O_RDWR | O_TMPFILE | O_CLOEXEC, 0600);
  if (fd >= 0) return {};
  // A file system without O_TMPFILE: a fresh name, unlinked at once.
  if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) return core::SystemError::last();
  for (int tries = 0; tries < 100; ++tries) {
    std::string name = temporaryNameIn(folder);
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) continue;
    if (fd < 0) return core::SystemError::last();
    if (unlink(name.c_str()) == 0) return {};
    // Taken before close, which may overwrite errno.
    auto error = core::SystemError::last();
    close(fd);
    fd = -1;
    return error;
  }
  return core::SystemError(EEXIST);
}

bool cannotCopyThatWay(core::SystemError error) {
  int number = error.number();
  return number == EXDEV || number == EINVAL || number == ENOSYS || number == EOPNOTSUPP ||
         number == EBADF;
}

// Blocks SIGPIPE for this thread, so a write to a broken pipe returns EPIPE while the signal stays
// pending.
PipeSignalHeld::PipeSignalHeld() {
  sigemptyset(&pipe_);
  sigaddset(&pipe_, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
}

PipeSignalHeld::~PipeSignalHeld() {
  sigset_t pending;
  // The pending signal must be consumed before the old mask returns, or unblocking would deliver
  // it. If the caller had SIGPIPE blocked already, it is left pending for the caller.
  if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
      sigismember(&before_, SIGPIPE) == 0) {
    // A zero timeout makes this a poll that cannot wait.
    timespec now{};
    sigtimedwait(&pipe_, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before_, nullptr);
}

}  // namespace kzr::output
