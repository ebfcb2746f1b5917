// Writing the glTF scene kzr export builds: a binary .glb, or a .gltf with the buffer in a .bin
// beside it. Every file goes through kzr's output module (output_file.h).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "gltf/gltf_scene.h"
#include "output/archive_batch.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace kzr::gltf {

// The bytes of a binary glTF of a scene before its buffer's: the header, the JSON chunk and the
// BIN chunk's header. The file goes on with the buffer's bytes and zeros up to `length`.
struct GlbHead {
  core::Status status;  // why there is none: the glTF library gave no JSON, or past the limit
  std::string bytes;
  std::uint64_t length = 0;  // of the whole file, padding included
};
// The head of the scene's .glb, its buffer's bytes in `buffer`; a failure names `path`.
GlbHead glbHeadOf(Scene& scene, const output::SpillFile& buffer, const std::string& path,
                  SizeLimit limit);

// Whether `path` ends in .gltf, in any case: JSON with a .bin, where any other name is a .glb.
bool isGltfPath(const std::string& path);
// Whether `path` ends in .glb, in any case.
bool isGlbPath(const std::string& path);
// The .bin beside a .gltf: its name with ".bin" for the final ".gltf". The one rule for the
// file written, the URI that names it, and the check that it is not the archive.
std::string binPathFor(const std::string& gltfPath);

// The files one export writes: the .glb, or the .gltf and the .bin beside it. Opened before the
// export's process starts, written by it, and completed after it ended well, all or nothing for
// regular files.
class SceneFiles : public output::Destination {
 public:
  explicit SceneFiles(const std::string& path);

  std::vector<const output::OutputFile*> files() const override;
  // A .bin that is the .gltf, a name the JSON cannot carry.
  core::Status check() const override;
  core::Status open() override;
  // Writes the scene, its buffer's bytes in `buffer`, into the opened files.
  core::Status write(Scene& scene, const output::SpillFile& buffer);
  // The .bin into place first, so that the new .gltf never names an old one.
  core::Status complete() override;
  bool isStandardOutput() const override { return main_.isStandardOutput(); }

  // The file that gets the buffer's bytes: the .glb, or the .bin beside a .gltf. The spill file
  // is made for it, and a failure of that is reported against it.
  const output::OutputFile& bufferDestination() const { return bin_ ? *bin_ : main_; }
  // A .glb is bound by its 32-bit length; a .gltf and its .bin are not.
  SizeLimit sizeLimit() const { return bin_ ? NO_LIMIT : GLB_LIMIT; }
  const std::string& path() const { return main_.path(); }

 private:
  core::Status writeGlb(Scene& scene, const output::SpillFile& buffer);
  core::Status writeGltf(Scene& scene, const output::SpillFile& buffer);

  output::OutputFile main_;                  // the .glb or the .gltf
  std::unique_ptr<output::OutputFile> bin_;  // for a .gltf
};

}  // namespace kzr::gltf
