// Writes the seed corpus into the folder named on the command line.
#include <cstdio>
#include <exception>
#include <string>

#include "seed_archives.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    for (const seeds::Seed& seed : seeds::seedArchives()) {
      kzrw::writeFile(std::string(argv[1]) + "/" + seed.name + ".kzr", seed.bytes);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
