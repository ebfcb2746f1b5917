#include "patch/drawn_records.h"

#include <algorithm>
#include <optional>

#include "archive/archive.h"
#include "capture/capture.h"
#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "core/vertex_sources.h"
#include "gltf/export_capture.h"

namespace kzr::patch {

namespace {

class DrawnCollector : public capture::Consumer {
 public:
  DrawnCollector(const core::RecordTracker& tracker, DrawnRecords& records)
      : tracker_(tracker), records_(records) {}
  void onCall(const capture::Call& call) override {
    if (call.op != capture::Op::Vertex) return;
    const core::VertexSource& source = tracker_.vertex();
    DrawnUse use;
    use.record = source.record;
    use.vertexFlags = source.vertexFlags;
    use.command = source.command;
    use.entry = source.entry;
    use.strip = static_cast<std::int32_t>(source.strip);
    use.vertex = static_cast<std::int32_t>(source.vertex);
    for (int i = 0; i < 3; ++i) use.position[i] = call.real(i);
    std::copy(capture::state().attributes.color, capture::state().attributes.color + 4, use.colour);
    records_.add(use);
  }

 private:
  const core::RecordTracker& tracker_;
  DrawnRecords& records_;
};

}  // namespace

std::string useName(const DrawnUse& use) {
  return "entry " + std::to_string(use.entry) + ", strip " + std::to_string(use.strip) +
         ", vertex " + std::to_string(use.vertex);
}

void DrawnRecords::seal() {
  auto byRecord = [](const DrawnUse& a, const DrawnUse& b) { return a.record < b.record; };
  // A pass that draws each model once draws its records in file order.
  if (!std::is_sorted(uses_.begin(), uses_.end(), byRecord)) {
    std::stable_sort(uses_.begin(), uses_.end(), byRecord);
  }
  uses_.erase(
      std::unique(uses_.begin(), uses_.end(),
                  [](const DrawnUse& a, const DrawnUse& b) { return a.record == b.record; }),
      uses_.end());
  uses_.shrink_to_fit();
}

const DrawnUse* DrawnRecords::find(std::int64_t offset) const {
  auto found =
      std::lower_bound(uses_.begin(), uses_.end(), offset,
                       [](const DrawnUse& use, std::int64_t at) { return use.record < at; });
  return found != uses_.end() && found->record == offset ? &*found : nullptr;
}

std::size_t DrawnRecords::indexOf(std::int64_t offset, std::size_t hint) const {
  // The next few are looked at before a search of them all.
  for (std::size_t at = hint; at < uses_.size() && at < hint + 16 && uses_[at].record <= offset;
       ++at) {
    if (uses_[at].record == offset) return at;
  }
  const DrawnUse* use = find(offset);
  return use ? static_cast<std::size_t>(use - uses_.data()) : NONE;
}

DrawnRecords drawArchive(const std::string& path, gltf::SceneBuilder* scene) {
  setArchivePath(path);
  DrawnRecords records;
  // A vertex record takes at least 12 bytes (its position), and most more: room for as many as
  // a file of records of 24 would hold, within bounds, so that the list is seldom copied as it
  // grows. Only what is written of it takes memory.
  records.reserve(static_cast<std::size_t>(
      std::min<std::int64_t>(core::fileSize(path) / 24, std::int64_t{1} << 23)));
  core::RecordTracker tracker;
  capture::Attach tracked(tracker);
  DrawnCollector collector(tracker, records);
  capture::Attach collected(collector);
  std::optional<gltf::ExportCapture> exported;
  std::optional<capture::Attach> exportAttached;
  if (scene) {
    scene->keepRecords();
    exported.emplace(*scene, &tracker);
    exportAttached.emplace(*exported);
  }
  core::watchForLongWalk(path);  // as export warns: the patch is as slow as each redraw
  displayArchive();
  core::endLongWalkWatch();
  records.seal();
  return records;
}

}  // namespace kzr::patch
