// The glTF model the scene builder fills (gltf_scene.h): each mesh's buffer views and accessors,
// the two materials, the root of a z-up scene, and the finished scene.
#include <tiny_gltf.h>

#include <cmath>
#include <cstdio>

#include "gltf/gltf_scene.h"
#include "gltf/scene_sizes.h"

namespace kzr::gltf {

namespace {

constexpr int ARRAY_BUFFER = TINYGLTF_TARGET_ARRAY_BUFFER;
constexpr int ELEMENT_ARRAY_BUFFER = TINYGLTF_TARGET_ELEMENT_ARRAY_BUFFER;

std::string hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%x", static_cast<unsigned>(value));
  return text;
}

// The buffer's bytes for each vertex of a primitive: POSITION as three floats, COLOR_0 as four
// unsigned shorts.
constexpr std::size_t POSITION_BYTES = 3 * sizeof(float);
constexpr std::size_t COLOR_BYTES = 4 * sizeof(std::uint16_t);

}  // namespace

Scene::Scene(std::unique_ptr<tinygltf::Model> model) : model_(std::move(model)) {}
Scene::~Scene() = default;
Scene::Scene(Scene&&) noexcept = default;
Scene& Scene::operator=(Scene&&) noexcept = default;

int SceneBuilder::writeMesh(const MeshLayout& layout, const std::vector<unsigned char>& bytes,
                            std::uint64_t digest) {
  auto start = static_cast<std::size_t>(buffer_.size());
  if (!buffer_.append(bytes.data(), bytes.size())) return -1;
  std::vector<WrittenMesh>& drawings = meshesOfModel_[modelStart_];
  int index = static_cast<int>(model_->meshes.size());
  drawings.push_back(WrittenMesh{index, start, bytes.size(), digest, layout});

  // Each array follows the one before it in the mesh's bytes, in a buffer view of its own.
  std::size_t offset = start;
  auto nextArray = [&](std::size_t bytesPerItem, std::size_t items, int componentType, int type,
                       bool normalized) {
    int view = addBufferView(offset, bytesPerItem * items, ARRAY_BUFFER);
    offset += bytesPerItem * items;
    return addAccessor(view, 0, componentType, type, items, normalized);
  };
  std::map<std::string, int> attributes[PRIMITIVE_KINDS];
  for (const VertexLayout& part : layout.vertices) {
    std::map<std::string, int>& of = attributes[part.kind];
    std::size_t n = part.count;
    int position =
        nextArray(POSITION_BYTES, n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, false);
    model_->accessors[static_cast<std::size_t>(position)].minValues.assign(part.low, part.low + 3);
    model_->accessors[static_cast<std::size_t>(position)].maxValues.assign(part.high,
                                                                           part.high + 3);
    of["POSITION"] = position;
    of["COLOR_0"] =
        nextArray(COLOR_BYTES, n, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC4, true);
    if (part.kind & WITH_NORMAL) {
      of["NORMAL"] = nextArray(12, n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC3, false);
    }
    if (part.kind & WITH_TEXCOORD) {
      of["TEXCOORD_0"] = nextArray(8, n, TINYGLTF_COMPONENT_TYPE_FLOAT, TINYGLTF_TYPE_VEC2, false);
    }
    if (keepRecords_) {
      of[RECORD_ATTRIBUTE] =
          nextArray(4, n, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, TINYGLTF_TYPE_VEC2, false);
    }
  }

  tinygltf::Mesh mesh;
  mesh.name = "model at " + hex(modelStart_);
  if (drawings.size() > 1) mesh.name += ", as entry " + std::to_string(entry_) + " draws it";
  // One buffer view holds the indices of every run, each run's accessor a piece of it.
  int indices = addBufferView(offset, start + bytes.size() - offset, ELEMENT_ARRAY_BUFFER);
  std::size_t runOffset = 0;
  std::int64_t triangles = 0;
  for (const auto& [kind, count] : layout.runs) {
    tinygltf::Primitive primitive;
    primitive.mode = TINYGLTF_MODE_TRIANGLES;
    primitive.material = material((kind & BLENDED) != 0);
    primitive.attributes = attributes[kind];
    primitive.indices = addAccessor(indices, runOffset, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT,
                                    TINYGLTF_TYPE_SCALAR, count, false);
    runOffset += 4 * count;
    triangles += static_cast<std::int64_t>(count / 3);
    jsonBytes_ += OBJECT_JSON_BYTES;
    mesh.primitives.push_back(std::move(primitive));
  }
  jsonBytes_ += OBJECT_JSON_BYTES + mesh.name.size();
  model_->meshes.push_back(std::move(mesh));
  meshTriangles_.push_back(triangles);
  ++counts_.meshes;
  return index;
}

