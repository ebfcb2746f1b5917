/*
 * Turns claims into changed bytes in an in-memory copy of the archive. patchBytes groups the
 * claims by the drawn record they name and gives each claimed record, in index order, its own
 * short-lived RecordPlan; claims of undrawn records are refused last. A RecordPlan checks that the
 * claims agree, encodes the new value and writes it into the shared bytes unless another drawn
 * record overlaps them. A refusal does not stop the other records, so after one the copy may hold
 * part of the changes.
 */
#include "patch/patch_plan.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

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

// The claims of one record, in the order the EDITS file gives them.
using Claims = const Claim* const*;

class RecordPlan {
 public:
  RecordPlan(const DrawnRecords& drawn, std::size_t index, std::vector<unsigned char>& archive,
             const PlanOptions& options, Refusals& refusals)
      : records_(drawn),
        index_(index),
        drawn_(drawn.at(index)),
        archive_(archive),
        options_(options),
        refusals_(refusals),
        layout_(core::recordLayout(drawn_.vertexFlags)) {}

  // The claims of this one record, in the order the EDITS file gives them.
  void plan(Claims first, Claims end, PatchResult& result);

 private:
  std::string named() const {
    return "record " + std::to_string(drawn_.record) + " (" + useName(drawn_) + ")";
  }
  void refuse(const std::string& reason) { refusals_.add(named() + ": " + reason); }
  bool agree(Claims first, Claims end, bool colour);
  // Whether the position changes; `bytes` gets its new bytes.
  bool planPosition(const Claim& claim, unsigned char bytes[12], Change& change);
  // The whole number a short-encoded component holds for `value`; nothing, refused, when none.
  std::optional<std::int16_t> shortComponent(double value);
  // Writes `size` new bytes at the record's `offset`, unless another record the pass draws
  // holds some of them too (a walk that reads the same bytes at another offset).
  bool write(int offset, const unsigned char* bytes, int size);

  const DrawnRecords& records_;
  std::size_t index_;
  const DrawnUse& drawn_;
  // Shared by the plans of all records and changed in place by write().
  std::vector<unsigned char>& archive_;
  const PlanOptions& options_;
  Refusals& refusals_;
  core::RecordLayout layout_;
};

// Whether every claim of the record that gives the field gives the same value.
bool RecordPlan::agree(Claims first, Claims end, bool colour) {
  // The first claim that gives the field is the reference for the rest. The result is false both
  // when no claim gives it and when two differ, but only a difference adds a refusal, and only the
  // first one found.
  const Claim* said = nullptr;
  for (Claims each = first; each != end; ++each) {
    const Claim* claim = *each;
    if (!(colour ? claim->hasColour : claim->hasPosition)) continue;
    if (!said) {
      said = claim;
      continue;
    }
    // Compared as bytes, so 0.0 and -0.0 count as different positions.
    bool same = colour ? std::memcmp(said->colour, claim->colour, 4) == 0
                       : std::memcmp(said->position, claim->position, sizeof claim->position) == 0;
    if (same) continue;
    // The bool parameter hides the function of the same name, hence the qualified call.
    std::string a = colour ? ::kzr::patch::colour(said->colour) : position(said->position);
    std::string b = colour ? ::kzr::patch::colour(claim->colour) : position(claim->position);
    std::string field = colour ? " gives colour " : " gives position ";
    refuse("drawn more than once, and its uses are edited differently: " +
           sourceName(said->source) + field + a + ", " + sourceName(claim->source) + field + b);
    return false;
  }
  return said != nullptr;
}

