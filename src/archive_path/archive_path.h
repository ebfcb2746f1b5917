// The path of the archive every display pass opens: written by start-up (or by a tool that runs
// the pass without the prompt) before the first pass, and only read afterwards.
#pragma once

#include <cstddef>
#include <string_view>

// Room for the longest path Linux opens (PATH_MAX, terminator included).
constexpr std::size_t ARCHIVE_PATH_CAPACITY = 4096;

// The archive path exactly as typed, zero-terminated; written once before the window exists.
extern char archivePath[ARCHIVE_PATH_CAPACITY];

// Makes `path` the archive path, the rest of archivePath zeroed. A path that does not fit, or
// that holds a NUL byte (the pass would open a shorter one), is refused: archivePath is left
// empty and the result is false.
bool setArchivePath(std::string_view path);
