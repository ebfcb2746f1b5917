#include "walk_bound.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "archive/archive.h"
#include "capture/capture.h"

namespace {

constexpr int PASSED = 1;

// Ends the child at the first call or entry after the walk has passed the limit: between two of
// them the walk reads at most one strip's records or one file's worth of bytes.
class WalkLimit : public capture::Consumer {
 public:
  explicit WalkLimit(std::int64_t limit) : end_(capture::state().walk.streamBytes + limit) {}
  void onCall(const capture::Call&) override { check(); }
  void onModelEntry() override { check(); }
  void check() const {
    if (capture::state().walk.streamBytes > end_) _exit(PASSED);
  }

 private:
  std::int64_t end_;
};

}  // namespace

bool passWalksMoreThan(std::int64_t limit) {
  pid_t child = fork();
  if (child == 0) {
    WalkLimit walkLimit(limit);
    {
      capture::Attach attach(walkLimit);
      displayArchive();
    }
    walkLimit.check();
    _exit(0);
  }
  if (child < 0) return false;  // no warning rather than no picture
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == PASSED;
}
