/*
 * Formats the labels for model-table entries and strip encodings.
 */
#include "core/walk_names.h"

#include <cstdio>

#include "archive/archive.h"

namespace kzr::core {

std::string entryName(std::int32_t entry, std::uint32_t modelStart) {
  // The longest text is 6 + 11 + 13 + 8 = 38 characters, so it fits with its terminator.
  char name[48];
  std::snprintf(name, sizeof name, "entry %ld, model at 0x%lx", static_cast<long>(entry),
                static_cast<unsigned long>(modelStart));
  return name;
}

const char* stripEncodingName(int command) {
  return command == CMD_STRIP_FLOAT ? "float" : command == CMD_STRIP_SHORT ? "short" : "unknown";
}

}  // namespace kzr::core
