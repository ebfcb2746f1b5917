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
  explicit GlForward(Resolver resolve);
  ~GlForward() override;
  // The first function the resolver does not know, or nullptr when it knows them all; a
  // forward that misses one must not be attached.
  const char* missing() const { return missing_; }
  void onCall(const Call& call) override;

 private:
  struct Functions;
  std::unique_ptr<Functions> gl_;
  const char* missing_ = nullptr;
};

}  // namespace capture
