/*
 * Probes an archive path by opening it and reading one byte, and turns paths and failure reasons
 * into single stderr lines.
 */
#include "archive_input.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/archive_path.h"
#include "archive/archive.h"

std::string unreadableReason(const std::string& path) {
  if (path.size() >= ARCHIVE_PATH_CAPACITY) return "path longer than the viewer takes (4095 bytes)";
  // The viewer's own open: it never waits on a FIFO and takes nothing but a regular file.
  std::FILE* file = openArchiveFile(path.c_str());
  if (file == nullptr) return errno == ENXIO ? "not a regular file" : std::strerror(errno);
  struct stat info;
  bool measured = fstat(fileno(file), &info) == 0;
  // EOF here means either no bytes or a failed read, so the read error is tested before the file
  // is called empty.
  bool empty = std::getc(file) == EOF;
  // Saved before fclose, which may change errno.
  int readError = std::ferror(file) != 0 ? errno : 0;
  std::fclose(file);
  if (readError != 0) return std::strerror(readError);
  if (empty) return "empty file";
  // Files under /proc, for example, report size 0 yet have content.
  if (measured && info.st_size == 0) {
    return "measures as empty though it yields bytes; the viewer draws nothing";
  }
  return "";
}

// A failed stat also gives 0, indistinguishable from an empty file.
std::int64_t fileSize(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? std::int64_t{info.st_size} : 0;
}

std::string printable(const std::string& path) {
  std::string out;
  // Unsigned, so UTF-8 bytes from 0x80 up don't compare below 0x20 and pass through unchanged; a
  // newline becomes \x0a.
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

void reportUnreadable(const std::string& path, const std::string& reason) {
  std::fprintf(stderr, "kzr: %s: %s\n", printable(path).c_str(), reason.c_str());
}
