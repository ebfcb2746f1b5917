// What kzr view refuses before it becomes the viewer, beyond what kzr info refuses: names that
// reach kzr's standard input, which becomes the viewer's console; GLUT options put before PATH;
// and a standard output that nobody reads, where the viewer's first line would end it.
#pragma once

#include <string>
#include <vector>

#include "core/failure.h"

namespace kzr::cli {

// `path` as CLI11 took it, `glutOptions` the words it left for GLUT, in order.
core::Status viewRefusal(const std::string& path, const std::vector<std::string>& glutOptions);

}  // namespace kzr::cli
