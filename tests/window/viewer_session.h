// The viewer as a user runs it: started from a console on pipes, given a path, then watched and
// typed on through the shared X server. Expected pictures are painted in window units.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "archive_writer.h"
#include "child_process.h"
#include "x_driver.h"

namespace window {

constexpr int WINDOW_SIZE = 256;
extern const char BANNER[];
extern const char TITLE[];

// Window units: x and y from -128 to 128, y up, the origin at the window centre.
struct Box {
  float left, bottom, right, top;
};
Box shifted(Box box, float dx, float dy);
Box scaled(Box box, float factor);  // about the window centre

constexpr std::uint32_t POSITION_AND_COLOR = 0x200 | 0x800;
// One triangle strip covering `box` at depth z, in one flat colour (0x98: float encoding).
kzrw::Bytes quad(Box box, xdrive::Rgb color, std::uint8_t alpha = 255, float z = 0,
                 int command = 0x98);

xdrive::Picture blackPicture();
// Paints the pixels whose centres lie inside `box`, as the rasteriser fills them.
void paint(xdrive::Picture& picture, Box box, xdrive::Rgb color);
xdrive::Rgb blend(xdrive::Rgb source, std::uint8_t alpha, xdrive::Rgb destination);

struct Viewer {
  harness::ChildProcess child;
  Window window = 0;
  bool ended = false;
  int status = 0;
  std::string err;  // the viewer's stderr once it has ended
};

Display* sharedDisplay();

// Starts the viewer and reads its banner; no window may exist yet.
testing::AssertionResult launch(Viewer& viewer);
// Types the path line and waits until the window is on screen.
testing::AssertionResult enterPath(Viewer& viewer, const std::string& path);
// Waits until the viewer's window is on screen.
testing::AssertionResult awaitWindow(Viewer& viewer);
testing::AssertionResult start(Viewer& viewer, const std::string& path);
// Watches for `span` that no viewer window appears (while one waits for its path).
testing::AssertionResult noWindowFor(std::chrono::milliseconds span);

// Each character is typed as its key (upper case with Shift).
void type(const Viewer& viewer, const std::string& keys);
void typeKeysym(const Viewer& viewer, unsigned long keysym);

// Polls the window until it shows `expected`, each channel within `tolerance`, or a timeout
// runs out; a mismatch leaves PNGs of the last picture seen and of the expected one.
testing::AssertionResult showsPicture(const Viewer& viewer, const xdrive::Picture& expected,
                                      int tolerance = 0);

// Watches for `span` that the window keeps showing `expected`: for keys that must change nothing.
testing::AssertionResult keepsPicture(const Viewer& viewer, const xdrive::Picture& expected,
                                      std::chrono::milliseconds span, int tolerance = 0);

// kzr render's picture of `archive` after `keys`, drawn with no display set; empty (and a
// failure recorded) when kzr render fails.
xdrive::Picture rendered(const std::string& archive, const std::string& keys);

bool isRunning(Viewer& viewer);
// Closes the window as the user would and waits for the process to end (killing it if it
// does not); true when it ended by itself.
bool closeWindow(Viewer& viewer);

}  // namespace window
