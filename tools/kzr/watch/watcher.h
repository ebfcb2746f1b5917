// kzr view --watch and --keys: a small helper process beside the viewer, which types keys into
// the viewer's window as a user would. With --keys it types them once the window has had its
// first pass; with --watch it asks for a redraw (a key that moves no view) whenever the archive
// changes on disk, once the window has had the pass asked for before.
//
// The helper is forked before kzr becomes the viewer, so the viewer keeps kzr's process id and
// is the helper's parent; the helper ends when the viewer ends. It never opens the archive
// (the viewer's opens and closes are what it watches for), and it sleeps in the kernel while
// the file is quiet.
#pragma once

#include <string>
#include <vector>

namespace kzr::watch {

struct HelperRequest {
  std::string path;  // as typed at the viewer's prompt, relative to the current folder
  bool watch = false;
  std::string keys;
  std::vector<std::string> glutOptions;  // the viewer's arguments: the display it opens
};

// Watches the archive's folder, then forks the helper; call it just before executing the
// viewer. A folder that cannot be watched, or no longer is, gets one warning on stderr
// ("kzr: FOLDER: warning: ..."); the viewer opens all the same.
void startHelper(const HelperRequest& request);

// The display GLUT opens with these options: that of the last -display, else "" ($DISPLAY).
std::string displayOption(const std::vector<std::string>& glutOptions);

}  // namespace kzr::watch
