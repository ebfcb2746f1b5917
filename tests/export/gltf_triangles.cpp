/*
 * Decodes glTF meshes into triangles of plain corner values, so that tests compare what was drawn
 * and not how it was stored. The path runs from a loaded model through a mesh's primitives and
 * their 32-bit indices to one corner per index, each attribute being read through accessor, buffer
 * view and buffer. Colours are turned from linear 16-bit values into display bytes on the way. An
 * unexpected layout throws, as does an out-of-range table index through at(), so a test stops
 * before comparing wrong data.
 */
#include "gltf_triangles.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace gltf_read {

namespace {

// Element `i` of a tightly packed accessor of `Components` values of type T.
template <typename T, std::size_t Components>
std::array<T, Components> element(const tinygltf::Model& model, int accessorIndex, std::size_t i) {
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(accessorIndex));
  const tinygltf::BufferView& view =
      model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  const std::vector<unsigned char>& data =
      model.buffers.at(static_cast<std::size_t>(view.buffer)).data;
  std::size_t size = sizeof(T) * Components;
  // In glTF a stride of 0 means the elements are packed, so their own size is the step: 12 bytes
  // for three floats.
  std::size_t stride = view.byteStride != 0 ? view.byteStride : size;
  std::size_t at = view.byteOffset + accessor.byteOffset + stride * i;
  // Both limits are checked before the copy. With packed 12-byte elements from offset 0 of a
  // 36-byte buffer, i = 2 ends at 36 and passes, while i = 3 throws.
  if (i >= accessor.count || at + size > data.size()) throw std::runtime_error("accessor overrun");
  std::array<T, Components> out;
  // Copied bytewise, since nothing aligns the offset in the byte vector for T.
  std::memcpy(out.data(), data.data() + at, size);
  return out;
}

// The sRGB transfer function: linear light back to the display byte the viewer drew.
std::uint8_t srgbByte(std::uint16_t linear) {
  double l = linear / 65535.0;
  double value = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1 / 2.4) - 0.055;
  return static_cast<std::uint8_t>(std::lround(value * 255));
}

std::array<std::uint8_t, 4> drawnColor(const tinygltf::Model& model, int accessorIndex,
                                       std::size_t v) {
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(accessorIndex));
  // element() copies raw bytes without looking at the type, so another layout would decode to
  // wrong colours instead of failing.
  if (accessor.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT || !accessor.normalized ||
      accessor.type != TINYGLTF_TYPE_VEC4) {
    throw std::runtime_error("COLOR_0 not normalized unsigned 16-bit RGBA");
  }
  std::array<std::uint16_t, 4> stored = element<std::uint16_t, 4>(model, accessorIndex, v);
  // Alpha is stored as it was drawn, only widened.
  if (stored[3] % 257 != 0) throw std::runtime_error("alpha not a widened byte");
  // 257 is 65535 / 255, so a byte of 128 is stored as 32896 and the division gives back exactly
  // 128.
  return {srgbByte(stored[0]), srgbByte(stored[1]), srgbByte(stored[2]),
          static_cast<std::uint8_t>(stored[3] / 257)};
}

// Gives -1 for an absent attribute. Optional ones are tested for that; for a required one the cast
// makes -1 a huge index, and at() throws.
int attribute(const tinygltf::Primitive& primitive, const char* name) {
  auto found = primitive.attributes.find(name);
  return found == primitive.attributes.end() ? -1 : found->second;
}

// `v` is a vertex number, already looked up in the indices. Absent attributes keep the zeros of
// Corner, so that two corners without a normal compare equal.
Corner corner(const tinygltf::Model& model, const tinygltf::Primitive& primitive, std::size_t v) {
  Corner c;
  c.position = element<float, 3>(model, attribute(primitive, "POSITION"), v);
  c.color = drawnColor(model, attribute(primitive, "COLOR_0"), v);
  int normal = attribute(primitive, "NORMAL"), texCoord = attribute(primitive, "TEXCOORD_0");
  c.hasNormal = normal >= 0;
  if (c.hasNormal) c.normal = element<float, 3>(model, normal, v);
  c.hasTexCoord = texCoord >= 0;
  if (c.hasTexCoord) c.texCoord = element<float, 2>(model, texCoord, v);
  return c;
}

}  // namespace

std::vector<Triangle> primitiveTriangles(const tinygltf::Model& model,
                                         const tinygltf::Primitive& primitive) {
  if (primitive.mode != TINYGLTF_MODE_TRIANGLES) throw std::runtime_error("not a triangle list");
  const tinygltf::Accessor& indices =
      model.accessors.at(static_cast<std::size_t>(primitive.indices));
  if (indices.componentType != TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT) {
    throw std::runtime_error("indices not 32-bit");
  }
  std::vector<Triangle> out;
  // Adding to i, not subtracting from count, keeps the unsigned comparison right for an empty
  // accessor. An incomplete last triangle is dropped: 7 indices give 2 triangles.
  for (std::size_t i = 0; i + 2 < indices.count; i += 3) {
    Triangle t;
    for (std::size_t k = 0; k < 3; ++k) {
      t[k] =
          corner(model, primitive, element<std::uint32_t, 1>(model, primitive.indices, i + k)[0]);
    }
    out.push_back(t);
  }
  return out;
}

// A node without a mesh has -1 here, which throws, so callers check for it first.
std::vector<Triangle> meshTriangles(const tinygltf::Model& model, int mesh) {
  std::vector<Triangle> out;
  for (const tinygltf::Primitive& primitive :
       model.meshes.at(static_cast<std::size_t>(mesh)).primitives) {
    std::vector<Triangle> triangles = primitiveTriangles(model, primitive);
    out.insert(out.end(), triangles.begin(), triangles.end());
  }
  return out;
}

bool blended(const tinygltf::Model& model, const tinygltf::Primitive& primitive) {
  return model.materials.at(static_cast<std::size_t>(primitive.material)).alphaMode == "BLEND";
}

bool translucent(const Triangle& triangle) {
  return std::any_of(triangle.begin(), triangle.end(),
                     [](const Corner& corner) { return corner.color[3] < 255; });
}

tinygltf::Model load(const std::string& path) {
  tinygltf::TinyGLTF reader;
  tinygltf::Model model;
  std::string error, warning;
  bool binary = path.size() >= 4 && path.compare(path.size() - 4, 4, ".glb") == 0;
  bool loaded = binary ? reader.LoadBinaryFromFile(&model, &error, &warning, path)
                       : reader.LoadASCIIFromFile(&model, &error, &warning, path);
  if (!loaded) throw std::runtime_error(path + ": " + error);
  return model;
}

}  // namespace gltf_read
