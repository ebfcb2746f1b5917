#include "pool/process_pool.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <list>
#include <new>
#include <thread>
#include <vector>

#include "core/bounded_wait.h"
#include "core/diagnostics.h"
#include "pool/descriptor_budget.h"
#include "pool/interrupts.h"
#include "pool/pipes.h"
#include "pool/progress.h"
#include "pool/reports.h"

namespace kzr::pool {

namespace {

using Clock = std::chrono::steady_clock;

// One task's process and what it has printed so far.
struct Worker {
  pid_t pid = -1;
  // The child's stdout, stderr and its channel for lines said at once, our ends; -1 once at
  // their end.
  int out = -1, err = -1, now = -1;
  std::size_t task = 0;
  Clock::time_point deadline;
  bool overdue = false;  // killed at its deadline, not yet reaped
  int status = 0;        // as waitpid gives it
  Report report;
  std::string saying;  // of a line said at once, what has come of it
};

void closeEnds(Worker& worker) {
  for (int* fd : {&worker.out, &worker.err, &worker.now}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

class Pool {
 public:
  Pool(const PoolOptions& options, PoolClient& client)
      : options_(options), client_(client), reports_(options.tasks), progress_(options.tasks) {
    int jobs = options.bounds.jobs > 0 ? options.bounds.jobs : coreCount();
    workers_ = std::max<std::size_t>(
        1, std::min({static_cast<std::size_t>(jobs), options.tasks, processesByDescriptors()}));
  }

  // Only on an early return: no process outlives the pool, nor its task's result.
  ~Pool() { endRunning(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int run() {
    if (!interrupts_.ready()) {
      core::reportGeneral("cannot watch for interrupts: " + interrupts_.error().reason());
      return 1;
    }
    while (nextTask_ < options_.tasks || !running_.empty()) {
      stopOnInterrupt();
      startWhatFits();
      printReports();
      if (running_.empty()) continue;
      watch();
      killOverdue();
      reap();
    }
    printReports();
    stopOnInterrupt();
    return reports_.anyFailed() ? 1 : 0;
  }

 private:
  enum class Start { STARTED, SETTLED, LATER };

  void startWhatFits() {
    while (running_.size() < workers_ && nextTask_ < options_.tasks) {
      if (start(nextTask_) == Start::LATER) {
        // The limits of the system allow no more at once: fewer from here on.
        workers_ = running_.size();
        return;
      }
      ++nextTask_;
    }
  }

  Start start(std::size_t task) {
    int ends[3][2];  // stdout, stderr, said at once
    for (int i = 0; i < 3; ++i) {
      if (pipeAboveStandard(ends[i], O_CLOEXEC) == 0) continue;
      auto error = core::SystemError::last();
      for (int k = 0; k < i; ++k) closeBoth(ends[k]);
      if (outOfDescriptors(error) && !running_.empty()) return Start::LATER;
      failToStart(task, error.reason());
      return Start::SETTLED;
    }
    if (core::Status prepared = client_.prepare(task); !prepared) {
      for (auto& pair : ends) closeBoth(pair);
      refuse(task, prepared);
      return Start::SETTLED;
    }
    std::fflush(nullptr);  // nothing buffered is printed twice
    pid_t pid;
    {
      SignalsHeld held;
      pid = ::fork();
      if (pid == 0) runChild(task, ends, held);
    }
    auto error = core::SystemError::last();
    for (auto& pair : ends) ::close(pair[1]);
    if (pid < 0) {
      for (auto& pair : ends) ::close(pair[0]);
      failToStart(task, error.processReason());
      return Start::SETTLED;
    }
    Worker worker;
    worker.pid = pid;
    worker.out = ends[0][0];
    worker.err = ends[1][0];
    worker.now = ends[2][0];
    worker.task = task;
    worker.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options_.bounds.maxSeconds));
    running_.push_back(std::move(worker));
    return Start::STARTED;
  }

  [[noreturn]] void runChild(std::size_t task, int (&ends)[3][2], const SignalsHeld& held) {
    interrupts_.restore();
    held.release();
    // A task's process ends with kzr, even when kzr is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent_) ::_exit(1);
    // A result on standard output goes there itself; the messages go to stderr.
    bool ownOutput = !client_.writesStandardOutput(task);
    if ((ownOutput && ::dup2(ends[0][1], STDOUT_FILENO) < 0) ||
        ::dup2(ends[1][1], STDERR_FILENO) < 0) {
      ::_exit(1);
    }
    for (auto& pair : ends) ::close(pair[0]);
    ::close(ends[0][1]);
    ::close(ends[1][1]);
    core::sayAtOnceThrough(ends[2][1]);
    int status = 1;
    // The work fails by its Status; memory running out is the one exception that may end it,
    // and main's own catch would unwind the pool in this process too, and end its siblings.
    try {
      status = core::reported(client_.work(task, workers_));
    } catch (const std::bad_alloc&) {
      core::report({client_.subject(task), "out of memory"});
    }
    // _exit: what the task began is kzr's to complete or drop, and no destructor may touch it.
    ::_exit(core::reported(core::standardOutput()) == 0 ? status : 1);
  }

  void refuse(std::size_t task, const core::Status& refused) {
    Report report;
    report.addLine(core::failureLine(refused.failure()));
    report.replaceOut(client_.passedOn(task, false, "", refused.reason()));
    done(task, std::move(report), true);
  }

  void failToStart(std::size_t task, const std::string& reason) {
    static_cast<void>(client_.finish(task, false));
    refuse(task, core::failed(client_.subject(task), "cannot start its process: " + reason));
  }

  // Waits until a process prints or ends, a deadline passes or a signal comes.
  void watch() {
    std::vector<pollfd> fds = {{interrupts_.fd(), POLLIN, 0}};
    for (const Worker& worker : running_) {
      for (int fd : {worker.out, worker.err, worker.now})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs()) < 0 && errno != EINTR) {
      core::reportGeneral(std::string("cannot watch the processes: ") +
                          core::SystemError::last().reason());
      std::fflush(nullptr);
      ::_exit(1);  // ~Pool would not run; PR_SET_PDEATHSIG ends the processes
    }
    stopOnInterrupt();
    for (Worker& worker : running_) take(worker, 0);
  }

  // What the worker's pipes hold: what it says at once is passed on now; stdout is read before
  // stderr, since a process flushes stdout before each message.
  void take(Worker& worker, int waitMs) {
    worker.saying += takeAll(worker.now, waitMs);
    passOnSaid(worker);
    std::string text = takeAll(worker.out, waitMs);
    worker.report.add(false, text.data(), text.size());
    text = takeAll(worker.err, waitMs);
    worker.report.add(true, text.data(), text.size());
  }

  void passOnSaid(Worker& worker) {
    std::size_t end = worker.saying.rfind('\n');
    if (end == std::string::npos) return;
    progress_.clear();
    core::printErr(worker.saying.substr(0, end + 1));
    worker.saying.erase(0, end + 1);
    progress_.show();
  }

  int timeoutMs() const {
    int timeout = -1;
    for (const Worker& worker : running_) {
      // A process whose output has ended, or that was killed, is about to be reaped.
      if ((worker.out < 0 && worker.err < 0) || worker.overdue) return 5;
      if (options_.bounds.maxSeconds <= 0) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(worker.deadline - Clock::now());
      int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
  }

  // Every process past its deadline is killed at once, whatever the others are doing; each is
  // reaped once the kernel has ended it, without waiting for it here.
  void killOverdue() {
    if (options_.bounds.maxSeconds <= 0) return;
    Clock::time_point now = Clock::now();
    for (Worker& worker : running_) {
      if (worker.overdue || now < worker.deadline) continue;
      ::kill(worker.pid, SIGKILL);  // llvmpipe's threads cannot be asked to stop
      worker.overdue = true;
    }
  }

  // Settles the tasks whose processes have ended.
  void reap() {
    // Processes that a Ctrl-C on the terminal has ended too are no failures of theirs.
    stopOnInterrupt();
    for (auto worker = running_.begin(); worker != running_.end();) {
      if (::waitpid(worker->pid, &worker->status, WNOHANG) != worker->pid) {
        ++worker;
        continue;
      }
      Worker ended = std::move(*worker);
      worker = running_.erase(worker);
      // The rest of an ended process's output; settle closes what stays open.
      take(ended, ended.overdue ? 0 : 100);
      settle(ended);
    }
  }

  void settle(Worker& worker) {
    closeEnds(worker);
    // The reader of kzr's own stdout gone: kzr ends as the process that wrote to it did.
    if (WIFSIGNALED(worker.status) && WTERMSIG(worker.status) == SIGPIPE &&
        client_.writesStandardOutput(worker.task)) {
      static_cast<void>(client_.finish(worker.task, false));
      stopAll(SIGPIPE);
    }
    const std::string& subject = client_.subject(worker.task);
    Report& report = worker.report;
    bool succeeded = !worker.overdue && WIFEXITED(worker.status) && WEXITSTATUS(worker.status) == 0;
    std::string stopped;
    if (worker.overdue) {
      stopped = "not done within " + seconds() + "; stopped";
    } else if (WIFSIGNALED(worker.status)) {
      int signal = WTERMSIG(worker.status);
      stopped =
          "its process ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
    } else if (!succeeded && !report.hasMessage()) {  // a failure always has its line
      stopped = "its process failed with status " + std::to_string(WEXITSTATUS(worker.status));
    }
    if (!stopped.empty()) report.addLine(core::failureLine({subject, stopped}));
    // The process has written the result; it goes into place only now, once whole, within the
    // archive's bound, as the process was.
    if (core::Status finished = finishWithinBound(worker, succeeded); !finished) {
      report.addLine(core::failureLine(finished.failure()));
      succeeded = false;
    }
    report.replaceOut(client_.passedOn(worker.task, succeeded, report.out(), stopped));
    done(worker.task, std::move(report), !succeeded);
  }

  // A wait of the client's for another program (a folder's lock) ends at the archive's deadline
  // or at a signal, which the loop then acts on.
  core::Status finishWithinBound(const Worker& worker, bool succeeded) {
    core::WaitBound bound;
    if (options_.bounds.maxSeconds > 0) bound.deadline = worker.deadline;
    bound.seconds = options_.bounds.maxSeconds;
    bound.interruptFd = interrupts_.fd();
    core::BoundedWaits waits(bound);
    return client_.finish(worker.task, succeeded);
  }

  std::string seconds() const {
    char text[32];
    std::snprintf(text, sizeof text, "%g second%s", options_.bounds.maxSeconds,
                  options_.bounds.maxSeconds == 1 ? "" : "s");
    return text;
  }

  void done(std::size_t task, Report report, bool failed) {
    reports_.settle(task, std::move(report), failed);
    progress_.finished(client_.subject(task));
  }

  // The reports of the tasks done, up to the first that is not; the progress line anew when a
  // task has been done since it was last shown.
  void printReports() {
    if (reports_.settled() == shownSettled_) return;
    shownSettled_ = reports_.settled();
    progress_.clear();
    reports_.printReady();
    progress_.show();
  }

  // Kills every running process first, then reaps each and drops what its task began.
  void endRunning() {
    for (Worker& worker : running_) ::kill(worker.pid, SIGKILL);
    for (Worker& worker : running_) {
      ::waitpid(worker.pid, nullptr, 0);
      closeEnds(worker);
      static_cast<void>(client_.finish(worker.task, false));
    }
    running_.clear();
  }

  void stopOnInterrupt() {
    if (int signal = interrupts_.pending()) stopAll(signal);
  }

  // An interrupt: no process goes on and nothing it began stays behind.
  [[noreturn]] void stopAll(int signal) {
    endRunning();
    progress_.clear();
    std::fflush(nullptr);
    InterruptWatch::endBy(signal);
  }

  const PoolOptions& options_;
  PoolClient& client_;
  OrderedReports reports_;
  Progress progress_;
  InterruptWatch interrupts_;
  std::list<Worker> running_;
  std::size_t workers_ = 1;
  std::size_t nextTask_ = 0;
  std::size_t shownSettled_ = 0;
  pid_t parent_ = ::getpid();
};

}  // namespace

std::string PoolClient::passedOn(std::size_t, bool succeeded, std::string printed,
                                 const std::string&) const {
  return succeeded ? printed : "";
}

int runPool(const PoolOptions& options, PoolClient& client) { return Pool(options, client).run(); }

void endTask(const core::Status& status) {
  int code = core::reported(status);
  ::_exit(core::reported(core::standardOutput()) == 0 ? code : 1);
}

int coreCount() {
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kzr::pool
