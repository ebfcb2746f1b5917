// Small archives that between them reach every path of the walk: the fuzzer's starting corpus.
#pragma once

#include <string>
#include <vector>

#include "archive_writer.h"

namespace seeds {

struct Seed {
  std::string name;
  kzrw::Bytes bytes;
};

std::vector<Seed> seedArchives();

}  // namespace seeds
