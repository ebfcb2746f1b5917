#include "output/descriptor_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <random>

namespace kzr::output {

int writeAll(int fd, const void* data, std::size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t written = ::write(fd, next, size);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return written < 0 ? errno : EIO;
    next += written;
    size -= static_cast<std::size_t>(written);
  }
  return 0;
}

int readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset) {
  char* next = static_cast<char*>(data);
  while (size > 0) {
    ssize_t got = pread(fd, next, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return got < 0 ? errno : ENDED_EARLY;
    next += got;
    size -= static_cast<std::size_t>(got);
    offset += static_cast<std::uint64_t>(got);
  }
  return 0;
}

std::string temporaryNameIn(const std::string& folder) {
  static std::mt19937_64 random{std::random_device{}()};
  char name[32];
  std::snprintf(name, sizeof name, ".kzr-%016llx.tmp", static_cast<unsigned long long>(random()));
  return folder.empty() ? name : folder + "/" + name;
}

}  // namespace kzr::output
