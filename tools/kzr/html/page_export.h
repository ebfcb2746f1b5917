// kzr export PATH -o NAME.html: one display pass of the viewer, as the page of html_page.h.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"
#include "gltf/gltf_scene.h"
#include "output/archive_batch.h"

namespace kzr::html {

// Whether `path` names a page: it ends in .html, in any case.
bool isPagePath(const std::string& path);

// The largest .glb a page is written for. Chromium needs about six times the .glb in memory to
// open a page (10.5 GB for one of 1.76 GB, docs/benchmarks.md), so a larger page would not open
// on a machine of 24 GiB, though a .glb may reach 4 GiB.
constexpr std::uint64_t PAGE_GLB_LIMIT = std::uint64_t{2} << 30;
// The reason given for a scene past that limit.
constexpr const char PAGE_TOO_LARGE[] =
    "too much geometry for one page (2 GiB of glTF; a browser needs six times that to open it); "
    "export a .glb instead";

struct PageResult {
  gltf::ExportCounts counts;
  core::Status status;  // the page was written, or why not
};

// Runs one display pass of the viewer's archivePath, the archive at `archive`, and writes what it
// draws as a page into `page`; nothing when its .glb would pass `limit` bytes.
PageResult writePageOfPass(output::FileDestination& page, const std::string& archive,
                           std::uint64_t limit = PAGE_GLB_LIMIT);

}  // namespace kzr::html