void RecordPlan::plan(Claims first, Claims end, PatchResult& result) {
  bool changed = false;
  if (agree(first, end, false)) {
    // The search needs no end test: agree() returned true, so some claim gives a position.
    Claims claim = first;
    while (!(*claim)->hasPosition) ++claim;
    unsigned char bytes[12];
    Change change;
    // An unchanged position stops at planPosition, so an overlap is refused only when bytes would
    // really change.
    if (planPosition(**claim, bytes, change) && write(layout_.position, bytes, 12)) {
      changed = true;
      ++result.positions;
      if (options_.list) result.changes.push_back(change);
    }
  }
  // A negative offset means the record has no colour bytes. Claims that merely repeat the carried
  // colour pass; the first that changes it is refused, once per record.
  if (layout_.colour < 0) {
    for (Claims each = first; each != end; ++each) {
      if (!(*each)->colourChanged) continue;
      refuse(sourceName((*each)->source) +
             " changes its colour, which its record does not hold: the mesh's flags lack "
             "VF_COLOR, so the colour is carried from an earlier record");
      break;
    }
  } else if (agree(first, end, true)) {
    Claims claim = first;
    while (!(*claim)->hasColour) ++claim;
    const unsigned char* old = archive_.data() + drawn_.record + layout_.colour;
    const std::uint8_t* colour = (*claim)->colour;
    Change change;
    change.record = drawn_.record;
    change.field = Change::Field::COLOUR;
    // The old colour must be copied out here, since old points into the bytes that write()
    // replaces.
    std::copy(old, old + 4, change.before);
    std::copy(colour, colour + 4, change.after);
    if (!std::equal(colour, colour + 4, old) && write(layout_.colour, colour, 4)) {
      changed = true;
      ++result.colours;
      if (options_.list) result.changes.push_back(change);
    }
  }
  if (changed) ++result.records;
}

bool RecordPlan::write(int offset, const unsigned char* bytes, int size) {
  // Both overlap checks rely on records_ being in ascending file order. With first at 200, the
  // loop looks back only at records that start after byte 123.
  std::int64_t first = drawn_.record + offset, end = first + size;
  // A record is at most 77 bytes long: only so many before it can reach into these.
  for (std::size_t i = index_; i-- > 0 && records_.at(i).record + 77 > first;) {
    const DrawnUse& other = records_.at(i);
    // This earlier record ends before the new bytes, but a longer one further back may still reach
    // them, so the search goes on.
    if (other.record + core::recordLayout(other.vertexFlags).size <= first) continue;
    refuse("its bytes are also those of record " + std::to_string(other.record) +
           ", which the pass reads at another offset; nothing can change one alone");
    return false;
  }
  // The next record is enough to check: if it starts at or after end, so do all later ones.
  if (index_ + 1 < records_.size() && records_.at(index_ + 1).record < end) {
    refuse("its bytes are also those of record " + std::to_string(records_.at(index_ + 1).record) +
           ", which the pass reads at another offset; nothing can change one alone");
    return false;
  }
  std::copy(bytes, bytes + size, archive_.begin() + static_cast<std::ptrdiff_t>(first));
  return true;
}

std::optional<std::int16_t> RecordPlan::shortComponent(double value) {
  // Rounding comes before the range test, so with round set 32767.4 is accepted as 32767. In the
  // default rounding mode ties go to the even number: 2.5 gives 2.
  double whole = options_.round ? std::nearbyint(value) : value;
  // The range test is negated so that NaN, which fails every comparison, is refused too.
  if (!(whole >= -32768 && whole <= 32767) || whole != std::floor(whole)) {
    refuse("its strip is short-encoded, which holds whole numbers from -32768 to 32767, not " +
           number(value) + (options_.round ? "" : " (--round rounds to whole numbers)"));
    return std::nullopt;
  }
  return static_cast<std::int16_t>(whole);
}

