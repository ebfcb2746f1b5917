// kzr render's picture file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzr {

// Writes an 8-bit RGB PNG of `side` x `side` pixels, rows from the top; throws
// std::runtime_error with libpng's reason.
void writeRgbPng(const std::string& path, const std::vector<std::uint8_t>& rgb, int side);

}  // namespace kzr
