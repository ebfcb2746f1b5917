/*
 * Makes, drains and closes pipes, keeping new ends clear of descriptors 0 to 2.
 */
#include "pool/pipes.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace kzr::pool {

int pipeAboveStandard(int (&ends)[2], int flags) {
  if (::pipe2(ends, flags) != 0) return -1;
  for (int& end : ends) {
    if (end > STDERR_FILENO) continue;
    // With stdin closed, pipe2 may give 0 and 3; 0 is then copied to the lowest free number from 3
    // up, here 4.
    int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(end);
    // Stored even when it is -1, so that the clean-up skips the end already closed.
    end = moved;
    if (moved < 0) {
      for (int other : ends) {
        if (other >= 0) ::close(other);
      }
      errno = error;
      return -1;
    }
  }
  return 0;
}

std::string takeAll(int& fd, int waitMs) {
  std::string taken;
  char buffer[4096];
  while (fd >= 0) {
    pollfd ready = {fd, POLLIN, 0};
    if (::poll(&ready, 1, waitMs) <= 0) break;
    ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got > 0) {
      taken.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    // An interrupted read leaves the pipe open for a later call.
    if (got == 0 || errno != EINTR) {
      ::close(fd);
      fd = -1;
    }
    break;
  }
  return taken;
}

void closeBoth(int (&pair)[2]) {
  ::close(pair[0]);
  ::close(pair[1]);
}

}  // namespace kzr::pool
