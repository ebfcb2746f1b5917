#include "patch/patch_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <sstream>

#include "archive/archive.h"
#include "capture/text_form.h"
#include "core/vertex_sources.h"

namespace kzr::patch {

namespace {

std::string number(double value) {
  float narrow = static_cast<float>(value);
  return static_cast<double>(narrow) == value ? capture::formatFloat(narrow)
                                              : capture::formatFloat(value);
}

std::string position(const double* xyz) {
  return "(" + number(xyz[0]) + ", " + number(xyz[1]) + ", " + number(xyz[2]) + ")";
}

std::string colour(const std::uint8_t* rgba) {
  return "(" + std::to_string(rgba[0]) + ", " + std::to_string(rgba[1]) + ", " +
         std::to_string(rgba[2]) + ", " + std::to_string(rgba[3]) + ")";
}

class RecordPlan {
 public:
  RecordPlan(const DrawnUse& drawn, const std::vector<unsigned char>& archive,
             const PlanOptions& options, Refusals& refusals)
      : drawn_(drawn),
        archive_(archive),
        options_(options),
        refusals_(refusals),
        layout_(core::recordLayout(drawn.vertexFlags)) {}

  // The claims of this one record, in the order the EDITS file gives them.
  void plan(const Claim* first, const Claim* end, std::vector<Change>& changes);

 private:
  std::string named() const {
    return "record " + std::to_string(drawn_.record) + " (" + useName(drawn_) + ")";
  }
  void refuse(const std::string& reason) { refusals_.add(named() + ": " + reason); }
  bool agree(const Claim* first, const Claim* end, bool colour);
  void planPosition(const Claim& claim, std::vector<Change>& changes);
  void planColour(const Claim& claim, std::vector<Change>& changes);
  bool shortComponent(double value, std::int16_t& out);

