/*
 * Reads a script's JSON list into claims, and tells such a list from a glTF by the path's
 * extension. readJsonClaims parses the whole file first, then has readElement check and convert
 * one element at a time. It stops at the first bad element, and the claims read before it stay in
 * the caller's vector, so the returned status must be looked at before they are used.
 */
#include "patch/edit_claims.h"

#include <cmath>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>

#include "gltf/gltf_writer.h"

namespace kzr::patch {

namespace {

using nlohmann::json;

// Reads one element into `claim`; the reason it is not a claim, nothing when it is one.
std::optional<std::string> readElement(const json& element, Claim& claim) {
  if (!element.is_object()) return "is not an object";
  // Unknown keys are refused so that a misspelt one, such as "color", is not silently ignored.
  for (const auto& [key, value] : element.items()) {
    if (key != "record" && key != "position" && key != "colour") {
      return "has \"" + key + "\", which is none of record, position and colour";
    }
  }
  auto record = element.find("record");
  // The type is tested first, because get<double>() throws on something that is not a number. 12.0
  // is refused, since JSON numbers with a fraction part are held as floats.
  if (record == element.end() || !record->is_number_integer() || record->get<double>() < 0) {
    return "needs \"record\", a file offset (a whole number from 0)";
  }
  // An unsigned offset above INT64_MAX is held at that limit, as a plain cast would make it
  // negative: 9223372036854775808 becomes 9223372036854775807.
  claim.record = record->is_number_unsigned() ? static_cast<std::int64_t>(std::min<std::uint64_t>(
                                                    record->get<std::uint64_t>(), INT64_MAX))
                                              : record->get<std::int64_t>();
  if (auto position = element.find("position"); position != element.end()) {
    if (!position->is_array() || position->size() != 3) return "position is not [x, y, z]";
    for (std::size_t i = 0; i < 3; ++i) {
      if (!(*position)[i].is_number()) return "position is not three numbers";
      claim.position[i] = (*position)[i].get<double>();
    }
    claim.hasPosition = true;
  }
  if (auto colour = element.find("colour"); colour != element.end()) {
    if (!colour->is_array() || colour->size() != 4) return "colour is not [r, g, b, a]";
    for (std::size_t i = 0; i < 4; ++i) {
      const json& byte = (*colour)[i];
      // The range is tested before the narrowing below, which would turn 256 into 0.
      if (!byte.is_number_integer() || byte.get<double>() < 0 || byte.get<double>() > 255) {
        return "colour is not four bytes, each a whole number from 0 to 255";
      }
      claim.colour[i] = static_cast<std::uint8_t>(byte.get<int>());
    }
    // A list gives a colour only where one is wanted, so it counts as a change without being
    // compared with the drawn one.
    claim.hasColour = claim.colourChanged = true;
  }
  return std::nullopt;
}

}  // namespace

std::string sourceName(const ClaimSource& source) {
  // A negative mesh marks a claim from a JSON list, where the index alone finds the element.
  if (source.mesh < 0) return "element " + std::to_string(source.index);
  return "mesh " + std::to_string(source.mesh) + ", primitive " + std::to_string(source.primitive) +
         ", vertex " + std::to_string(source.index);
}

bool isGltfEdits(const std::string& path) {
  return gltf::isGlbPath(path) || gltf::isGltfPath(path);
}

core::Status readJsonClaims(const std::string& path, std::vector<Claim>& claims) {
  std::ifstream file(path, std::ios::binary);
  if (!file) return core::failed(path, "cannot be read");
  json list;
  try {
    // The parser reports malformed text, an empty file included, by throwing; the handler turns
    // that into a status.
    list = json::parse(file);
  } catch (const json::exception& error) {
    return core::failed(path, std::string("is not JSON: ") + error.what());
  }
  if (!list.is_array()) return core::failed(path, "is not a JSON list of edits");
  claims.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    Claim claim;
    // Counted from 0, like the number in the message below.
    claim.source.index = static_cast<std::int64_t>(i);
    if (auto problem = readElement(list[i], claim)) {
      return core::failed(path, "element " + std::to_string(i) + " " + *problem);
    }
    claims.push_back(std::move(claim));
  }
  return {};
}

}  // namespace kzr::patch
