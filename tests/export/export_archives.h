// The archives the export is checked on, beside the demo: every vertex field, empty and
// degenerate strips, non-finite positions, and models named by more than one entry.
#pragma once

#include <string>
#include <vector>

#include "archive_writer.h"

namespace export_archives {

struct NamedArchive {
  std::string name;  // also the file's stem
  kzrw::Bytes bytes;
};

std::vector<NamedArchive> all();

}  // namespace export_archives
