// A destination swapped at a chosen moment, for the tests of kzr's looks at its outputs:
// preloaded into kzr, the first look (stat or lstat) at $KZR_TEST_SWAP_WHEN after one at
// $KZR_TEST_SWAP_AFTER renames $KZR_TEST_SWAP_SPARE over $KZR_TEST_SWAP_AFTER, as another
// program can between two looks of kzr's. Every call is then the system's.
#include <dlfcn.h>
#include <stdio.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

namespace {

bool is(const char* path, const char* variable) {
  const char* named = std::getenv(variable);
  return named != nullptr && path != nullptr && std::strcmp(path, named) == 0;
}

void swapAt(const char* path) {
  static bool after = false;
  if (after && is(path, "KZR_TEST_SWAP_WHEN")) {
    rename(std::getenv("KZR_TEST_SWAP_SPARE"), std::getenv("KZR_TEST_SWAP_AFTER"));
  }
  after = after || is(path, "KZR_TEST_SWAP_AFTER");
}

template <class F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

int stat(const char* path, struct stat* info) {
  swapAt(path);
  static auto real = next<int (*)(const char*, struct stat*)>("stat");
  return real(path, info);
}

int lstat(const char* path, struct stat* info) {
  swapAt(path);
  static auto real = next<int (*)(const char*, struct stat*)>("lstat");
  return real(path, info);
}

}  // extern "C"
