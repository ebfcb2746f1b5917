// Builds KZR archives for tests, benchmarks and the demo, from models, meshes, display lists and
// vertex records, so that each test shows the bytes that matter and nothing else.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kzrw {

using Bytes = std::vector<std::uint8_t>;

// Concatenation; bring it in with `using kzrw::operator+;` (Bytes is a std type).
Bytes operator+(Bytes a, const Bytes& b);

Bytes be16(std::uint32_t value);  // low 16 bits, big-endian
Bytes be32(std::uint32_t value);
Bytes floatBits(float value);  // a float-encoded component
// A short-encoded component: four bytes of which only the low two count.
Bytes shortBits(std::int16_t value, std::uint16_t ignoredHigh = 0);
Bytes filler(std::size_t count, std::uint8_t value = 0);
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value);
void put16(Bytes& bytes, std::size_t offset, std::uint32_t value);

struct Vertex {
  float position[3] = {0, 0, 0};
  float normal[3] = {0, 0, 1};
  std::uint8_t color[4] = {255, 255, 255, 255};
  float texCoord[2] = {0, 0};
};

// A vertex at (x, y, z) with the colour 0xRRGGBBAA, its other fields as above.
Vertex vertexAt(float x, float y, float z, std::uint32_t rgba = 0xFFFFFFFFu);

// Fields present in `flags`, in record order, encoded for `command` (0x98 float, 0x99 short).
Bytes vertexRecord(std::uint32_t flags, int command, const Vertex& vertex,
                   std::uint8_t passedOver = 0xA5);
// Command byte, vertex count, then one record per vertex.
Bytes strip(int command, std::uint32_t flags, const std::vector<Vertex>& vertices);
// Any command byte with any count and no records.
Bytes command(int commandByte, std::uint32_t count);
Bytes endCommand();
// A display list: its byte 0 (which the walk never reads), the commands, CMD_END, then zeros up
// to a multiple of 32 bytes long enough for the walk to reach CMD_END.
Bytes displayList(const std::vector<Bytes>& commands, std::uint8_t byte0 = 0);

// A 96-byte mesh header; the fields the viewer never reads are filled with `passedOver`.
Bytes meshHeader(std::uint32_t flags, std::int32_t listSize0, std::int32_t listSize1,
                 std::uint8_t passedOver = 0);
// A mesh whose header sizes are those of its lists.
Bytes mesh(std::uint32_t flags, const Bytes& list0, const Bytes& list1 = {});
// A 64-byte model header.
Bytes modelHeader(std::int16_t headerRecordCount, std::int16_t meshCountA, std::int16_t meshCountB,
                  std::uint8_t passedOver = 0);
// A model header counting the meshes, followed by them.
Bytes model(const std::vector<Bytes>& meshes);

// Header, model table and data. Each entry is an offset relative to the data base; with
// `offsets` empty, one entry per model, laid one after another.
struct ArchiveLayout {
  std::vector<std::uint32_t> offsets;
  std::int64_t modelCount = -1;  // -1: as many as there are offsets
};
Bytes archive(const std::vector<Bytes>& models);
Bytes archive(const Bytes& data, const ArchiveLayout& layout);

// Writes `bytes` to `path`, replacing it.
void writeFile(const std::string& path, const Bytes& bytes);

}  // namespace kzrw
