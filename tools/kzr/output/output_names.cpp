/*
 * Settles once, at construction, whether outputs go into a folder, then maps each archive path to
 * an output path, remembering the names given out so that two archives never share one.
 */
#include "output/output_names.h"

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/diagnostics.h"
#include "output/output_file.h"

namespace kzr::output {

namespace fs = std::filesystem;

namespace {

bool isFolder(const std::string& path) {
  std::error_code unknown;  // a path that cannot be looked at is no folder
  return fs::is_directory(path, unknown);
}

}  // namespace

bool intoFolder(const std::vector<std::string>& paths, const std::string& output) {
  return paths.size() > 1 || isFolder(output);
}

bool endsInAnyCase(const std::string& path, const std::string& suffix) {
  if (path.size() < suffix.size()) return false;
  // Compared from the end; the size check keeps this inside `path`. Only the path's letters are
  // lowered, so a capital in `suffix` never matches.
  return std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
    return a == std::tolower(static_cast<unsigned char>(b));
  });
}

std::string fileNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool takesAnyName(const std::string& output) {
  // The OutputFile only looks at the destination; never opened, it creates nothing.
  return isFolder(output) || output == "-" || OutputFile(output).isWrittenDirectly();
}

// intoFolder_ must read output_, as `output` is moved from by then; this relies on output_ being
// declared first.
OutputNames::OutputNames(const std::vector<std::string>& paths, std::string output,
                         std::string extension, std::string kind)
    : output_(std::move(output)),
      extension_(std::move(extension)),
      kind_(std::move(kind)),
      intoFolder_(intoFolder(paths, output_)) {}

core::Status OutputNames::nameFor(const std::string& path, std::string& name) {
  if (!intoFolder_) {
    name = output_;
    return {};
  }
  // Only the last extension goes: "a/x.tar.gz" with ".png" gives "x.tar.png".
  std::string file = fs::path(path).stem().string() + extension_;
  // emplace keeps an existing entry, so `earlier` is the first archive; a path listed twice is
  // refused too.
  auto [earlier, fresh] = taken_.emplace(file, path);
  if (!fresh)
    return core::failed(path, "same " + kind_ + " name as " + core::printable(earlier->second));
  name = (fs::path(output_) / file).string();
  return {};
}

}  // namespace kzr::output
