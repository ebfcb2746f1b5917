#include "core/json_text.h"

#include <charconv>
#include <cmath>
#include <nlohmann/json.hpp>

namespace kzr::core {

namespace {

using json = nlohmann::ordered_json;

// nlohmann writes a double's shortest decimal, and misses even that for about one float in 150
// (0.0010147655000000001 for 0.0010147655f); std::to_chars finds the float's own.
std::string floatText(double value) {
  if (!std::isfinite(value)) return "null";  // as nlohmann writes it; the summary has none
  char text[32];
  std::to_chars_result written = std::to_chars(text, text + sizeof text, static_cast<float>(value));
  std::string out(text, written.ptr);
  if (out.find_first_of(".e") == std::string::npos) out += ".0";
  return out;
}

std::string leafText(const json& value) {
  return value.dump(-1, ' ', false, json::error_handler_t::replace);
}

void append(const json& value, std::string& out) {
  if (value.is_object()) {
    out += '{';
    for (auto item = value.begin(); item != value.end(); ++item) {
      if (item != value.begin()) out += ',';
      out += leafText(item.key()) + ':';
      append(item.value(), out);
    }
    out += '}';
  } else if (value.is_array()) {
    out += '[';
    for (std::size_t i = 0; i < value.size(); ++i) {
      if (i > 0) out += ',';
      append(value[i], out);
    }
    out += ']';
  } else if (value.is_number_float()) {
    out += floatText(value.get<double>());
  } else {
    out += leafText(value);
  }
}

}  // namespace

std::string jsonText(const json& value) {
  std::string out;
  append(value, out);
  return out;
}

}  // namespace kzr::core
