#include "patch/colour_bytes.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "gltf/gltf_scene.h"

namespace kzr::patch {

namespace {

double clamped(double value) { return std::isnan(value) ? 0 : std::clamp(value, 0.0, 1.0); }

// Of the stored values of all 256 bytes, which rise with the byte, the nearest to `stored`.
std::uint8_t nearestByte(double stored) {
  static const std::array<std::uint16_t, 256> table = [] {
    std::array<std::uint16_t, 256> values;
    for (int byte = 0; byte < 256; ++byte) {
      values[static_cast<std::size_t>(byte)] = gltf::linearUnorm16(static_cast<std::uint8_t>(byte));
    }
    return values;
  }();
  auto above = std::lower_bound(table.begin(), table.end(), stored);
  if (above == table.end()) return 255;
  if (above != table.begin() && stored - *(above - 1) <= *above - stored) --above;
  return static_cast<std::uint8_t>(above - table.begin());
}

}  // namespace

std::uint8_t srgbByteOf(std::uint16_t stored) { return nearestByte(stored); }

void colourBytes(const double* linearRgb, double alpha, std::uint8_t out[4]) {
  for (int c = 0; c < 3; ++c) out[c] = nearestByte(clamped(linearRgb[c]) * 65535);
  out[3] = static_cast<std::uint8_t>(std::lround(clamped(alpha) * 255));
}

}  // namespace kzr::patch
