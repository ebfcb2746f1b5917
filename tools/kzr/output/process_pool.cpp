#include "output/process_pool.h"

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
#include <iterator>
#include <list>
#include <thread>
#include <vector>

#include "core/diagnostics.h"

namespace kzr {

namespace {

using Clock = std::chrono::steady_clock;

// What one task leaves for the user, printed once every task before it has printed.
struct Report {
  std::string out, err;
  bool failed = false;
  bool done = false;
};

// One line on a terminal, rewritten as tasks finish; nothing when stderr is a file or a pipe.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void finished(const std::string& subject) {
    ++done_;
    last_ = subject;
  }
  void show() {
    if (shown_ && done_ > 0)
      std::fprintf(stderr, "\r\033[K%zu of %zu done: %s", done_, total_, printable(last_).c_str());
  }
  // Before another message, so that it starts on a clean line.
  void clear() {
    if (shown_) std::fputs("\r\033[K", stderr);
  }

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  std::string last_;
  bool shown_;
};

// The signals that end kzr, noted on a pipe that the pool's poll watches, so that none is
// missed between two looks; the handlers before are back when it goes. A signal that kzr was
// started to ignore (a background job's SIGINT, a caller's SIGPIPE) stays ignored.
class InterruptWatch {
 public:
  static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

  InterruptWatch() {
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) return;  // ready() tells
    writeEnd_ = ends_[1];
    struct sigaction noting {};
    noting.sa_handler = note;
    sigemptyset(&noting.sa_mask);
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) {
      ::sigaction(SIGNALS[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) ::sigaction(SIGNALS[i], &noting, nullptr);
    }
  }
  ~InterruptWatch() {
    if (!ready()) return;
    restore();
    writeEnd_ = -1;
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  bool ready() const { return ends_[0] >= 0; }
  int fd() const { return ends_[0]; }
  // The signal received, or 0.
  int pending() const {
    unsigned char signal = 0;
    return ::read(ends_[0], &signal, 1) == 1 ? signal : 0;
  }
  // The handlers kzr was started with: in a task's process, the signals end it as they end
  // any program.
  void restore() const {
    for (std::size_t i = 0; i < std::size(SIGNALS); ++i) ::sigaction(SIGNALS[i], &old_[i], nullptr);
  }
  // Ends kzr by `signal`, as if no handler had been there.
  [[noreturn]] static void endBy(int signal) {
    ::signal(signal, SIG_DFL);
    ::raise(signal);
    ::_exit(128 + signal);
  }

 private:
  static void note(int signal) {
    int saved = errno;
    unsigned char noted = static_cast<unsigned char>(signal);
    [[maybe_unused]] ssize_t written = ::write(writeEnd_, &noted, 1);  // full: one is noted
    errno = saved;
  }

  static inline volatile sig_atomic_t writeEnd_ = -1;
  int ends_[2] = {-1, -1};
  struct sigaction old_[std::size(SIGNALS)]{};
};

// One task's process and what it has printed so far.
struct Worker {
  pid_t pid = -1;
  int out = -1, err = -1;  // the child's stdout and stderr, our ends; -1 once at their end
  std::size_t task = 0;
  Clock::time_point deadline;
  bool overdue = false;  // killed at its deadline, not yet reaped
  int status = 0;        // as waitpid gives it
  Report report;
};

// Takes what the fd holds, waiting up to `waitMs` for it; closes it at its end. False when
// it held nothing.
bool readFrom(int& fd, std::string& into, int waitMs = 0) {
  if (fd < 0) return false;
  pollfd ready = {fd, POLLIN, 0};
  if (::poll(&ready, 1, waitMs) <= 0) return false;
  char buffer[4096];
  ssize_t got = ::read(fd, buffer, sizeof buffer);
  if (got > 0) {
    into.append(buffer, static_cast<std::size_t>(got));
    return true;
  }
  if (got == 0 || errno != EINTR) {
    ::close(fd);
    fd = -1;
  }
  return false;
}

