// From the claims of an EDITS file to the bytes that change: each record's position in its
// own encoding and its colour bytes, checked against what the pass draws. Every claim that
// cannot be written as it stands is a refusal, and a plan with any refusal writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "patch/drawn_records.h"
#include "patch/edit_claims.h"

namespace kzr::patch {

struct Change {
  enum class Field { POSITION, COLOUR };
  std::int64_t record = 0;
  Field field = Field::POSITION;
  std::int64_t offset = 0;  // of the field's first byte in the file
  std::vector<unsigned char> bytes;
  // As the viewer draws them before and after: x, y, z, or red, green, blue, alpha.
  double before[4] = {0, 0, 0, 0};
  double after[4] = {0, 0, 0, 0};
};

struct PlanOptions {
  bool round = false;  // short-encoded positions rounded to whole numbers rather than refused
};

// The changes, in file order; what cannot be written goes into `refusals`. `claims` is sorted.
std::vector<Change> planChanges(const DrawnRecords& drawn,
                                const std::vector<unsigned char>& archive,
                                std::vector<Claim>& claims, const PlanOptions& options,
                                Refusals& refusals);

void applyChanges(const std::vector<Change>& changes, std::vector<unsigned char>& archive);

}  // namespace kzr::patch
