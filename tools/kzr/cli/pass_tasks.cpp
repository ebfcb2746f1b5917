#include "cli/pass_tasks.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>

#include "core/diagnostics.h"
#include "core/standard_descriptors.h"
#include "pool/process_pool.h"

namespace kzr::cli {

namespace {

class PassClient : public pool::PoolClient {
 public:
  explicit PassClient(const PassTasks& tasks) : tasks_(tasks) {}

  core::Status prepare(std::size_t) override { return {}; }
  core::Status work(std::size_t task, std::size_t) override {
    return tasks_.work(task, tasks_.paths[task]);
  }
  core::Status finish(std::size_t, bool) override { return {}; }
  const std::string& subject(std::size_t task) const override { return tasks_.paths[task]; }
  bool writesStandardOutput(std::size_t) const override { return tasks_.writesStandardOutput; }
  std::string passedOn(std::size_t task, bool succeeded, std::string printed,
                       const std::string& stopped) const override {
    if (!tasks_.passedOn) return pool::PoolClient::passedOn(task, succeeded, printed, stopped);
    return tasks_.passedOn(task, succeeded, std::move(printed), stopped);
  }

 private:
  const PassTasks& tasks_;
};

// Standard output held in a file in memory while the pass prints, so that it is passed on as
// the pool passes on a process's, by the task's own rule, once the pass has ended.
class HeldOutput {
 public:
  HeldOutput() {
    std::fflush(stdout);
    saved_ = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    memory_ = ::memfd_create("kzr-stdout", MFD_CLOEXEC);
    held_ = saved_ >= 0 && memory_ >= 0 && ::dup2(memory_, STDOUT_FILENO) >= 0;
  }
  ~HeldOutput() {
    restore();
    if (saved_ >= 0) ::close(saved_);
    if (memory_ >= 0) ::close(memory_);
  }
  HeldOutput(const HeldOutput&) = delete;
  HeldOutput& operator=(const HeldOutput&) = delete;

  bool held() const { return held_; }
  // What was printed; standard output is kzr's own again.
  std::string release() {
    std::fflush(stdout);
    std::string printed;
    char piece[1 << 16];
    ssize_t count;
    for (off_t at = 0; (count = ::pread(memory_, piece, sizeof piece, at)) > 0; at += count)
      printed.append(piece, static_cast<std::size_t>(count));
    restore();
    return printed;
  }

 private:
  void restore() {
    if (!held_) return;
    std::fflush(stdout);
    held_ = ::dup2(saved_, STDOUT_FILENO) < 0;
  }

  int saved_ = -1;
  int memory_ = -1;
  bool held_ = false;
};

// One archive without a bound needs no process of its own: the viewer's globals are fresh for
// its one pass, and the pass writes no file that an interrupt would leave behind, so a signal's
// default end of kzr is what the pool would do. -1 when standard output cannot be held.
int runPassHere(const PassTasks& tasks, const pool::PoolClient& client) {
  int status = 0;
  if (tasks.writesStandardOutput) {
    status = core::reported(tasks.work(0, tasks.paths[0]));
  } else {
    HeldOutput output;
    if (!output.held()) return -1;
    status = core::reported(tasks.work(0, tasks.paths[0]));
    core::printOut(client.passedOn(0, status == 0, output.release(), ""));
  }
  return status;  // main reports a failure of standard output, as after the pool
}

}  // namespace

int runPasses(const PassTasks& tasks) {
  // What the passes print is the result: into a /dev/null of kzr's own it would be lost unseen.
  if (core::standardOutputWasClosed()) {
    return core::reported(
        core::failed("standard output", "is closed, and what this prints goes there"));
  }
  PassClient client(tasks);
  if (tasks.paths.size() == 1 && tasks.bounds.maxSeconds == 0) {
    if (int status = runPassHere(tasks, client); status >= 0) return status;
  }
  return pool::runPool({tasks.paths.size(), tasks.bounds}, client);
}

}  // namespace kzr::cli
