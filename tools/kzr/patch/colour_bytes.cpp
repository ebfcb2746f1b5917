#include "patch/colour_bytes.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "gltf/gltf_scene.h"

namespace kzr::patch {

namespace {

double clamped(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

// The byte of each stored value, the nearest of the 256 bytes' stored values, which rise with
// the byte; a tie goes to the lower byte.
std::uint8_t nearestByte(double stored) {
  static const std::vector<std::uint8_t> table = [] {
    std::vector<std::uint8_t> bytes(65536);
    int byte = 0;
    for (int value = 0; value < 65536; ++value) {
      while (byte < 255 && gltf::linearUnorm16(static_cast<std::uint8_t>(byte + 1)) - value <
                               value - gltf::linearUnorm16(static_cast<std::uint8_t>(byte))) {
        ++byte;
      }
      bytes[static_cast<std::size_t>(value)] = static_cast<std::uint8_t>(byte);
    }
    return bytes;
  }();
  return table[static_cast<std::size_t>(std::lround(stored))];
}

}  // namespace

std::uint8_t srgbByteOf(std::uint16_t stored) { return nearestByte(stored); }

void colourBytes(const double* linearRgb, double alpha, std::uint8_t out[4]) {
  for (int c = 0; c < 3; ++c) out[c] = nearestByte(clamped(linearRgb[c]) * 65535);
  out[3] = static_cast<std::uint8_t>(std::lround(clamped(alpha) * 255));
}

}  // namespace kzr::patch