int SceneBuilder::addBufferView(std::size_t byteOffset, std::size_t byteLength, int target) {
  tinygltf::BufferView view;
  view.buffer = 0;
  view.byteOffset = byteOffset;
  view.byteLength = byteLength;
  view.target = target;
  model_->bufferViews.push_back(view);
  jsonBytes_ += VIEW_JSON_BYTES;
  return static_cast<int>(model_->bufferViews.size() - 1);
}

int SceneBuilder::addAccessor(int bufferView, std::size_t byteOffset, int componentType, int type,
                              std::size_t count, bool normalized) {
  tinygltf::Accessor accessor;
  accessor.bufferView = bufferView;
  accessor.byteOffset = byteOffset;
  accessor.componentType = componentType;
  accessor.type = type;
  accessor.count = count;
  accessor.normalized = normalized;
  model_->accessors.push_back(std::move(accessor));
  jsonBytes_ += ACCESSOR_JSON_BYTES;
  return static_cast<int>(model_->accessors.size() - 1);
}

// Two materials serve every mesh: the viewer draws vertex colours alone, unlit, from both sides,
// and blends only where a colour is less than opaque.
int SceneBuilder::material(bool blended) {
  int& index = materials_[blended ? 1 : 0];
  if (index >= 0) return index;
  tinygltf::Material material;
  material.name = blended ? "vertex colour, blended" : "vertex colour, opaque";
  material.alphaMode = blended ? "BLEND" : "OPAQUE";
  material.doubleSided = true;
  material.pbrMetallicRoughness.metallicFactor = 0;
  material.extensions["KHR_materials_unlit"] = tinygltf::Value(tinygltf::Value::Object());
  if (model_->extensionsUsed.empty()) model_->extensionsUsed.push_back("KHR_materials_unlit");
  index = static_cast<int>(model_->materials.size());
  model_->materials.push_back(std::move(material));
  return index;
}

// One node above the entries' nodes, turned -90 degrees about x, takes the archive's z to glTF's
// y: y-up readers show the level upright, and a z-up reader's own turn on import undoes it, so
// that its world has the archive's coordinates. The entries' nodes keep their indices.
void SceneBuilder::addZUpRoot() {
  tinygltf::Node root;
  root.name = "z up";
  root.rotation = {-std::sqrt(0.5), 0, 0, std::sqrt(0.5)};
  for (std::size_t i = 0; i < model_->nodes.size(); ++i)
    root.children.push_back(static_cast<int>(i));
  model_->nodes.push_back(std::move(root));
  ++counts_.nodes;
}

Scene SceneBuilder::finish(Up up) {
  if (inEntry_) endEntry();
  if (stopped_) return Scene(std::make_unique<tinygltf::Model>());
  // A buffer may not be empty, and an empty scene may not list its nodes.
  if (buffer_.size() == 0) model_->buffers.clear();
  if (!model_->nodes.empty()) {
    tinygltf::Scene scene;
    if (up == Up::Z) {
      addZUpRoot();
      scene.nodes.push_back(static_cast<int>(model_->nodes.size() - 1));
    } else {
      for (std::size_t i = 0; i < model_->nodes.size(); ++i)
        scene.nodes.push_back(static_cast<int>(i));
    }
    model_->scenes.push_back(std::move(scene));
    model_->defaultScene = 0;
  }
  meshesOfModel_.clear();
  return Scene(std::move(model_));
}

}  // namespace kzr::gltf
