// Edits every vertex of an export that kzr export --records wrote, as an editor's "select all,
// move, repaint" would: each position one unit along x (whole numbers stay whole, so short
// strips take it too) and each colour's red and blue swapped. For bench/patch_bench.sh.
// usage: kzr_bench_edit_export IN.glb OUT.glb
#include <tiny_gltf.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

namespace {

unsigned char* elements(tinygltf::Model& model, int accessor) {
  const tinygltf::Accessor& a = model.accessors[static_cast<std::size_t>(accessor)];
  const tinygltf::BufferView& v = model.bufferViews[static_cast<std::size_t>(a.bufferView)];
  return model.buffers[0].data.data() + v.byteOffset + a.byteOffset;
}

// Each accessor once, however many primitives share it.
void edit(tinygltf::Model& model) {
  std::vector<bool> done(model.accessors.size());
  for (tinygltf::Mesh& mesh : model.meshes) {
    for (tinygltf::Primitive& primitive : mesh.primitives) {
      int position = primitive.attributes.at("POSITION");
      int colour = primitive.attributes.at("COLOR_0");
      std::size_t count = model.accessors[static_cast<std::size_t>(position)].count;
      if (!done[static_cast<std::size_t>(position)]) {
        auto* xyz = reinterpret_cast<float*>(elements(model, position));
        for (std::size_t i = 0; i < count; ++i) xyz[3 * i] += 1;
        model.accessors[static_cast<std::size_t>(position)].minValues[0] += 1;
        model.accessors[static_cast<std::size_t>(position)].maxValues[0] += 1;
        done[static_cast<std::size_t>(position)] = true;
      }
      if (!done[static_cast<std::size_t>(colour)]) {
        auto* rgba = reinterpret_cast<std::uint16_t*>(elements(model, colour));
        for (std::size_t i = 0; i < count; ++i) std::swap(rgba[4 * i], rgba[4 * i + 2]);
        done[static_cast<std::size_t>(colour)] = true;
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s IN.glb OUT.glb\n", argv[0]);
    return 2;
  }
  tinygltf::Model model;
  std::string error, warning;
  tinygltf::TinyGLTF gltf;
  if (!gltf.LoadBinaryFromFile(&model, &error, &warning, argv[1])) {
    std::fprintf(stderr, "%s: %s\n", argv[1], error.c_str());
    return 1;
  }
  edit(model);
  if (!gltf.WriteGltfSceneToFile(&model, argv[2], false, true, false, true)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
