#include "gltf/gltf_writer.h"

#include <sys/stat.h>
#include <tiny_gltf.h>

#include <algorithm>
#include <sstream>
#include <utility>

#include "core/utf8.h"
#include "output/folder_lock.h"
#include "output/output_names.h"

namespace kzr::gltf {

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

constexpr const char NO_JSON[] = "the glTF library gave no JSON for the scene";

std::uint64_t padded4(std::uint64_t bytes) { return (bytes + 3) / 4 * 4; }

void putLittle32(std::string& out, std::uint64_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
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

// The scene's JSON from tinygltf, with the buffer described as kzr writes it: its length, and
// for a .gltf the URI of the .bin. No buffer has no member. Empty when the library gives none.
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
    throw;  // out of memory, for main to say
  }
  buffers.swap(model.buffers);
  std::string json = text.str();
  while (!json.empty() && std::isspace(static_cast<unsigned char>(json.back()))) json.pop_back();
  if (!serialised || json.size() < 2 || json.front() != '{') return "";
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

// The JSON chunk's length: the JSON and the spaces that pad it. With a buffer they pad it so
// that the buffer starts on a whole HEAD_BLOCK, which lets the head go in front of a buffer
// already written without moving it (OutputFile::insertHead); a reader sees only whitespace.
std::uint64_t jsonChunkSize(std::uint64_t jsonBytes, std::uint64_t bufferBytes) {
  if (bufferBytes == 0) return padded4(jsonBytes);
  constexpr std::uint64_t CHUNK_HEADS = 12 + 8 + 8;  // the file's, the JSON's and the BIN's
  const std::uint64_t block = output::HEAD_BLOCK;
  return (CHUNK_HEADS + jsonBytes + block - 1) / block * block - CHUNK_HEADS;
}

// The length of a binary glTF of that much JSON and buffer, padding included.
std::uint64_t glbSize(std::uint64_t jsonBytes, std::uint64_t bufferBytes) {
  return 12 + 8 + jsonChunkSize(jsonBytes, bufferBytes) +
         (bufferBytes > 0 ? 8 + padded4(bufferBytes) : 0);
}

// The .glb's header, JSON chunk and the BIN chunk's header.
std::string glbHeadBytes(const std::string& json, std::uint64_t bufferBytes) {
  const std::uint64_t chunk = jsonChunkSize(json.size(), bufferBytes);
  std::string head;
  putLittle32(head, GLB_MAGIC);
  putLittle32(head, GLB_VERSION);
  putLittle32(head, glbSize(json.size(), bufferBytes));
  putLittle32(head, chunk);
  putLittle32(head, CHUNK_JSON);
  head += json;
  head.append(chunk - json.size(), ' ');
  if (bufferBytes > 0) {
    putLittle32(head, padded4(bufferBytes));
    putLittle32(head, CHUNK_BIN);
  }
  return head;
}

}  // namespace

GlbHead glbHeadOf(Scene& scene, const output::SpillFile& buffer, const std::string& path,
                  SizeLimit limit) {
  GlbHead head;
  std::string json = sceneJson(scene.model(), COMPACT, "", buffer.size());
  if (json.empty()) {
    head.status = core::failed(path, NO_JSON);
    return head;
  }
  head.length = glbSize(json.size(), buffer.size());
  if (head.length > limit.bytes) {
    head.status = core::failed(path, limit.reason);
    return head;
  }
  head.bytes = glbHeadBytes(json, buffer.size());
  return head;
}

bool isGltfPath(const std::string& path) { return output::endsInAnyCase(path, ".gltf"); }

bool isGlbPath(const std::string& path) { return output::endsInAnyCase(path, ".glb"); }

std::string binPathFor(const std::string& gltfPath) {
  return gltfPath.substr(0, gltfPath.size() - 5) + ".bin";
}

