/*
 * Turns a glTF accessor into numbers that can be read by element and component. The constructor
 * follows the index from accessor to buffer view to buffer and fills the fields only once its
 * checks have passed, so a view with a problem keeps a count of 0. at() then works from those
 * fields alone and tests nothing: its caller looks at the problem first and stays below count()
 * and components(). The view points into the model's own bytes, so the model must outlive it with
 * its buffers unchanged.
 */
#include "patch/accessor_view.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace kzr::patch {

namespace {

template <typename T>
double load(const unsigned char* at) {
  // Copied out because an element may start at an address that is not aligned for T.
  T value;
  std::memcpy(&value, at, sizeof value);
  return static_cast<double>(value);
}

}  // namespace

AccessorView::AccessorView(const tinygltf::Model& model, int index, std::string& problem) {
  if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
    problem = "names no accessor";
    return;
  }
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
  if (accessor.sparse.isSparse || accessor.bufferView < 0 ||
      static_cast<std::size_t>(accessor.bufferView) >= model.bufferViews.size()) {
    problem = "is a sparse or empty accessor, which kzr patch does not read";
    return;
  }
  const tinygltf::BufferView& view =
      model.bufferViews[static_cast<std::size_t>(accessor.bufferView)];
  if (view.buffer < 0 || static_cast<std::size_t>(view.buffer) >= model.buffers.size()) {
    problem = "names no buffer";
    return;
  }
  const std::vector<unsigned char>& data =
      model.buffers[static_cast<std::size_t>(view.buffer)].data;
  int bytes = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(accessor.componentType));
  int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
  // Doubles are refused here because at() has no case for them and would give 0.
  if (bytes <= 0 || components <= 0 || accessor.componentType == TINYGLTF_COMPONENT_TYPE_DOUBLE) {
    problem = "has a type kzr patch does not read";
    return;
  }
  auto element = static_cast<std::size_t>(bytes * components);
  // A byteStride of 0 means tightly packed: three floats then lie 12 bytes apart.
  std::size_t stride = view.byteStride ? view.byteStride : element;
  std::size_t start = view.byteOffset + accessor.byteOffset;
  // The last element needs only its own bytes, not a whole stride: 3 elements of 12 bytes at
  // stride 16 end at 44, not 48. With a count of 0 the test is skipped, since count - 1 would
  // wrap.
  if (accessor.count > 0 &&
      (start + stride * (accessor.count - 1) + element > data.size() ||
       accessor.byteOffset + stride * (accessor.count - 1) + element > view.byteLength)) {
    problem = "runs past its buffer";
    return;
  }
  start_ = data.data() + start;
  stride_ = stride;
  count_ = accessor.count;
  components_ = components;
  componentType_ = accessor.componentType;
  bytes_ = bytes;
  normalized_ = accessor.normalized;
}

double AccessorView::at(std::size_t element, int component) const {
  const unsigned char* at = start_ + stride_ * element + bytes_ * component;
  double value = 0, unit = 1;
  switch (componentType_) {
    case TINYGLTF_COMPONENT_TYPE_FLOAT: return load<float>(at);
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: value = at[0], unit = 255; break;
    case TINYGLTF_COMPONENT_TYPE_BYTE: value = load<std::int8_t>(at), unit = 127; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
      value = load<std::uint16_t>(at), unit = 65535;
      break;
    case TINYGLTF_COMPONENT_TYPE_SHORT: value = load<std::int16_t>(at), unit = 32767; break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: value = load<std::uint32_t>(at); break;
    case TINYGLTF_COMPONENT_TYPE_INT: value = load<std::int32_t>(at); break;
    default: break;
  }
  // A signed type has one value below -1, which is raised to it: the byte -128 gives -128 / 127,
  // about -1.008, and comes back as -1. Floats have returned before this.
  return normalized_ ? std::max(value / unit, -1.0) : value;
}

}  // namespace kzr::patch
