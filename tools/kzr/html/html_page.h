// Writing one self-contained page: the template of page_template.h with the archive's caption
// and the binary glTF of a finished scene, deflated and as base64 inside the page
// (page_data.h), so that the page needs no other file and makes no request. What the scene is
// of, and how it was made, is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"
#include "gltf/gltf_scene.h"
#include "html/page_data.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace kzr::html {

// What the caption shows: the archive's name and the figures kzr info prints for it.
struct Caption {
  std::string name;
  std::string figures;
};

// The ending of a page's name, in any case.
constexpr const char PAGE_EXTENSION[] = ".html";

// The largest .glb a page is written for. Chromium needs about six times the .glb in memory to
// open a page (10.5 GB for one of 1.76 GB, docs/benchmarks.md), so a larger page would not open
// on a machine of 24 GiB, though a .glb may reach 4 GiB.
constexpr std::uint64_t PAGE_GLB_LIMIT = std::uint64_t{2} << 30;
// The reason given for a scene past that limit.
constexpr const char PAGE_TOO_LARGE[] =
    "too much geometry for one page (2 GiB of glTF; a browser needs six times that to open it); "
    "export a .glb instead";
constexpr gltf::SizeLimit PAGE_LIMIT = {PAGE_GLB_LIMIT, PAGE_TOO_LARGE};

// Writes the page of a finished scene, its buffer's bytes in `buffer`, which `pieces` took as
// they came (SpillFile::setTap), into `file`, opened by its owner, who completes it; nothing
// when the scene's .glb would pass `limit`.
core::Status writeScenePage(output::OutputFile& file, const Caption& caption, gltf::Scene& scene,
                            const output::SpillFile& buffer, BufferPieces& pieces,
                            gltf::SizeLimit limit = PAGE_LIMIT);
// Writes the page of a .glb given in its parts, the buffer's pieces in `pieces`.
core::Status writePage(output::OutputFile& file, const Caption& caption, const GlbParts& glb,
                       BufferPieces& pieces);

// For the page's text, made valid UTF-8 first (core/utf8.h): escaped for HTML text, or as a JSON
// string safe inside a script element.
std::string htmlText(const std::string& text);
std::string scriptJsonString(const std::string& text);

}  // namespace kzr::html
