// What kzr patch changes, as it tells the user: one line a changed field, or one JSON object.
#pragma once

#include <string>
#include <vector>

#include "patch/patch_plan.h"

namespace kzr::patch {

// "record 14060 position: (1, 2, 3) -> (1, 2.5, 3)"; colours as their four bytes.
std::string changeLine(const Change& change);
// [{"record": 14060, "field": "position", "old": [1.0, 2.0, 3.0], "new": [1.0, 2.5, 3.0]}, ...]
// inside {"archive": ..., "output": ..., "written": ..., "records": N, "changes": [...]}.
struct ListingFacts {
  std::string archive;
  std::string output;  // empty for a dry run
  bool written = false;
};
std::string changesJson(const ListingFacts& facts, const PatchResult& result);
// How many records, positions and colours change: "3 records changed (2 positions, 1 colour)".
std::string changeSummary(const PatchResult& result, bool written);

}  // namespace kzr::patch
