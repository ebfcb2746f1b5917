// The colour bytes of an export's COLOR_0, turned back: the export stores each sRGB byte as the
// unorm16 of its linear value (gltf/gltf_scene.h), so the byte is the one whose stored value
// lies nearest; an unchanged colour gives back exactly the byte it came from.
#pragma once

#include <cstdint>

namespace kzr::patch {

// The byte whose linearUnorm16 is nearest to `stored`.
std::uint8_t srgbByteOf(std::uint16_t stored);
// Linear red, green and blue and an alpha, each from 0 to 1 (clamped), as the viewer's four
// colour bytes.
void colourBytes(const double* linearRgb, double alpha, std::uint8_t out[4]);

}  // namespace kzr::patch
