// The archive's path under inotify, followed as the viewer's open follows it: every folder on
// the way is watched for the next name, every symlink met is read and its target followed, and
// the archive's own folder is watched for the file's events, read as the redraw schedule takes
// them. Folders are watched rather than the file, so that a file replaced by a rename (as
// editors and kzr's own writers replace one) is still followed, and one removed and made again
// is drawn again.
//
// Whenever a name on the way changes (a symlink retargeted, a folder removed, made again, moved
// away or back) the path is walked again. Where it breaks off, the last folder that exists is
// watched for the missing name, so the walk climbs back down as the names come back. A relative
// path is walked from the current folder, which the viewer shares: a renamed working folder is
// still the one the viewer reads from. A hard link in another folder is another path, and
// writes through it are not seen.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "core/failure.h"
#include "core/system_error.h"
#include "watch/redraw_schedule.h"

namespace kzr::watch {

class FolderWatch {
 public:
  // Walks `path` and watches the folders on its way. The descriptor is closed when a program is
  // executed, so that the viewer never holds it.
  explicit FolderWatch(std::string path);
  ~FolderWatch();
  FolderWatch(const FolderWatch&) = delete;
  FolderWatch& operator=(const FolderWatch&) = delete;

  // Whether any folder is watched; those that cannot be are in failures(), each a folder and
  // why, each reason once (a limit on watches once for all folders).
  bool watching() const { return !steps_.empty(); }
  const std::vector<core::Failure>& failures() const { return failures_; }
  int descriptor() const { return fd_; }

  // Reads what is waiting without blocking, and walks the path again if a name on it changed.
  std::vector<FileEvent> read();

 private:
  // A folder on the way and the name looked up in it; `file` for the name the viewer opens.
  struct Step {
    int wd;
    std::string folder, name;
    bool file;
  };

  void walk();
  bool watchName(std::vector<Step>& steps, const std::string& folder, const std::string& name,
                 bool last);
  void failed(const std::string& folder, core::SystemError error);
  const Step* stepOf(int wd, const char* name) const;
  bool watches(int wd) const;
  const Step* fileStep() const;

  std::string path_;
  int fd_ = -1;
  std::vector<Step> steps_;
  std::vector<core::Failure> failures_;
  std::set<std::string> said_;
};

}  // namespace kzr::watch
