/*
 * Matches an edited glTF with the scene of a reference export and turns its vertices into claims
 * on archive records. load() reads the model; claims() checks the nodes, pairs meshes and
 * primitives by index and hands the pairs to PrimitiveMatch, which compares record numbers and
 * triangles before it gives any claim. Vertices correspond by their place in the accessor, so an
 * added, deleted or reordered one is a refusal and not an edit. Refusals gather while later
 * primitives are still looked at, so claims may be filled although something was refused, and a
 * caller must look at both.
 */
#include "patch/gltf_edits.h"

#include <tiny_gltf.h>

#include <array>
#include <cmath>
#include <cstring>
#include <optional>
#include <set>

#include "gltf/gltf_writer.h"
#include "patch/accessor_view.h"
#include "patch/colour_bytes.h"

namespace kzr::patch {

namespace {

// Reports success without decoding anything, since only nodes and geometry are compared here.
bool noImages(tinygltf::Image*, const int, std::string*, std::string*, int, int,
              const unsigned char*, int, void*) {
  return true;
}

core::Status loadModel(const std::string& path, tinygltf::Model& model) {
  tinygltf::TinyGLTF loader;
  loader.SetImageLoader(noImages, nullptr);
  std::string error, warning;
  // A .gltf is JSON text; any other path is read as the binary form.
  bool loaded = gltf::isGltfPath(path) ? loader.LoadASCIIFromFile(&model, &error, &warning, path)
                                       : loader.LoadBinaryFromFile(&model, &error, &warning, path);
  if (!loaded) return core::failed(path, "is not a glTF that can be read: " + error);
  return {};
}

// The reference's accessor, read back from its buffer's bytes; T as kzr export writes it.
template <typename T>
bool referenceValues(const ReferenceScene& reference, int index, std::vector<T>& out) {
  const tinygltf::Model& model = reference.scene.model();
  const tinygltf::Accessor& accessor = model.accessors.at(static_cast<std::size_t>(index));
  const tinygltf::BufferView& view =
      model.bufferViews.at(static_cast<std::size_t>(accessor.bufferView));
  int components = tinygltf::GetNumComponentsInType(static_cast<std::uint32_t>(accessor.type));
  // T has to be the stored component type, because the bytes are copied with no conversion: 16
  // bits for colours and records, 32 for indices. The elements are read as one run, so they must
  // be tightly packed.
  out.resize(accessor.count * static_cast<std::size_t>(components));
  return reference.bytes
      .readBack(view.byteOffset + accessor.byteOffset, out.data(), out.size() * sizeof(T))
      .ok();
}

// A missing attribute gives -1, which is never a valid accessor index.
int attribute(const tinygltf::Primitive& primitive, const char* name) {
  auto found = primitive.attributes.find(name);
  return found == primitive.attributes.end() ? -1 : found->second;
}

// The loader leaves a transform that the file does not give empty, and that counts as identity.
// Values that are given must be exactly equal.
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
  // With the rotation taken out of a copy, isIdentity can test what is left, the translation and
  // the scale.
  tinygltf::Node turned = node;
  turned.rotation.clear();
  // The quaternion is x, y, z, w, with the sine and cosine of half the angle: for -90 degrees
  // about x that is -0.7071, 0, 0, 0.7071.
  const double half = std::sqrt(0.5);
  const double expected[4] = {-half, 0, 0, half};
  for (int i = 0; i < 4; ++i) {
    // The tolerance lets through a rotation that was rounded to single precision.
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

// Compares one primitive at a time with its counterpart and remembers across calls which vertices
// have been claimed. It keeps references only, so the models, the archive's facts and the refusals
// must outlive it.
class PrimitiveMatch {
 public:
  PrimitiveMatch(const tinygltf::Model& edited, const ReferenceScene& reference,
                 const ArchiveFacts& archive, Refusals& refusals)
      : edited_(edited), reference_(reference), archive_(archive), refusals_(refusals) {}

  void match(int mesh, int primitive, std::vector<Claim>& claims);

 private:
  // Returns false so that a check can refuse and return in one statement.
  bool refuse(const std::string& reason) {
    refusals_.add(where_ + ": " + reason);
    return false;
  }
  std::optional<AccessorView> read(const tinygltf::Primitive& primitive, const char* name,
                                   std::size_t count, int components);
  bool checkRecords(const AccessorView& records, const std::vector<std::uint16_t>& expected);
  bool checkIndices(const tinygltf::Primitive& edited, const tinygltf::Primitive& reference);

  const tinygltf::Model& edited_;
  const ReferenceScene& reference_;
  const ArchiveFacts& archive_;
  Refusals& refusals_;
  // Set at the start of match(), before anything can be refused, as it begins each refusal.
  std::string where_;
  // The edited vertices already claimed, by their accessors and the export's positions: the
  // primitives of one kind in a mesh share their vertices.
  std::set<std::array<int, 4>> claimed_;
};

// The attribute's view, or none (with the refusal made) when it is missing, unreadable, or
// of another count than the export's.
std::optional<AccessorView> PrimitiveMatch::read(const tinygltf::Primitive& primitive,
                                                 const char* name, std::size_t count,
                                                 int components) {
  int index = attribute(primitive, name);
  if (index < 0) {
    // This one gets its own message because the cure is a different export, not a different edit.
    if (std::strcmp(name, gltf::RECORD_ATTRIBUTE) == 0) {
      refuse(std::string("its vertices lack their record attribute ") + name +
             " (export with --records)");
    } else {
      refuse(std::string("it has no ") + name);
    }
    return std::nullopt;
  }
  std::string problem;
  AccessorView view(edited_, index, problem);
  if (!problem.empty()) {
    refuse(std::string(name) + " " + problem);
    return std::nullopt;
  }
  // The callers index the view by the export's vertex numbers, so equal counts also keep those
  // reads within the accessor.
  if (view.count() != count) {
    refuse("the vertex count changed: " + std::to_string(view.count()) +
           " vertices where the export has " + std::to_string(count) +
           " (geometry added or deleted?)");
    return std::nullopt;
  }
  // The number is a minimum: a colour may have 3 or 4 components, and a record 1 or 2.
  if (view.components() < components) {
    refuse(std::string(name) + " has too few components");
    return std::nullopt;
  }
  return view;
}

bool PrimitiveMatch::checkRecords(const AccessorView& records,
                                  const std::vector<std::uint16_t>& expected) {
  for (std::size_t i = 0; 2 * i + 1 < expected.size(); ++i) {
    // Two halves as kzr writes them, or one number as another program may.
    double value =
        records.components() == 1 ? records.at(i, 0) : records.at(i, 0) + 65536 * records.at(i, 1);
    // The low half comes first: 4464 and 1 make 4464 + 65536 = 70000.
    std::int64_t expect = expected[2 * i] + std::int64_t{65536} * expected[2 * i + 1];
    auto vertex = [i] { return "vertex " + std::to_string(i); };
    // Written as a negation so that NaN fails too. Below 2^53 a double holds every whole number
    // exactly, so the cast that follows loses nothing.
    if (!(value >= 0 && value < 0x1p53) || value != std::floor(value)) {
      return refuse(vertex() + " names no record (" + std::to_string(value) + ")");
    }
    auto record = static_cast<std::int64_t>(value);
    if (record >= archive_.size) {
      return refuse(vertex() + " names record " + std::to_string(record) +
                    ", outside the archive (" + std::to_string(archive_.size) + " bytes)");
    }
    // Any record other than the expected one is refused; the order of the tests only picks the
    // most telling reason. The search of the drawn records is made only for a mismatch, and the
    // first bad vertex ends the check.
    if (record != expect && !archive_.drawn.find(record)) {
      return refuse(vertex() + " names record " + std::to_string(record) +
                    ", which the pass does not draw");
    }
    if (record != expect) {
      return refuse(vertex() + " names record " + std::to_string(record) +
                    " where the export has " + std::to_string(expect) +
                    " (vertices reordered or replaced)");
    }
  }
  return true;
}

bool PrimitiveMatch::checkIndices(const tinygltf::Primitive& edited,
                                  const tinygltf::Primitive& reference) {
  std::string problem;
  AccessorView indices(edited_, edited.indices, problem);
  // A primitive without indices has -1 here and is refused as naming no accessor.
  if (!problem.empty()) return refuse("its indices " + problem);
  std::vector<std::uint32_t> expected;
  if (!referenceValues(reference_, reference.indices, expected)) return refuse("cannot compare");
  // Values are compared as numbers, so indices that were rewritten as 16-bit integers still match.
  // Their order counts: 0, 1, 2 turned into 1, 2, 0 is taken as a change.
  bool same = indices.count() == expected.size() && edited.mode == reference.mode;
  // Testing `same` first keeps the loop from reading past a shorter index list.
  for (std::size_t i = 0; same && i < expected.size(); ++i) same = indices.at(i, 0) == expected[i];
  if (!same) return refuse("its triangles changed (faces added, deleted or rejoined)");
  return true;
}

// Claims are added only after all checks of the primitive have passed, so a refused one adds none.
// Both models must have this mesh and primitive; claims() sees to that by comparing the counts.
void PrimitiveMatch::match(int mesh, int primitive, std::vector<Claim>& claims) {
  where_ = "mesh " + std::to_string(mesh) + ", primitive " + std::to_string(primitive);
  const tinygltf::Primitive& mine = edited_.meshes[static_cast<std::size_t>(mesh)]
                                        .primitives[static_cast<std::size_t>(primitive)];
  const tinygltf::Primitive& theirs = reference_.scene.model()
                                          .meshes[static_cast<std::size_t>(mesh)]
                                          .primitives[static_cast<std::size_t>(primitive)];
  // What the export holds of each vertex besides its position, which only the archive's own
  // bytes are compared with.
  std::vector<std::uint16_t> expectedColours, expectedRecords;
  if (!referenceValues(reference_, theirs.attributes.at("COLOR_0"), expectedColours) ||
      !referenceValues(reference_, theirs.attributes.at(gltf::RECORD_ATTRIBUTE), expectedRecords)) {
    refuse("the export's scene cannot be read back");
    return;
  }
  // Each vertex has two 16-bit halves of its record number.
  std::size_t count = expectedRecords.size() / 2;
  std::array<int, 4> accessors = {attribute(mine, "POSITION"), attribute(mine, "COLOR_0"),
                                  attribute(mine, gltf::RECORD_ATTRIBUTE),
                                  theirs.attributes.at("POSITION")};
  // The same accessors mean the same vertices, which a second round would only claim again; the
  // triangles are this primitive's own and still need the check. Where another program has split
  // shared vertices into separate accessors the key differs, and their records are claimed more
  // than once.
  if (claimed_.count(accessors) && accessors[2] >= 0) {
    checkIndices(mine, theirs);
    return;
  }
  // Records go first: if they do not line up, vertex v is not the same vertex on both sides and
  // comparing the rest means nothing.
  std::optional<AccessorView> records = read(mine, gltf::RECORD_ATTRIBUTE, count, 1);
  if (!records || !checkRecords(*records, expectedRecords)) return;
  // Both are read before either is tested, so that a fault in each is reported in one run.
  std::optional<AccessorView> positions = read(mine, "POSITION", count, 3);
  std::optional<AccessorView> colours = read(mine, "COLOR_0", count, 3);
  if (!positions || !colours || !checkIndices(mine, theirs)) return;
  // Entered only now, so that a refused primitive does not keep a later one with the same
  // accessors from making the claims.
  claimed_.insert(accessors);
  // Without a fourth component the colour is opaque: 1.0 becomes 255, which counts as a change
  // wherever the drawn alpha was lower.
  bool alpha = colours->components() >= 4;
  for (std::size_t v = 0; v < count; ++v) {
    Claim claim;
    // Taken from the export's halves, which checkRecords has found equal to the edited file's
    // number in either of its forms.
    claim.record = expectedRecords[2 * v] + std::int64_t{65536} * expectedRecords[2 * v + 1];
    for (int axis = 0; axis < 3; ++axis) {
      // A float given back as the float it was keeps its exact bits.
      claim.position[axis] = static_cast<float>(positions->at(v, axis));
    }
    claim.hasPosition = true;
    double rgb[3] = {colours->at(v, 0), colours->at(v, 1), colours->at(v, 2)};
    colourBytes(rgb, alpha ? colours->at(v, 3) : 1.0, claim.colour);
    claim.hasColour = true;
    const std::uint16_t* drawn = &expectedColours[4 * v];
    for (int c = 0; c < 4; ++c) {
      // The drawn colour goes back to bytes through the same table as the claim's, so an untouched
      // one compares equal. Alpha is linear, a byte times 257: 128 is stored as 32896, and 32896 /
      // 257 is 128 again.
      std::uint8_t was = c < 3 ? srgbByteOf(drawn[c]) : static_cast<std::uint8_t>(drawn[c] / 257);
      if (claim.colour[c] != was) claim.colourChanged = true;
    }
    claim.source = {mesh, primitive, static_cast<std::int64_t>(v)};
    claims.push_back(claim);
  }
}

}  // namespace

// An object comes back even when the file cannot be read; the failure is kept in its status_, to
// be looked at before claims() is called.
GltfEdits GltfEdits::load(const std::string& path) {
  GltfEdits edits;
  edits.model_ = std::make_unique<tinygltf::Model>();
  edits.status_ = loadModel(path, *edits.model_);
  return edits;
}

// Defined here, where tinygltf::Model is a complete type, which a std::unique_ptr needs to delete
// it.
GltfEdits::GltfEdits() = default;
GltfEdits::~GltfEdits() = default;
GltfEdits::GltfEdits(GltfEdits&&) noexcept = default;
GltfEdits& GltfEdits::operator=(GltfEdits&&) noexcept = default;

void GltfEdits::claims(const ReferenceScene& reference, const ArchiveFacts& archive,
                       std::vector<Claim>& claims, Refusals& refusals) const {
  const tinygltf::Model& edited = *model_;
  checkNodes(edited, refusals);
  const tinygltf::Model& expected = reference.scene.model();
  // Meshes are paired by index, so with another number of them no pairing can be relied on and the
  // comparison ends.
  if (edited.meshes.size() != expected.meshes.size()) {
    refusals.add(std::to_string(edited.meshes.size()) + " meshes where the export has " +
                 std::to_string(expected.meshes.size()) + " (meshes added or deleted?)");
    return;
  }
  std::set<int> positions;
  std::size_t vertices = 0;
  for (const tinygltf::Mesh& mesh : expected.meshes) {
    for (const tinygltf::Primitive& primitive : mesh.primitives) {
      int position = primitive.attributes.at("POSITION");
      // A position accessor shared by several primitives is counted once, as match() claims its
      // vertices once: two primitives over the same 100 vertices reserve 100 claims, not 200.
      if (positions.insert(position).second) {
        vertices += expected.accessors[static_cast<std::size_t>(position)].count;
      }
    }
  }
  claims.reserve(vertices);
  // One matcher serves the whole file, so vertices shared between primitives are recognised from
  // one call to the next.
  PrimitiveMatch matcher(edited, reference, archive, refusals);
  for (std::size_t m = 0; m < expected.meshes.size(); ++m) {
    std::size_t have = edited.meshes[m].primitives.size();
    std::size_t want = expected.meshes[m].primitives.size();
    // Only this mesh is passed over; the others are still matched, so that their refusals are
    // reported too.
    if (have != want) {
      refusals.add("mesh " + std::to_string(m) + ": " + std::to_string(have) +
                   " primitives where the export has " + std::to_string(want));
      continue;
    }
    for (std::size_t p = 0; p < want; ++p) {
      matcher.match(static_cast<int>(m), static_cast<int>(p), claims);
    }
  }
}

}  // namespace kzr::patch
