// Archives that the format allows but that are costly to draw: for the tests, the fixtures in
// fuzz/regressions and the measurements in docs/robustness.md.
#pragma once

#include <cstddef>
#include <cstdint>

#include "archive_writer.h"

namespace kzrw {

// The costliest archive of one shape that fits in `size` bytes (padded to exactly that size).
// Every table entry names one model. Each of its meshes opens, at byte 1 of each display list, a
// float strip of bare positions whose records run on past the list, over the later meshes, to one
// shared CMD_END near the end of the file; that CMD_END seeks back to just after the list. So
// every mesh walks again nearly all the bytes of the meshes after it, and every entry walks every
// mesh: the work grows with the cube of the size. The records repeat three points of a triangle
// that holds the whole initial view, so nearly every triangle drawn covers the window.
struct RewalkArchive {
  Bytes bytes;
  int entries = 0;
  int meshes = 0;
  std::int64_t verticesPerPass = 0;
  // Bytes one pass reads from the stream: mesh headers, commands and records.
  std::int64_t bytesWalkedPerPass = 0;
};

// Sizes from 512 bytes to 384 KiB; beyond that a strip's vertex count would pass 32767.
RewalkArchive rewalkArchive(std::size_t size);

// The re-walk archive of `rewalkSize` drawn in `colours` colours: `colours` small models follow
// it, each a strip of one coloured vertex that draws nothing but sets GL's colour, and entry 2i
// names the i-th of them, so that every re-walk drawing after it differs from all the others and
// none can share another's geometry; later entries name no model. For the bounds of kzr export.
Bytes paintedRewalkArchive(std::size_t rewalkSize, int colours);

}  // namespace kzrw
