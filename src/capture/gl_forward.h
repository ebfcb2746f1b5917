// Hands every captured GL call on to a real OpenGL, unchanged and in order, through function
// pointers resolved by name (e.g. eglGetProcAddress): the viewer's own code then draws into a
// real context while the capture still sees each call. GLUT calls are not forwarded.
#pragma once

#include <memory>

#include "capture/capture.h"

namespace capture {

class GlForward : public Consumer {
 public:
  using Resolver = void* (*)(const char* name);
  // Throws std::runtime_error naming a function the resolver does not know.
  explicit GlForward(Resolver resolve);
  ~GlForward() override;
  void onCall(const Call& call) override;

 private:
  struct Functions;
  std::unique_ptr<Functions> gl_;
};

}  // namespace capture
