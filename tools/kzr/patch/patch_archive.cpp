#include "patch/patch_archive.h"

#include <cerrno>
#include <cstdio>
#include <future>
#include <memory>
#include <vector>

#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "patch/change_listing.h"
#include "patch/drawn_records.h"
#include "patch/gltf_edits.h"
#include "patch/patch_plan.h"

namespace kzr::patch {

namespace {

// Refusals past this many are counted, not listed: one moved mesh can refuse a million vertices.
constexpr std::size_t LISTED_REFUSALS = 50;

core::Status readBytes(const std::string& path, std::vector<unsigned char>& bytes) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return core::failed(path, core::SystemError::last().reason());
  bytes.resize(static_cast<std::size_t>(core::fileSize(path)));
  if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size() ||
      std::fgetc(file.get()) != EOF) {
    return core::failed(path, "changed while it was read");
  }
  return {};
}

// The pass, and the claims of the EDITS file on what it draws.
core::Status claimsOf(const PatchRequest& request, std::int64_t archiveSize, DrawnRecords& drawn,
                      std::vector<Claim>& claims, Refusals& refusals) {
  if (!isGltfEdits(request.edits)) {
    if (core::Status read = readJsonClaims(request.edits, claims); !read) return read;
    drawn = drawArchive(request.archive, nullptr);
    return {};
  }
  // The edited file is read while the pass runs, which reads nothing of it.
  std::future<GltfEdits> edits =
      std::async(std::launch::async, [&request] { return GltfEdits::load(request.edits); });
  // The scene kzr export --records makes of the pass, its buffer spilled where the output goes.
  output::OutputFile spillFor(request.dryRun ? std::string("-") : request.output);
  output::SpillFile buffer(spillFor);
  if (!buffer.status()) return buffer.status();
  gltf::SceneBuilder builder(buffer);
  drawn = drawArchive(request.archive, &builder);
  gltf::Scene scene = builder.finish();
  if (!builder.status()) return builder.status();
  GltfEdits edited = edits.get();
  if (!edited.status()) return edited.status();
  edited.claims({scene, buffer}, {archiveSize, drawn}, claims, refusals);
  return {};
}

core::Status reportRefusals(const PatchRequest& request, const Refusals& refusals) {
  std::size_t count = refusals.reasons.size();
  for (std::size_t i = 0; i < count && i < LISTED_REFUSALS; ++i) {
    core::report(core::Failure{request.edits, refusals.reasons[i]});
  }
  std::string unlisted =
      count > LISTED_REFUSALS ? ", " + std::to_string(count - LISTED_REFUSALS) + " not listed" : "";
  return core::failed(request.archive, "not patched: " + std::to_string(count) +
                                           (count == 1 ? " refusal" : " refusals") + unlisted +
                                           "; nothing written");
}

void list(const PatchRequest& request, const PatchResult& result, bool written) {
  if (request.json) {
    core::printOut(changesJson({request.archive, written ? request.output : "", written}, result) +
                   "\n");
    return;
  }
  if (!written) {
    for (const Change& change : result.changes) core::printOut(changeLine(change) + "\n");
  }
  core::printOut(core::printable(written ? request.output : request.archive) + ": " +
                 changeSummary(result, written) + (written ? "" : "; nothing written") + "\n");
}

}  // namespace

core::Status patchArchive(const PatchRequest& request, output::OutputFile* output) {
  if (core::Status readable = core::checkArchive(request.archive); !readable) return readable;
  // The copy that is patched is read while the pass runs, from the same file.
  std::vector<unsigned char> archive;
  std::future<core::Status> copied = std::async(
      std::launch::async, [&request, &archive] { return readBytes(request.archive, archive); });
  DrawnRecords drawn;
  std::vector<Claim> claims;
  Refusals refusals;
  core::Status claimed =
      claimsOf(request, core::fileSize(request.archive), drawn, claims, refusals);
  if (core::Status read = copied.get(); !read) return read;
  if (!claimed) return claimed;
  PlanOptions options;
  options.round = request.round;
  options.list = request.dryRun || request.json;
  // The changes go into the copy of the archive's bytes, which only a patch without refusals
  // writes anywhere.
  PatchResult result = patchBytes(drawn, archive, claims, options, refusals);
  if (refusals.any()) return reportRefusals(request, refusals);
  bool dryRun = request.dryRun || !output;
  if (!dryRun) {
    if (core::Status written = output->write(archive.data(), archive.size()); !written) {
      return written;
    }
  }
  list(request, result, !dryRun);
  return {};
}

}  // namespace kzr::patch
