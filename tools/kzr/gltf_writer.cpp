#include "gltf_writer.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <stdexcept>
#include <utility>

namespace gltf_export {

namespace {

// tinygltf's stream writer, by name. It always embeds a buffer it is given, as base64 in JSON
// or as the .glb's chunk, with no check of its writes; kzr hands it the scene without the
// buffer and writes the bytes itself.
constexpr bool PRETTY_PRINT = true;
constexpr bool COMPACT = false;
constexpr bool WRITE_JSON = false;  // not tinygltf's own .glb

constexpr std::uint32_t GLB_MAGIC = 0x46546C67;  // "glTF"
constexpr std::uint32_t GLB_VERSION = 2;
constexpr std::uint32_t CHUNK_JSON = 0x4E4F534A;
constexpr std::uint32_t CHUNK_BIN = 0x004E4942;

std::uint64_t padded4(std::uint64_t bytes) { return (bytes + 3) / 4 * 4; }

void putLittle32(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Strictly UTF-8: no overlong form, no surrogate, nothing past U+10FFFF.
bool isUtf8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    std::size_t length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : 4;
    if ((lead >= 0x80 && lead < 0xC2) || lead > 0xF4 || i + length > text.size()) return false;
    std::uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      if ((byte(i + k) & 0xC0) != 0x80) return false;
      code = (code << 6) | (byte(i + k) & 0x3F);
    }
    bool overlong = (length == 3 && code < 0x800) || (length == 4 && code < 0x10000);
    if (overlong || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) return false;
    i += length;
  }
  return true;
}

// A relative URI that a reader decodes back to exactly this file name: '%', '#', '?', a
// backslash or a space would otherwise be read as something else.
std::string uriOf(const std::string& fileName) {
  std::string uri;
  for (unsigned char c : fileName) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      const char* hex = "0123456789ABCDEF";
      uri += '%';
      uri += hex[c >> 4];
      uri += hex[c & 15];
    }
  }
  return uri;
}

std::string fileNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The scene's JSON from tinygltf, with the buffer described as kzr writes it: its length, and
// for a .gltf the URI of the .bin. No buffer has no member.
std::string sceneJson(tinygltf::Model& model, bool pretty, const std::string& uri,
                      std::uint64_t bufferBytes) {
  std::vector<tinygltf::Buffer> buffers;
  buffers.swap(model.buffers);
  std::ostringstream text;
  bool serialised = false;
  try {
    serialised = tinygltf::TinyGLTF().WriteGltfSceneToStream(&model, text, pretty, WRITE_JSON);
  } catch (...) {
    buffers.swap(model.buffers);
    throw;
  }
  buffers.swap(model.buffers);
  std::string json = text.str();
  while (!json.empty() && std::isspace(static_cast<unsigned char>(json.back()))) json.pop_back();
  if (!serialised || json.size() < 2 || json.front() != '{') {
    throw std::runtime_error("the glTF library gave no JSON for the scene");
  }
  if (bufferBytes == 0) return json;
  // The asset is always there, so the member goes before another one.
  std::string length = std::to_string(bufferBytes);
  std::string member = pretty ? "\n  \"buffers\": [\n    {\n      \"byteLength\": " + length +
                                    (uri.empty() ? "" : ",\n      \"uri\": \"" + uri + "\"") +
                                    "\n    }\n  ],"
                              : "\"buffers\":[{\"byteLength\":" + length +
                                    (uri.empty() ? "" : ",\"uri\":\"" + uri + "\"") + "}],";
  return "{" + member + json.substr(1);
}

// The .glb's header, JSON chunk and the BIN chunk's header.
std::string glbHeadOf(const std::string& json, std::uint64_t bufferBytes) {
  std::string head;
  putLittle32(head, GLB_MAGIC);
  putLittle32(head, GLB_VERSION);
  putLittle32(head, glbSize(json.size(), bufferBytes));
  putLittle32(head, padded4(json.size()));
  putLittle32(head, CHUNK_JSON);
  head += json;
  head.append(padded4(json.size()) - json.size(), ' ');
  if (bufferBytes > 0) {
    putLittle32(head, padded4(bufferBytes));
    putLittle32(head, CHUNK_BIN);
  }
  return head;
}

