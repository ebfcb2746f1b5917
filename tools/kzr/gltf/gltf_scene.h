// The glTF scene of what one display pass draws: each strip as indexed triangles with the
// strip's alternating winding, one mesh per model as drawn, one node per model-table entry.
// It is fed the drawn vertices in order (see export_capture.h) and knows nothing of the archive
// but the names kzr gives its parts (core/walk_names.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/failure.h"
#include "output/spill_file.h"

// The glTF library's model stays inside this library's sources.
namespace tinygltf {
class Model;
}

namespace kzr::gltf {

// The largest file a scene is built for, and the reason given for a scene past it.
struct SizeLimit {
  std::uint64_t bytes;
  const char* reason;
};
// A binary glTF states its whole length, header and chunks, in 32 bits.
constexpr SizeLimit GLB_LIMIT = {0xFFFFFFFFu, "too much geometry for one binary glTF (4 GiB)"};
// A .gltf and its .bin have no bound of their own.
constexpr SizeLimit NO_LIMIT = {UINT64_MAX, ""};

// A finished scene: the glTF model of one pass, its buffer's bytes in the builder's spill file.
class Scene {
 public:
  explicit Scene(std::unique_ptr<tinygltf::Model> model);
  ~Scene();
  Scene(Scene&&) noexcept;
  Scene& operator=(Scene&&) noexcept;
  tinygltf::Model& model() { return *model_; }

 private:
  std::unique_ptr<tinygltf::Model> model_;
};

// One vertex as the pass draws it: the colour is GL's current colour, wherever it came from;
// the normal and texture coordinate only when the vertex's own record set them.
struct DrawnVertex {
  float position[3] = {0, 0, 0};
  std::uint8_t color[4] = {255, 255, 255, 255};
  bool hasNormal = false;
  float normal[3] = {0, 0, 0};
  bool hasTexCoord = false;
  float texCoord[2] = {0, 0};
  std::int64_t record = -1;  // the file offset of its vertex record, when the scene keeps them
};

// The application-specific attribute that names each vertex's record (keepRecords()): two
// unsigned shorts, the offset's low and high 16 bits, so record = [0] + 65536 * [1]. glTF allows
// no UNSIGNED_INT attribute, and a float is exact only to 16 MiB.
constexpr const char RECORD_ATTRIBUTE[] = "_KZR_RECORD";

// COLOR_0 is linear light and the viewer's bytes are what the window shows, sRGB: each colour
// byte as the unorm16 of its linear value, by the sRGB transfer function. 16 bits keep all 256
// bytes apart, as 8-bit linear would not.
std::uint16_t linearUnorm16(std::uint8_t srgbByte);
// Alpha is no light and is stored as it is, widened to 16 bits.
constexpr std::uint16_t alphaUnorm16(std::uint8_t alpha) {
  return static_cast<std::uint16_t>(alpha * 257);
}

// Which of the archive's axes readers take as up: y, as glTF defines and the file's coordinates
// are, or z, through one root node that turns z into glTF's y.
enum class Up { Y, Z };

struct ExportCounts {
  std::int64_t nodes = 0;
  std::int64_t meshes = 0;
  std::int64_t triangles = 0;            // written, over all nodes (a shared mesh counts per node)
  std::int64_t degenerateTriangles = 0;  // dropped: two corners at the same position
  std::int64_t nonFiniteVertices = 0;    // left out with their triangles
};

// The scene's one buffer is kept in a spill file rather than in memory: each mesh's bytes are
// appended to it as soon as its entry ends, so that memory holds the entry being built and the
// scene's JSON, whatever the size of the output. The writer copies the spill file into the
// output (gltf_writer.h).
class SceneBuilder {
 public:
  explicit SceneBuilder(output::SpillFile& buffer);
  ~SceneBuilder();
  // Gives up, dropping all it holds, as soon as the file would be larger than the limit: the
  // builder keeps a lower bound of the file's size as it goes (the buffer, the entry being
  // built, the least JSON of what it added), so a pass that draws too much for the file format
  // stops at the limit, failing with its reason; finish() then gives an empty scene. A spill
  // file that fails stops the builder in the same way, with the spill file's failure.
  void limitSize(SizeLimit limit) { sizeLimit_ = limit; }
  // Every primitive gets RECORD_ATTRIBUTE: each vertex's record offset, as two unsigned 16-bit
  // halves. A record past 4 GiB, which it cannot name, stops the builder as limitSize() does.
  void keepRecords() { keepRecords_ = true; }
  const core::Status& status() const { return status_.ok() ? buffer_.status() : status_; }
  // Starts the node of one model-table entry; ends the previous one.
  void beginEntry(std::int32_t entry, std::uint32_t modelStart);
  void beginStrip();
  void addVertex(const DrawnVertex& vertex);
  void endStrip();
  // Ends the last entry and hands over the scene; the builder is spent. The scene has one
  // buffer, its bytes in the spill file and none in `data`, when anything was drawn; else none.
  Scene finish(Up up = Up::Y);
  const ExportCounts& counts() const { return counts_; }

