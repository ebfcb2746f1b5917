// What the scene builder counts its JSON in, as it goes, to know the least size of its file.
#pragma once

#include <cstdint>

namespace kzr::gltf {

// The least JSON a buffer view and an accessor take, compact: their three to five members with
// the shortest values.
constexpr std::uint64_t VIEW_JSON_BYTES = 45;
constexpr std::uint64_t ACCESSOR_JSON_BYTES = 60;
// Of a node or a mesh besides its name, and of one primitive.
constexpr std::uint64_t OBJECT_JSON_BYTES = 20;

}  // namespace kzr::gltf
