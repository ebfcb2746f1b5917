// Writing one self-contained page: the template of page_template.h with the archive's caption
// and the binary glTF kzr export builds, as base64 inside the page, so that the page needs no
// other file and makes no request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace kzr::html {

// Base64 characters in each of the page's pieces of the .glb: a multiple of 4, far below the
// longest string a browser's script engine holds (2^29 - 24 characters in V8), so that no piece
// has to be one string with another.
constexpr std::size_t PIECE_CHARACTERS = std::size_t{1} << 26;

// What the caption shows: the archive's name and the figures kzr info prints for it.
struct Caption {
  std::string name;
  std::string figures;
};

// The .glb, as kzr's glTF writer gives it: its head in memory, then the spill file's bytes,
// then zeros up to its whole length.
struct GlbParts {
  const std::string& head;
  output::SpillFile& buffer;
  std::uint64_t length;
};

// Writes the page into `file`, opened by its owner, who completes it.
core::Status writePage(output::OutputFile& file, const Caption& caption, const GlbParts& glb,
                       std::size_t pieceCharacters = PIECE_CHARACTERS);

// For the page's text: `text` as UTF-8, each byte that is not part of a valid sequence as
// U+FFFD; then escaped for HTML text, or as a JSON string safe inside a script element.
std::string validUtf8(const std::string& text);
std::string htmlText(const std::string& text);
std::string scriptJsonString(const std::string& text);

}  // namespace kzr::html
