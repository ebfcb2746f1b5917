#include "offscreen/offscreen_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>
#include <GL/gl.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <string>

#include "offscreen/rasteriser_threads.h"

namespace offscreen {

namespace {

// Each step below either gives what it makes or says why not, in `why`; the first reason stands.
template <typename Function>
Function eglFunction(const char* name, std::string& why) {
  auto address = reinterpret_cast<Function>(eglGetProcAddress(name));
  if (address == nullptr) why = std::string("EGL has no ") + name;
  return address;
}

// Mesa's software device (llvmpipe), also on a machine with a GPU: the pictures are the same
// everywhere, and the same as a window on a virtual X server.
EGLDeviceEXT softwareDevice(std::string& why) {
  auto queryDevices = eglFunction<PFNEGLQUERYDEVICESEXTPROC>("eglQueryDevicesEXT", why);
  auto queryString = eglFunction<PFNEGLQUERYDEVICESTRINGEXTPROC>("eglQueryDeviceStringEXT", why);
  if (queryDevices == nullptr || queryString == nullptr) return nullptr;
  std::array<EGLDeviceEXT, 16> devices;
  EGLint count = 0;
  if (!queryDevices(devices.size(), devices.data(), &count)) count = 0;
  for (EGLint i = 0; i < count; ++i) {
    const char* extensions = queryString(devices[i], EGL_EXTENSIONS);
    if (extensions != nullptr && std::strstr(extensions, "EGL_MESA_device_software") != nullptr)
      return devices[i];
  }
  why = "EGL lists no Mesa software device";
  return nullptr;
}

EGLDisplay softwareDisplay(std::string& why) {
  auto getPlatformDisplay =
      eglFunction<PFNEGLGETPLATFORMDISPLAYEXTPROC>("eglGetPlatformDisplayEXT", why);
  EGLDeviceEXT device = getPlatformDisplay != nullptr ? softwareDevice(why) : nullptr;
  if (device == nullptr) return EGL_NO_DISPLAY;
  EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_DEVICE_EXT, device, nullptr);
  if (display == EGL_NO_DISPLAY)
    why = "Mesa gives no EGL display";
  else if (!eglInitialize(display, nullptr, nullptr))
    why = "Mesa cannot start its software EGL display";
  return why.empty() ? display : EGL_NO_DISPLAY;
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
EGLConfig windowLikeConfig(EGLDisplay display, std::string& why) {
  const EGLint wanted[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT,
                           EGL_NONE};
  std::array<EGLConfig, 256> configs;
  EGLint count = 0;
  if (!eglChooseConfig(display, wanted, configs.data(), configs.size(), &count)) {
    why = "Mesa lists no pbuffer for desktop OpenGL";
    return nullptr;
  }
  for (EGLint i = 0; i < count; ++i) {
    if (hasSizes(display, configs[i], {8, 8, 8, 0, 0, 0})) return configs[i];
  }
  why = "Mesa offers no 8-bit RGB pbuffer without other planes";
  return nullptr;
}

}  // namespace

struct Context::Functions {
  void (*clear)(GLbitfield) = nullptr;
  void (*finish)() = nullptr;
  void (*pixelStore)(GLenum, GLint) = nullptr;
  void (*readPixels)(GLint, GLint, GLsizei, GLsizei, GLenum, GLenum, void*) = nullptr;
};

Context::Context(int side) : side_(side), gl_(std::make_unique<Functions>()) {
  int threadsNotStarted = threadStartFailures();
  make();
  // llvmpipe starts its rasteriser threads with the context and, lacking one, waits for it
  // for ever at the first read of the picture. Rasterising in the drawing thread, it needs
  // none (a helper it cannot start does not stop it).
  const char* threads = std::getenv("LP_NUM_THREADS");
  bool rasteriserThreads = threads == nullptr || std::atoi(threads) > 0;
  if (failure_.empty() && rasteriserThreads && threadStartFailures() != threadsNotStarted)
    failure_ = "Mesa cannot start its rasteriser threads: " + threadStartReason();
  if (!failure_.empty()) release();
}

void Context::make() {
  std::string& why = failure_;
  EGLDisplay display = softwareDisplay(why);
  if (display == EGL_NO_DISPLAY) return;
  display_ = display;
  if (!eglBindAPI(EGL_OPENGL_API)) {
    why = "EGL has no desktop OpenGL";
    return;
  }
  EGLConfig config = windowLikeConfig(display, why);
  if (config == nullptr) return;
  const EGLint size[] = {EGL_WIDTH, side_, EGL_HEIGHT, side_, EGL_NONE};
  surface_ = eglCreatePbufferSurface(display, config, size);
  if (surface_ == EGL_NO_SURFACE) {
    why = "Mesa gives no pbuffer of " + std::to_string(side_) + " pixels";
    return;
  }
  // No attributes: OpenGL 1.x compatibility, the fixed-function pipeline the viewer calls.
  context_ = eglCreateContext(display, config, EGL_NO_CONTEXT, nullptr);
  if (context_ == EGL_NO_CONTEXT) {
    why = "Mesa gives no OpenGL context";
    return;
  }
  if (!eglMakeCurrent(display, surface_, surface_, context_)) {
    why = "Mesa cannot draw into the offscreen picture";
    return;
  }
  gl_->clear = reinterpret_cast<decltype(gl_->clear)>(resolve("glClear"));
  gl_->finish = reinterpret_cast<decltype(gl_->finish)>(resolve("glFinish"));
  gl_->pixelStore = reinterpret_cast<decltype(gl_->pixelStore)>(resolve("glPixelStorei"));
  gl_->readPixels = reinterpret_cast<decltype(gl_->readPixels)>(resolve("glReadPixels"));
  if (!gl_->clear || !gl_->finish || !gl_->pixelStore || !gl_->readPixels) {
    why = "Mesa's OpenGL lacks a function of its first version";
    return;
  }
  // A pbuffer's first content is undefined; GL's initial clear colour is the black of a new
  // window, and clearing changes no state the viewer sets.
  gl_->clear(GL_COLOR_BUFFER_BIT);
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
  if (!ok()) return {};
  gl_->finish();
  gl_->pixelStore(GL_PACK_ALIGNMENT, 1);
  std::size_t row = 3 * static_cast<std::size_t>(side_);
  std::vector<std::uint8_t> bottomUp(row * side_);
  gl_->readPixels(0, 0, side_, side_, GL_RGB, GL_UNSIGNED_BYTE, bottomUp.data());
  std::vector<std::uint8_t> rgb(bottomUp.size());
  for (std::size_t y = 0; y < static_cast<std::size_t>(side_); ++y)
    std::copy_n(bottomUp.begin() + (side_ - 1 - y) * row, row, rgb.begin() + y * row);
  return rgb;
}

}  // namespace offscreen
