#include "core/standard_descriptors.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kzr::core {

namespace {

bool outputClosed = false;
int atStart = 3;

bool isClosed(int fd) { return ::fcntl(fd, F_GETFD) < 0 && errno == EBADF; }

}  // namespace

void openClosedStandardDescriptors() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (!isClosed(fd)) continue;
    if (fd == STDOUT_FILENO) outputClosed = true;
    // The lowest free number is `fd` itself, since every one below it is open by now.
    int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      ::dup2(opened, fd);
      ::close(opened);
    }
  }
  if (DIR* folder = ::opendir("/proc/self/fd")) {
    int open = -3;  // ., .. and the folder's own
    while (::readdir(folder) != nullptr) ++open;
    ::closedir(folder);
    atStart = open;
  }
}

int descriptorsAtStart() { return atStart; }

bool standardOutputWasClosed() { return outputClosed; }

}  // namespace kzr::core
