// The viewer's window without a display: an N x N picture in a desktop OpenGL context that EGL
// makes on Mesa's software device. Its pbuffer has 8 bits of red, green and blue and no alpha,
// depth, stencil or accumulation planes, as the window asks for none; Mesa draws it with the
// driver and the framebuffer orientation of a GLX window, so the two rasterise alike.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace offscreen {

class Context {
 public:
  static constexpr int WINDOW_SIDE = 256;

  // Makes a fresh context current over a black picture of side x side pixels, which is what a
  // new window holds before its first pass; the viewport covers it, as in a window of that size.
  // When EGL or Mesa cannot, ok() is false and failure() says why.
  explicit Context(int side = WINDOW_SIDE);
  ~Context();
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  bool ok() const { return failure_.empty(); }
  const std::string& failure() const { return failure_; }
  int side() const { return side_; }

  // The GL entry points of the driver, also in a program that defines GL's names itself.
  static void* resolve(const char* name);

  // Waits for the drawing to finish; red, green and blue of each pixel, rows from the top.
  // Nothing when the context is not ok().
  std::vector<std::uint8_t> rgbRows() const;

 private:
  struct Functions;
  // The display, picture and context made current; else failure_ says why not.
  void make();
  void release();

  int side_;
  std::unique_ptr<Functions> gl_;
  std::string failure_;
  // EGLDisplay, EGLSurface and EGLContext: EGL's header would bring Xlib's names to every user.
  void* display_ = nullptr;
  void* surface_ = nullptr;
  void* context_ = nullptr;
};

}  // namespace offscreen
