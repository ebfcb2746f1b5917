// Preloaded into the viewer by the window benchmark: starts the pass clock when the archive
// named by KZR_WINDOW_CLOCK_ARCHIVE is opened and stops it after the pass's glFlush, to which
// it adds a glFinish so that the figure includes the drawing itself. With
// KZR_WINDOW_UNTUNED=1 it also swallows mallopt, to measure glibc's own heap behaviour.
#include <dlfcn.h>
#include <fcntl.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pass_clock.h"

namespace {

bool running = false;
passclock::Mark start;

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

void startIfArchive(const char* path) {
  const char* archive = std::getenv("KZR_WINDOW_CLOCK_ARCHIVE");
  if (running || archive == nullptr || path == nullptr || std::strcmp(path, archive) != 0) return;
  start = passclock::now();
  running = true;
}

// open's third argument exists only when the flags create a file.
mode_t modeOf(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

// The viewer opens its archive with open(2) (non-blocking, for FIFOs); 64-bit builds may
// name it open64.
using OpenFunction = int (*)(const char*, int, ...);

int timedOpen(OpenFunction real, const char* path, int flags, va_list args) {
  mode_t mode = modeOf(flags, args);
  startIfArchive(path);
  return real(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  static auto real = next<OpenFunction>("open");
  int fd = timedOpen(real, path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  static auto real = next<OpenFunction>("open64");
  int fd = timedOpen(real, path, flags, args);
  va_end(args);
  return fd;
}

void glFlush() {
  static auto real = next<void (*)()>("glFlush");
  static auto finish = next<void (*)()>("glFinish");
  real();
  if (!running) return;
  finish();
  passclock::report(start);
  running = false;
}

int mallopt(int param, int value) {
  static auto real = next<int (*)(int, int)>("mallopt");
  const char* untuned = std::getenv("KZR_WINDOW_UNTUNED");
  if (untuned != nullptr && std::strcmp(untuned, "1") == 0) return 1;
  return real(param, value);
}

}  // extern "C"
