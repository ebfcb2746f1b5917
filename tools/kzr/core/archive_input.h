// The archive paths kzr is given: whether the viewer can read one, and handing one to it.
#pragma once

#include <cstdint>
#include <string>

// A path that passed checkArchive fits: setArchivePath hands it to the viewer.
#include "archive_path/archive_path.h"
#include "core/failure.h"

namespace kzr::core {

// Ok when the viewer can read the archive at `path`; otherwise why not ("empty file", "not a
// regular file", or the system's reason such as "No such file or directory"). A file that
// measures as empty yet yields bytes (as many in /proc do) is refused too: the viewer measures
// before it reads, and draws nothing from it; so is one whose copy cannot be allocated, of which
// the viewer draws nothing either.
Status checkArchive(const std::string& path);
// The size of the file at `path` in bytes, as the viewer measures it; 0 when it cannot be told.
std::int64_t fileSize(const std::string& path);

}  // namespace kzr::core
