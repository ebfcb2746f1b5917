// kzr render's pictures as PNG files, written through kzr's output module (output_file.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/failure.h"
#include "output/output_file.h"

namespace kzr::output {

// Writes an 8-bit RGB PNG of `side` x `side` pixels, rows from the top, to `file`, opened (its
// owner completes it).
core::Status writeRgbPng(OutputFile& file, const std::vector<std::uint8_t>& rgb, int side);

}  // namespace kzr::output
