// The archives the benchmarks read: typical level meshes, written at run time by the test
// writer, so nothing large is kept in the repository.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

struct Archive {
  std::string path;
  std::uint64_t size;  // at least the MiB asked for, by less than one mesh
};

// The archive of about `megabytes` MiB, written on first use into benchFolder() and then kept
// for the life of the process; its path always fits archivePath. Half its meshes carry position
// and colour, half all eight vertex fields; every mesh has float strips in list 0 and short
// strips in list 1.
const Archive& archiveFor(int megabytes);

// $KZR_BENCH_DIR when set, else the folder the build chose (next to the benchmarks).
std::string benchFolder();

}  // namespace bench
