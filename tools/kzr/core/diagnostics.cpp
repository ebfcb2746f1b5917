#include "core/diagnostics.h"

#include <cstdio>

namespace kzr {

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

std::string archiveNotReplaced(const std::string& verb) {
  return "is an archive to " + verb + "; not replaced";
}

}  // namespace kzr
