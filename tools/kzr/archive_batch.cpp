#include "archive_batch.h"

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
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <stdexcept>
#include <thread>

#include "archive_input.h"

namespace kzr {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

bool isFolder(const std::string& path) {
  std::error_code unknown;  // a path that cannot be looked at is no folder
  return fs::is_directory(path, unknown);
}

std::string reasonLine(const std::string& path, const std::string& reason) {
  return "kzr: " + printable(path) + ": " + reason + "\n";
}

// Where each archive's output goes: OUT itself for one archive, unless OUT is a folder; else
// FOLDER/NAME plus the extension, from the archive's name without its own.
class OutputNames {
 public:
  explicit OutputNames(const BatchOptions& options)
      : options_(options), intoFolder_(intoFolder(options.paths, options.output)) {}

  // Empty, with `clash` set to the earlier archive, when two archives would share an output.
  std::string outputFor(const std::string& path, std::string& clash) {
    if (!intoFolder_) return options_.output;
    std::string name = fs::path(path).stem().string() + options_.extension;
    auto [earlier, fresh] = taken_.emplace(name, path);
    if (!fresh) {
      clash = earlier->second;
      return {};
    }
    return (fs::path(options_.output) / name).string();
  }

 private:
  const BatchOptions& options_;
  bool intoFolder_;
  std::map<std::string, std::string> taken_;
};

// An output must never replace an archive it was asked to read (`-o level.kzr` by a slip),
// whatever names lead to it.
bool namesAnArchive(const std::string& output, const std::vector<std::string>& paths) {
  OutputFile destination(output);
  for (const std::string& path : paths) {
    if (destination.isFileAt(path)) return true;
  }
  return false;
}

// What one archive leaves for the user, printed once every archive before it has printed.
struct Report {
  std::string out, err;
  bool failed = false;
  bool done = false;
};

// One line on a terminal, rewritten as archives finish; nothing when stderr is a file or a pipe.
class Progress {
 public:
  explicit Progress(std::size_t total) : total_(total), shown_(::isatty(STDERR_FILENO) == 1) {}
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void finished(const std::string& path) {
    ++done_;
    last_ = path;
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

// The signals that end kzr, noted on a pipe that the batch's poll watches, so that none is
// missed between two looks; the handlers before are back when it goes. A signal that kzr was
// started to ignore (a background job's SIGINT, a caller's SIGPIPE) stays ignored.
class InterruptWatch {
 public:
  static constexpr int SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

  InterruptWatch() {
    if (::pipe2(ends_, O_CLOEXEC | O_NONBLOCK) != 0) throw std::runtime_error("no pipe");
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
    restore();
    writeEnd_ = -1;
    ::close(ends_[0]);
    ::close(ends_[1]);
  }
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  int fd() const { return ends_[0]; }
  // The signal received, or 0.
  int pending() const {
    unsigned char signal = 0;
    return ::read(ends_[0], &signal, 1) == 1 ? signal : 0;
  }
  // The handlers kzr was started with: in a worker, the signals end it as they end any program.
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

// One archive's process and what it has printed so far.
struct Worker {
  pid_t pid = -1;
  int out = -1, err = -1;  // the child's stdout and stderr, our ends; -1 once at their end
  std::size_t index = 0;
  std::unique_ptr<OutputFile> file;  // opened before it starts; completed once it ends well
  Clock::time_point deadline;
  bool ended = false;  // reaped
  int status = 0;      // as waitpid gives it
  Report report;
};

class Batch {
 public:
  Batch(const BatchOptions& options, const ArchiveWork& work)
      : options_(options),
        work_(work),
        names_(options),
        reports_(options.paths.size()),
        progress_(options.paths.size()) {
    int jobs = options.jobs > 0 ? options.jobs : coreCount();
    workers_ = std::max<std::size_t>(1, std::min<std::size_t>(jobs, options.paths.size()));
    // llvmpipe rasterises in a thread per core besides the one that draws: shared out among
    // the workers, counting the drawing thread, they keep the cores busy without crowding them.
    // With a worker per core, 0 rasterises in the drawing thread itself, the fastest measured.
    if (workers_ > 1)
      rasteriserThreads_ = std::max(0, coreCount() / static_cast<int>(workers_) - 1);
  }

  // Only after an exception: no worker outlives kzr's batch, nor its file (the output module
  // removes what is not complete).
  ~Batch() {
    for (Worker& worker : running_) {
      ::kill(worker.pid, SIGKILL);
      ::waitpid(worker.pid, nullptr, 0);
    }
  }
  Batch(const Batch&) = delete;
  Batch& operator=(const Batch&) = delete;

  int run() {
    while (nextArchive_ < options_.paths.size() || !running_.empty()) {
      if (int signal = interrupts_.pending()) stopAll(signal);
      while (running_.size() < workers_ && nextArchive_ < options_.paths.size())
        start(nextArchive_++);
      printReports();
      if (running_.empty()) continue;
      watch();
      reap();
    }
    printReports();
    if (int signal = interrupts_.pending()) stopAll(signal);
    return status_;
  }

 private:
  // Checks what can be told before drawing; then the worker, or the archive's reason.
  void start(std::size_t index) {
    const std::string& path = options_.paths[index];
    Report& report = reports_[index];
    std::string output;
    std::string reason = refusal(path, output);
    std::unique_ptr<OutputFile> file;
    if (reason.empty()) {
      file = std::make_unique<OutputFile>(output);
      if (!file->open()) reason = reasonLine(output, file->error());
    }
    if (!reason.empty()) {
      report.err = reason;
      finish(index, true, path);
      return;
    }
    spawn(index, path, std::move(file));
  }

  // The line that refuses the archive before its work starts, or empty; sets `output`.
  std::string refusal(const std::string& path, std::string& output) {
    std::string reason = unreadableReason(path);
    if (!reason.empty()) return reasonLine(path, reason);
    std::string clash;
    output = names_.outputFor(path, clash);
    if (output.empty())
      return reasonLine(path, "same " + options_.kind + " name as " + printable(clash));
    if (namesAnArchive(output, options_.paths))
      return reasonLine(output, "is an archive to " + options_.verb + "; not replaced");
    return {};
  }

  void spawn(std::size_t index, const std::string& path, std::unique_ptr<OutputFile> file) {
    int out[2], err[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return failToStart(index, errno);
    if (::pipe2(err, O_CLOEXEC) != 0) {
      int error = errno;
      ::close(out[0]);
      ::close(out[1]);
      return failToStart(index, error);
    }
    std::fflush(nullptr);  // nothing buffered is printed twice
    pid_t pid = ::fork();
    if (pid == 0) runChild(path, *file, out[1], err[1]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
      int error = errno;
      ::close(out[0]);
      ::close(err[0]);
      return failToStart(index, error);
    }
    Worker worker;
    worker.pid = pid;
    worker.out = out[0];
    worker.err = err[0];
    worker.index = index;
    worker.file = std::move(file);
    worker.deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                         std::chrono::duration<double>(options_.maxSeconds));
    running_.push_back(std::move(worker));
  }

  [[noreturn]] void runChild(const std::string& path, OutputFile& file, int out, int err) {
    interrupts_.restore();
    // A worker ends with kzr, even when kzr is killed outright.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent_) ::_exit(1);
    // A picture or scene on standard output goes there itself; its messages go to stderr.
    bool ownOutput = !file.isStandardOutput();
    if ((ownOutput && ::dup2(out, STDOUT_FILENO) < 0) || ::dup2(err, STDERR_FILENO) < 0) ::_exit(1);
    ::close(out);
    ::close(err);
    if (rasteriserThreads_ >= 0)  // the user's own choice stands
      ::setenv("LP_NUM_THREADS", std::to_string(rasteriserThreads_).c_str(), 0);
    int status = 1;
    try {
      status = work_(path, file);
    } catch (const std::exception& e) {
      reportUnreadable(file.path(), e.what());
    }
    // _exit: the file is the batch's to complete or remove, and no destructor may touch it.
    ::_exit(std::fflush(nullptr) == 0 ? status : 1);
  }

  void failToStart(std::size_t index, int error) {
    reports_[index].err = reasonLine(
        options_.paths[index], std::string("cannot start its process: ") + std::strerror(error));
    finish(index, true, options_.paths[index]);
  }

  // Waits until a worker prints or ends, a deadline passes or a signal comes.
  void watch() {
    std::vector<pollfd> fds = {{interrupts_.fd(), POLLIN, 0}};
    for (const Worker& worker : running_) {
      for (int fd : {worker.out, worker.err})
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs()) < 0 && errno != EINTR)
      throw std::runtime_error(std::string("cannot watch the workers: ") + std::strerror(errno));
    if (int signal = interrupts_.pending()) stopAll(signal);
    for (Worker& worker : running_) {
      readFrom(worker.out, worker.report.out);
      readFrom(worker.err, worker.report.err);
    }
  }

  int timeoutMs() const {
    int timeout = -1;
    for (const Worker& worker : running_) {
      // A worker whose output has ended is about to exit: look again soon.
      if (worker.out < 0 && worker.err < 0) return 5;
      if (options_.maxSeconds <= 0) continue;
      auto left = std::chrono::ceil<std::chrono::milliseconds>(worker.deadline - Clock::now());
      int ms = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      timeout = timeout < 0 ? ms : std::min(timeout, ms);
    }
    return timeout;
  }

  // Takes what the fd holds, waiting up to `waitMs` for it; closes it at its end. False when
  // it held nothing.
  static bool readFrom(int& fd, std::string& into, int waitMs = 0) {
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

  // Ends the workers that are done or past their deadline, and settles their archives.
  void reap() {
    // Workers that a Ctrl-C on the terminal has ended too are no failures of theirs.
    if (int signal = interrupts_.pending()) stopAll(signal);
    for (auto worker = running_.begin(); worker != running_.end();) {
      if (::waitpid(worker->pid, &worker->status, WNOHANG) == worker->pid) {
        worker->ended = true;
        drain(*worker);
        settle(*worker, false);
      } else if (options_.maxSeconds > 0 && Clock::now() >= worker->deadline) {
        ::kill(worker->pid, SIGKILL);  // llvmpipe's threads cannot be asked to stop
        settle(*worker, true);
      } else {
        ++worker;
        continue;
      }
      worker = running_.erase(worker);
    }
  }

  // The rest of an ended worker's output; settle closes what stays open.
  static void drain(Worker& worker) {
    while (readFrom(worker.out, worker.report.out, 100)) {
    }
    while (readFrom(worker.err, worker.report.err, 100)) {
    }
  }

  void settle(Worker& worker, bool overdue) {
    if (!worker.ended) ::waitpid(worker.pid, &worker.status, 0);
    for (int fd : {worker.out, worker.err})
      if (fd >= 0) ::close(fd);
    const std::string& path = options_.paths[worker.index];
    Report& report = worker.report;
    bool written = !overdue && WIFEXITED(worker.status) && WEXITSTATUS(worker.status) == 0;
    if (overdue) {
      report.err += reasonLine(path, "not done within " + seconds() + "; stopped");
    } else if (WIFSIGNALED(worker.status)) {
      report.err += reasonLine(path, std::string("its process ended by signal ") +
                                         std::to_string(WTERMSIG(worker.status)) + " (" +
                                         strsignal(WTERMSIG(worker.status)) + ")");
    } else if (!written && report.err.empty()) {  // a failure always has its line
      report.err += reasonLine(
          path, "its process failed with status " + std::to_string(WEXITSTATUS(worker.status)));
    }
    // The worker has written the bytes; they go to disk and into place only now, once whole.
    if (written && !(worker.file->finish() && worker.file->commit())) {
      report.err += reasonLine(worker.file->path(), worker.file->error());
      written = false;
    }
    worker.file.reset();  // removes what was not renamed into place
    reports_[worker.index] = std::move(report);
    finish(worker.index, !written, path);
  }

  std::string seconds() const {
    char text[32];
    std::snprintf(text, sizeof text, "%g second%s", options_.maxSeconds,
                  options_.maxSeconds == 1 ? "" : "s");
    return text;
  }

  void finish(std::size_t index, bool failed, const std::string& path) {
    reports_[index].failed = failed;
    reports_[index].done = true;
    progress_.finished(path);
    ++finished_;
  }

  // The reports of the archives done, up to the first that is not; the progress line anew when
  // an archive has been done since it was last shown.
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

  // An interrupt: no worker goes on and no file of theirs stays behind.
  [[noreturn]] void stopAll(int signal) {
    for (Worker& worker : running_) {
      ::kill(worker.pid, SIGKILL);
      ::waitpid(worker.pid, nullptr, 0);
    }
    running_.clear();  // and with them their files
    progress_.clear();
    std::fflush(nullptr);
    InterruptWatch::endBy(signal);
  }

  const BatchOptions& options_;
  const ArchiveWork& work_;
  OutputNames names_;
  std::vector<Report> reports_;
  Progress progress_;
  InterruptWatch interrupts_;
  std::list<Worker> running_;
  std::size_t workers_ = 1;
  int rasteriserThreads_ = -1;  // -1: llvmpipe's own choice
  std::size_t nextArchive_ = 0, nextReport_ = 0;
  std::size_t finished_ = 0, shownFinished_ = 0;
  int status_ = 0;
  pid_t parent_ = ::getpid();
};

}  // namespace

bool intoFolder(const std::vector<std::string>& paths, const std::string& output) {
  return paths.size() > 1 || isFolder(output);
}

int runBatch(const BatchOptions& options, const ArchiveWork& work) {
  if (intoFolder(options.paths, options.output)) {
    std::error_code error;
    fs::create_directories(options.output, error);
    if (error) {
      reportUnreadable(options.output, error.message());
      return 1;
    }
  }
  try {
    return Batch(options, work).run();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr: %s\n", e.what());
    return 1;
  }
}

int coreCount() {
  cpu_set_t cores;
  if (::sched_getaffinity(0, sizeof cores, &cores) == 0) return std::max(1, CPU_COUNT(&cores));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kzr
