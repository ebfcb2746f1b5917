// One accessor of a loaded glTF, read where it lies in its buffer: element i's component c as a
// number, a normalised integer as the fraction it stands for. Private to this library, like
// tinygltf itself.
#pragma once

#include <tiny_gltf.h>

#include <cstddef>
#include <string>

namespace kzr::patch {

class AccessorView {
 public:
  // One that cannot be read has no elements and sets `problem`.
  AccessorView(const tinygltf::Model& model, int index, std::string& problem);
  std::size_t count() const { return count_; }
  int components() const { return components_; }
  double at(std::size_t element, int component) const;

 private:
  const unsigned char* start_ = nullptr;
  std::size_t stride_ = 0;
  std::size_t count_ = 0;
  int components_ = 0;
  int componentType_ = 0;
  int bytes_ = 0;
  bool normalized_ = false;
};

}  // namespace kzr::patch
