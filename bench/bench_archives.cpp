#include "bench_archives.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <vector>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "archive_writer.h"

namespace bench {

namespace {

constexpr int STRIPS_PER_LIST = 8;
constexpr int MESHES_PER_MODEL = 64;
constexpr std::uint32_t POSITION_COLOUR = VF_POSITION | VF_COLOR;

// A fixed sequence, so every run draws the same archive.
std::uint32_t nextRandom(std::uint32_t& state) {
  state = state * 1664525u + 1013904223u;
  return state >> 8;
}

// A zigzag of small triangles somewhere in the view, as level geometry is: 6-pixel cells, a
// few to a dozen vertices, half-transparent to opaque colours.
std::vector<kzrw::Vertex> stripVertices(int count, std::uint32_t& seed) {
  float x0 = -120.0f + static_cast<float>(nextRandom(seed) % 180);
  float y0 = -120.0f + static_cast<float>(nextRandom(seed) % 230);
  float z = -100.0f + static_cast<float>(nextRandom(seed) % 200);
  std::vector<kzrw::Vertex> vertices(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    kzrw::Vertex& v = vertices[static_cast<std::size_t>(i)];
    v.position[0] = x0 + static_cast<float>(6 * (i / 2));
    v.position[1] = y0 + static_cast<float>(6 * (i % 2));
    v.position[2] = z;
    std::uint32_t rgba = nextRandom(seed);
    v.color[0] = static_cast<std::uint8_t>(rgba);
    v.color[1] = static_cast<std::uint8_t>(rgba >> 8);
    v.color[2] = static_cast<std::uint8_t>(rgba >> 16);
    v.color[3] = static_cast<std::uint8_t>(96 + nextRandom(seed) % 160);
    v.texCoord[0] = 0.25f * static_cast<float>(i / 2);
    v.texCoord[1] = static_cast<float>(i % 2);
  }
  return vertices;
}

kzrw::Bytes stripList(int command, std::uint32_t flags, std::uint32_t& seed) {
  std::vector<kzrw::Bytes> strips;
  for (int s = 0; s < STRIPS_PER_LIST; ++s) {
    strips.push_back(kzrw::strip(command, flags, stripVertices(6 + 2 * (s % 5), seed)));
  }
  return kzrw::displayList(strips);
}

kzrw::Bytes typicalMesh(int index, std::uint32_t& seed) {
  std::uint32_t flags = index % 2 == 0 ? POSITION_COLOUR : VF_ALL;
  return kzrw::mesh(flags, stripList(CMD_STRIP_FLOAT, flags, seed),
                    stripList(CMD_STRIP_SHORT, flags, seed));
}

// Models of up to MESHES_PER_MODEL meshes, one after another, until the data reach `target`
// bytes; the last model counts only the meshes it got.
kzrw::Bytes archiveBytes(std::uint64_t target) {
  std::uint32_t seed = 1;
  kzrw::ArchiveLayout layout;
  kzrw::Bytes data;
  data.reserve(target + (1u << 16));
  int meshIndex = 0;
  while (data.size() < target) {
    std::size_t modelStart = data.size();
    layout.offsets.push_back(static_cast<std::uint32_t>(modelStart));
    kzrw::Bytes header = kzrw::modelHeader(0, 0, 0);
    data.insert(data.end(), header.begin(), header.end());
    int meshes = 0;
    while (meshes < MESHES_PER_MODEL && data.size() < target) {
      kzrw::Bytes mesh = typicalMesh(meshIndex++, seed);
      data.insert(data.end(), mesh.begin(), mesh.end());
      ++meshes;
    }
    kzrw::put16(data, modelStart + MODEL_MESH_COUNT_A, static_cast<std::uint32_t>(meshes));
  }
  return kzrw::archive(data, layout);
}

}  // namespace

std::string benchFolder() {
  const char* folder = std::getenv("KZR_BENCH_DIR");
  return folder != nullptr && *folder != '\0' ? folder : KZR_BENCH_DEFAULT_DIR;
}

const Archive& archiveFor(int megabytes) {
  static std::map<int, Archive> written;
  auto found = written.find(megabytes);
  if (found != written.end()) return found->second;
  std::string folder = benchFolder();
  ::mkdir(folder.c_str(), 0777);
  Archive archive{folder + "/typical-" + std::to_string(megabytes) + "MiB.kzr", 0};
  // Checked here, so that every benchmark can hand the path to the pass as it is.
  if (archive.path.size() >= ARCHIVE_PATH_CAPACITY) {
    throw std::runtime_error("archive folder too deep for the viewer: " + folder);
  }
  kzrw::Bytes bytes = archiveBytes(std::uint64_t(megabytes) << 20);
  // Written aside and renamed, so a benchmark running beside this one never reads half a file.
  std::string aside = archive.path + "." + std::to_string(::getpid());
  kzrw::writeFile(aside, bytes);
  if (std::rename(aside.c_str(), archive.path.c_str()) != 0) {
    throw std::runtime_error("cannot write " + archive.path);
  }
  archive.size = bytes.size();
  return written.emplace(megabytes, archive).first->second;
}

}  // namespace bench
