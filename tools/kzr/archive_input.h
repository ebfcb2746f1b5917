// The archive paths kzr is given: why the viewer could not read one, and handing one to it.
#pragma once

#include <string>

// Empty when the viewer can read the archive at `path`; otherwise why not ("empty file", "not a
// regular file", or the system's reason such as "No such file or directory").
std::string unreadableReason(const std::string& path);
// The path as one line of printable text, whatever bytes it holds.
std::string printable(const std::string& path);
// "kzr: PATH: reason" on stderr.
void reportUnreadable(const std::string& path, const std::string& reason);
// Makes `path` the viewer's archivePath; the path must have passed unreadableReason.
void setViewerPath(const std::string& path);
