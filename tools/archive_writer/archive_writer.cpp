/*
 * Builds the bytes of an archive from the inside out: numbers become big-endian byte strings,
 * vertex records join into strips, strips into padded display lists, and those into meshes, models
 * and the final file image. Each stage returns a new byte vector and keeps no state, so the inner
 * pieces must exist before the outer ones, whose headers take sizes and counts from them. The
 * header and command builders also accept counts directly and do not compare them with any data,
 * so a caller can produce an archive that contradicts itself.
 */
#include "archive_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace kzrw {

namespace {
constexpr int STRIP_FLOAT = 0x98;
constexpr std::uint32_t F_MATRIX_INDEX = 0x1, F_POSITION = 0x200, F_NORMAL = 0x400, F_COLOR = 0x800,
                        F_TEXCOORD0 = 0x2000, F_TEXCOORD1 = 0x4000, F_TEXCOORD2 = 0x8000,
                        F_BLOCK24 = 0x02000000;

// Any command other than 0x98 takes the short form, which drops the fraction: 24.75 is stored as
// 24. The value must fit 16 signed bits, as the cast is undefined beyond them.
Bytes component(int command, float value) {
  return command == STRIP_FLOAT ? floatBits(value) : shortBits(static_cast<std::int16_t>(value));
}
}  // namespace

