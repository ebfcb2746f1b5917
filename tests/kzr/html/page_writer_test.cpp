// The page writer on its own: the .glb in base64 pieces, the caption's text made safe for the
// page, and a scene too large for a page refused before anything is written.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "gltf/scene_pass.h"
#include "html/html_page.h"
#include "output/archive_batch.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string decodeBase64(const std::string& text) {
  const std::string digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    if (c == '=') break;
    bits = (bits << 6) | static_cast<std::uint32_t>(digits.find(c));
    if (++count % 4 == 0) {
      out += static_cast<char>(bits >> 16);
      out += static_cast<char>(bits >> 8);
      out += static_cast<char>(bits);
      bits = 0;
    }
  }
  if (count % 4 == 2) out += static_cast<char>(bits >> 4);
  if (count % 4 == 3) {
    out += static_cast<char>(bits >> 10);
    out += static_cast<char>(bits >> 2);
  }
  return out;
}

// The pieces of the .glb in a written page.
std::vector<std::string> piecesOf(const std::string& page) {
  const std::string open = "<script type=\"application/x-kzr-glb\">", close = "</script>";
  std::vector<std::string> pieces;
  for (std::size_t at = page.find(open); at != std::string::npos; at = page.find(open, at)) {
    at += open.size();
    std::size_t end = page.find(close, at);
    pieces.push_back(page.substr(at, end - at));
  }
  return pieces;
}

// Writes a page of a .glb made of `headBytes` bytes of head, `bufferBytes` of spill file and
// zeros up to `length`, in pieces of `pieceCharacters`.
std::string writtenPage(std::size_t headBytes, std::size_t bufferBytes, std::size_t length,
                        std::size_t pieceCharacters, std::string& glb) {
  std::string path = ::testing::TempDir() + "page-writer.html";
  kzr::output::OutputFile file(path, kzr::output::OutputFile::Content::TEXT);
  EXPECT_TRUE(file.open().ok());
  std::string head;
  for (std::size_t i = 0; i < headBytes; ++i) head += static_cast<char>('a' + i % 26);
  kzr::output::SpillFile buffer(file);
  std::string spilled;
  for (std::size_t i = 0; i < bufferBytes; ++i) spilled += static_cast<char>(i * 37);
  EXPECT_TRUE(buffer.append(spilled.data(), spilled.size()).ok());
  glb = head + spilled + std::string(length - headBytes - bufferBytes, '\0');
  kzr::html::Caption caption{"level.kzr", "figures"};
  EXPECT_TRUE(kzr::html::writePage(file, caption, {head, buffer, length}, pieceCharacters).ok());
  EXPECT_TRUE(file.finish().ok() && file.commit().ok());
  return readFile(path);
}

TEST(PageWriter, TheGlbIsBase64InPiecesOfAtMostTheirLength) {
  struct Case {
    std::size_t head, buffer, length, pieceCharacters, pieces;
  } cases[] = {
      {20, 0, 20, 8, 4},                           // 20 bytes: 28 characters
      {20, 1, 24, 8, 4},                           // padded with zeros to a multiple of 4
      {21, 2, 23, 1 << 26, 1},   {1, 0, 1, 4, 1},  // one byte: "xx=="
      {30, 3000, 3036, 400, 11},
  };
  for (const Case& c : cases) {
    std::string glb;
    std::string page = writtenPage(c.head, c.buffer, c.length, c.pieceCharacters, glb);
    std::vector<std::string> pieces = piecesOf(page);
    EXPECT_EQ(pieces.size(), c.pieces) << c.length;
    std::string all;
    for (const std::string& piece : pieces) {
      EXPECT_LE(piece.size(), c.pieceCharacters);
      EXPECT_EQ(piece.size() % 4, 0u);
      all += piece;
    }
    EXPECT_EQ(decodeBase64(all), glb) << c.length;
    EXPECT_NE(page.find("\"glbBytes\":" + std::to_string(c.length) + "}"), std::string::npos);
    EXPECT_EQ(page.find("@KZR_"), std::string::npos);  // every place filled
  }
}

// Their UTF-8 is core's (tests/kzr/core/utf8_test.cpp).
TEST(PageWriter, NamesAreValidUtf8AndCannotEndTheirElement) {
  EXPECT_EQ(kzr::html::htmlText("\xFF.kzr"), "\xEF\xBF\xBD.kzr");
  const std::string hostile = "</script><!-- \"a\" & b\n\x01";
  EXPECT_EQ(kzr::html::scriptJsonString(hostile),
            "\"\\u003c/script\\u003e\\u003c!-- \\\"a\\\" \\u0026 b\\n\\u0001\"");
  EXPECT_EQ(kzr::html::htmlText(hostile), "&lt;/script&gt;&lt;!-- &quot;a&quot; &amp; b\n\x01");
}

// The page of the demo's pass, as kzr export writes it, for a page of at most `limit` bytes.
kzr::core::Status pageOfTheDemo(kzr::output::FileDestination& page, std::uint64_t limit) {
  kzr::gltf::SizeLimit pageLimit{limit, kzr::html::PAGE_TOO_LARGE};
  kzr::output::SpillFile buffer(page.file());
  kzr::gltf::PassOptions options;
  options.limit = pageLimit;
  options.summarise = true;
  kzr::gltf::ScenePass pass = kzr::gltf::passToScene(KZR_DEMO_ARCHIVE, buffer, options);
  if (!pass.status) return pass.status;
  kzr::html::Caption caption{"demo.kzr", pass.summary.text()};
  return kzr::html::writeScenePage(page.file(), caption, pass.scene, buffer, pageLimit);
}

TEST(PageWriter, AScenePastTheLimitIsRefusedAndNothingIsWritten) {
  std::string path = ::testing::TempDir() + "refused.html";
  {
    std::ofstream kept(path);
    kept << "kept";
  }
  // Past the limit while the pass runs, and past it only once the JSON is counted.
  for (std::uint64_t limit : {std::uint64_t{1000}, std::uint64_t{52000}}) {
    kzr::output::FileDestination page(path);
    ASSERT_TRUE(page.open().ok());
    kzr::core::Status status = pageOfTheDemo(page, limit);
    ASSERT_FALSE(status.ok()) << limit;
    EXPECT_EQ(status.failure().path, path);
    EXPECT_EQ(status.reason(), kzr::html::PAGE_TOO_LARGE) << limit;
  }
  EXPECT_EQ(readFile(path), "kept");
  kzr::output::FileDestination page(path);
  ASSERT_TRUE(page.open().ok());
  EXPECT_TRUE(pageOfTheDemo(page, 60000).ok());  // the demo's .glb is 52 104 bytes
  EXPECT_TRUE(page.complete().ok());
  EXPECT_EQ(piecesOf(readFile(path)).size(), 1u);
}

}  // namespace
