#include "output/folder_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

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
  auto until = std::chrono::steady_clock::now() + LONGEST_WAIT;
  while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) return {};
    if (std::chrono::steady_clock::now() > until) {
      return core::failed(subject, "its folder stays locked by another program; not replaced");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return {};
}

}  // namespace kzr::output