void closeEnds(Worker& worker) {
  for (int* fd : {&worker.out, &worker.err}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

class Pool {
 public:
  Pool(const PoolOptions& options, PoolClient& client)
      : options_(options), client_(client), reports_(options.tasks), progress_(options.tasks) {
    int jobs = options.jobs > 0 ? options.jobs : coreCount();
    workers_ = std::max<std::size_t>(1, std::min<std::size_t>(jobs, options.tasks));
  }

  // Only on an early return: no process outlives the pool, nor its task's result.
  ~Pool() {
    for (Worker& worker : running_) ::kill(worker.pid, SIGKILL);
    for (Worker& worker : running_) {
      ::waitpid(worker.pid, nullptr, 0);
      closeEnds(worker);
      static_cast<void>(client_.finish(worker.task, false));
    }
  }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int run() {
    if (!interrupts_.ready()) return reported(failed("kzr", "cannot watch for interrupts"));
    while (nextTask_ < options_.tasks || !running_.empty()) {
      stopOnInterrupt();
      while (running_.size() < workers_ && nextTask_ < options_.tasks) start(nextTask_++);
      printReports();
      if (running_.empty()) continue;
      watch();
      killOverdue();
      reap();
    }
    printReports();
    stopOnInterrupt();
    return status_;
  }

 private:
  void start(std::size_t task) {
    if (Status prepared = client_.prepare(task); !prepared) return refuse(task, prepared);
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return failToStart(task, errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
      int error = errno;
      ::close(out[0]);
      ::close(out[1]);
      return failToStart(task, error);
    }
    std::fflush(nullptr);  // nothing buffered is printed twice
    pid_t pid = ::fork();
    if (pid == 0) runChild(task, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
      int error = errno;
      ::close(out[0]);
      ::close(err[0]);
      return failToStart(task, error);
    }
    Worker worker;
    worker.pid = pid;
    worker.out = out[0];
    worker.err = err[0];
    worker.task = task;
    worker.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options_.maxSeconds));
    running_.push_back(std::move(worker));
  }

  [[noreturn]] void runChild(std::size_t task, int out, int err) {
    interrupts_.restore();
    // A task's process ends with kzr, even when kzr is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent_) ::_exit(1);
    // A result on standard output goes there itself; the messages go to stderr.
    bool ownOutput = !client_.writesStandardOutput(task);
    if ((ownOutput && ::dup2(out, STDOUT_FILENO) < 0) || ::dup2(err, STDERR_FILENO) < 0) ::_exit(1);
    ::close(out);
    ::close(err);
    int status = 1;
    // main's own catch would unwind the pool in this process too, and end its siblings.
    try {
      status = reported(client_.work(task, workers_));
    } catch (const std::exception& e) {
      report({client_.subject(task), e.what()});
    }
    // _exit: what the task began is kzr's to complete or drop, and no destructor may touch it.
    ::_exit(std::fflush(nullptr) == 0 ? status : 1);
  }

  void refuse(std::size_t task, const Status& refused) {
    reports_[task].err = failureLine(refused.failure());
    done(task, true);
  }

  void failToStart(std::size_t task, int error) {
    static_cast<void>(client_.finish(task, false));
    refuse(task, failed(client_.subject(task),
                        std::string("cannot start its process: ") + std::strerror(error)));
  }

  // Waits until a process prints or ends, a deadline passes or a signal comes.
  void watch() {
    std::vector<pollfd> fds = {{interrupts_.fd(), POLLIN, 0}};
    for (const Worker& worker : running_) {
      for (int fd : {worker.out, worker.err})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs()) < 0 && errno != EINTR) {
      std::fprintf(stderr, "kzr: cannot watch the processes: %s\n", std::strerror(errno));
      std::fflush(nullptr);
      ::_exit(1);  // ~Pool would not run; PR_SET_PDEATHSIG ends the processes
    }
    stopOnInterrupt();
    for (Worker& worker : running_) {
      readFrom(worker.out, worker.report.out);
      readFrom(worker.err, worker.report.err);
    }
  }

  int timeoutMs() const {
    int timeout = -1;
    for (const Worker& worker : running_) {
      // A process whose output has ended, or that was killed, is about to be reaped.
      if ((worker.out < 0 && worker.err < 0) || worker.overdue) return 5;
      if (options_.maxSeconds <= 0) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(worker.deadline - Clock::now());
      int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
  }

  // Every process past its deadline is killed at once, whatever the others are doing; each is
  // reaped once the kernel has ended it, without waiting for it here.
  void killOverdue() {
    if (options_.maxSeconds <= 0) return;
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
      if (!worker->overdue) drain(*worker);
      settle(*worker);
      worker = running_.erase(worker);
    }
  }

  // The rest of an ended process's output; settle closes what stays open.
  static void drain(Worker& worker) {
    while (readFrom(worker.out, worker.report.out, 100)) {
    }
    while (readFrom(worker.err, worker.report.err, 100)) {
    }
  }

  void settle(Worker& worker) {
    closeEnds(worker);
    const std::string& subject = client_.subject(worker.task);
    Report& report = worker.report;
    bool succeeded = !worker.overdue && WIFEXITED(worker.status) && WEXITSTATUS(worker.status) == 0;
    if (worker.overdue) {
      report.err += failureLine({subject, "not done within " + seconds() + "; stopped"});
    } else if (WIFSIGNALED(worker.status)) {
      int signal = WTERMSIG(worker.status);
      report.err += failureLine({subject, "its process ended by signal " + std::to_string(signal) +
                                              " (" + strsignal(signal) + ")"});
    } else if (!succeeded && report.err.empty()) {  // a failure always has its line
      report.err += failureLine({subject, "its process failed with status " +
                                              std::to_string(WEXITSTATUS(worker.status))});
    }
    // The process has written the result; it goes into place only now, once whole.
    if (Status finished = client_.finish(worker.task, succeeded); !finished) {
      report.err += failureLine(finished.failure());
      succeeded = false;
    }
    if (!succeeded) report.out.clear();
    reports_[worker.task] = std::move(report);
    done(worker.task, !succeeded);
  }

  std::string seconds() const {
    char text[32];
    std::snprintf(text, sizeof text, "%g second%s", options_.maxSeconds,
                  options_.maxSeconds == 1 ? "" : "s");
    return text;
  }

  void done(std::size_t task, bool failed) {
    reports_[task].failed = failed;
    reports_[task].done = true;
    progress_.finished(client_.subject(task));
    ++finished_;
  }

  // The reports of the tasks done, up to the first that is not; the progress line anew when a
  // task has been done since it was last shown.
  void printReports() {
    if (finished_ == shownFinished_) return;
    shownFinished_ = finished_;
    progress_.clear();
    for (; nextReport_ < reports_.size() && reports_[nextReport_].done; ++nextReport_) {
      Report& report = reports_[nextReport_];
      std::fputs(report.err.c_str(), stderr);
      std::fputs(report.out.c_str(), stdout);
      std::fflush(stdout);
      if (report.failed) status_ = 1;
      report.out = {};  // printed: no longer kept
      report.err = {};
    }
    progress_.show();
  }

  void stopOnInterrupt() {
    if (int signal = interrupts_.pending()) stopAll(signal);
  }

  // An interrupt: no process goes on and nothing it began stays behind.
  [[noreturn]] void stopAll(int signal) {
    for (Worker& worker : running_) ::kill(worker.pid, SIGKILL);
    for (Worker& worker : running_) {
      ::waitpid(worker.pid, nullptr, 0);
      closeEnds(worker);
      static_cast<void>(client_.finish(worker.task, false));
    }
    running_.clear();
    progress_.clear();
    std::fflush(nullptr);
    InterruptWatch::endBy(signal);
  }

  const PoolOptions& options_;
  PoolClient& client_;
  std::vector<Report> reports_;
  Progress progress_;
  InterruptWatch interrupts_;
  std::list<Worker> running_;
  std::size_t workers_ = 1;
  std::size_t nextTask_ = 0, nextReport_ = 0;
  std::size_t finished_ = 0, shownFinished_ = 0;
  int status_ = 0;
  pid_t parent_ = ::getpid();
};

}  // namespace

int runPool(const PoolOptions& options, PoolClient& client) { return Pool(options, client).run(); }

int coreCount() {
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kzr
