#include "gltf/scene_pass.h"

#include <optional>
#include <utility>

#include "archive/archive.h"
#include "archive_path/archive_path.h"
#include "capture/capture.h"
#include "core/diagnostics.h"
#include "core/heap_copy.h"
#include "core/vertex_sources.h"
#include "gltf/export_capture.h"

namespace kzr::gltf {

namespace {

// Tells the builder's giving up at the first call after it.
class GiveUpWatch : public capture::Consumer {
 public:
  GiveUpWatch(const SceneBuilder& builder, const std::function<void(const core::Status&)>& giveUp)
      : builder_(builder), giveUp_(giveUp) {}
  void onCall(const capture::Call& call) override {
    if (call.op == capture::Op::End) check();
  }
  void onModelEntry() override { check(); }

 private:
  void check() const {
    if (giveUp_ && !builder_.status()) giveUp_(builder_.status());
  }
  const SceneBuilder& builder_;
  const std::function<void(const core::Status&)>& giveUp_;
};

}  // namespace

ScenePass passToScene(const std::string& path, output::SpillFile& buffer,
                      const PassOptions& options) {
  setArchivePath(path);
  core::readyHeapForCopy(path);
  SceneBuilder builder(buffer);
  // Stop at once rather than build gigabytes that the file could never hold.
  builder.limitSize(options.limit);
  if (options.records) builder.keepRecords();
  core::PassSummary summary;
  {
    // The records are told before the builder sees the vertex they are of.
    core::RecordTracker records;
    std::optional<capture::Attach> tracked;
    if (options.records) tracked.emplace(records);
    ExportCapture building(builder, options.records ? &records : nullptr);
    capture::Attach attachedBuilder(building);
    GiveUpWatch watch(builder, options.giveUp);
    capture::Attach attachedWatch(watch);
    // The pass starts from the state a new process has, whatever passes ran before, and the
    // walk's watch counts from there.
    capture::resetState();
    core::watchForLongWalk(path);  // as render warns: the export is as slow as each redraw
    if (options.summarise) {
      summary = core::summarisePass();
    } else {
      displayArchive();
    }
    core::endLongWalkWatch();
  }
  Scene scene = builder.finish(options.up);
  return {std::move(scene), summary, builder.counts(), builder.status()};
}

}  // namespace kzr::gltf
