// Reads the triangles of a glTF mesh back as the corners they join, through the accessors, so
// that tests compare what a reader of the file would see.
#pragma once

#include <tiny_gltf.h>

#include <array>
#include <cstdint>
#include <tuple>
#include <vector>

namespace gltf_read {

struct Corner {
  std::array<float, 3> position{};
  std::array<std::uint8_t, 4> color{};
  bool hasNormal = false;
  std::array<float, 3> normal{};
  bool hasTexCoord = false;
  std::array<float, 2> texCoord{};

  auto key() const { return std::tie(position, color, hasNormal, normal, hasTexCoord, texCoord); }
  bool operator==(const Corner& other) const { return key() == other.key(); }
};
using Triangle = std::array<Corner, 3>;

// In the order of the indices; colours as the bytes drawn, converted back from the file's linear
// light. Throws std::runtime_error on a layout the export never writes.
std::vector<Triangle> primitiveTriangles(const tinygltf::Model& model,
                                         const tinygltf::Primitive& primitive);
// All the mesh's, in the order of its primitives.
std::vector<Triangle> meshTriangles(const tinygltf::Model& model, int mesh);

bool blended(const tinygltf::Model& model, const tinygltf::Primitive& primitive);  // BLEND
bool translucent(const Triangle& triangle);  // a corner less than opaque

tinygltf::Model load(const std::string& path);  // .glb or .gltf; throws std::runtime_error

}  // namespace gltf_read
