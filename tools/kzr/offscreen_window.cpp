/*
 * Gives the viewer a Mesa context that draws into memory owned by the object, and reads that
 * picture back as RGB rows.
 */
#include "offscreen_window.h"

#include <stdexcept>

namespace kzr {

OffscreenWindow::OffscreenWindow() : rgba_(4 * SIDE * SIDE, 0) {
  context_ = OSMesaCreateContextExt(OSMESA_RGBA, 0, 0, 0, nullptr);
  if (context_ == nullptr) throw std::runtime_error("Mesa gives no offscreen context");
  if (!OSMesaMakeCurrent(context_, rgba_.data(), GL_UNSIGNED_BYTE, SIDE, SIDE)) {
    // The destructor does not run when a constructor throws, so the context is released here.
    OSMesaDestroyContext(context_);
    throw std::runtime_error("Mesa cannot draw into the offscreen picture");
  }
}

OffscreenWindow::~OffscreenWindow() { OSMesaDestroyContext(context_); }

void* OffscreenWindow::resolve(const char* name) {
  // Mesa hands out its own dispatch entries, which the program's GL names do not shadow.
  return reinterpret_cast<void*>(OSMesaGetProcAddress(name));
}

std::vector<std::uint8_t> OffscreenWindow::rgbRows() const {
  reinterpret_cast<void (*)()>(resolve("glFinish"))();
  GLint yUp = 1;
  OSMesaGetIntegerv(OSMESA_Y_UP, &yUp);
  std::vector<std::uint8_t> rgb(3 * SIDE * SIDE);
  for (int row = 0; row < SIDE; ++row) {
    // With y up, the picture's top row is stored last: row 0 is copied from row 255. The alpha
    // byte of each pixel is left behind.
    int from = yUp ? SIDE - 1 - row : row;
    for (int x = 0; x < SIDE; ++x) {
      for (int c = 0; c < 3; ++c) rgb[3 * (row * SIDE + x) + c] = rgba_[4 * (from * SIDE + x) + c];
    }
  }
  return rgb;
}

}  // namespace kzr
