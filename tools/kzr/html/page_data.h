// The page's copy of the .glb: cut into pieces, each deflated on its own (zlib's format, which
// the browser's DecompressionStream reads) and written as base64 in a script element of its
// own, so that a page weighs about a third of its .glb and each piece stays far below the
// longest string a browser's script engine holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace kzr::html {

// Bytes of the .glb in each piece: big enough that cutting costs no compression to speak of,
// small enough that a few pieces are deflated at once in little memory.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 20;

// The .glb, as kzr's glTF writer gives it: its head in memory, then the spill file's bytes,
// then zeros up to its whole length.
struct GlbParts {
  const std::string& head;
  output::SpillFile& buffer;
  std::uint64_t length;
};

// Writes the pieces of `glb` into `file`, each one as
// <script type="application/x-kzr-glb">BASE64</script> and a line break.
core::Status writePackedGlb(output::OutputFile& file, const GlbParts& glb,
                            std::size_t pieceBytes = PIECE_BYTES);

// `size` bytes as base64, with padding, appended to `out`.
void appendBase64(std::string& out, const unsigned char* data, std::size_t size);

}  // namespace kzr::html
