// A file of kzr's own whose bytes end up in an output (output_file.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

#include "core/failure.h"
#include "core/system_error.h"
#include "output/output_file.h"

namespace kzr::output {

// Bytes that a file is built from and that would otherwise have to stay in memory until it is
// written: kzr export's geometry buffer, appended as the pass goes. Where the output takes a
// buffer first (OutputFile::takesBufferFirst) and the bytes are its own, they are written
// straight into it, once, and what goes before them is inserted after (OutputFile::insertHead).
// Otherwise they go aside, into a file made in the output's folderForSpill() under a temporary
// name and unlinked at once, so that it goes with its descriptor however kzr ends, and are
// copied into the output at the end (OutputFile::writeFrom); on the output's own filesystem the
// copy can stay in the kernel. Its reasons read as the output's own when it lies beside the
// output, and name the temporary folder when it does not.
class SpillFile {
 public:
  // INTO_OUTPUT: the bytes are the output's own, at its start (a .glb's buffer, a .bin);
  // ASIDE: they only go into what is written (a page's .glb).
  enum class Place { INTO_OUTPUT, ASIDE };

  explicit SpillFile(const OutputFile& output, Place place = Place::ASIDE);
  ~SpillFile();
  SpillFile(const SpillFile&) = delete;
  SpillFile& operator=(const SpillFile&) = delete;

  // Whether the bytes are written into the output itself: nothing is left to copy.
  bool isInOutput() const { return inOutput_; }
  // What is also given each append's bytes once they are written, e.g. to pack them as they
  // come; its failure is the spill file's.
  using Tap = std::function<core::Status(const void* data, std::size_t size)>;
  void setTap(Tap tap) { tap_ = std::move(tap); }
  // Each of these returns the failure, named as the output's, when it fails; after a failure
  // the spill file takes nothing more.
  core::Status append(const void* data, std::size_t size);
  core::Status readBack(std::uint64_t offset, void* data, std::size_t size);
  std::uint64_t size() const { return size_; }
  int descriptor() const { return fd_; }
  // The path of the output it is for, which its failures name.
  const std::string& output() const { return output_; }
  // The first failure, from the making of the file on; ok while there is none.
  const core::Status& status() const { return status_; }

 private:
  enum class Doing { MAKING, WRITING, READING };
  core::Status fail(Doing doing, core::SystemError error);

  std::string output_;  // the path of the output it is for
  std::string folder_;
  bool inTemporaryFolder_;
  bool inOutput_ = false;
  Tap tap_;
  bool flushedEarly_ = false;  // the output is flushed at its end anyway
  int fd_ = -1;
  std::uint64_t size_ = 0;
  core::Status status_;
};

}  // namespace kzr::output
