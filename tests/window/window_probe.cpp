// The desktop tests' eyes on a virtual X server, for a window that a desktop client opened:
//
//   kzr_window_probe DISPLAY TITLE EXPECTED.png SECONDS
//
// Waits up to SECONDS for a window titled TITLE to show EXPECTED.png's picture exactly, then
// closes it as a window manager's close button does, whatever it showed. Exits 0 when it showed
// the picture; 1 when no such window came or it showed something else (what it showed last is
// left beside EXPECTED.png, as EXPECTED.seen.png).
#include <algorithm>
#include <chrono>
#include <iostream>
#include <string>
#include <thread>

#include "x_driver.h"

namespace {

using Clock = std::chrono::steady_clock;

bool samePicture(const xdrive::Picture& a, const xdrive::Picture& b) {
  return a.width == b.width && a.height == b.height && a.pixels.size() == b.pixels.size() &&
         std::equal(a.pixels.begin(), a.pixels.end(), b.pixels.begin());
}

int probe(const std::string& displayName, const std::string& title, const std::string& expected,
          int seconds) {
  xdrive::Picture picture = xdrive::loadPng(expected);
  if (picture.pixels.empty()) {
    std::cerr << "kzr_window_probe: cannot read " << expected << '\n';
    return 1;
  }
  Display* display = xdrive::openDisplay(displayName);
  Window window = 0;
  xdrive::Picture seen;
  for (auto deadline = Clock::now() + std::chrono::seconds(seconds); Clock::now() < deadline;) {
    if (window == 0) window = xdrive::findWindow(display, title);
    if (window != 0 && xdrive::isViewable(display, window)) {
      seen = xdrive::grab(display, window);
      if (samePicture(seen, picture)) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (window != 0) xdrive::requestClose(display, window);
  XCloseDisplay(display);
  if (window == 0) {
    std::cerr << "kzr_window_probe: no window titled '" << title << "' within " << seconds
              << " s\n";
    return 1;
  }
  if (samePicture(seen, picture)) return 0;
  std::string saved = expected + ".seen.png";
  xdrive::savePng(seen, saved);
  std::cerr << "kzr_window_probe: the window does not show " << expected << "; it showed " << saved
            << '\n';
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: kzr_window_probe DISPLAY TITLE EXPECTED.png SECONDS\n";
    return 2;
  }
  try {
    return probe(argv[1], argv[2], argv[3], std::stoi(argv[4]));
  } catch (const std::exception& e) {
    std::cerr << "kzr_window_probe: " << e.what() << '\n';
    return 1;
  }
}