// A .gltf and its .bin change only by renames, under the folder's lock, so that they always
// stay one export's pair.
SceneFiles::SceneFiles(const std::string& path)
    : main_(path,
            isGltfPath(path) ? output::OutputFile::Content::TEXT
                             : output::OutputFile::Content::BINARY,
            isGltfPath(path) ? output::OutputFile::EmptyFile::REPLACED
                             : output::OutputFile::EmptyFile::IN_PLACE) {
  if (isGltfPath(path)) {
    bin_ =
        std::make_unique<output::OutputFile>(binPathFor(path), output::OutputFile::Content::BINARY,
                                             output::OutputFile::EmptyFile::REPLACED);
  }
}

std::vector<const output::OutputFile*> SceneFiles::files() const {
  if (bin_) return {&main_, bin_.get()};
  return {&main_};
}

core::Status SceneFiles::check() const {
  if (!bin_) return {};
  // By what the names reach, however spelt: a link ./y.gltf, sub/../y.gltf or an absolute one.
  if (bin_->isSameDestination(main_) || bin_->identity() == main_.identity()) {
    return core::failed(bin_->path(), "is the .gltf itself");
  }
  // The JSON names its .bin by a path relative to itself, and a reader opening the link looks
  // beside the link: only in one folder can both find it.
  if (main_.leadsIntoAnotherFolder()) {
    return core::failed(main_.path(),
                        "is a link into another folder, where its .bin would not lie beside the "
                        "name read; name the file it leads to, or write a .glb");
  }
  if (!core::isUtf8(output::fileNameOf(bin_->path()))) {
    return core::failed(main_.path(), "name is not UTF-8, which a .gltf cannot carry; use .glb");
  }
  return {};
}

core::Status SceneFiles::open() {
  if (core::Status opened = main_.open(); !opened) return opened;
  return bin_ ? bin_->open() : core::Status();
}

core::Status SceneFiles::write(Scene& scene, const output::SpillFile& buffer) {
  return bin_ ? writeGltf(scene, buffer) : writeGlb(scene, buffer);
}

core::Status SceneFiles::writeGlb(Scene& scene, const output::SpillFile& buffer) {
  GlbHead head = glbHeadOf(scene, buffer, main_.path(), GLB_LIMIT);
  if (!head.status) return head.status;
  const char zeros[4] = {0, 0, 0, 0};
  if (buffer.isInOutput()) {
    if (core::Status inserted = main_.insertHead(head.bytes); !inserted) return inserted;
  } else {
    if (core::Status written = main_.write(head.bytes.data(), head.bytes.size()); !written) {
      return written;
    }
    if (core::Status copied = main_.writeFrom(buffer); !copied) return copied;
  }
  return main_.write(zeros, head.length - head.bytes.size() - buffer.size());
}

core::Status SceneFiles::writeGltf(Scene& scene, const output::SpillFile& buffer) {
  std::string uri = uriOf(output::fileNameOf(bin_->path()));
  std::string json = sceneJson(scene.model(), PRETTY_PRINT, uri, buffer.size());
  if (json.empty()) return core::failed(main_.path(), NO_JSON);
  if (!buffer.isInOutput()) {
    if (core::Status copied = bin_->writeFrom(buffer); !copied) return copied;
  }
  std::string text = json + "\n";
  return main_.write(text.data(), text.size());
}

core::Status SceneFiles::complete() {
  if (core::Status finished = main_.finish(); !finished) return finished;
  if (!bin_) return main_.commit();
  if (core::Status finished = bin_->finish(); !finished) return finished;
  // Another export to the same names renames its pair either before this one or after it.
  output::FolderLock pairLock;
  if (!main_.isWrittenDirectly()) {
    if (core::Status locked = pairLock.lock(main_.folderForSpill(), main_.path()); !locked) {
      return locked;
    }
  }
  // An empty scene has no buffer, and no .bin is put in place for it.
  if (!bin_->isEmpty()) {
    if (core::Status committed = bin_->commit(); !committed) return committed;
  }
  return main_.commit();
}

}  // namespace kzr::gltf
