/*
 * Stores the one archive path in a fixed buffer; of its 4096 bytes a path may fill 4095, leaving a
 * terminating zero.
 */
#include "archive_path/archive_path.h"

#include <cstring>

char archivePath[ARCHIVE_PATH_CAPACITY];

bool setArchivePath(std::string_view path) {
  bool fits = path.size() < ARCHIVE_PATH_CAPACITY && path.find('\0') == std::string_view::npos;
  std::size_t length = fits ? path.size() : 0;
  std::memcpy(archivePath, path.data(), length);
  std::memset(archivePath + length, 0, ARCHIVE_PATH_CAPACITY - length);
  return fits;
}
