// Writes an archive of N model-table entries, each its own small model (one strip of four
// coloured vertices, laid out on a grid), for the Blender add-on's import benchmark
// (bench/blender_import_bench.sh): what grows there is the number of entries, not of vertices.
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <vector>

#include "archive/archive.h"
#include "archive_writer.h"

namespace {

kzrw::Bytes entryModel(int index) {
  const float x = static_cast<float>(index % 128) * 2.0f - 128.0f;
  const float y = static_cast<float>(index / 128 % 128) * 2.0f - 128.0f;
  std::vector<kzrw::Vertex> vertices(4);
  for (int i = 0; i < 4; ++i) {
    vertices[i].position[0] = x + static_cast<float>(i / 2);
    vertices[i].position[1] = y + static_cast<float>(i % 2);
    vertices[i].position[2] = static_cast<float>(index / 16384);
    vertices[i].color[0] = static_cast<std::uint8_t>(index);
    vertices[i].color[1] = static_cast<std::uint8_t>(index >> 8);
  }
  const std::uint32_t flags = VF_POSITION | VF_COLOR;
  return kzrw::model(
      {kzrw::mesh(flags, kzrw::displayList({kzrw::strip(CMD_STRIP_FLOAT, flags, vertices)}))});
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc == 3 ? std::strtol(argv[1], nullptr, 10) : 0;
  if (count <= 0 || count > 1 << 20) {
    std::fprintf(stderr, "usage: %s ENTRIES OUT.kzr\n", argv[0]);
    return 2;
  }
  try {
    std::vector<kzrw::Bytes> models;
    for (int i = 0; i < count; ++i) models.push_back(entryModel(i));
    kzrw::writeFile(argv[2], kzrw::archive(models));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
