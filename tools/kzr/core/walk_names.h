// What kzr calls the parts of a pass, the same in every subcommand, so that a call listing, the
// figures and an export can be matched.
#pragma once

#include <cstdint>
#include <string>

namespace kzr::core {

// A model-table entry and the model it names: "entry 2, model at 0x4148".
std::string entryName(std::int32_t entry, std::uint32_t modelStart);
// The encoding a strip was read with, by its command byte: "float" or "short".
const char* stripEncodingName(int command);

}  // namespace kzr::core
