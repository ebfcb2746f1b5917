// What kzr calls the parts of a pass, the same in every subcommand, so that a call listing, the
// figures and an export can be matched.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "archive/archive.h"

// A model-table entry and the model it names: "entry 2, model at 0x4148".
inline std::string entryName(std::int32_t entry, std::uint32_t modelStart) {
  char name[48];
  std::snprintf(name, sizeof name, "entry %ld, model at 0x%lx", static_cast<long>(entry),
                static_cast<unsigned long>(modelStart));
  return name;
}

// The encoding a strip was read with, by its command byte: "float" or "short".
inline const char* stripEncodingName(int command) {
  return command == CMD_STRIP_FLOAT ? "float" : command == CMD_STRIP_SHORT ? "short" : "unknown";
}
