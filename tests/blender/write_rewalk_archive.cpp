// Writes the seek-back re-walk archive of the size asked for (kzrw::rewalkArchive): at 16 KiB
// one display pass takes seconds, so the add-on's time limit has something to stop.
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "hostile_archives.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s BYTES OUT.kzr\n", argv[0]);
    return 2;
  }
  try {
    kzrw::writeFile(argv[2], kzrw::rewalkArchive(std::strtoul(argv[1], nullptr, 10)).bytes);
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