// In place, so that building a large archive stays linear.
static void append(Bytes& out, const Bytes& more) {
  // The two must be different vectors, since insert may not read from the vector it grows.
  out.insert(out.end(), more.begin(), more.end());
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

Bytes be16(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes be32(std::uint32_t value) {
  return {static_cast<std::uint8_t>(value >> 24), static_cast<std::uint8_t>(value >> 16),
          static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
}

Bytes floatBits(float value) {
  std::uint32_t bits;
  // Copies the bit pattern without converting the number, so 1.0f becomes 3F 80 00 00.
  std::memcpy(&bits, &value, sizeof bits);
  return be32(bits);
}

Bytes shortBits(std::int16_t value, std::uint16_t ignoredHigh) {
  return be16(ignoredHigh) + be16(static_cast<std::uint16_t>(value));
}

Bytes filler(std::size_t count, std::uint8_t value) { return Bytes(count, value); }

// Overwrites four bytes and never grows the vector, so offset + 4 must not exceed its size.
void put32(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  Bytes b = be32(value);
  std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

void put16(Bytes& bytes, std::size_t offset, std::uint32_t value) {
  Bytes b = be16(value);
  std::copy(b.begin(), b.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
}

Vertex vertexAt(float x, float y, float z, std::uint32_t rgba) {
  Vertex v;
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  for (int i = 0; i < 4; ++i) v.color[i] = static_cast<std::uint8_t>(rgba >> (24 - 8 * i));
  return v;
}

// The order of the tests is the record's layout. A component takes four bytes in either encoding,
// so position and colour together make 12 + 4 = 16 bytes.
Bytes vertexRecord(std::uint32_t flags, int command, const Vertex& v, std::uint8_t passedOver) {
  Bytes out;
  if (flags & F_MATRIX_INDEX) append(out, filler(1, passedOver));
  if (flags & F_POSITION) {
    for (float c : v.position) append(out, component(command, c));
  }
  if (flags & F_NORMAL) {
    for (float c : v.normal) append(out, component(command, c));
  }
  if (flags & F_COLOR) append(out, Bytes(v.color, v.color + 4));
  if (flags & F_TEXCOORD0) {
    for (float c : v.texCoord) append(out, component(command, c));
  }
  if (flags & F_TEXCOORD1) append(out, filler(8, passedOver));
  if (flags & F_TEXCOORD2) append(out, filler(8, passedOver));
  if (flags & F_BLOCK24) append(out, filler(24, passedOver));
  return out;
}

Bytes strip(int command, std::uint32_t flags, const std::vector<Vertex>& vertices) {
  // The parameter hides the function of the same name, hence the qualifier. The count keeps 16
  // bits: 65536 vertices would be written as 0.
  Bytes out = kzrw::command(command, static_cast<std::uint32_t>(vertices.size()));
  for (const Vertex& v : vertices) append(out, vertexRecord(flags, command, v));
  return out;
}

Bytes command(int commandByte, std::uint32_t count) {
  return Bytes{static_cast<std::uint8_t>(commandByte)} + be16(count);
}

Bytes endCommand() { return command(0x00, 0); }

Bytes displayList(const std::vector<Bytes>& commands, std::uint8_t byte0) {
  Bytes out{byte0};
  std::size_t strips = 0;
  for (const Bytes& c : commands) {
    append(out, c);
    // The empty check keeps c[0] from reading past an empty command.
    if (!c.empty() && (c[0] == 0x98 || c[0] == 0x99)) ++strips;
  }
  append(out, endCommand());
  // The walk reads commands only while its strip counter (32 a strip) is below size - 1, so the
  // list must be long enough for the counter to let it reach CMD_END.
  std::size_t size = std::max(out.size(), 32 * strips + 2);
  // One strip without vertices gives 1 + 3 + 3 = 7 bytes, but the counter needs 34, which rounds
  // up to 64, so 57 zeros follow.
  return out + filler((size + 31) / 32 * 32 - out.size());
}

Bytes meshHeader(std::uint32_t flags, std::int32_t listSize0, std::int32_t listSize1,
                 std::uint8_t passedOver) {
  Bytes out = filler(0x60, passedOver);
  put32(out, 0x1C, flags);
  put32(out, 0x28, static_cast<std::uint32_t>(listSize0));
  put32(out, 0x2C, static_cast<std::uint32_t>(listSize1));
  return out;
}

Bytes mesh(std::uint32_t flags, const Bytes& list0, const Bytes& list1) {
  return meshHeader(flags, static_cast<std::int32_t>(list0.size()),
                    static_cast<std::int32_t>(list1.size())) +
         list0 + list1;
}

Bytes modelHeader(std::int16_t headerRecordCount, std::int16_t meshCountA, std::int16_t meshCountB,
                  std::uint8_t passedOver) {
  Bytes out = filler(0x40, passedOver);
  put16(out, 0x18, static_cast<std::uint16_t>(headerRecordCount));
  put16(out, 0x1A, static_cast<std::uint16_t>(meshCountA));
  put16(out, 0x1C, static_cast<std::uint16_t>(meshCountB));
  return out;
}

Bytes model(const std::vector<Bytes>& meshes) {
  Bytes out = modelHeader(0, static_cast<std::int16_t>(meshes.size()), 0);
  for (const Bytes& m : meshes) append(out, m);
  return out;
}

Bytes archive(const std::vector<Bytes>& models) {
  ArchiveLayout layout;
  Bytes data;
  for (const Bytes& m : models) {
    // Taken before the append, so it is where this model starts: models of 100 and 50 bytes get
    // offsets 0 and 100.
    layout.offsets.push_back(static_cast<std::uint32_t>(data.size()));
    append(data, m);
  }
  return archive(data, layout);
}

Bytes archive(const Bytes& data, const ArchiveLayout& layout) {
  // An explicit count changes only the number in the header; the table and the base still follow
  // the offsets, so two offsets put the data at 8 + 16 = 24.
  std::int64_t count =
      layout.modelCount >= 0 ? layout.modelCount : static_cast<std::int64_t>(layout.offsets.size());
  std::uint32_t base = static_cast<std::uint32_t>(8 + 8 * layout.offsets.size());
  Bytes out = be32(static_cast<std::uint32_t>(count)) + be32(base);
  for (std::uint32_t offset : layout.offsets) append(out, be32(offset) + be32(0xDEADBEEF));
  return out + data;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw std::runtime_error("cannot write " + path);
  // An empty vector may have a null data pointer, so nothing is passed to fwrite; the file is
  // still created or emptied.
  std::size_t written = bytes.empty() ? 0 : std::fwrite(bytes.data(), 1, bytes.size(), file);
  std::fclose(file);
  if (written != bytes.size()) throw std::runtime_error("short write to " + path);
}

}  // namespace kzrw
