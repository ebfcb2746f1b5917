#include "seed_archives.h"

#include "archive/archive.h"

namespace seeds {

namespace {

using kzrw::Bytes;
using kzrw::operator+;

kzrw::Vertex at(float x, float y, float z = 0) {
  kzrw::Vertex v;
  v.position[0] = x;
  v.position[1] = y;
  v.position[2] = z;
  v.color[3] = 0x80;
  return v;
}

const std::vector<kzrw::Vertex> TRIANGLE = {at(-50, -50), at(50, -50), at(0, 60)};

Bytes stripMesh(std::uint32_t flags, int command) {
  return kzrw::mesh(flags, kzrw::displayList({kzrw::strip(command, flags, TRIANGLE)}));
}

Bytes oneMeshArchive(std::uint32_t flags, int command) {
  return kzrw::archive({kzrw::model({stripMesh(flags, command)})});
}

// Both lists used, both encodings, a second mesh with fewer fields.
Bytes twoListsTwoMeshes() {
  Bytes list0 = kzrw::displayList({kzrw::strip(CMD_STRIP_FLOAT, VF_ALL, TRIANGLE),
                                   kzrw::strip(CMD_STRIP_SHORT, VF_ALL, TRIANGLE)});
  Bytes list1 = kzrw::displayList({kzrw::strip(CMD_STRIP_SHORT, VF_ALL, TRIANGLE)});
  return kzrw::archive({kzrw::model(
      {kzrw::mesh(VF_ALL, list0, list1), stripMesh(VF_POSITION | VF_COLOR, CMD_STRIP_SHORT)})});
}

// An entry without a model, a model named twice, header records before the first mesh, and
// both mesh counts.
Bytes tableAndCounts() {
  Bytes first = kzrw::model({stripMesh(VF_POSITION, CMD_STRIP_FLOAT)});
  Bytes second = kzrw::modelHeader(2, 1, 1) + kzrw::filler(64, 0x98) +
                 stripMesh(VF_POSITION | VF_NORMAL, CMD_STRIP_FLOAT) +
                 stripMesh(VF_POSITION | VF_TEXCOORD0, CMD_STRIP_SHORT);
  kzrw::ArchiveLayout layout;
  auto at2 = static_cast<std::uint32_t>(first.size());
  layout.offsets = {0xFFFFFFFF, 0, at2, 0};
  return kzrw::archive(first + second, layout);
}

// Commands outside the table, empty and negative strips, and a CMD_END that seeks back.
Bytes oddCommands() {
  Bytes list0 = kzrw::displayList({kzrw::command(0x90, 0x9898), kzrw::command(CMD_STRIP_FLOAT, 0),
                                   kzrw::command(CMD_STRIP_SHORT, 0x8000),
                                   kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, TRIANGLE)});
  Bytes backwards = Bytes{0} + kzrw::command(0x90, 0);
  Bytes list1 = Bytes{0x90, 0x98, 0x00, 0x00, 0x00, 0x00, 0x00} + kzrw::filler(27);
  Bytes seeksBack =
      kzrw::meshHeader(VF_POSITION, 4, static_cast<std::int32_t>(list1.size())) + backwards + list1;
  return kzrw::archive({kzrw::model(
      {kzrw::mesh(VF_POSITION, list0), seeksBack, stripMesh(VF_POSITION, CMD_STRIP_FLOAT)})});
}

// A list of size 33 whose second strip falls to the next list, and lists of sizes 0 and 1.
Bytes oddListSizes() {
  Bytes strips = kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(1, 1)}) +
                 kzrw::strip(CMD_STRIP_FLOAT, VF_POSITION, {at(2, 2)});
  Bytes sized33 = kzrw::meshHeader(VF_POSITION, 33, 0x20) + Bytes{0} + strips + kzrw::filler(2) +
                  kzrw::filler(0x20);
  Bytes empty = kzrw::meshHeader(VF_POSITION, 0, 1);
  Bytes model =
      kzrw::modelHeader(0, 3, 0) + sized33 + empty + stripMesh(VF_POSITION, CMD_STRIP_FLOAT);
  return kzrw::archive({model});
}

// Records that set colour, normal and texture coordinate but emit no vertex.
Bytes attributesWithoutPosition() {
  const std::uint32_t flags = VF_MATRIX_INDEX | VF_NORMAL | VF_COLOR | VF_TEXCOORD0;
  return kzrw::archive(
      {kzrw::model({stripMesh(flags, CMD_STRIP_FLOAT), stripMesh(VF_POSITION, CMD_STRIP_FLOAT)})});
}

// The model start wraps round 2^32: base 0xFFFFFFF0 plus offset 0x28 is 0x18.
Bytes wrappingBase() {
  Bytes bytes = kzrw::be32(1) + kzrw::be32(0xFFFFFFF0) + kzrw::be32(0x28) + kzrw::filler(4, 0x55);
  return bytes + kzrw::filler(8, 0x55) + kzrw::model({stripMesh(VF_POSITION, CMD_STRIP_FLOAT)});
}

}  // namespace

std::vector<Seed> seedArchives() {
  return {
      {"float-position", oneMeshArchive(VF_POSITION, CMD_STRIP_FLOAT)},
      {"short-position-color", oneMeshArchive(VF_POSITION | VF_COLOR, CMD_STRIP_SHORT)},
      {"all-fields", oneMeshArchive(VF_ALL, CMD_STRIP_FLOAT)},
      {"two-lists-two-meshes", twoListsTwoMeshes()},
      {"table-and-counts", tableAndCounts()},
      {"odd-commands", oddCommands()},
      {"odd-list-sizes", oddListSizes()},
      {"attributes-without-position", attributesWithoutPosition()},
      {"wrapping-base", wrappingBase()},
  };
}

}  // namespace seeds
