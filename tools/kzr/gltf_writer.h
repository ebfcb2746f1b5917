// Writing the glTF scene kzr export builds, as a binary .glb or as a .gltf with its .bin.
#pragma once

#include <tiny_gltf.h>

#include <string>
#include <vector>

namespace gltf_export {

// Writes the scene: a path ending in .gltf (any case) gives JSON with the buffer in a .bin file
// beside it, any other a binary glTF. Returns the failure's reason, empty on success.
std::string writeScene(const tinygltf::Model& model, const std::string& path);
// The files writeScene(model, path) writes: the path, and for .gltf the .bin beside it.
std::vector<std::string> writtenFiles(const std::string& path);

}  // namespace gltf_export
