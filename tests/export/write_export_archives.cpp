// Writes the export's test archives into the folder named on the command line, as NAME.kzr.
#include <cstdio>
#include <exception>
#include <string>

#include "export_archives.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  try {
    for (const auto& archive : export_archives::all()) {
      kzrw::writeFile(std::string(argv[1]) + "/" + archive.name + ".kzr", archive.bytes);
    }
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s\n", error.what());
    return 1;
  }
  return 0;
}
