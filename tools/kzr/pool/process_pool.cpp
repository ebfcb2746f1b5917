#include "pool/process_pool.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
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

namespace kzr::pool {

namespace {

using Clock = std::chrono::steady_clock;

// What one task leaves for the user, printed once every task before it has printed: its
// stdout's and stderr's text in the order it came, so that a table and the warning after it
// read as they would from one process.
struct Report {
  struct Piece {
    bool toStderr;
    std::string text;
  };
  std::vector<Piece> pieces;
  bool failed = false;
  bool done = false;

  void add(bool toStderr, const char* data, std::size_t size) {
    if (size == 0) return;
    if (pieces.empty() || pieces.back().toStderr != toStderr) pieces.push_back({toStderr, ""});
    pieces.back().text.append(data, size);
  }
  void addLine(const std::string& line) { add(true, line.data(), line.size()); }
  std::string out() const {
    std::string text;
    for (const Piece& piece : pieces) {
      if (!piece.toStderr) text += piece.text;
    }
    return text;
  }
  // Stdout's text becomes `text`, where the first of it was.
  void replaceOut(std::string text) {
    auto first =
        std::find_if(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.toStderr; });
    std::size_t at = static_cast<std::size_t>(first - pieces.begin());
    pieces.erase(
        std::remove_if(pieces.begin(), pieces.end(), [](const Piece& p) { return !p.toStderr; }),
        pieces.end());
    if (!text.empty())
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(at), {false, text});
  }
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
      std::fprintf(stderr, "\r\033[K%zu of %zu done: %s", done_, total_,
                   core::printable(last_).c_str());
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

// A pipe whose ends are above the standard descriptors: kzr started with stdout closed must
// not find a pipe of its own there, and write its lines into it.
int pipeAboveStandard(int (&ends)[2], int flags) {
  if (::pipe2(ends, flags) != 0) return -1;
  for (int& end : ends) {
    if (end > STDERR_FILENO) continue;
    int moved = ::fcntl(end, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    int error = errno;
    ::close(end);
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

// Every signal whose default ends a program and that comes from outside it: a fault of kzr's
// own (SIGSEGV and the like) is no interrupt, and SIGXFSZ is ignored so that a write past the
// file size limit fails.
std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,   SIGUSR1,
                              SIGUSR2, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGSTKFLT, SIGPWR};
  for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) signals.push_back(realTime);
  return signals;
}

// The signals that end kzr, noted on a pipe that the pool's poll watches, so that none is
// missed between two looks; the handlers before are back when it goes. A signal that kzr was
// started to ignore (a background job's SIGINT, a caller's SIGPIPE) stays ignored.
class InterruptWatch {
 public:
  InterruptWatch() : signals_(endingSignals()), old_(signals_.size()) {
    if (pipeAboveStandard(ends_, O_CLOEXEC | O_NONBLOCK) != 0) {
      error_ = errno;
      return;  // ready() tells
    }
    writeEnd_ = ends_[1];
    struct sigaction noting {};
    noting.sa_handler = note;
    sigemptyset(&noting.sa_mask);
    for (std::size_t i = 0; i < signals_.size(); ++i) {
      ::sigaction(signals_[i], nullptr, &old_[i]);
      if (old_[i].sa_handler != SIG_IGN) ::sigaction(signals_[i], &noting, nullptr);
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
  int error() const { return error_; }
  int fd() const { return ends_[0]; }
  // The signal received, or 0.
  int pending() const {
    unsigned char signal = 0;
    return ::read(ends_[0], &signal, 1) == 1 ? signal : 0;
  }
  // The handlers kzr was started with: in a task's process, the signals end it as they end
  // any program.
  void restore() const {
    for (std::size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &old_[i], nullptr);
  }
  // Ends kzr by `signal`, as if no handler had been there.
  [[noreturn]] static void endBy(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t only;
    sigemptyset(&only);
    sigaddset(&only, signal);
    ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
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
  std::vector<int> signals_;
  std::vector<struct sigaction> old_;
  int ends_[2] = {-1, -1};
  int error_ = 0;
};

// Every signal held while a process is forked, so that none reaches the new process before it
// has its own handlers back, and none is missed by kzr.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, &before_);
  }
  ~SignalsHeld() { release(); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  void release() const { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

 private:
  sigset_t before_;
};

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
  for (int* fd : {&worker.out, &worker.err, &worker.now}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

// Descriptors kzr holds for each process at once: the read ends of its three pipes (all six
// ends while it starts) and its destination's files, with room to spare.
constexpr long DESCRIPTORS_PER_PROCESS = 8;
// What a process needs of its own beyond those it is started with: the archive, and what Mesa
// and the output open.
constexpr long DESCRIPTORS_OF_A_PROCESS = 32;

long openDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 16;
  long open = -1;  // the folder's own
  while (::readdir(folder) != nullptr) ++open;
  ::closedir(folder);
  return open - 2;  // . and ..
}

// The processes at once that the limit of open files leaves room for; at least one.
std::size_t processesByDescriptors() {
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  long room = static_cast<long>(files.rlim_cur) - openDescriptors() - DESCRIPTORS_OF_A_PROCESS;
  return static_cast<std::size_t>(std::max(1L, room / DESCRIPTORS_PER_PROCESS));
}

bool outOfDescriptors(int error) { return error == EMFILE || error == ENFILE; }

class Pool {
 public:
  Pool(const PoolOptions& options, PoolClient& client)
      : options_(options), client_(client), reports_(options.tasks), progress_(options.tasks) {
    int jobs = options.jobs > 0 ? options.jobs : coreCount();
    workers_ = std::max<std::size_t>(
        1, std::min({static_cast<std::size_t>(jobs), options.tasks, processesByDescriptors()}));
  }

  // Only on an early return: no process outlives the pool, nor its task's result.
  ~Pool() { endRunning(); }
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;

  int run() {
    if (!interrupts_.ready()) {
      core::reportGeneral("cannot watch for interrupts: " +
                          core::systemReason(interrupts_.error()));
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
    return status_;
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
      int error = errno;
      for (int k = 0; k < i; ++k) closeBoth(ends[k]);
      if (outOfDescriptors(error) && !running_.empty()) return Start::LATER;
      failToStart(task, core::systemReason(error));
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
    int error = errno;
    for (auto& pair : ends) ::close(pair[1]);
    if (pid < 0) {
      for (auto& pair : ends) ::close(pair[0]);
      failToStart(task, core::processReason(error));
      return Start::SETTLED;
    }
    Worker worker;
    worker.pid = pid;
    worker.out = ends[0][0];
    worker.err = ends[1][0];
    worker.now = ends[2][0];
    worker.task = task;
    worker.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options_.maxSeconds));
    running_.push_back(std::move(worker));
    return Start::STARTED;
  }

  static void closeBoth(int (&pair)[2]) {
    ::close(pair[0]);
    ::close(pair[1]);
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
    reports_[task].addLine(core::failureLine(refused.failure()));
    reports_[task].replaceOut(client_.passedOn(task, false, "", refused.reason()));
    done(task, true);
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
      core::reportGeneral(std::string("cannot watch the processes: ") + std::strerror(errno));
      std::fflush(nullptr);
      ::_exit(1);  // ~Pool would not run; PR_SET_PDEATHSIG ends the processes
    }
    stopOnInterrupt();
    for (Worker& worker : running_) take(worker, 0);
  }

  // What the worker's pipes hold: what it says at once is passed on now; stdout is read before
  // stderr, since a process flushes stdout before each message.
  void take(Worker& worker, int waitMs) {
    while (readFrom(worker.now, worker.saying, waitMs)) {
    }
    passOnSaid(worker);
    std::string text;
    while (readFrom(worker.out, text, waitMs)) {
    }
    worker.report.add(false, text.data(), text.size());
    text.clear();
    while (readFrom(worker.err, text, waitMs)) {
    }
    worker.report.add(true, text.data(), text.size());
  }

  void passOnSaid(Worker& worker) {
    std::size_t end = worker.saying.rfind('\n');
    if (end == std::string::npos) return;
    progress_.clear();
    std::fputs(worker.saying.substr(0, end + 1).c_str(), stderr);
    worker.saying.erase(0, end + 1);
    progress_.show();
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
    } else if (!succeeded && !hasMessage(report)) {  // a failure always has its line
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
    reports_[worker.task] = std::move(report);
    done(worker.task, !succeeded);
  }

  // A wait of the client's for another program (a folder's lock) ends at the archive's deadline
  // or at a signal, which the loop then acts on.
  core::Status finishWithinBound(const Worker& worker, bool succeeded) {
    core::WaitBound bound;
    if (options_.maxSeconds > 0) bound.deadline = worker.deadline;
    bound.seconds = options_.maxSeconds;
    bound.interruptFd = interrupts_.fd();
    core::BoundedWaits waits(bound);
    return client_.finish(worker.task, succeeded);
  }

  static bool hasMessage(const Report& report) {
    return std::any_of(report.pieces.begin(), report.pieces.end(),
                       [](const Report::Piece& piece) { return piece.toStderr; });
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
      for (const Report::Piece& piece : report.pieces) {
        if (piece.toStderr) {
          std::fputs(piece.text.c_str(), stderr);
        } else {
          core::printOut(piece.text);
        }
      }
      if (report.failed) status_ = 1;
      report.pieces = {};  // printed: no longer kept
    }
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
