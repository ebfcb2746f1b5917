// From the claims of an EDITS file to the bytes that change: each record's position in its
// own encoding and its colour bytes, checked against what the pass draws, written into the
// copy of the archive's bytes. Every claim that cannot be written as it stands is a refusal;
// with any refusal the copy is not to be written anywhere.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/drawn_records.h"
#include "patch/edit_claims.h"

namespace kzr::patch {

// One changed field, for the listing.
struct Change {
  enum class Field { POSITION, COLOUR };
  std::int64_t record = 0;
  Field field = Field::POSITION;
  // As the viewer draws them before and after: x, y, z, or red, green, blue, alpha.
  float before[4] = {0, 0, 0, 0};
  float after[4] = {0, 0, 0, 0};
};

struct PlanOptions {
  bool round = false;  // short-encoded positions rounded to whole numbers rather than refused
  bool list = false;   // keep each Change, for a listing
};

struct PatchResult {
  std::size_t records = 0, positions = 0, colours = 0;  // that changed
  std::vector<Change> changes;                          // in file order, when listed
};

// Writes what the claims change into `archive`; what cannot be written goes into `refusals`.
PatchResult patchBytes(const DrawnRecords& drawn, std::vector<unsigned char>& archive,
                       const std::vector<Claim>& claims, const PlanOptions& options,
                       Refusals& refusals);

}  // namespace kzr::patch
