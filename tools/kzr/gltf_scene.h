// The glTF scene of what one display pass draws: each strip as indexed triangles with the
// strip's alternating winding, one mesh per model as drawn, one node per model-table entry.
// It is fed the drawn vertices in order (see export_capture.h) and knows nothing of the archive.
#pragma once

#include <tiny_gltf.h>

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace gltf_export {

// One vertex as the pass draws it: the colour is GL's current colour, wherever it came from;
// the normal and texture coordinate only when the vertex's own record set them.
struct DrawnVertex {
  float position[3] = {0, 0, 0};
  std::uint8_t color[4] = {255, 255, 255, 255};
  bool hasNormal = false;
  float normal[3] = {0, 0, 0};
  bool hasTexCoord = false;
  float texCoord[2] = {0, 0};
};

// The buffer's bytes for each vertex of a primitive (POSITION as three floats, COLOR_0 as four
// unsigned shorts) and for each triangle's indices: the figures the buffer is sized by.
constexpr std::size_t POSITION_BYTES = 3 * sizeof(float);
constexpr std::size_t COLOR_BYTES = 4 * sizeof(std::uint16_t);
constexpr std::size_t VERTEX_BYTES = POSITION_BYTES + COLOR_BYTES;
constexpr std::size_t TRIANGLE_INDEX_BYTES = 3 * sizeof(std::uint32_t);
// The room to set aside for the buffer of an archive of `archiveBytes`: enough when every record
// is the smallest that draws a vertex (its position alone, 12 bytes), each vertex starting one
// triangle. Optional attributes and a model drawn again in other colours can take more.
std::size_t reservedBufferBytes(std::int64_t archiveBytes);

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

class SceneBuilder {
 public:
  SceneBuilder();
  // Sets aside room for `bytes` of buffer, so that it need not grow by copying itself while the
  // pass holds the archive in memory. Pages set aside cost no memory until written; when the
  // room cannot be had, the buffer grows as it needs.
  void reserveBuffer(std::size_t bytes);
  // Gives up, dropping all it holds, as soon as the file would be larger than `bytes`: the
  // builder keeps a lower bound of the file's size as it goes (the buffer, the entry being
  // built, the least JSON of what it added), so a pass that draws too much for the file format
  // costs no more memory than the limit. tooLarge() tells; finish() then gives an empty scene.
  void limitSize(std::uint64_t bytes) { sizeLimit_ = bytes; }
  bool tooLarge() const { return tooLarge_; }
  // Starts the node of one model-table entry; ends the previous one.
  void beginEntry(std::int32_t entry, std::uint32_t modelStart);
  void beginStrip();
  void addVertex(const DrawnVertex& vertex);
  void endStrip();
  // Ends the last entry and hands over the scene; the builder is spent.
  tinygltf::Model finish(Up up = Up::Y);
  const ExportCounts& counts() const { return counts_; }

  // The kind of a primitive: which optional attributes it carries, and whether its triangles
  // are blended (a corner less than opaque). A mesh has one primitive of each kind it draws.
  enum : int { WITH_NORMAL = 1, WITH_TEXCOORD = 2, BLENDED = 4, PRIMITIVE_KINDS = 8 };

 private:
  struct Primitive {
    std::vector<float> positions, normals, texCoords;
    std::vector<std::uint16_t> colors;
    std::vector<std::uint32_t> indices;
  };
  // Where one primitive's arrays lie in a mesh's bytes, and the box of its positions.
  struct PrimitiveLayout {
    int kind = 0;
    std::size_t vertexCount = 0, indexCount = 0;
    double low[3], high[3];
  };
  // A mesh already in the buffer, so that an identical drawing of its model can share it.
  struct WrittenMesh {
    int index;
    std::size_t byteOffset, byteLength;
    // Of its bytes, taken when a second drawing of its model comes, so that drawings that
    // differ need no comparison byte by byte.
    std::optional<std::uint64_t> digest;
    std::vector<PrimitiveLayout> layout;
  };

  void endEntry();
  std::uint64_t sizeSoFar() const;
  void checkSize();
  void addTriangle(std::size_t a, std::size_t b, std::size_t c);
  std::uint32_t localIndex(int kind, std::size_t stripVertex);
  std::vector<PrimitiveLayout> packEntry(std::vector<unsigned char>& bytes);
  int findSharedMesh(const std::vector<PrimitiveLayout>& layout,
                     const std::vector<unsigned char>& bytes);
  int writeMesh(const std::vector<PrimitiveLayout>& layout,
                const std::vector<unsigned char>& bytes);
  int addAccessor(std::size_t byteOffset, std::size_t byteLength, int target, int componentType,
                  int type, std::size_t count, bool normalized);
  int material(bool blended);
  void addZUpRoot();

  tinygltf::Model model_;
  ExportCounts counts_;
  bool inEntry_ = false;
  std::int32_t entry_ = -1;
  std::uint32_t modelStart_ = 0;
  Primitive primitives_[PRIMITIVE_KINDS];
  std::int64_t entryTriangles_ = 0;
  std::vector<DrawnVertex> strip_;
  std::vector<bool> stripFinite_;
  std::vector<std::int64_t> stripLocal_[PRIMITIVE_KINDS];
  std::map<std::uint32_t, std::vector<WrittenMesh>> meshesOfModel_;
  std::vector<std::int64_t> meshTriangles_;
  int materials_[2] = {-1, -1};
  std::uint64_t sizeLimit_ = UINT64_MAX;
  std::uint64_t jsonBytes_ = 0;  // at least this much JSON for what was added
  bool tooLarge_ = false;
};

}  // namespace gltf_export
