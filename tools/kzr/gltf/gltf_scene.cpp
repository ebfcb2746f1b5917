#include "gltf/gltf_scene.h"

#include <tiny_gltf.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#include "core/walk_names.h"
#include "gltf/scene_sizes.h"

namespace kzr::gltf {

namespace {

bool finite3(const float v[3]) {
  return std::isfinite(v[0]) && std::isfinite(v[1]) && std::isfinite(v[2]);
}

bool samePosition(const DrawnVertex& a, const DrawnVertex& b) {
  return a.position[0] == b.position[0] && a.position[1] == b.position[1] &&
         a.position[2] == b.position[2];
}

// glTF requires unit normals and finite texture coordinates; what cannot be made so is treated
// as not carried, since the viewer neither lights nor textures and the picture does not change.
DrawnVertex withValidAttributes(DrawnVertex vertex) {
  if (vertex.hasNormal) {
    double x = vertex.normal[0], y = vertex.normal[1], z = vertex.normal[2];
    double length = std::sqrt(x * x + y * y + z * z);
    vertex.hasNormal = std::isfinite(length) && length > 0;
    if (vertex.hasNormal) {
      vertex.normal[0] = static_cast<float>(x / length);
      vertex.normal[1] = static_cast<float>(y / length);
      vertex.normal[2] = static_cast<float>(z / length);
    }
  }
  if (vertex.hasTexCoord) {
    vertex.hasTexCoord = std::isfinite(vertex.texCoord[0]) && std::isfinite(vertex.texCoord[1]);
  }
  return vertex;
}

// A mesh's bytes are read back from the spill file this much at a time to be compared.
constexpr std::size_t COMPARED_PIECE_BYTES = 1 << 16;

// The sRGB transfer function's inverse: a display value in [0, 1] to linear light.
double srgbToLinear(double value) {
  return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
}

int attributesOf(const DrawnVertex& vertex) {
  return (vertex.hasNormal ? SceneBuilder::WITH_NORMAL : 0) |
         (vertex.hasTexCoord ? SceneBuilder::WITH_TEXCOORD : 0);
}

// Four lanes of eight-byte words, each mixed as xxHash's rounds mix them, so that the
// multiplications overlap: a byte at a time the digest took longer than the drawing it is of.
// It only picks the drawings that are compared byte by byte.
std::uint64_t digestOf(const unsigned char* bytes, std::size_t size) {
  constexpr std::uint64_t K1 = 0x9E3779B185EBCA87u, K2 = 0xC2B2AE3D27D4EB4Fu;
  auto round = [](std::uint64_t lane, std::uint64_t word) {
    lane += word * K2;
    return ((lane << 31) | (lane >> 33)) * K1;
  };
  std::uint64_t lanes[4] = {K1 + K2, K2, 0, 0 - K1};
  std::size_t i = 0;
  for (; i + 32 <= size; i += 32) {
    for (int lane = 0; lane < 4; ++lane) {
      std::uint64_t word;
      std::memcpy(&word, bytes + i + 8 * lane, sizeof word);
      lanes[lane] = round(lanes[lane], word);
    }
  }
  std::uint64_t digest = size;
  for (std::uint64_t lane : lanes) digest = round(digest, lane);
  for (; i < size; ++i) digest = round(digest, bytes[i]);
  return digest;
}

template <typename T>
std::uint64_t bytesOf(const std::vector<T>& values) {
  return values.size() * sizeof(T);
}

template <typename T>
void append(std::vector<unsigned char>& bytes, const std::vector<T>& values) {
  const auto* begin = reinterpret_cast<const unsigned char*>(values.data());
  bytes.insert(bytes.end(), begin, begin + values.size() * sizeof(T));
}

}  // namespace

std::uint16_t linearUnorm16(std::uint8_t srgbByte) {
  static const std::vector<std::uint16_t> table = [] {
    std::vector<std::uint16_t> values(256);
    for (int byte = 0; byte < 256; ++byte) {
      values[byte] = static_cast<std::uint16_t>(std::lround(srgbToLinear(byte / 255.0) * 65535));
    }
    return values;
  }();
  return table[srgbByte];
}

SceneBuilder::SceneBuilder(output::SpillFile& buffer)
    : buffer_(buffer), model_(std::make_unique<tinygltf::Model>()) {
  model_->asset.version = "2.0";
  model_->asset.generator = "kzr export";
  model_->buffers.emplace_back();
}

SceneBuilder::~SceneBuilder() = default;

void SceneBuilder::beginEntry(std::int32_t entry, std::uint32_t modelStart) {
  if (stopped_) return;
  if (inEntry_) endEntry();
  inEntry_ = true;
  entry_ = entry;
  modelStart_ = modelStart;
}

void SceneBuilder::beginStrip() {
  strip_.clear();
  stripFinite_.clear();
}

void SceneBuilder::addVertex(const DrawnVertex& vertex) {
  if (stopped_) return;
  if (keepRecords_ && (vertex.record < 0 || vertex.record > 0xFFFFFFFF)) {
    status_ =
        core::failed(buffer_.output(), vertex.record < 0 ? "a vertex record's offset cannot be told"
                                                         : "a vertex record lies past 4 GiB, which "
                                                           "_KZR_RECORD's 32 bits cannot name");
    stop();
    return;
  }
  bool finite = finite3(vertex.position);
  if (!finite) ++counts_.nonFiniteVertices;
  strip_.push_back(withValidAttributes(vertex));
  stripFinite_.push_back(finite);
}

void SceneBuilder::endStrip() {
  if (!inEntry_ || stopped_) return;  // the viewer draws only inside an entry
  for (auto& local : stripLocal_) local.assign(strip_.size(), -1);
  // Every second triangle of a strip is reversed, so that all face the same way.
  for (std::size_t i = 0; i + 2 < strip_.size(); ++i) {
    if (i % 2 == 0) {
      addTriangle(i, i + 1, i + 2);
    } else {
      addTriangle(i + 1, i, i + 2);
    }
  }
  strip_.clear();
  stripFinite_.clear();
  checkSize();
}

std::uint64_t SceneBuilder::sizeSoFar() const {
  std::uint64_t bytes = jsonBytes_ + buffer_.size();
  for (const Vertices& vertices : vertices_) {
    bytes += bytesOf(vertices.positions) + bytesOf(vertices.normals) + bytesOf(vertices.texCoords) +
             bytesOf(vertices.colors) + bytesOf(vertices.records);
  }
  for (const Run& run : runs_) bytes += bytesOf(run.indices);
  return bytes;
}

void SceneBuilder::checkSize() {
  if (stopped_ || sizeSoFar() <= sizeLimit_.bytes) return;
  status_ = core::failed(buffer_.output(), sizeLimit_.reason);
  stop();
}

void SceneBuilder::stop() {
  stopped_ = true;
  inEntry_ = false;
  model_ = std::make_unique<tinygltf::Model>();
  for (Vertices& vertices : vertices_) vertices = Vertices();
  runs_ = {};
  strip_ = {};
  stripFinite_ = {};
  for (auto& local : stripLocal_) local = {};
  meshesOfModel_.clear();
}

void SceneBuilder::addTriangle(std::size_t a, std::size_t b, std::size_t c) {
  if (!stripFinite_[a] || !stripFinite_[b] || !stripFinite_[c]) return;
  if (samePosition(strip_[a], strip_[b]) || samePosition(strip_[b], strip_[c]) ||
      samePosition(strip_[a], strip_[c])) {
    ++counts_.degenerateTriangles;
    return;
  }
  // A triangle carries the optional attributes that all three of its corners carry, and is
  // blended when any corner is less than opaque, as GL blends it.
  int kind = attributesOf(strip_[a]) & attributesOf(strip_[b]) & attributesOf(strip_[c]);
  if (strip_[a].color[3] < 255 || strip_[b].color[3] < 255 || strip_[c].color[3] < 255) {
    kind |= BLENDED;
  }
  // A triangle of another kind than the one before it starts a run of its own, so that the
  // file keeps the order of drawing.
  if (runs_.empty() || runs_.back().kind != kind) runs_.push_back(Run{kind, {}});
  std::vector<std::uint32_t>& indices = runs_.back().indices;
  for (std::size_t corner : {a, b, c}) indices.push_back(localIndex(kind, corner));
  ++entryTriangles_;
}

std::uint32_t SceneBuilder::localIndex(int kind, std::size_t stripVertex) {
  std::int64_t& local = stripLocal_[kind][stripVertex];
  if (local >= 0) return static_cast<std::uint32_t>(local);
  Vertices& vertices = vertices_[kind];
  const DrawnVertex& vertex = strip_[stripVertex];
  local = static_cast<std::int64_t>(vertices.colors.size() / 4);
  vertices.positions.insert(vertices.positions.end(), vertex.position, vertex.position + 3);
  for (int channel = 0; channel < 3; ++channel) {
    vertices.colors.push_back(linearUnorm16(vertex.color[channel]));
  }
  vertices.colors.push_back(alphaUnorm16(vertex.color[3]));
  if (kind & WITH_NORMAL) {
    vertices.normals.insert(vertices.normals.end(), vertex.normal, vertex.normal + 3);
  }
  if (kind & WITH_TEXCOORD) {
    vertices.texCoords.insert(vertices.texCoords.end(), vertex.texCoord, vertex.texCoord + 2);
  }
  if (keepRecords_) {
    vertices.records.push_back(static_cast<std::uint16_t>(vertex.record & 0xFFFF));
    vertices.records.push_back(static_cast<std::uint16_t>(vertex.record >> 16));
  }
  return static_cast<std::uint32_t>(local);
}

void SceneBuilder::endEntry() {
  inEntry_ = false;
  if (stopped_) return;
  tinygltf::Node node;
  node.name = core::entryName(entry_, modelStart_);
  if (entryTriangles_ > 0) {
    std::vector<unsigned char> bytes;
    MeshLayout layout = packEntry(bytes);
    std::uint64_t digest = digestOf(bytes.data(), bytes.size());
    node.mesh = findSharedMesh(layout, bytes, digest);
    if (node.mesh < 0 && buffer_.status().ok()) node.mesh = writeMesh(layout, bytes, digest);
    if (!buffer_.status().ok()) {
      stop();
      return;
    }
    counts_.triangles += meshTriangles_[static_cast<std::size_t>(node.mesh)];
  }
  jsonBytes_ += OBJECT_JSON_BYTES + node.name.size();
  model_->nodes.push_back(std::move(node));
  ++counts_.nodes;
  entryTriangles_ = 0;
  checkSize();
}

// The entry's vertices of each kind, as positions, colours, normals and texture coordinates,
// then the indices of its runs in the order drawn; the builder's arrays are emptied for the next
// entry.
SceneBuilder::MeshLayout SceneBuilder::packEntry(std::vector<unsigned char>& bytes) {
  MeshLayout layout;
  for (int kind = 0; kind < PRIMITIVE_KINDS; ++kind) {
    Vertices& vertices = vertices_[kind];
    if (vertices.colors.empty()) continue;
    VertexLayout part;
    part.kind = kind;
    part.count = vertices.colors.size() / 4;
    for (int axis = 0; axis < 3; ++axis) {
      part.low[axis] = std::numeric_limits<double>::infinity();
      part.high[axis] = -std::numeric_limits<double>::infinity();
    }
    for (std::size_t i = 0; i < vertices.positions.size(); ++i) {
      part.low[i % 3] = std::min(part.low[i % 3], double{vertices.positions[i]});
      part.high[i % 3] = std::max(part.high[i % 3], double{vertices.positions[i]});
    }
    append(bytes, vertices.positions);
    append(bytes, vertices.colors);
    append(bytes, vertices.normals);
    append(bytes, vertices.texCoords);
    append(bytes, vertices.records);
    layout.vertices.push_back(part);
    vertices = Vertices();
  }
  for (const Run& run : runs_) {
    append(bytes, run.indices);
    layout.runs.emplace_back(run.kind, run.indices.size());
  }
  runs_.clear();
  return layout;
}

int SceneBuilder::findSharedMesh(const MeshLayout& layout, const std::vector<unsigned char>& bytes,
                                 std::uint64_t digest) {
  auto found = meshesOfModel_.find(modelStart_);
  if (found == meshesOfModel_.end()) return -1;
  auto sameVertices = [](const VertexLayout& a, const VertexLayout& b) {
    return a.kind == b.kind && a.count == b.count;
  };
  for (const WrittenMesh& mesh : found->second) {
    if (mesh.byteLength != bytes.size() || mesh.digest != digest) continue;
    bool sameLayout = mesh.layout.runs == layout.runs &&
                      mesh.layout.vertices.size() == layout.vertices.size() &&
                      std::equal(layout.vertices.begin(), layout.vertices.end(),
                                 mesh.layout.vertices.begin(), sameVertices);
    if (sameLayout && bufferHolds(mesh.byteOffset, bytes)) return mesh.index;
    if (!buffer_.status().ok()) return -1;
  }
  return -1;
}

// Whether the spill file holds `bytes` at `offset`: false too when it cannot be read, which its
// status() tells.
bool SceneBuilder::bufferHolds(std::size_t offset, const std::vector<unsigned char>& bytes) {
  std::vector<unsigned char> piece(std::min(bytes.size(), COMPARED_PIECE_BYTES));
  for (std::size_t done = 0; done < bytes.size(); done += piece.size()) {
    std::size_t size = std::min(piece.size(), bytes.size() - done);
    if (!buffer_.readBack(offset + done, piece.data(), size)) return false;
    if (std::memcmp(piece.data(), bytes.data() + done, size) != 0) return false;
  }
  return true;
}

}  // namespace kzr::gltf