// The .glb's header, JSON chunk and BIN chunk; the size fits the header's 32 bits.
bool writeGlbBytes(kzr::OutputFile& file, const std::string& json, const kzr::SpillFile& buffer) {
  std::uint64_t bufferBytes = buffer.size();
  std::string head = glbHeadOf(json, bufferBytes);
  const char zeros[4] = {0, 0, 0, 0};
  return file.write(head.data(), head.size()) && file.writeFrom(buffer) &&
         file.write(zeros, padded4(bufferBytes) - bufferBytes);
}

}  // namespace

std::uint64_t glbSize(std::uint64_t jsonBytes, std::uint64_t bufferBytes) {
  return 12 + 8 + padded4(jsonBytes) + (bufferBytes > 0 ? 8 + padded4(bufferBytes) : 0);
}

std::string glbHead(tinygltf::Model& model, std::uint64_t bufferBytes) {
  return glbHeadOf(sceneJson(model, COMPACT, "", bufferBytes), bufferBytes);
}

bool isGltfPath(const std::string& path) {
  const std::string suffix = ".gltf";
  if (path.size() < suffix.size()) return false;
  return std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

std::string binPathFor(const std::string& gltfPath) {
  return gltfPath.substr(0, gltfPath.size() - 5) + ".bin";
}

SceneFiles::SceneFiles(const std::string& path)
    : main_(path,
            isGltfPath(path) ? kzr::OutputFile::Content::TEXT : kzr::OutputFile::Content::BINARY) {
  if (isGltfPath(path)) bin_ = std::make_unique<kzr::OutputFile>(binPathFor(path));
}

std::optional<SceneFiles::Problem> SceneFiles::problemBefore(const std::string& archive) const {
  for (const kzr::OutputFile* file : {&main_, static_cast<const kzr::OutputFile*>(bin_.get())}) {
    if (file == nullptr) continue;
    if (file->isFileAt(archive))
      return Problem{file->path(), "is the archive to export; not replaced"};
    if (!file->error().empty()) return Problem{file->path(), file->error()};
  }
  if (!bin_) return std::nullopt;
  if (bin_->isSameDestination(main_)) return Problem{bin_->path(), "is the .gltf itself"};
  if (!isUtf8(fileNameOf(bin_->path()))) {
    return Problem{main_.path(), "name is not UTF-8, which a .gltf cannot carry; use .glb"};
  }
  return std::nullopt;
}

SceneFiles::Problem SceneFiles::failed(const kzr::OutputFile& file) const {
  return {file.path(), file.error()};
}

std::string writeGlbTo(kzr::OutputFile& file, tinygltf::Model& model,
                       const kzr::SpillFile& buffer) {
  std::string json = sceneJson(model, COMPACT, "", buffer.size());
  if (glbSize(json.size(), buffer.size()) > GLB_SIZE_LIMIT) {
    return GLB_TOO_LARGE;
  }
  return writeGlbBytes(file, json, buffer) ? "" : file.error();
}

std::optional<SceneFiles::Problem> SceneFiles::write(tinygltf::Model& model,
                                                     const kzr::SpillFile& buffer) {
  if (bin_) {
    return writeGltf(sceneJson(model, PRETTY_PRINT, uriOf(fileNameOf(bin_->path())), buffer.size()),
                     buffer);
  }
  return writeGlb(sceneJson(model, COMPACT, "", buffer.size()), buffer);
}

std::optional<SceneFiles::Problem> SceneFiles::writeGlb(const std::string& json,
                                                        const kzr::SpillFile& buffer) {
  if (glbSize(json.size(), buffer.size()) > GLB_SIZE_LIMIT) {
    return Problem{main_.path(), GLB_TOO_LARGE};
  }
  if (!(main_.open() && writeGlbBytes(main_, json, buffer) && main_.finish() && main_.commit())) {
    return failed(main_);
  }
  return std::nullopt;
}

std::optional<SceneFiles::Problem> SceneFiles::writeGltf(const std::string& json,
                                                         const kzr::SpillFile& buffer) {
  // An empty scene has no buffer, and no .bin is written for it.
  bool withBin = buffer.size() > 0;
  if (withBin && !(bin_->open() && bin_->writeFrom(buffer) && bin_->finish())) {
    return failed(*bin_);
  }
  std::string text = json + "\n";
  if (!(main_.open() && main_.write(text.data(), text.size()) && main_.finish())) {
    return failed(main_);
  }
  // Both are whole on disk: the .bin first, so that the new .gltf never names an old one.
  if (withBin && !bin_->commit()) return failed(*bin_);
  if (!main_.commit()) return failed(main_);
  return std::nullopt;
}

}  // namespace gltf_export
