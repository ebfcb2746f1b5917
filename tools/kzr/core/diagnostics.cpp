/*
 * Builds kzr's messages and writes them, flushing stdout before stderr so that the two keep their
 * order where they share a terminal. Output errors are not returned by each call: printOut and
 * flushOut keep the first one in a variable, and standardOutput turns it into a Status at the end.
 * The long-walk warning goes through sayAtOnce, which writes straight to a descriptor once one is
 * set.
 */
#include "core/diagnostics.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "capture/capture.h"
#include "core/archive_input.h"

namespace kzr::core {

std::string printable(const std::string& path) {
  std::string out;
  // Unsigned, so bytes from 0x80 up fail the test below and UTF-8 names pass unchanged; a line
  // feed becomes \x0a.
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
SystemError outputError;  // of stdout, the first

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

// A negative `fd` brings sayAtOnce back to stderr.
void sayAtOnceThrough(int fd) { atOnceFd = fd; }

void printOut(std::string_view text) {
  // Only the first failure is kept, read at once, since later calls may overwrite errno.
  if (std::fwrite(text.data(), 1, text.size(), stdout) != text.size() && !outputError) {
    outputError = SystemError::last();
  }
}

void flushOut() {
  if (std::fflush(stdout) != 0 && !outputError) outputError = SystemError::last();
}

void printErr(std::string_view text) {
  std::fflush(stdout);
  std::fwrite(text.data(), 1, text.size(), stderr);
}

Status standardOutput() {
  flushOut();
  // The flushes in report and printErr drop their result but leave the stream's error flag set;
  // the cause is lost by now, so EIO stands for it.
  if (!outputError && std::ferror(stdout) != 0) outputError = SystemError(EIO);
  if (!outputError) return {};
  return failed("standard output", "cannot write it: " + outputError.reason());
}

bool isLongWalk(std::int64_t bytesWalked, std::int64_t fileSize) {
  // A size of 0, which fileSize also gives when it cannot tell, never counts as long.
  return fileSize > 0 && bytesWalked > longWalkBytes(fileSize);
}

std::int64_t longWalkBytes(std::int64_t fileSize) {
  // The ratio loses any fraction here, while longWalkLine rounds it: only a whole ratio keeps
  // limit and message equal.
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
  // Path and flag are set before the watch is armed, because passed() reads both.
  LongWalkWatch::archive = path;
  LongWalkWatch::watching = size > 0;
  if (LongWalkWatch::watching) capture::watchWalk(longWalkBytes(size), LongWalkWatch::passed);
}

// Only silences passed(); the function handed to capture is not withdrawn.
void endLongWalkWatch() { LongWalkWatch::watching = false; }

std::string archiveNotReplaced(const std::string& verb) {
  return "is an archive to " + verb + "; not replaced";
}

std::string archiveOnStandardOutput(const std::string& archive, const std::string& verb) {
  return "standard output is the archive " + printable(archive) + " itself, the one to " + verb +
         "; nothing is written into it: send standard output to another file";
}

}  // namespace kzr::core
