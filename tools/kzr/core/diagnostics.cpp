#include "core/diagnostics.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "capture/capture.h"
#include "core/archive_input.h"
#include "core/standard_descriptors.h"

namespace kzr::core {

std::string printable(const std::string& path) {
  std::string out;
  for (unsigned char c : path) {
    if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string failureLine(const Failure& failure) {
  return "kzr: " + printable(failure.path) + ": " + failure.reason + "\n";
}

void report(const Failure& failure) {
  std::fflush(stdout);
  std::fputs(failureLine(failure).c_str(), stderr);
}

int reported(const Status& status) {
  if (status.ok()) return 0;
  report(status.failure());
  return 1;
}

void reportGeneral(const std::string& reason) {
  std::fflush(stdout);
  std::fputs(("kzr: " + reason + "\n").c_str(), stderr);
}

namespace {

int atOnceFd = -1;
int outputError = 0;  // of stdout, the first

}  // namespace

void sayAtOnce(const std::string& line) {
  if (atOnceFd < 0) {
    std::fflush(stdout);
    std::fputs(line.c_str(), stderr);
    return;
  }
  // One write: a line shorter than a pipe's buffer arrives whole, whatever else is written.
  [[maybe_unused]] ssize_t written = ::write(atOnceFd, line.data(), line.size());
}

void sayAtOnceThrough(int fd) { atOnceFd = fd; }

void printOut(std::string_view text) {
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && outputError == 0) {
    outputError = errno;
  }
}

void flushOut() {
  if (std::fflush(stdout) != 0 && outputError == 0) outputError = errno;
}

void printErr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Status standardOutput() {
  flushOut();
  if (outputError == 0 && std::ferror(stdout) != 0) outputError = EIO;
  if (outputError == 0) return {};
  return failed("standard output", "cannot write it: " + systemReason(outputError));
}

std::string systemReason(int error, int needed) {
  std::string reason = std::strerror(error);
  struct rlimit files;
  if (error == EMFILE && ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    reason += ": the limit of open files is " + std::to_string(files.rlim_cur) +
              " (ulimit -n), and kzr needs about " + std::to_string(descriptorsAtStart() + needed);
  }
  return reason;
}

std::string processReason(int error) {
  if (error != EAGAIN) return systemReason(error);
  struct rlimit processes;
  std::string whose = "the system's, or its control group's pids.max";
  if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
    whose = "ulimit -u: " + std::to_string(processes.rlim_cur) +
            " of the user's processes and threads, or the system's";
  }
  return std::string(std::strerror(error)) + ": the limit of processes is reached (" + whose + ")";
}

bool isLongWalk(std::int64_t bytesWalked, std::int64_t fileSize) {
  return fileSize > 0 && bytesWalked > longWalkBytes(fileSize);
}

std::int64_t longWalkBytes(std::int64_t fileSize) {
  return static_cast<std::int64_t>(LONG_WALK_RATIO) * fileSize;
}

std::string longWalkLine(const std::string& path) {
  char ratio[16];
  std::snprintf(ratio, sizeof ratio, "%.0f", LONG_WALK_RATIO);
  return failureLine({path, std::string("warning: one display pass walks more than ") + ratio +
                                " times the file's bytes, and the viewer makes one on every key"});
}

void warnOfLongWalk(const std::string& path) {
  std::fflush(stdout);
  std::fputs(longWalkLine(path).c_str(), stderr);
}

void warnOfLongWalkAtOnce(const std::string& path) { sayAtOnce(longWalkLine(path)); }

namespace {

// The walk's watch takes a plain function: what it warns of is kept here.
struct LongWalkWatch {
  static inline std::string archive;
  static inline bool watching = false;
  static void passed() {
    if (watching) warnOfLongWalkAtOnce(archive);
  }
};

}  // namespace

void watchForLongWalk(const std::string& path) {
  std::int64_t size = fileSize(path);
  LongWalkWatch::archive = path;
  LongWalkWatch::watching = size > 0;
  if (LongWalkWatch::watching) capture::watchWalk(longWalkBytes(size), LongWalkWatch::passed);
}

void endLongWalkWatch() { LongWalkWatch::watching = false; }

std::string archiveNotReplaced(const std::string& verb) {
  return "is an archive to " + verb + "; not replaced";
}

std::string archiveOnStandardOutput(const std::string& archive, const std::string& verb) {
  return "standard output is the archive " + printable(archive) + " itself, the one to " + verb +
         "; nothing is written into it: send standard output to another file";
}

}  // namespace kzr::core
