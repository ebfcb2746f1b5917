/*
 * Runs one display pass of the viewer and turns what it draws into an HTML page. The pass feeds
 * two consumers at once: one builds the glTF scene over a spill buffer, the other gathers the
 * figures for the caption. The page is written only after the pass, since the .glb's head and
 * length depend on the finished scene and the buffer's size.
 */
#include "page_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "archive/archive.h"
#include "capture/capture.h"
#include "core/archive_input.h"
#include "core/pass_summary.h"
#include "gltf/export_capture.h"
#include "gltf/gltf_writer.h"
#include "html/html_page.h"

namespace kzr::html {

namespace {

// The figures as kzr info prints them.
std::string figuresOf(const core::PassSummary& summary) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return "";
  summary.print(out);
  // Closing flushes the stream and settles text and size, so both are read only after it; the
  // memory is then ours to free.
  std::fclose(out);
  std::string figures(text, size);
  std::free(text);
  while (!figures.empty() && figures.back() == '\n') figures.pop_back();
  return figures;
}

std::string fileNameOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

bool isPagePath(const std::string& path) {
  const std::string suffix = ".html";
  return path.size() >= suffix.size() &&
         std::equal(suffix.rbegin(), suffix.rend(), path.rbegin(), [](char a, char b) {
           // The suffix is already lower case, so only the path's character is folded; the cast
           // keeps bytes above 0x7F from reaching tolower as negative values.
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

PageResult writePageOfPass(output::FileDestination& page, const std::string& archive,
                           std::uint64_t limit) {
  output::OutputFile& file = page.file();
  output::SpillFile buffer(file);
  if (!buffer.status()) return {{}, buffer.status()};
  gltf::SceneBuilder builder(buffer);
  // Stop at once rather than build gigabytes that no browser would open.
  builder.limitSize(limit, PAGE_TOO_LARGE);
  core::PassSummary summary;
  {
    // This block ends both attachments before finish() closes the scene.
    gltf::ExportCapture scene(builder);
    capture::Attach building(scene);
    capture::Attach summarising(summary);
    displayArchive();
  }
  gltf::Scene scene = builder.finish();
  PageResult result{builder.counts(), builder.status()};
  if (!result.status) return result;
  std::string head = gltf::glbHead(scene, buffer.size());
  // The buffer's size is rounded up to a multiple of 4: 10 bytes count as (10 + 3) / 4 * 4 = 12.
  std::uint64_t length = head.size() + (buffer.size() + 3) / 4 * 4;
  if (head.empty()) {
    result.status = core::failed(file.path(), "the glTF library gave no JSON for the scene");
  } else if (length > limit) {
    result.status = core::failed(file.path(), PAGE_TOO_LARGE);
  } else {
    Caption caption{fileNameOf(archive), figuresOf(summary)};
    result.status = writePage(file, caption, GlbParts{head, buffer, length});
  }
  return result;
}

}  // namespace kzr::html
