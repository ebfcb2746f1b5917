// The archive's folder under inotify: events on the archive's name, read as the redraw schedule
// takes them. The folder is watched rather than the file, so that a file replaced by a rename
// (as editors and kzr's own writers replace one) is still followed, and one removed and made
// again is drawn again.
#pragma once

#include <string>
#include <vector>

#include "core/failure.h"
#include "watch/redraw_schedule.h"

namespace kzr::watch {

class FolderWatch {
 public:
  // Watches the folder of `path`, and also that of its final target when `path` is a symlink
  // into another folder or to another name. The descriptor is closed when a program is
  // executed, so that the viewer never holds it.
  explicit FolderWatch(const std::string& path);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Whether any folder is watched; the others are in failures(), each a folder and why.
  bool watching() const { return !names_.empty(); }
  const std::vector<core::Failure>& failures() const { return failures_; }
  int descriptor() const { return fd_; }

  // Reads what is waiting without blocking. A watched folder that is removed or moved away is
  // watched no more; it comes back in failures().
  std::vector<FileEvent> read();

 private:
  struct Name {
    int wd;
    std::string folder, name;
  };

  void add(const std::string& folder, const std::string& name);
  void dropFolder(int wd);
  bool isWatchedName(int wd, const char* name) const;

  int fd_ = -1;
  std::vector<Name> names_;
  std::vector<core::Failure> failures_;
};

}  // namespace kzr::watch
