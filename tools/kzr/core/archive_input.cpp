#include "core/archive_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "core/system_error.h"

namespace kzr::core {

namespace {

// The pass copies the whole file into memory and draws nothing when it cannot; ask for as much
// (untouched, so it costs no memory) and say so rather than report an empty drawing.
std::optional<std::string> copyReason(off_t size) {
  void* copy = std::malloc(static_cast<std::size_t>(size));
  if (copy != nullptr) {
    std::free(copy);
    return std::nullopt;
  }
  return "its copy of " + std::to_string(static_cast<long long>(size)) +
         " bytes cannot be allocated; the viewer draws nothing";
}

// Why the viewer cannot read the archive; nothing when it can.
std::optional<std::string> unreadableReason(const std::string& path) {
  if (path.size() >= ARCHIVE_PATH_CAPACITY) return "path longer than the viewer takes (4095 bytes)";
  // The viewer's own open: it never waits on a FIFO and takes nothing but a regular file.
  std::FILE* file = openArchiveFile(path.c_str());
  if (file == nullptr) return errno == ENXIO ? "not a regular file" : SystemError::last().reason();
  struct stat info;
  bool measured = fstat(fileno(file), &info) == 0;
  bool empty = std::getc(file) == EOF;
  SystemError readError = std::ferror(file) != 0 ? SystemError::last() : SystemError();
  std::fclose(file);
  if (readError) return readError.reason();
  if (empty) return "empty file";
  if (measured && info.st_size == 0) {
    return "measures as empty though it yields bytes; the viewer draws nothing";
  }
  return measured ? copyReason(info.st_size) : std::nullopt;
}

}  // namespace

Status checkArchive(const std::string& path) {
  std::optional<std::string> reason = unreadableReason(path);
  if (!reason) return {};
  return failed(path, *reason);
}

std::int64_t fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? std::int64_t{info.st_size} : 0;
}

}  // namespace kzr::core
