// The viewer's window without a display: a 256x256 RGBA picture in an offscreen Mesa context,
// with no depth, stencil or accumulation planes, as the window asks for none.
#pragma once

#include <GL/osmesa.h>

#include <cstdint>
#include <vector>

namespace kzr {

class OffscreenWindow {
 public:
  static constexpr int SIDE = 256;

  // Makes a fresh context current over a black picture, which is what a new window holds
  // before its first pass; throws std::runtime_error when Mesa cannot.
  OffscreenWindow();
  ~OffscreenWindow();
  OffscreenWindow(const OffscreenWindow&) = delete;
  OffscreenWindow& operator=(const OffscreenWindow&) = delete;

  // The GL entry points of Mesa itself, also in a program that defines GL's names itself.
  static void* resolve(const char* name);

  // Waits for the drawing to finish; red, green and blue of each pixel, rows from the top.
  std::vector<std::uint8_t> rgbRows() const;

 private:
  OSMesaContext context_ = nullptr;
  std::vector<std::uint8_t> rgba_;  // as Mesa lays it out: rows from the bottom
};

}  // namespace kzr
