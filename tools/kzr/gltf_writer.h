// Writing the glTF scene kzr export builds: a binary .glb, or a .gltf with the buffer in a .bin
// beside it. Every file goes through kzr's output module (output_file.h).
#pragma once

#include <tiny_gltf.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "output_file.h"

namespace gltf_export {

// A binary glTF states its whole length, header and chunks, in 32 bits.
constexpr std::uint64_t GLB_SIZE_LIMIT = 0xFFFFFFFFu;
// The reason given for a scene past that limit.
constexpr const char GLB_TOO_LARGE[] = "too much geometry for one binary glTF (4 GiB)";
// The length of a binary glTF of that much JSON and buffer, padding included.
std::uint64_t glbSize(std::uint64_t jsonBytes, std::uint64_t bufferBytes);

// The bytes of a binary glTF of the scene before its buffer's: the header, the JSON chunk and
// the BIN chunk's header. The file goes on with the buffer's bytes and zeros up to glbSize().
std::string glbHead(tinygltf::Model& model, std::uint64_t bufferBytes);

// Whether `path` ends in .gltf, in any case: JSON with a .bin, where any other name is a .glb.
bool isGltfPath(const std::string& path);
// The .bin beside a .gltf: its name with ".bin" for the final ".gltf". The one rule for the
// file written, the URI that names it, and the check that it is not the archive.
std::string binPathFor(const std::string& gltfPath);

// Writes the scene, its buffer's bytes in `buffer` (gltf_scene.h), as a binary glTF into `file`,
// opened by its owner, who completes it (kzr export's batch, which opens it before its worker
// starts); the reason when it cannot, else "".
std::string writeGlbTo(kzr::OutputFile& file, tinygltf::Model& model, const kzr::SpillFile& buffer);

// The files one export writes and what stands in their way.
class SceneFiles {
 public:
  struct Problem {
    std::string path;  // the file it concerns
    std::string reason;
  };

  explicit SceneFiles(const std::string& path);
  // What makes writing the scene there pointless, known before the pass: an output that is the
  // archive, a .bin that is the .gltf, a name the JSON cannot carry.
  std::optional<Problem> problemBefore(const std::string& archive) const;
  // The file that gets the buffer's bytes: the .glb, or the .bin beside a .gltf. The spill file
  // is made for it, and a failure of that is reported against it.
  const kzr::OutputFile& bufferDestination() const { return bin_ ? *bin_ : main_; }
  // Writes the scene, its buffer's bytes in `buffer`, all or nothing for regular files.
  std::optional<Problem> write(tinygltf::Model& model, const kzr::SpillFile& buffer);
  bool toStandardOutput() const { return main_.isStandardOutput(); }
  const std::string& path() const { return main_.path(); }

 private:
  std::optional<Problem> writeGlb(const std::string& json, const kzr::SpillFile& buffer);
  std::optional<Problem> writeGltf(const std::string& json, const kzr::SpillFile& buffer);
  Problem failed(const kzr::OutputFile& file) const;

  kzr::OutputFile main_;                  // the .glb or the .gltf
  std::unique_ptr<kzr::OutputFile> bin_;  // for a .gltf
};

}  // namespace gltf_export
