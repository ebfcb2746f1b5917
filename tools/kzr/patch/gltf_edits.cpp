#include "patch/gltf_edits.h"

#include <tiny_gltf.h>

#include <cmath>
#include <cstring>

#include "gltf/gltf_writer.h"
#include "patch/colour_bytes.h"

namespace kzr::patch {

namespace {

bool noImages(tinygltf::Image*, const int, std::string*, std::string*, int, int,
              const unsigned char*, int, void*) {
  return true;
}

core::Status load(const std::string& path, tinygltf::Model& model) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(noImages, nullptr);
  std::string error, warning;
  bool loaded = gltf::isGltfPath(path) ? loader.LoadASCIIFromFile(&model, &error, &warning, path)
                                       : loader.LoadBinaryFromFile(&model, &error, &warning, path);
  if (!loaded) return core::failed(path, "is not a glTF that can be read: " + error);
  return {};
}

// An accessor's values, `components` per element, as numbers: normalised integers as the
// fractions they stand for. Empty with `problem` set when it cannot be read.
std::vector<double> values(const tinygltf::Model& model, int index, std::string& problem) {
  if (index < 0 || static_cast<std::size_t>(index) >= model.accessors.size()) {
    problem = "names no accessor";
    return {};
  }
  const tinygltf::Accessor& accessor = model.accessors[static_cast<std::size_t>(index)];
  if (accessor.sparse.isSparse || accessor.bufferView < 0) {
    problem = "is a sparse or empty accessor, which kzr patch does not read";
    return {};
  }
  const tinygltf::BufferView& view =
      model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  const std::vector<unsigned char>& data =
      model.buffers.at(static_cast<std::size_t>(view.buffer)).data;
  int bytes = tinygltf::GetComponentSizeInBytes(static_cast<std::uint32_t>(accessor.componentType));
  int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
  if (bytes <= 0 || components <= 0) {
    problem = "has a type kzr patch does not read";
    return {};
  }
  std::size_t element = static_cast<std::size_t>(bytes * components);
  std::size_t stride = view.byteStride ? view.byteStride : element;
  std::size_t start = view.byteOffset + accessor.byteOffset;
  if (accessor.count > 0 &&
      (start + stride * (accessor.count - 1) + element > data.size() ||
       accessor.byteOffset + stride * (accessor.count - 1) + element > view.byteLength)) {
    problem = "runs past its buffer";
    return {};
  }
  std::vector<double> out(accessor.count * static_cast<std::size_t>(components));
  for (std::size_t i = 0; i < accessor.count; ++i) {
    const unsigned char* at = data.data() + start + stride * i;
    for (int c = 0; c < components; ++c, at += bytes) {
      double value = 0, unit = 1;
      switch (accessor.componentType) {
        case TINYGLTF_COMPONENT_TYPE_FLOAT: {
          float f;
          std::memcpy(&f, at, 4);
          value = f;
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE: value = at[0], unit = 255; break;
        case TINYGLTF_COMPONENT_TYPE_BYTE:
          value = static_cast<std::int8_t>(at[0]), unit = 127;
          break;
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT: {
          std::uint16_t v;
          std::memcpy(&v, at, 2);
          value = v, unit = 65535;
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_SHORT: {
          std::int16_t v;
          std::memcpy(&v, at, 2);
          value = v, unit = 32767;
          break;
        }
        case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT: {
          std::uint32_t v;
          std::memcpy(&v, at, 4);
          value = v;
          break;
        }
        default: problem = "has a component type kzr patch does not read"; return {};
      }
      if (accessor.normalized) value = std::max(value / unit, -1.0);
      out[i * static_cast<std::size_t>(components) + static_cast<std::size_t>(c)] = value;
    }
  }
  return out;
}

// The reference's accessor, read back from its buffer's bytes; T as kzr export writes it.
template <typename T>
bool referenceValues(const ReferenceScene& reference, int index, std::vector<T>& out) {
  const tinygltf::Model& model = reference.scene.model();
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(index));
  const tinygltf::BufferView& view =
      model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
  out.resize(accessor.count * static_cast<std::size_t>(components));
  return reference.bytes
      .readBack(view.byteOffset + accessor.byteOffset, out.data(), out.size() * sizeof(T))
      .ok();
}

int attribute(const tinygltf::Primitive& primitive, const char* name) {
  auto found = primitive.attributes.find(name);
  return found == primitive.attributes.end() ? -1 : found->second;
}

bool isIdentity(const tinygltf::Node& node) {
  static const std::vector<double> identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  auto is = [](const std::vector<double>& values, std::vector<double> expected) {
    return values.empty() || values == expected;
  };
  return is(node.matrix, identity) && is(node.translation, {0, 0, 0}) &&
         is(node.scale, {1, 1, 1}) && is(node.rotation, {0, 0, 0, 1});
}

// kzr export --z-up's root: no mesh, and the turn of -90 degrees about x alone. The meshes'
// vertices below it keep the archive's coordinates.
bool isZUpRoot(const tinygltf::Node& node) {
  if (node.mesh >= 0 || !node.matrix.empty() || node.rotation.size() != 4) return false;
  tinygltf::Node turned = node;
  turned.rotation.clear();
  const double half = std::sqrt(0.5);
  const double expected[4] = {-half, 0, 0, half};
  for (int i = 0; i < 4; ++i) {
    if (std::fabs(node.rotation[static_cast<std::size_t>(i)] - expected[i]) > 1e-6) return false;
  }
  return isIdentity(turned);
}

void checkNodes(const tinygltf::Model& model, Refusals& refusals) {
  for (std::size_t i = 0; i < model.nodes.size(); ++i) {
    const tinygltf::Node& node = model.nodes[i];
    if (isIdentity(node) || isZUpRoot(node)) continue;
    refusals.add("node " + std::to_string(i) + " (" + node.name +
                 ") is moved, turned or scaled; kzr patch takes each mesh's vertices as the "
                 "archive's coordinates, so apply or undo the transform first");
  }
}

class PrimitiveMatch {
 public:
  PrimitiveMatch(const tinygltf::Model& edited, const ReferenceScene& reference,
                 const ArchiveFacts& archive, Refusals& refusals)
      : edited_(edited), reference_(reference), archive_(archive), refusals_(refusals) {}

  void match(int mesh, int primitive, std::vector<Claim>& claims);

 private:
  bool refuse(const std::string& reason) {
    refusals_.add(where_ + ": " + reason);
    return false;
  }
  bool read(const tinygltf::Primitive& primitive, const char* name, std::size_t count,
            std::vector<double>& out);
  bool checkRecords(const std::vector<double>& records, const std::vector<std::uint16_t>& expected);
  bool checkIndices(const tinygltf::Primitive& edited, const tinygltf::Primitive& reference);

  const tinygltf::Model& edited_;
  const ReferenceScene& reference_;
  const ArchiveFacts& archive_;
  Refusals& refusals_;
  std::string where_;
};

bool PrimitiveMatch::read(const tinygltf::Primitive& primitive, const char* name, std::size_t count,
                          std::vector<double>& out) {
  int index = attribute(primitive, name);
  if (index < 0) {
    if (std::strcmp(name, gltf::RECORD_ATTRIBUTE) == 0) {
      return refuse(std::string("its vertices lack their record attribute ") + name +
                    " (export with --records)");
    }
    return refuse(std::string("it has no ") + name);
  }
  std::string problem;
  out = values(edited_, index, problem);
  if (!problem.empty()) return refuse(std::string(name) + " " + problem);
  std::size_t have = edited_.accessors[static_cast<std::size_t>(index)].count;
  if (have != count) {
    return refuse("the vertex count changed: " + std::to_string(have) +
                  " vertices where the "
                  "export has " +
                  std::to_string(count) + " (geometry added or deleted?)");
  }
  return true;
}

bool PrimitiveMatch::checkRecords(const std::vector<double>& records,
                                  const std::vector<std::uint16_t>& expected) {
  if (records.size() != expected.size()) {
    return refuse(std::string(gltf::RECORD_ATTRIBUTE) + " is not two unsigned shorts a vertex");
  }
  for (std::size_t i = 0; i + 1 < records.size(); i += 2) {
    double value = records[i] + 65536 * records[i + 1];
    std::int64_t expect = expected[i] + std::int64_t{65536} * expected[i + 1];
    std::string vertex = "vertex " + std::to_string(i / 2);
    if (!(value >= 0 && value < 0x1p53) || value != std::floor(value)) {
      return refuse(vertex + " names no record (" + std::to_string(value) + ")");
    }
    auto record = static_cast<std::int64_t>(value);
    if (record >= archive_.size) {
      return refuse(vertex + " names record " + std::to_string(record) + ", outside the archive (" +
                    std::to_string(archive_.size) + " bytes)");
    }
    if (!archive_.drawn.find(record)) {
      return refuse(vertex + " names record " + std::to_string(record) +
                    ", which the pass does not draw");
    }
    if (record != expect) {
      return refuse(vertex + " names record " + std::to_string(record) + " where the export has " +
                    std::to_string(expect) + " (vertices reordered or replaced)");
    }
  }
  return true;
}

bool PrimitiveMatch::checkIndices(const tinygltf::Primitive& edited,
                                  const tinygltf::Primitive& reference) {
  std::string problem;
  std::vector<double> indices = values(edited_, edited.indices, problem);
  if (!problem.empty()) return refuse("its indices " + problem);
  std::vector<std::uint32_t> expected;
  if (!referenceValues(reference_, reference.indices, expected)) return refuse("cannot compare");
  bool same = indices.size() == expected.size() && edited.mode == reference.mode;
  for (std::size_t i = 0; same && i < indices.size(); ++i) same = indices[i] == expected[i];
  if (!same) return refuse("its triangles changed (faces added, deleted or rejoined)");
  return true;
}

void PrimitiveMatch::match(int mesh, int primitive, std::vector<Claim>& claims) {
  where_ = "mesh " + std::to_string(mesh) + ", primitive " + std::to_string(primitive);
  const tinygltf::Primitive& mine = edited_.meshes[static_cast<std::size_t>(mesh)]
                                        .primitives[static_cast<std::size_t>(primitive)];
  const tinygltf::Primitive& theirs = reference_.scene.model()
                                          .meshes[static_cast<std::size_t>(mesh)]
                                          .primitives[static_cast<std::size_t>(primitive)];
  std::vector<float> expectedPositions;
  std::vector<std::uint16_t> expectedColours, expectedRecords;
  if (!referenceValues(reference_, theirs.attributes.at("POSITION"), expectedPositions) ||
      !referenceValues(reference_, theirs.attributes.at("COLOR_0"), expectedColours) ||
      !referenceValues(reference_, theirs.attributes.at(gltf::RECORD_ATTRIBUTE), expectedRecords)) {
    refuse("the export's scene cannot be read back");
    return;
  }
  std::size_t count = expectedPositions.size() / 3;
  std::vector<double> records, positions, colours;
  if (!read(mine, gltf::RECORD_ATTRIBUTE, count, records) ||
      !checkRecords(records, expectedRecords) || !read(mine, "POSITION", count, positions) ||
      !read(mine, "COLOR_0", count, colours) || !checkIndices(mine, theirs)) {
    return;
  }
  if (positions.size() != 3 * count) {
    refuse("POSITION is not three numbers a vertex");
    return;
  }
  std::size_t channels = colours.size() / std::max<std::size_t>(count, 1);
  if (channels != 3 && channels != 4) {
    refuse("COLOR_0 is neither RGB nor RGBA");
    return;
  }
  for (std::size_t v = 0; v < count; ++v) {
    Claim claim;
    claim.record = expectedRecords[2 * v] + std::int64_t{65536} * expectedRecords[2 * v + 1];
    for (int axis = 0; axis < 3; ++axis) {
      // A float given back as the float it was keeps its exact bits.
      claim.position[axis] = static_cast<float>(positions[3 * v + static_cast<std::size_t>(axis)]);
    }
    claim.hasPosition = true;
    const double* colour = &colours[channels * v];
    colourBytes(colour, channels == 4 ? colour[3] : 1.0, claim.colour);
    claim.hasColour = true;
    const std::uint16_t* drawn = &expectedColours[4 * v];
    for (int c = 0; c < 4; ++c) {
      std::uint8_t was = c < 3 ? srgbByteOf(drawn[c]) : static_cast<std::uint8_t>(drawn[c] / 257);
      if (claim.colour[c] != was) claim.colourChanged = true;
    }
    claim.source = {mesh, primitive, static_cast<std::int64_t>(v)};
    claims.push_back(claim);
  }
}

}  // namespace

core::Status readGltfClaims(const std::string& path, const ReferenceScene& reference,
                            const ArchiveFacts& archive, std::vector<Claim>& claims,
                            Refusals& refusals) {
  tinygltf::Model edited;
  if (core::Status loaded = load(path, edited); !loaded) return loaded;
  checkNodes(edited, refusals);
  const tinygltf::Model& expected = reference.scene.model();
  if (edited.meshes.size() != expected.meshes.size()) {
    refusals.add(std::to_string(edited.meshes.size()) + " meshes where the export has " +
                 std::to_string(expected.meshes.size()) + " (meshes added or deleted?)");
    return {};
  }
  PrimitiveMatch matcher(edited, reference, archive, refusals);
  for (std::size_t m = 0; m < expected.meshes.size(); ++m) {
    std::size_t have = edited.meshes[m].primitives.size();
    std::size_t want = expected.meshes[m].primitives.size();
    if (have != want) {
      refusals.add("mesh " + std::to_string(m) + ": " + std::to_string(have) +
                   " primitives where the export has " + std::to_string(want));
      continue;
    }
    for (std::size_t p = 0; p < want; ++p) {
      matcher.match(static_cast<int>(m), static_cast<int>(p), claims);
    }
  }
  return {};
}

}  // namespace kzr::patch
