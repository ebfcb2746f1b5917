// Drives a real X server as a user would: finds a window by its title, types on it with XTest,
// reads its pixels back, and closes it as a window manager's close button does.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>
#include <vector>

namespace xdrive {

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
};
inline bool operator==(Rgb a, Rgb b) { return a.r == b.r && a.g == b.g && a.b == b.b; }

// Rows from the top, as X lays them out.
struct Picture {
  int width = 0, height = 0;
  std::vector<Rgb> pixels;
  Rgb at(int x, int y) const { return pixels[static_cast<std::size_t>(y * width + x)]; }
  Rgb& at(int x, int y) { return pixels[static_cast<std::size_t>(y * width + x)]; }
};
Picture filledPicture(int width, int height, Rgb color);

// Opens the display and keeps X errors from ending the process; throws when it cannot.
Display* openDisplay(const std::string& name);

// The first top-level window whose WM_NAME is `title`, or 0.
Window findWindow(Display* display, const std::string& title);
bool isViewable(Display* display, Window window);

struct Geometry {
  int x = 0, y = 0;  // on the root window
  int width = 0, height = 0;
};
Geometry geometryOf(Display* display, Window window);
std::string titleOf(Display* display, Window window);

// The window's contents as the X server holds them; empty when the window is gone.
Picture grab(Display* display, Window window);

// Presses and releases the key that types `keysym`, with Shift held when the keymap needs it.
void typeKey(Display* display, Window focus, unsigned long keysym);
// Sends WM_DELETE_WINDOW, as a window manager does when the user closes the window.
void requestClose(Display* display, Window window);
// Maps and removes a plain window of `color` over `area`, so that what lay beneath is exposed.
void coverAndUncover(Display* display, const Geometry& area, Rgb color);

// Writes an RGB PNG; false when it cannot.
bool savePng(const Picture& picture, const std::string& path);
// Reads a PNG as RGB; an empty picture when it cannot.
Picture loadPng(const std::string& path);

}  // namespace xdrive