  const DrawnUse& drawn_;
  const std::vector<unsigned char>& archive_;
  const PlanOptions& options_;
  Refusals& refusals_;
  core::RecordLayout layout_;
};

// Whether every claim of the record that gives the field gives the same value.
bool RecordPlan::agree(const Claim* first, const Claim* end, bool colour) {
  const Claim* said = nullptr;
  for (const Claim* claim = first; claim != end; ++claim) {
    if (!(colour ? claim->hasColour : claim->hasPosition)) continue;
    if (!said) {
      said = claim;
      continue;
    }
    bool same = colour ? std::memcmp(said->colour, claim->colour, 4) == 0
                       : std::memcmp(said->position, claim->position, sizeof claim->position) == 0;
    if (same) continue;
    std::string a = colour ? ::kzr::patch::colour(said->colour) : position(said->position);
    std::string b = colour ? ::kzr::patch::colour(claim->colour) : position(claim->position);
    std::string field = colour ? " gives colour " : " gives position ";
    refuse("drawn more than once, and its uses are edited differently: " +
           sourceName(said->source) + field + a + ", " + sourceName(claim->source) + field + b);
    return false;
  }
  return said != nullptr;
}

void RecordPlan::plan(const Claim* first, const Claim* end, std::vector<Change>& changes) {
  if (agree(first, end, false)) {
    const Claim* claim = first;
    while (!claim->hasPosition) ++claim;
    planPosition(*claim, changes);
  }
  if (layout_.colour < 0) {
    for (const Claim* claim = first; claim != end; ++claim) {
      if (!claim->colourChanged) continue;
      refuse(sourceName(claim->source) +
             " changes its colour, which its record does not hold: the mesh's flags lack "
             "VF_COLOR, so the colour is carried from an earlier record");
      return;
    }
    return;
  }
  if (agree(first, end, true)) {
    const Claim* claim = first;
    while (!claim->hasColour) ++claim;
    planColour(*claim, changes);
  }
}

bool RecordPlan::shortComponent(double value, std::int16_t& out) {
  double whole = options_.round ? std::nearbyint(value) : value;
  if (!(whole >= -32768 && whole <= 32767) || whole != std::floor(whole)) {
    refuse("its strip is short-encoded, which holds whole numbers from -32768 to 32767, not " +
           number(value) + (options_.round ? "" : " (--round rounds to whole numbers)"));
    return false;
  }
  out = static_cast<std::int16_t>(whole);
  return true;
}

void RecordPlan::planPosition(const Claim& claim, std::vector<Change>& changes) {
  Change change;
  change.record = drawn_.record;
  change.field = Change::Field::POSITION;
  change.offset = drawn_.record + layout_.position;
  const unsigned char* old = archive_.data() + change.offset;
  change.bytes.assign(old, old + 12);
  for (int axis = 0; axis < 3; ++axis) {
    unsigned char* component = change.bytes.data() + 4 * axis;
    if (drawn_.command == CMD_STRIP_FLOAT) {
      float value = static_cast<float>(claim.position[axis]);
      std::uint32_t bits;
      std::memcpy(&bits, &value, 4);
      for (int b = 0; b < 4; ++b) component[b] = static_cast<unsigned char>(bits >> (24 - 8 * b));
      change.after[axis] = value;
    } else {
      std::int16_t value;
      if (!shortComponent(claim.position[axis], value)) return;
      // Bytes 0 and 1 of a short component are never read: they stay as they are.
      component[2] = static_cast<unsigned char>(static_cast<std::uint16_t>(value) >> 8);
      component[3] = static_cast<unsigned char>(value & 0xFF);
      change.after[axis] = value;
    }
    change.before[axis] = drawn_.position[axis];
  }
  if (std::equal(change.bytes.begin(), change.bytes.end(), old)) return;
  changes.push_back(std::move(change));
}

void RecordPlan::planColour(const Claim& claim, std::vector<Change>& changes) {
  Change change;
  change.record = drawn_.record;
  change.field = Change::Field::COLOUR;
  change.offset = drawn_.record + layout_.colour;
  const unsigned char* old = archive_.data() + change.offset;
  change.bytes.assign(claim.colour, claim.colour + 4);
  for (int c = 0; c < 4; ++c) {
    change.before[c] = old[c];
    change.after[c] = claim.colour[c];
  }
  if (std::equal(change.bytes.begin(), change.bytes.end(), old)) return;
  changes.push_back(std::move(change));
}

// A claim of a record the pass does not draw: outside the file, or a place no drawn vertex
// comes from.
void refuseUndrawn(const Claim& claim, std::int64_t archiveSize, Refusals& refusals) {
  std::string where = sourceName(claim.source) + ": record " + std::to_string(claim.record);
  if (claim.record >= archiveSize) {
    refusals.add(where + " lies outside the archive (" + std::to_string(archiveSize) + " bytes)");
  } else {
    refusals.add(where + " is not the start of a vertex record that the pass draws");
  }
}

}  // namespace

std::vector<Change> planChanges(const DrawnRecords& drawn,
                                const std::vector<unsigned char>& archive,
                                std::vector<Claim>& claims, const PlanOptions& options,
                                Refusals& refusals) {
  std::stable_sort(claims.begin(), claims.end(),
                   [](const Claim& a, const Claim& b) { return a.record < b.record; });
  std::vector<Change> changes;
  auto archiveSize = static_cast<std::int64_t>(archive.size());
  for (std::size_t i = 0; i < claims.size();) {
    std::size_t end = i + 1;
    while (end < claims.size() && claims[end].record == claims[i].record) ++end;
    const DrawnUse* use = drawn.find(claims[i].record);
    if (!use || use->record + core::recordLayout(use->vertexFlags).size > archiveSize) {
      refuseUndrawn(claims[i], archiveSize, refusals);
    } else {
      RecordPlan(*use, archive, options, refusals).plan(&claims[i], claims.data() + end, changes);
    }
    i = end;
  }
  return changes;
}

void applyChanges(const std::vector<Change>& changes, std::vector<unsigned char>& archive) {
  for (const Change& change : changes) {
    std::copy(change.bytes.begin(), change.bytes.end(),
              archive.begin() + static_cast<std::ptrdiff_t>(change.offset));
  }
}

}  // namespace kzr::patch
