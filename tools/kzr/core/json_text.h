// kzr's JSON as text: nlohmann's writer, except for floats.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

namespace kzr::core {

// `value` on one line. Every float in kzr's JSON holds a float's exact value, and is written as
// the shortest decimal that reads back to that float (0.1, not 0.10000000149011612), with ".0"
// where that decimal is a whole number, as nlohmann writes it. Strings that are not UTF-8 get
// replacement characters.
std::string jsonText(const nlohmann::ordered_json& value);

}  // namespace kzr::core
