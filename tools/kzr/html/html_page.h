// Writing one self-contained page: the template of page_template.h with the archive's caption
// and the binary glTF kzr export builds, deflated and as base64 inside the page (page_data.h),
// so that the page needs no other file and makes no request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"
#include "html/page_data.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace kzr::html {

// What the caption shows: the archive's name and the figures kzr info prints for it.
struct Caption {
  std::string name;
  std::string figures;
};

// Writes the page into `file`, opened by its owner, who completes it.
core::Status writePage(output::OutputFile& file, const Caption& caption, const GlbParts& glb,
                       std::size_t pieceBytes = PIECE_BYTES);

// For the page's text: `text` as UTF-8, each byte that is not part of a valid sequence as
// U+FFFD; then escaped for HTML text, or as a JSON string safe inside a script element.
std::string validUtf8(const std::string& text);
std::string htmlText(const std::string& text);
std::string scriptJsonString(const std::string& text);

}  // namespace kzr::html
