// A file system that hangs, for the tests of kzr's time bounds: preloaded into kzr, it makes the
// opening or the look at (stat) of the one path named by $KZR_TEST_HUNG_PATH wait for ever, as
// they can for a file on a network file system whose server has gone. Every other call is the
// system's.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void hangIfHung(const char* path) {
  const char* hung = std::getenv("KZR_TEST_HUNG_PATH");
  if (hung == nullptr || path == nullptr || std::strcmp(path, hung) != 0) return;
  for (;;) pause();
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  hangIfHung(path);
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  hangIfHung(path);
  va_list rest;
  va_start(rest, flags);
  mode_t mode = (flags & (O_CREAT | O_TMPFILE)) != 0 ? va_arg(rest, mode_t) : 0;
  va_end(rest);
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

FILE* fopen(const char* path, const char* how) {
  hangIfHung(path);
  static auto real = next<FILE* (*)(const char*, const char*)>("fopen");
  return real(path, how);
}

FILE* fopen64(const char* path, const char* how) {
  hangIfHung(path);
  static auto real = next<FILE* (*)(const char*, const char*)>("fopen64");
  return real(path, how);
}

int stat(const char* path, struct stat* info) {
  hangIfHung(path);
  static auto real = next<int (*)(const char*, struct stat*)>("stat");
  return real(path, info);
}

int lstat(const char* path, struct stat* info) {
  hangIfHung(path);
  static auto real = next<int (*)(const char*, struct stat*)>("lstat");
  return real(path, info);
}

int stat64(const char* path, struct stat64* info) {
  hangIfHung(path);
  static auto real = next<int (*)(const char*, struct stat64*)>("stat64");
  return real(path, info);
}

int lstat64(const char* path, struct stat64* info) {
  hangIfHung(path);
  static auto real = next<int (*)(const char*, struct stat64*)>("lstat64");
  return real(path, info);
}

}  // extern "C"
