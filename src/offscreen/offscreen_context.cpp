#include "offscreen/offscreen_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>

namespace offscreen {

namespace {

template <typename Function>
Function glFunction(const char* name) {
  void* address = Context::resolve(name);
  if (address == nullptr) throw std::runtime_error(std::string("no GL function ") + name);
  return reinterpret_cast<Function>(address);
}

template <typename Function>
Function eglFunction(const char* name) {
  auto address = reinterpret_cast<Function>(eglGetProcAddress(name));
  if (address == nullptr) throw std::runtime_error(std::string("EGL has no ") + name);
  return address;
}

// Mesa's software device (llvmpipe), also on a machine with a GPU: the pictures are the same
// everywhere, and the same as a window on a virtual X server.
EGLDeviceEXT softwareDevice() {
  auto queryDevices = eglFunction<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT");
  auto queryString = eglFunction<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT");
  std::array<EGLDeviceEXT, 16> devices;
  EGLint count = 0;
  if (!queryDevices(devices.size(), devices.data(), &count)) count = 0;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = queryString(devices[i], EGL_EXTENSIONS);
    if (extensions != nullptr && std::strstr(extensions, "EGL_MESA_device_software") != nullptr)
      return devices[i];
  }
  throw std::runtime_error("EGL lists no Mesa software device");
}

EGLDisplay softwareDisplay() {
  auto getPlatformDisplay =
      eglFunction<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT");
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, softwareDevice(), nullptr);
  if (display == EGL_NO_DISPLAY) throw std::runtime_error("Mesa gives no EGL display");
  if (!eglInitialize(display, nullptr, nullptr))
    throw std::runtime_error("Mesa cannot start its software EGL display");
  return display;
}

// Red, green, blue, alpha, depth and stencil bits, exactly.
bool hasSizes(EGLDisplay display, EGLConfig config, std::array<EGLint, 6> sizes) {
  const EGLint names[] = {EGL_RED_SIZE,   EGL_GREEN_SIZE, EGL_BLUE_SIZE,
                          EGL_ALPHA_SIZE, EGL_DEPTH_SIZE, EGL_STENCIL_SIZE};
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    EGLint size = -1;
    if (!eglGetConfigAttrib(display, config, names[i], &size) || size != sizes[i]) return false;
  }
  return true;
}

// The window's visual: 8-bit RGB and nothing else. EGL lists deeper configs first (10-bit
// colour, alpha), which round the blended colours differently, so the match is exact.
EGLConfig windowLikeConfig(EGLDisplay display) {
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_NONE};
  std::array<EGLConfig, 256> configs;
  EGLint count = 0;
  if (!eglChooseConfig(display, wanted, configs.data(), configs.size(), &count))
    throw std::runtime_error("Mesa lists no pbuffer for desktop OpenGL");
  for (EGLint i = 0; i < count; ++i) {
    if (hasSizes(display, configs[i], {8, 8, 8, 0, 0, 0})) return configs[i];
  }
  throw std::runtime_error("Mesa offers no 8-bit RGB pbuffer without other planes");
}

}  // namespace

Context::Context(int side) : side_(side) {
  try {
    EGLDisplay display = softwareDisplay();
    display_ = display;
    if (!eglBindAPI(EGL_OPENGL_API)) throw std::runtime_error("EGL has no desktop OpenGL");
    EGLConfig config = windowLikeConfig(display);
    const EGLint size[] = {EGL_WIDTH, side, EGL_HEIGHT, side, EGL_NONE};
    surface_ = eglCreatePbufferSurface(display, config, size);
    if (surface_ == EGL_NO_SURFACE)
      throw std::runtime_error("Mesa gives no pbuffer of " + std::to_string(side) + " pixels");
    // No attributes: OpenGL 1.x compatibility, the fixed-function pipeline the viewer calls.
    context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
    if (context_ == EGL_NO_CONTEXT) throw std::runtime_error("Mesa gives no OpenGL context");
    if (!eglMakeCurrent(display, surface_, surface_, context_))
      throw std::runtime_error("Mesa cannot draw into the offscreen picture");
    // A pbuffer's first content is undefined; GL's initial clear colour is the black of a new
    // window, and clearing changes no state the viewer sets.
    glFunction<void (*)(GLbitfield)>("glClear")(GL_COLOR_BUFFER_BIT);
  } catch (...) {
    release();
    throw;
  }
}

Context::~Context() { release(); }

void Context::release() {
  if (display_ == nullptr) return;
  eglMakeCurrent(display_, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  if (context_ != EGL_NO_CONTEXT) eglDestroyContext(display_, context_);
  if (surface_ != EGL_NO_SURFACE) eglDestroySurface(display_, surface_);
  // The display stays initialised until the process ends: eglTerminate would unload Mesa's
  // driver, only for the next context to load it again, and LeakSanitizer could then no longer
  // tell the driver's blocks (which it keeps until exit) from the program's.
  display_ = surface_ = context_ = nullptr;
}

void* Context::resolve(const char* name) {
  // EGL hands out the dispatch entries of the current context, which the program's own GL
  // names (the capture's stand-ins) do not shadow.
  return reinterpret_cast<void*>(eglGetProcAddress(name));
}

std::vector<std::uint8_t> Context::rgbRows() const {
  glFunction<void (*)()>("glFinish")();
  glFunction<void (*)(GLenum, GLint)>("glPixelStorei")(GL_PACK_ALIGNMENT, 1);
  std::size_t row = 3 * static_cast<std::size_t>(side_);
  std::vector<std::uint8_t> bottomUp(row * side_);
  glFunction<void (*)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*)>("glReadPixels")(
      0, 0, side_, side_, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<std::uint8_t> rgb(bottomUp.size());
  for (std::size_t y = 0; y < static_cast<std::size_t>(side_); ++y)
    std::copy_n(bottomUp.begin() + (side_ - 1 - y) * row, row, rgb.begin() + y * row);
  return rgb;
}

}  // namespace offscreen
