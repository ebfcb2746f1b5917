// Runs display passes of the real archive code against the recording layer.
#pragma once

#include <string>
#include <vector>

#include "archive_writer.h"

namespace harness {

// A path in this process's own temporary folder.
std::string tempPath(const std::string& name);
void setArchivePath(const std::string& path);
// One display pass over the file at `path`: the calls it made, in order.
std::vector<std::string> drawFile(const std::string& path);
// Writes `bytes` to a temporary file and draws it.
std::vector<std::string> drawArchive(const kzrw::Bytes& bytes);

}  // namespace harness
