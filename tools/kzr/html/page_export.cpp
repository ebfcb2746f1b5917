#include "page_export.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "archive/archive.h"
#include "capture/capture.h"
#include "export_capture.h"
#include "gltf_writer.h"
#include "html_page.h"
#include "pass_summary.h"

namespace kzr_html {

namespace {

// The figures as kzr info prints them.
std::string figuresOf(const PassSummary& summary) {
  char* text = nullptr;
  std::size_t size = 0;
  std::FILE* out = open_memstream(&text, &size);
  if (out == nullptr) return "";
  summary.print(out);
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
           return a == std::tolower(static_cast<unsigned char>(b));
         });
}

PageResult writePageOfPass(kzr::OutputFile& file, const std::string& archive, std::uint64_t limit) {
  PageResult result;
  kzr::SpillFile buffer(file);
  if (!buffer.error().empty()) return {{}, buffer.error()};
  gltf_export::SceneBuilder builder(buffer);
  // Stop at once rather than build gigabytes that no browser would open.
  builder.limitSize(limit);
  PassSummary summary;
  {
    gltf_export::ExportCapture scene(builder);
    capture::Attach building(scene);
    capture::Attach summarising(summary);
    displayArchive();
  }
  tinygltf::Model model = builder.finish();
  result.counts = builder.counts();
  if (builder.tooLarge()) return {result.counts, PAGE_TOO_LARGE};
  if (!buffer.error().empty()) return {result.counts, buffer.error()};
  std::string head = gltf_export::glbHead(model, buffer.size());
  std::uint64_t length = head.size() + (buffer.size() + 3) / 4 * 4;
  if (length > limit) return {result.counts, PAGE_TOO_LARGE};
  Caption caption{fileNameOf(archive), figuresOf(summary)};
  if (!writePage(file, caption, GlbParts{head, buffer, length})) {
    result.problem = buffer.error().empty() ? file.error() : buffer.error();
  }
  return result;
}

}  // namespace kzr_html