bool RecordPlan::planPosition(const Claim& claim, unsigned char bytes[12], Change& change) {
  change.record = drawn_.record;
  change.field = Change::Field::POSITION;
  const unsigned char* old = archive_.data() + drawn_.record + layout_.position;
  // Starting from the old bytes keeps those a short component leaves alone equal in the final
  // comparison.
  std::copy(old, old + 12, bytes);
  for (int axis = 0; axis < 3; ++axis) {
    unsigned char* component = bytes + 4 * axis;
    if (drawn_.command == CMD_STRIP_FLOAT) {
      float value = static_cast<float>(claim.position[axis]);
      if (!std::isfinite(value)) {
        refuse("its strip is float-encoded, and " + number(claim.position[axis]) +
               " lies beyond a float's range");
        return false;
      }
      std::uint32_t bits;
      std::memcpy(&bits, &value, 4);
      // Stored high byte first: 1.0 has the bits 3F800000 and becomes 3F 80 00 00.
      for (int b = 0; b < 4; ++b) component[b] = static_cast<unsigned char>(bits >> (24 - 8 * b));
      change.after[axis] = value;
    } else {
      std::optional<std::int16_t> whole = shortComponent(claim.position[axis]);
      if (!whole) return false;
      // Also high byte first, in bytes 2 and 3: -2 becomes FF FE.
      std::int16_t value = *whole;
      // Bytes 0 and 1 of a short component are never read: they stay as they are.
      component[2] = static_cast<unsigned char>(static_cast<std::uint16_t>(value) >> 8);
      component[3] = static_cast<unsigned char>(value & 0xFF);
      change.after[axis] = value;
    }
    change.before[axis] = drawn_.position[axis];
  }
  // Judged on the encoded bytes, so a claim that differs from the old value only beyond float
  // precision is no change.
  return !std::equal(old, old + 12, bytes);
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

PatchResult patchBytes(const DrawnRecords& drawn, std::vector<unsigned char>& archive,
                       const std::vector<Claim>& claims, const PlanOptions& options,
                       Refusals& refusals) {
  // The claims of each drawn record together, in the EDITS file's order: counted into place by
  // the record's index rather than sorted, since an export claims every vertex it holds.
  auto archiveSize = static_cast<std::int64_t>(archive.size());
  // start[r + 1] first counts the claims of record r; the extra last entry lets every record have
  // an end bound.
  std::vector<std::size_t> start(drawn.size() + 1, 0), of(claims.size());
  std::vector<const Claim*> undrawn;
  std::size_t hint = 0;
  for (std::size_t i = 0; i < claims.size(); ++i) {
    of[i] = drawn.indexOf(claims[i].record, hint);
    if (of[i] == DrawnRecords::NONE) {
      undrawn.push_back(&claims[i]);
    } else {
      // Claims that follow the order of the drawn records then find theirs right at the hint.
      hint = of[i] + 1;
      ++start[of[i] + 1];
    }
  }
  // Running sums turn counts into ranges. With three records and claims on indices 2, 0, 2, start
  // goes from 0, 1, 0, 2 to 0, 1, 1, 3: record 1 has none and record 2 owns slots 1 and 2.
  for (std::size_t r = 0; r < drawn.size(); ++r) start[r + 1] += start[r];
  std::vector<const Claim*> grouped(start.back());
  // A separate cursor per record moves as its slots fill, leaving start intact as the bounds used
  // below.
  std::vector<std::size_t> next(start.begin(), start.end() - 1);
  for (std::size_t i = 0; i < claims.size(); ++i) {
    if (of[i] != DrawnRecords::NONE) grouped[next[of[i]]++] = &claims[i];
  }
  PatchResult result;
  for (std::size_t r = 0; r < drawn.size(); ++r) {
    if (start[r] == start[r + 1]) continue;
    RecordPlan(drawn, r, archive, options, refusals)
        .plan(grouped.data() + start[r], grouped.data() + start[r + 1], result);
  }
  // Stable, so among claims of the same undrawn record the earliest in the EDITS file is the one
  // named.
  std::stable_sort(undrawn.begin(), undrawn.end(),
                   [](const Claim* a, const Claim* b) { return a->record < b->record; });
  for (std::size_t i = 0; i < undrawn.size(); ++i) {
    // One refusal per undrawn record: claims on 40, 12, 40 give two, for 12 and then 40.
    if (i == 0 || undrawn[i - 1]->record != undrawn[i]->record) {
      refuseUndrawn(*undrawn[i], archiveSize, refusals);
    }
  }
  return result;
}

}  // namespace kzr::patch
