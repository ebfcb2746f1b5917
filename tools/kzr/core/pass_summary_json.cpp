// kzr info --json: the summary's figures as JSON values.
#include <nlohmann/json.hpp>

#include "core/pass_summary.h"

namespace kzr::core {

using json = nlohmann::ordered_json;

namespace {

// Each bound as the float's exact value, which json_text.h writes as its shortest decimal.
json range(float low, float high) { return json::array({low, high}); }

}  // namespace

json PassSummary::stripsJson() const {
  auto countsJson = [](const StripCounts& c) -> json {
    return {{"strips", c.strips}, {"vertices", c.vertices}, {"without_vertex", c.empty}};
  };
  json strips = json::object();
  for (Encoding e : {FLOAT_STRIPS, SHORT_STRIPS, UNKNOWN_STRIPS}) {
    strips[encodingName(e)] = countsJson(counts_[e]);
  }
  strips["all"] = countsJson(allStrips());
  return strips;
}

json PassSummary::boxJson() const {
  if (!anyFinite_) return nullptr;
  json box = json::object();
  const char* axes[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    box[axes[i]] = range(low_[i], high_[i]);
  }
  return box;
}

json PassSummary::colorsJson() const {
  if (vertices() == 0) return nullptr;
  json colors = json::object();
  const char* channels[4] = {"red", "green", "blue", "alpha"};
  for (int i = 0; i < 4; ++i) colors[channels[i]] = {colorLow_[i], colorHigh_[i]};
  return colors;
}

// The presses as the text counts them: f to make the box fit, or h that still keep it whole.
json PassSummary::viewJson() const {
  if (!anyFinite_) return nullptr;
  int presses = fitPresses();
  return {{"f_presses", presses > 0 ? presses : 0},
          {"h_presses", presses < 0 ? -presses : 0},
          {"at_every_scale", viewRatio() == 0}};
}

json PassSummary::toJson(std::int64_t fileSize) const {
  return {{"strips", stripsJson()},
          {"box", boxJson()},
          {"non_finite_positions", nonFinite_},
          {"colors", colorsJson()},
          {"translucent_vertices", translucent_},
          {"view", viewJson()},
          {"work",
           {{"bytes_walked", bytesWalked_},
            {"vertices", vertices()},
            {"file_size", fileSize},
            {"warning", walksLong(fileSize)}}}};
}

}  // namespace kzr::core
