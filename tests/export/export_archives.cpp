#include "export_archives.h"

#include <cmath>
#include <limits>

#include "archive/archive.h"

namespace export_archives {

namespace {

using kzrw::Bytes;
using kzrw::operator+;
using kzrw::Vertex;

constexpr std::uint32_t POSITION_COLOR = VF_POSITION | VF_COLOR;

Vertex vertex(float x, float y, float z, std::uint32_t rgba = 0xFFFFFFFFu) {
  return kzrw::vertexAt(x, y, z, rgba);
}

// A zigzag of `count` vertices from (x, y), colours stepping from `rgba`.
std::vector<Vertex> zigzag(int count, float x, float y, float z, std::uint32_t rgba) {
  std::vector<Vertex> out;
  for (int i = 0; i < count; ++i) {
    Vertex v = vertex(x + 8.0f * static_cast<float>(i / 2), y + 8.0f * static_cast<float>(i % 2), z,
                      rgba + 0x10101000u * static_cast<std::uint32_t>(i));
    v.normal[0] = 0.5f * static_cast<float>(i);  // not of unit length: the export makes it so
    v.normal[2] = 2;
    v.texCoord[0] = 0.25f * static_cast<float>(i);
    v.texCoord[1] = static_cast<float>(i % 2);
    out.push_back(v);
  }
  return out;
}

Bytes oneListMesh(std::uint32_t flags, const std::vector<Bytes>& strips) {
  return kzrw::mesh(flags, kzrw::displayList(strips));
}

// Both encodings with all eight fields, a translucent float strip among them; then a mesh of
// position and colour only, whose vertices carry no normal or texture coordinate of their own;
// then one of positions alone, drawn in the colour the last record left.
NamedArchive everyField() {
  Bytes full = kzrw::mesh(
      VF_ALL,
      kzrw::displayList(
          {kzrw::strip(CMD_STRIP_FLOAT, VF_ALL, zigzag(6, -60, -60, 4, 0x20408080u))}),
      kzrw::displayList({kzrw::strip(CMD_STRIP_SHORT, VF_ALL, zigzag(5, -60, 0, 8, 0x102030FFu))}));
  Bytes colourOnly = oneListMesh(
      POSITION_COLOR,
      {kzrw::strip(CMD_STRIP_FLOAT, POSITION_COLOR, zigzag(4, 20, -60, 12, 0xC08040FFu))});
  Bytes bare = oneListMesh(VF_POSITION,
                           {kzrw::strip(CMD_STRIP_SHORT, VF_POSITION, zigzag(4, 20, 20, 16, 0))});
  Bytes texturedOnly = oneListMesh(
      VF_POSITION | VF_TEXCOORD0,
      {kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION | VF_TEXCOORD0, zigzag(3, 60, 60, 20, 0))});
  return {"every-field", kzrw::archive({kzrw::model({full, colourOnly, bare, texturedOnly})})};
}

// Strips of 0, 1 and 2 vertices draw no triangle; a model of such strips only, and an entry
// without a model, give nodes without a mesh or no node. A strip that repeats a vertex to turn
// (as level strips do) has degenerate triangles, which are dropped.
NamedArchive emptyStrips() {
  Bytes empties = oneListMesh(
      POSITION_COLOR,
      {kzrw::strip(CMD_STRIP_FLOAT, POSITION_COLOR, {}),
       kzrw::strip(CMD_STRIP_FLOAT, POSITION_COLOR, {vertex(1, 2, 3)}),
       kzrw::strip(CMD_STRIP_SHORT, POSITION_COLOR, {vertex(1, 2, 3), vertex(4, 5, 6)})});
  std::vector<Vertex> turning = {vertex(0, 0, 0, 0xFF0000FFu),   vertex(10, 0, 0, 0x00FF00FFu),
                                 vertex(0, 10, 0, 0x0000FFFFu),  vertex(0, 10, 0, 0x0000FFFFu),
                                 vertex(10, 10, 0, 0xFFFF00FFu), vertex(20, 10, 0, 0xFF00FFFFu)};
  Bytes turns =
      oneListMesh(POSITION_COLOR, {kzrw::strip(CMD_STRIP_FLOAT, POSITION_COLOR, turning)});
  Bytes data = kzrw::model({empties}) + kzrw::model({turns}) + kzrw::model({});
  kzrw::ArchiveLayout layout;
  std::uint32_t second = static_cast<std::uint32_t>(kzrw::model({empties}).size());
  std::uint32_t third = second + static_cast<std::uint32_t>(kzrw::model({turns}).size());
  layout.offsets = {0, MODEL_OFFSET_NONE, second, third};
  return {"empty-strips", kzrw::archive(data, layout)};
}

// NaN and infinite coordinates at a strip's start, middle and end: those vertices go, with
// every triangle they touch, and the rest of the strip stays.
NamedArchive nanPositions() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  std::vector<Vertex> strip = zigzag(9, -40, -40, 0, 0x808080FFu);
  strip[0].position[0] = nan;
  strip[4].position[1] = -inf;
  strip[8].position[2] = inf;
  std::vector<Vertex> allBad = {vertex(nan, 0, 0), vertex(0, nan, 0), vertex(0, 0, nan)};
  return {"nan-positions", kzrw::archive({kzrw::model({oneListMesh(
                               VF_ALL, {kzrw::strip(CMD_STRIP_FLOAT, VF_ALL, strip),
                                        kzrw::strip(CMD_STRIP_FLOAT, VF_ALL, allBad)})})})};
}

// A model with colours of its own, named twice, draws the same both times and shares one mesh;
// a model without colours named after a red and after a blue one draws differently each time.
NamedArchive duplicatedEntries() {
  auto coloured = [](std::uint32_t rgba) {
    return kzrw::model({oneListMesh(POSITION_COLOR, {kzrw::strip(CMD_STRIP_FLOAT, POSITION_COLOR,
                                                                 zigzag(4, -50, -50, 0, rgba))})});
  };
  Bytes own = coloured(0x40C040FFu), red = coloured(0xFF000080u), blue = coloured(0x0000FFFFu);
  Bytes bare = kzrw::model({oneListMesh(
      VF_POSITION, {kzrw::strip(CMD_STRIP_SHORT, VF_POSITION, zigzag(5, 10, 10, 4, 0))})});
  auto at = [](std::size_t offset) { return static_cast<std::uint32_t>(offset); };
  std::uint32_t redAt = at(own.size()), blueAt = at(redAt + red.size()),
                bareAt = at(blueAt + blue.size());
  kzrw::ArchiveLayout layout;
  layout.offsets = {0, redAt, bareAt, 0, blueAt, bareAt};
  return {"duplicated-entries", kzrw::archive(own + red + blue + bare, layout)};
}

// A model table without an entry: nothing is drawn, and the file has no scene.
NamedArchive noEntries() { return {"no-entries", kzrw::archive({})}; }

}  // namespace

std::vector<NamedArchive> all() {
  return {everyField(), emptyStrips(), nanPositions(), duplicatedEntries(), noEntries()};
}

}  // namespace export_archives
