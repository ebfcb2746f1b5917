// An exclusive lock on a folder, held for the lifetime of the object: kzr export holds it across
// the renames of a .bin and its .gltf, so that writers racing to one pair of names leave one
// writer's pair, never one's .gltf with another's .bin. The names stay the documented ones
// (OUT.gltf beside OUT.bin) and nothing is left behind, as a lock file would be.
#pragma once

#include <string>

#include "core/failure.h"

namespace kzr::output {

class FolderLock {
 public:
  FolderLock() = default;
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  // Waits for the lock; fails, naming `subject`, when another holds it for seconds, past the
  // archive's bound, or until a signal that ends kzr (core/bounded_wait.h). A folder that takes
  // no lock (some network file systems) is written without one.
  core::Status lock(const std::string& folder, const std::string& subject);

 private:
  int fd_ = -1;
};

}  // namespace kzr::output
