// The page writer on its own: the .glb in deflated base64 pieces, the caption's text made safe
// for the page, and a scene too large for a page refused before anything is written.
#include <gtest/gtest.h>
#include <libdeflate.h>
#include <stdlib.h>

#include <filesystem>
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

// A folder of the test's own, gone with it, so that runs side by side do not meet.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = ::testing::TempDir() + "page-writer-XXXXXX";
    path_ = mkdtemp(pattern.data()) ? pattern : "";
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string inflated(const std::string& packed, std::size_t most) {
  std::string out(most, '\0');
  std::size_t size = 0;
  libdeflate_decompressor* decompressor = libdeflate_alloc_decompressor();
  libdeflate_result result = libdeflate_zlib_decompress(decompressor, packed.data(), packed.size(),
                                                        out.data(), out.size(), &size);
  libdeflate_free_decompressor(decompressor);
  EXPECT_EQ(result, LIBDEFLATE_SUCCESS);
  out.resize(size);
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
// zeros up to `length`, in pieces of `pieceBytes`.
std::string writtenPage(std::size_t headBytes, std::size_t bufferBytes, std::size_t length,
                        std::size_t pieceBytes, std::string& glb) {
  ScratchFolder scratch;
  std::string path = scratch.file("page-writer.html");
  kzr::output::OutputFile file(path, kzr::output::OutputFile::Content::TEXT);
  EXPECT_TRUE(file.open().ok());
  std::string head;
  for (std::size_t i = 0; i < headBytes; ++i) head += static_cast<char>('a' + i % 26);
  kzr::output::SpillFile buffer(file);
  kzr::html::BufferPieces pieces(file, pieceBytes);
  buffer.setTap(pieces.tap());
  std::string spilled;
  for (std::size_t i = 0; i < bufferBytes; ++i) spilled += static_cast<char>(i * 37);
  // Appended as a scene's meshes are, in pieces of their own sizes.
  for (std::size_t at = 0, mesh = 1; at < spilled.size(); at += mesh, mesh = mesh * 3 + 1) {
    std::size_t count = std::min(mesh, spilled.size() - at);
    EXPECT_TRUE(buffer.append(spilled.data() + at, count).ok());
  }
  glb = head + spilled + std::string(length - headBytes - bufferBytes, '\0');
  kzr::html::Caption caption{"level.kzr", "figures"};
  EXPECT_TRUE(kzr::html::writePage(file, caption, {head, buffer, length}, pieces).ok());
  EXPECT_TRUE(file.finish().ok() && file.commit().ok());
  return readFile(path);
}

TEST(PageWriter, TheGlbIsDeflatedInPiecesOfAtMostTheirLength) {
  struct Case {
    std::size_t head, buffer, length, pieceBytes, pieces;
  } cases[] = {
      {20, 0, 20, 8, 3},  // the head alone, cut within it
      {20, 1, 24, 8, 4},  // the buffer's piece, padded with zeros to a multiple of 4
      {21, 2, 23, 1 << 21, 2},
      {1, 0, 1, 4, 1},                 // one byte
      {30, 3000, 3036, 400, 9},        // the head's piece, then the buffer's with the padding
      {30, 100000, 100032, 7, 14291},  // more pieces than wait for the packer at once
  };
  for (const Case& c : cases) {
    std::string glb;
    std::string page = writtenPage(c.head, c.buffer, c.length, c.pieceBytes, glb);
    std::vector<std::string> pieces = piecesOf(page);
    EXPECT_EQ(pieces.size(), c.pieces) << c.length;
    std::string all;
    for (const std::string& piece : pieces) {
      EXPECT_EQ(piece.size() % 4, 0u);
      std::string bytes = inflated(decodeBase64(piece), c.pieceBytes);
      EXPECT_LE(bytes.size(), c.pieceBytes);
      all += bytes;
    }
    EXPECT_EQ(all, glb) << c.length;
    EXPECT_NE(page.find("\"glbBytes\":" + std::to_string(c.length) + "}"), std::string::npos);
    EXPECT_EQ(page.find("@KZR_"), std::string::npos);  // every place filled
  }
}

TEST(PageWriter, Base64OfEveryLengthAndByte) {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  for (std::size_t size : {0, 1, 2, 3, 4, 5, 256}) {
    std::string text = "kept";
    kzr::html::appendBase64(text, reinterpret_cast<const unsigned char*>(bytes.data()), size);
    EXPECT_EQ(text.substr(0, 4), "kept");
    EXPECT_EQ(text.size(), 4 + (size + 2) / 3 * 4);
    EXPECT_EQ(decodeBase64(text.substr(4)), bytes.substr(0, size)) << size;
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
  kzr::html::BufferPieces pieces(page.file());
  buffer.setTap(pieces.tap());
  kzr::gltf::PassOptions options;
  options.limit = pageLimit;
  options.summarise = true;
  kzr::gltf::ScenePass pass = kzr::gltf::passToScene(KZR_DEMO_ARCHIVE, buffer, options);
  if (!pass.status) return pass.status;
  kzr::html::Caption caption{"demo.kzr", pass.summary.text()};
  return kzr::html::writeScenePage(page.file(), caption, pass.scene, buffer, pieces, pageLimit);
}

TEST(PageWriter, AScenePastTheLimitIsRefusedAndNothingIsWritten) {
  ScratchFolder scratch;
  std::string path = scratch.file("refused.html");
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
  EXPECT_TRUE(pageOfTheDemo(page, 60000).ok());  // the demo's .glb is 53 616 bytes
  EXPECT_TRUE(page.complete().ok());
  EXPECT_EQ(piecesOf(readFile(path)).size(), 2u);  // the head's piece and the buffer's
}

}  // namespace
