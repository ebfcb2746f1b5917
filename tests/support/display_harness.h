// Runs display passes of the real archive code against the capture library, and keeps the
// calls it sees in their text form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "archive_writer.h"

namespace harness {

// The calls made since the last clearCalls, one line each.
const std::vector<std::string>& calls();
void clearCalls();
// When set, runs with each line as its call is made (e.g. to change the file mid-pass).
extern std::function<void(const std::string&)> onLine;

// A path in this process's own temporary folder.
std::string tempPath(const std::string& name);
// One display pass over the file at `path`: the calls it made, in order.
std::vector<std::string> drawFile(const std::string& path);
// Writes `bytes` to a temporary file and draws it.
std::vector<std::string> drawArchive(const kzrw::Bytes& bytes);

}  // namespace harness

namespace harness {

inline const char* const BEGIN = "glBegin(GL_TRIANGLE_STRIP)";
inline const char* const END = "glEnd()";
inline const char* const FLUSH = "glFlush()";

// A model of one mesh drawing one one-vertex float strip at (x, 0, 0): a marker that shows which
// models a pass drew, and in which order.
kzrw::Bytes markerModel(float x);
// The calls of a pass that drew the marker models at these x, then flushed.
std::vector<std::string> markers(std::initializer_list<const char*> xs);

}  // namespace harness
