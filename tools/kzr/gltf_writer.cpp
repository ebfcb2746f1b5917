#include "gltf_writer.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace gltf_export {

namespace {

// A binary glTF states its length in 32 bits; leave room for the JSON chunk.
constexpr std::size_t GLB_BUFFER_LIMIT = std::size_t{0xFFFFFFFFu} - (std::size_t{1} << 26);

// tinygltf's writer options, by name.
constexpr bool EMBED_IMAGES = false;
constexpr bool EMBED_BUFFERS = false;  // the buffer goes into a .bin rather than into base64
constexpr bool PRETTY_PRINT = true;
constexpr bool COMPACT = false;
constexpr bool WRITE_BINARY = true;
constexpr bool WRITE_JSON = false;

bool endsWithGltf(const std::string& path) {
  const std::string suffix = ".gltf";
  if (path.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

}  // namespace

std::vector<std::string> writtenFiles(const std::string& path) {
  if (!endsWithGltf(path)) return {path};
  return {path, std::filesystem::path(path).replace_extension(".bin").string()};
}

std::string writeScene(const tinygltf::Model& model, const std::string& path) {
  std::size_t bufferBytes = model.buffers.empty() ? 0 : model.buffers.front().data.size();
  tinygltf::TinyGLTF writer;
  if (endsWithGltf(path)) {
    bool written = writer.WriteGltfSceneToFile(&model, path, EMBED_IMAGES, EMBED_BUFFERS,
                                               PRETTY_PRINT, WRITE_JSON);
    std::error_code error;
    // The writer does not check its writes; a short .bin shows a failed one.
    std::string bin = writtenFiles(path).back();
    if (written && bufferBytes > 0 && std::filesystem::file_size(bin, error) != bufferBytes) {
      written = false;
    }
    return written ? "" : "cannot write it or " + bin;
  }
  if (bufferBytes > GLB_BUFFER_LIMIT) return "too much geometry for one binary glTF (4 GiB)";
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return std::strerror(errno);
  writer.WriteGltfSceneToStream(&model, out, COMPACT, WRITE_BINARY);
  out.close();
  if (out) return "";
  // A file cut short (a full disk) is no glTF; leave none rather than a broken one. Only a
  // regular file goes: the output may be a device or a pipe.
  std::string reason = std::string("cannot write it: ") + std::strerror(errno);
  std::error_code unknown;
  if (std::filesystem::is_regular_file(path, unknown)) std::filesystem::remove(path, unknown);
  return reason;
}

}  // namespace gltf_export
