#include "core/walk_bound.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "archive/archive.h"
#include "capture/capture.h"

namespace {

constexpr int PASSED = 1;

[[noreturn]] void endPassed() { _exit(PASSED); }

}  // namespace

bool passWalksMoreThan(std::int64_t limit) {
  pid_t child = fork();
  if (child == 0) {
    // The viewer's pass cannot be stopped from outside; the child that runs it can end.
    capture::watchWalk(limit, endPassed);
    displayArchive();
    _exit(0);
  }
  if (child < 0) return false;  // no warning rather than no picture
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == PASSED;
}
