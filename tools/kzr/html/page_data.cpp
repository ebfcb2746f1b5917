#include "page_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace kzr::html {

namespace {

constexpr std::string_view PIECE_OPEN = "<script type=\"application/x-kzr-glb\">";
constexpr std::string_view PIECE_CLOSE = "</script>\n";
// Pieces deflated at once, each on a thread of its own: the page is then written in about the
// time its .glb is.
constexpr unsigned MOST_AT_ONCE = 8;
// libdeflate's fastest level: on level geometry a little larger than its best (docs/export.md)
// at a fraction of the time.
constexpr int LEVEL = 1;

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

struct Piece {
  Compressor compressor;
  std::vector<unsigned char> in, out;

  void deflate() {
    out.resize(libdeflate_zlib_compress_bound(compressor.get(), in.size()));
    // Never short of room: the bound is the largest it can write.
    out.resize(
        libdeflate_zlib_compress(compressor.get(), in.data(), in.size(), out.data(), out.size()));
  }
};

// The .glb's bytes in order: the head, the spill file's, then the zeros that pad it.
class GlbReader {
 public:
  explicit GlbReader(const GlbParts& glb) : glb_(glb) {}
  bool done() const { return at_ >= glb_.length; }

  core::Status next(std::vector<unsigned char>& bytes, std::size_t most) {
    auto size = static_cast<std::size_t>(std::min<std::uint64_t>(most, glb_.length - at_));
    bytes.assign(size, 0);
    std::size_t filled = 0;
    if (at_ < glb_.head.size()) {
      filled = std::min(size, glb_.head.size() - static_cast<std::size_t>(at_));
      std::memcpy(bytes.data(), glb_.head.data() + at_, filled);
    }
    std::uint64_t bufferEnd = glb_.head.size() + glb_.buffer.size();
    if (filled < size && at_ + filled < bufferEnd) {
      auto fromBuffer = static_cast<std::size_t>(
          std::min<std::uint64_t>(size - filled, bufferEnd - at_ - filled));
      std::uint64_t offset = at_ + filled - glb_.head.size();
      if (core::Status read = glb_.buffer.readBack(offset, bytes.data() + filled, fromBuffer);
          !read) {
        return read;
      }
    }
    at_ += size;
    return {};
  }

 private:
  const GlbParts& glb_;
  std::uint64_t at_ = 0;
};

// Deflates the first `count` pieces, on threads where the system gives them and here otherwise.
void deflateAll(std::vector<Piece>& pieces, std::size_t count) {
  std::vector<std::thread> helpers;
  std::size_t i = 1;
  for (; i < count; ++i) {
    try {
      helpers.emplace_back([&piece = pieces[i]] { piece.deflate(); });
    } catch (const std::system_error&) {
      break;  // no thread to be had: the rest are deflated here
    }
  }
  for (; i < count; ++i) pieces[i].deflate();
  if (count > 0) pieces[0].deflate();
  for (std::thread& helper : helpers) helper.join();
}

}  // namespace

void appendBase64(std::string& out, const unsigned char* data, std::size_t size) {
  static const char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::size_t at = out.size();
  out.resize(at + (size + 2) / 3 * 4);
  char* text = &out[at];
  std::size_t i = 0;
  for (; i + 3 <= size; i += 3, text += 4) {
    std::uint32_t bits =
        std::uint32_t{data[i]} << 16 | std::uint32_t{data[i + 1]} << 8 | data[i + 2];
    text[0] = digits[bits >> 18];
    text[1] = digits[(bits >> 12) & 63];
    text[2] = digits[(bits >> 6) & 63];
    text[3] = digits[bits & 63];
  }
  if (i < size) {
    std::uint32_t bits = std::uint32_t{data[i]} << 16;
    if (i + 1 < size) bits |= std::uint32_t{data[i + 1]} << 8;
    text[0] = digits[bits >> 18];
    text[1] = digits[(bits >> 12) & 63];
    text[2] = i + 1 < size ? digits[(bits >> 6) & 63] : '=';
    text[3] = '=';
  }
}

core::Status writePackedGlb(output::OutputFile& file, const GlbParts& glb, std::size_t pieceBytes) {
  unsigned atOnce = std::clamp(std::thread::hardware_concurrency(), 1u, MOST_AT_ONCE);
  std::vector<Piece> pieces(atOnce);
  for (Piece& piece : pieces) {
    piece.compressor.reset(libdeflate_alloc_compressor(LEVEL));
    if (!piece.compressor)
      return core::failed(file.path(), "no memory to deflate the page's level");
  }
  GlbReader reader(glb);
  std::string text;
  while (!reader.done()) {
    std::size_t count = 0;
    for (; count < pieces.size() && !reader.done(); ++count) {
      if (core::Status read = reader.next(pieces[count].in, pieceBytes); !read) return read;
    }
    deflateAll(pieces, count);
    for (std::size_t i = 0; i < count; ++i) {
      text.assign(PIECE_OPEN);
      appendBase64(text, pieces[i].out.data(), pieces[i].out.size());
      text += PIECE_CLOSE;
      if (core::Status written = file.write(text.data(), text.size()); !written) return written;
    }
  }
  return {};
}

}  // namespace kzr::html
