// kzr info --json: the summary's figures as JSON values, each float exact.
#include <charconv>
#include <cstring>
#include <nlohmann/json.hpp>

#include "pass_summary.h"

using json = nlohmann::ordered_json;

namespace {

bool sameBits(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A finite float as the double of its shortest decimal, which the JSON writer prints as that
// decimal again: 0.1f comes out as 0.1, not 0.10000000149011612, and reads back to the float's
// bits. Should that double not come back to the float, the float's own value, which always does.
double shortestDouble(float value) {
  char text[32];
  std::to_chars_result written = std::to_chars(text, text + sizeof text, value);
  if (written.ec != std::errc()) return value;
  double shortest = 0;
  std::from_chars_result read = std::from_chars(text, written.ptr, shortest);
  if (read.ec != std::errc() || !sameBits(static_cast<float>(shortest), value)) return value;
  return shortest;
}

json range(double low, double high) { return json::array({low, high}); }

}  // namespace

json PassSummary::stripsJson() const {
  json strips = json::object();
  StripCounts all;
  for (Encoding e : {FLOAT_STRIPS, SHORT_STRIPS, UNKNOWN_STRIPS}) {
    const StripCounts& c = counts_[e];
    strips[encodingName(e)] = {
        {"strips", c.strips}, {"vertices", c.vertices}, {"without_vertex", c.empty}};
    all.strips += c.strips;
    all.vertices += c.vertices;
    all.empty += c.empty;
  }
  strips["all"] = {
      {"strips", all.strips}, {"vertices", all.vertices}, {"without_vertex", all.empty}};
  return strips;
}

json PassSummary::boxJson() const {
  if (!anyFinite_) return nullptr;
  json box = json::object();
  const char* axes[3] = {"x", "y", "z"};
  for (int i = 0; i < 3; ++i) {
    box[axes[i]] = range(shortestDouble(low_[i]), shortestDouble(high_[i]));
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
            {"warning", walkedPerFileByte(fileSize) > FAR_MORE}}}};
}
