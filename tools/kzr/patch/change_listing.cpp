#include "patch/change_listing.h"

#include <nlohmann/json.hpp>

#include "capture/text_form.h"
#include "core/json_text.h"

namespace kzr::patch {

namespace {

bool isColour(const Change& change) { return change.field == Change::Field::COLOUR; }

std::string values(const double* v, bool colour) {
  std::string text = "(";
  for (int i = 0; i < (colour ? 4 : 3); ++i) {
    if (i > 0) text += ", ";
    text += colour ? std::to_string(static_cast<int>(v[i]))
                   : capture::formatFloat(static_cast<float>(v[i]));
  }
  return text + ")";
}

nlohmann::ordered_json array(const double* v, bool colour) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < (colour ? 4 : 3); ++i) {
    if (colour) {
      list.push_back(static_cast<int>(v[i]));
    } else {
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

std::string changesJson(const ListingFacts& facts, const std::vector<Change>& changes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::size_t records = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    const Change& change = changes[i];
    if (i == 0 || changes[i - 1].record != change.record) ++records;
    bool colour = isColour(change);
    list.push_back({{"record", change.record},
                    {"field", colour ? "colour" : "position"},
                    {"old", array(change.before, colour)},
                    {"new", array(change.after, colour)}});
  }
  nlohmann::ordered_json out = {{"archive", facts.archive}};
  out["output"] =
      facts.output.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(facts.output);
  out["written"] = facts.written;
  out["records"] = records;
  out["changes"] = std::move(list);
  return core::jsonText(out);
}

std::string changeSummary(const std::vector<Change>& changes, bool written) {
  std::size_t records = 0, positions = 0, colours = 0;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    if (i == 0 || changes[i - 1].record != changes[i].record) ++records;
    (isColour(changes[i]) ? colours : positions) += 1;
  }
  return counted(records, "record", "records") + (written ? " changed (" : " would change (") +
         counted(positions, "position", "positions") + ", " +
         counted(colours, "colour", "colours") + ")";
}

}  // namespace kzr::patch
