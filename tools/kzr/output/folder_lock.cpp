#include "output/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "core/bounded_wait.h"

namespace kzr::output {

namespace {

// kzr holds it for two renames; anyone holding it longer is not kzr.
constexpr auto LONGEST_WAIT = std::chrono::seconds(10);

}  // namespace

FolderLock::~FolderLock() {
  if (fd_ >= 0) ::close(fd_);  // the lock goes with the descriptor
}

core::Status FolderLock::lock(const std::string& folder, const std::string& subject) {
  fd_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd_ < 0) return {};  // the renames will tell what is wrong with the folder
  auto until = core::WaitClock::now() + LONGEST_WAIT;
  // Never a blocking flock: the archive's bound and an interrupt end the wait at once.
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (core::WaitClock::now() > until) {
      return core::failed(subject, "its folder stays locked by another program; not replaced");
    }
    core::WaitEnd end = core::pauseWithinBound(std::chrono::milliseconds(2));
    if (end != core::WaitEnd::GO_ON) {
      return core::failed(subject, core::waitEndReason(end) +
                                       ": its folder is locked by another program; "
                                       "not replaced");
    }
  }
  return {};
}

}  // namespace kzr::output