  // The kind of a primitive: which optional attributes it carries, and whether its triangles
  // are blended (a corner less than opaque). A mesh has one primitive for each run of
  // consecutive triangles of one kind, in the order the pass draws them: the viewer has no
  // depth buffer, so the order is the picture. The primitives of one kind share its vertices.
  enum : int { WITH_NORMAL = 1, WITH_TEXCOORD = 2, BLENDED = 4, PRIMITIVE_KINDS = 8 };

 private:
  // The entry's vertices of one kind.
  struct Vertices {
    std::vector<float> positions, normals, texCoords;
    std::vector<std::uint16_t> colors;
    std::vector<std::uint16_t> records;  // low and high half of each
  };
  // A run of consecutive triangles of one kind, as indices into that kind's vertices.
  struct Run {
    int kind = 0;
    std::vector<std::uint32_t> indices;
  };
  // Where a mesh's arrays lie in its bytes: the vertices of each kind it draws, in the order of
  // the kinds, each with the box of its positions; then the indices of every run, in order.
  struct VertexLayout {
    int kind = 0;
    std::size_t count = 0;
    double low[3], high[3];
  };
  struct MeshLayout {
    std::vector<VertexLayout> vertices;
    std::vector<std::pair<int, std::size_t>> runs;  // kind and number of indices
  };
  // A mesh already in the buffer, so that an identical drawing of its model can share it.
  struct WrittenMesh {
    int index;
    std::size_t byteOffset, byteLength;
    // Of its bytes, taken while they were in memory, so that only a drawing of the same digest
    // is read back from the spill file to be compared byte by byte.
    std::uint64_t digest;
    MeshLayout layout;
  };

  void endEntry();
  std::uint64_t sizeSoFar() const;
  void checkSize();
  void stop();
  bool bufferHolds(std::size_t offset, const std::vector<unsigned char>& bytes);
  void addTriangle(std::size_t a, std::size_t b, std::size_t c);
  std::uint32_t localIndex(int kind, std::size_t stripVertex);
  MeshLayout packEntry(std::vector<unsigned char>& bytes);
  // `digest` is digestOf the entry's bytes.
  int findSharedMesh(const MeshLayout& layout, const std::vector<unsigned char>& bytes,
                     std::uint64_t digest);
  int writeMesh(const MeshLayout& layout, const std::vector<unsigned char>& bytes,
                std::uint64_t digest);
  int addBufferView(std::size_t byteOffset, std::size_t byteLength, int target);
  int addAccessor(int bufferView, std::size_t byteOffset, int componentType, int type,
                  std::size_t count, bool normalized);
  int material(bool blended);
  void addZUpRoot();

  output::SpillFile& buffer_;
  std::unique_ptr<tinygltf::Model> model_;
  ExportCounts counts_;
  bool inEntry_ = false;
  std::int32_t entry_ = -1;
  std::uint32_t modelStart_ = 0;
  Vertices vertices_[PRIMITIVE_KINDS];
  std::vector<Run> runs_;  // the entry's so far, the last one open
  std::int64_t entryTriangles_ = 0;
  std::vector<DrawnVertex> strip_;
  std::vector<bool> stripFinite_;
  std::vector<std::int64_t> stripLocal_[PRIMITIVE_KINDS];
  std::map<std::uint32_t, std::vector<WrittenMesh>> meshesOfModel_;
  std::vector<std::int64_t> meshTriangles_;
  int materials_[2] = {-1, -1};
  SizeLimit sizeLimit_ = NO_LIMIT;
  std::uint64_t jsonBytes_ = 0;  // at least this much JSON for what was added
  core::Status status_;          // too large
  bool stopped_ = false;         // too large, or the spill file failed
  bool keepRecords_ = false;
};

}  // namespace kzr::gltf
