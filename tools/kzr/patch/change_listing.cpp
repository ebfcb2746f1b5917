/*
 * Words the result of a patch for people and for scripts from the same Change records. changeLine
 * and changesJson both pick the format by the field: a colour is four whole numbers, a position
 * three floats. changeSummary uses only the totals of the result, not its list.
 */
#include "patch/change_listing.h"

#include <nlohmann/json.hpp>

#include "capture/text_form.h"
#include "core/json_text.h"

namespace kzr::patch {

namespace {

bool isColour(const Change& change) { return change.field == Change::Field::COLOUR; }

std::string values(const float* v, bool colour) {
  std::string text = "(";
  for (int i = 0; i < (colour ? 4 : 3); ++i) {
    if (i > 0) text += ", ";
    // Colour components are held as floats too, and the cast prints 255 rather than 255.000000.
    text += colour ? std::to_string(static_cast<int>(v[i]))
                   : capture::formatFloat(static_cast<float>(v[i]));
  }
  return text + ")";
}

nlohmann::ordered_json array(const float* v, bool colour) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < (colour ? 4 : 3); ++i) {
    if (colour) {
      // Stored as an integer, so that the JSON has 255 and not 255.0.
      list.push_back(static_cast<int>(v[i]));
    } else {
      // The JSON value holds a double, which takes any finite float exactly.
      list.push_back(static_cast<float>(v[i]));
    }
  }
  return list;
}

std::string counted(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

}  // namespace

std::string changeLine(const Change& change) {
  bool colour = isColour(change);
  return "record " + std::to_string(change.record) + (colour ? " colour: " : " position: ") +
         values(change.before, colour) + " -> " + values(change.after, colour);
}

std::string changesJson(const ListingFacts& facts, const PatchResult& result) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const Change& change : result.changes) {
    bool colour = isColour(change);
    list.push_back({{"record", change.record},
                    {"field", colour ? "colour" : "position"},
                    {"old", array(change.before, colour)},
                    {"new", array(change.after, colour)}});
  }
  // An ordered object keeps its keys in the order they are added, so the order of these statements
  // is the order in the output.
  nlohmann::ordered_json out = {{"archive", facts.archive}};
  // With no output path the key stays, with null as its value, so a reader finds the same keys
  // either way.
  out["output"] =
      facts.output.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(facts.output);
  out["written"] = facts.written;
  out["records"] = result.records;
  out["positions"] = result.positions;
  out["colours"] = result.colours;
  out["changes"] = std::move(list);
  return core::jsonText(out);
}

// The noun follows each number by itself, and 0 takes the plural: "1 record would change (1
// position, 0 colours)".
std::string changeSummary(const PatchResult& result, bool written) {
  return counted(result.records, "record", "records") +
         (written ? " changed (" : " would change (") +
         counted(result.positions, "position", "positions") + ", " +
         counted(result.colours, "colour", "colours") + ")";
}

}  // namespace kzr::patch
