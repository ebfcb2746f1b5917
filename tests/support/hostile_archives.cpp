#include "hostile_archives.h"

#include <stdexcept>

namespace kzrw {

namespace {

constexpr std::uint32_t F_POSITION = 0x200;
constexpr std::int64_t HEADER = 8, ENTRY = 8, MODEL_HEADER = 0x40, MESH_HEADER = 0x60;
constexpr std::int64_t LIST_SIZE = 36;  // one strip, then the counter still lets CMD_END be read
constexpr std::int64_t MESH = MESH_HEADER + 2 * LIST_SIZE;
constexpr std::int64_t RECORD = 12;  // three float components
// From a mesh's start to its first record: byte 1 of list 0, then the command and its count.
constexpr std::int64_t FIRST_RECORD = MESH_HEADER + 1 + 3;
// List 1's strip starts where list 0's CMD_END seeks back to: 36 bytes, three records, later.
constexpr std::int64_t LIST1_RECORDS_LATER = LIST_SIZE / RECORD;
// What a mesh reads beside its records: the header up to byte 1 of list 0, and in each list the
// strip command and the CMD_END, three bytes each.
constexpr std::int64_t MESH_FIXED_BYTES = 0x61 + 2 * (3 + 3);

// Where everything lies for `entries` entries and `meshes` meshes in `size` bytes.
struct Layout {
  std::int64_t entries, meshes, firstMesh, firstRecord, end, records;  // `records` from the first
  bool fits;
};

Layout layoutFor(std::int64_t size, std::int64_t entries, std::int64_t meshes) {
  Layout l{entries, meshes, 0, 0, 0, 0, false};
  l.firstMesh = HEADER + ENTRY * entries + MODEL_HEADER;
  l.firstRecord = l.firstMesh + FIRST_RECORD;
  // CMD_END on the first record boundary from which its three bytes still fit.
  l.records = (size - 3 - l.firstRecord) / RECORD;
  l.end = l.firstRecord + RECORD * l.records;
  l.fits = l.records >= 0 && l.end >= l.firstMesh + MESH * meshes && l.records <= 32767;
  return l;
}

// Mesh i's strips start 14 records later than mesh i - 1's (168 bytes); list 1's three later.
std::int64_t list0Records(const Layout& l, std::int64_t mesh) {
  return l.records - mesh * (MESH / RECORD);
}

std::int64_t verticesPerEntry(const Layout& l) {
  std::int64_t vertices = 0;
  for (std::int64_t i = 0; i < l.meshes; ++i)
    vertices += 2 * list0Records(l, i) - LIST1_RECORDS_LATER;
  return vertices;
}

// The layout drawing most vertices: a mesh costs 168 bytes and an entry 8, so the best has
// about ten entries a mesh. The entry count's step of 8 bytes meets the record's 12 in three ways.
Layout costliestLayout(std::int64_t size) {
  Layout best{0, 0, 0, 0, 0, 0, false};
  std::int64_t bestVertices = -1;
  for (std::int64_t meshes = 1; MESH * meshes < size; ++meshes) {
    std::int64_t most = (size - 3 - HEADER - MODEL_HEADER - MESH * meshes) / ENTRY;
    for (std::int64_t entries = most; entries > 0 && entries > most - 3; --entries) {
      Layout l = layoutFor(size, entries, meshes);
      if (!l.fits || entries * verticesPerEntry(l) <= bestVertices) continue;
      best = l;
      bestVertices = entries * verticesPerEntry(l);
    }
  }
  if (!best.fits) throw std::invalid_argument("no re-walk archive of that size");
  return best;
}

// Three corners of a triangle that holds the square from -128 to 128 in x and y, in a row.
Bytes cornerRecords(std::int64_t count) {
  const float corners[3][2] = {{-200, -200}, {600, -200}, {-200, 600}};
  Bytes out;
  out.reserve(static_cast<std::size_t>(count * RECORD));
  for (std::int64_t i = 0; i < count; ++i) {
    const float* c = corners[i % 3];
    for (const Bytes& field : {floatBits(c[0]), floatBits(c[1]), floatBits(0)}) {
      out.insert(out.end(), field.begin(), field.end());
    }
  }
  return out;
}

}  // namespace

RewalkArchive rewalkArchive(std::size_t size) {
  if (size < 512 || size > 384 * 1024) throw std::invalid_argument("re-walk archive size");
  Layout l = costliestLayout(static_cast<std::int64_t>(size));
  ArchiveLayout table;
  table.offsets.assign(static_cast<std::size_t>(l.entries), 0);
  Bytes data = modelHeader(0, static_cast<std::int16_t>(l.meshes), 0) +
               filler(static_cast<std::size_t>(FIRST_RECORD)) + cornerRecords(l.records) +
               endCommand();
  Bytes bytes = archive(data, table);
  bytes.resize(size, 0);
  // The meshes' fields lie over the records of earlier meshes' strips, and are read as such.
  for (std::int64_t i = 0; i < l.meshes; ++i) {
    auto mesh = static_cast<std::size_t>(l.firstMesh + MESH * i);
    put32(bytes, mesh + 0x1C, F_POSITION);
    put32(bytes, mesh + 0x28, LIST_SIZE);
    put32(bytes, mesh + 0x2C, LIST_SIZE);
    for (std::int64_t list = 0; list < 2; ++list) {
      std::size_t command = mesh + MESH_HEADER + static_cast<std::size_t>(LIST_SIZE * list) + 1;
      std::int64_t records = list0Records(l, i) - list * LIST1_RECORDS_LATER;
      bytes[command] = 0x98;
      put16(bytes, command + 1, static_cast<std::uint32_t>(records));
    }
  }
  RewalkArchive out;
  out.entries = static_cast<int>(l.entries);
  out.meshes = static_cast<int>(l.meshes);
  std::int64_t vertices = verticesPerEntry(l);
  out.verticesPerPass = l.entries * vertices;
  out.bytesWalkedPerPass = l.entries * (l.meshes * MESH_FIXED_BYTES + RECORD * vertices);
  out.bytes = std::move(bytes);
  return out;
}

Bytes paintedRewalkArchive(std::size_t rewalkSize, int colours) {
  RewalkArchive rewalk = rewalkArchive(rewalkSize);
  if (colours < 1 || colours > 255 || 2 * colours > rewalk.entries) {
    throw std::invalid_argument("painted re-walk colours");
  }
  Bytes bytes = std::move(rewalk.bytes);
  const std::uint32_t dataBase = (std::uint32_t{bytes[4]} << 24) | (std::uint32_t{bytes[5]} << 16) |
                                 (std::uint32_t{bytes[6]} << 8) | bytes[7];
  constexpr std::uint32_t F_COLOR = 0x800;
  for (int i = 0; i < colours; ++i) {
    Vertex paint;
    paint.color[0] = static_cast<std::uint8_t>(i);
    paint.color[1] = static_cast<std::uint8_t>(255 - i);
    put32(bytes, static_cast<std::size_t>(HEADER + ENTRY * 2 * i),
          static_cast<std::uint32_t>(bytes.size()) - dataBase);
    Bytes painter = model(
        {mesh(F_POSITION | F_COLOR, displayList({strip(0x98, F_POSITION | F_COLOR, {paint})}))});
    bytes.insert(bytes.end(), painter.begin(), painter.end());
  }
  // The entries after the last drawing in a new colour name no model: they would only repeat it.
  for (int i = 2 * colours; i < rewalk.entries; ++i) {
    put32(bytes, static_cast<std::size_t>(HEADER + ENTRY * i), 0xFFFFFFFFu);
  }
  return bytes;
}

}  // namespace kzrw
