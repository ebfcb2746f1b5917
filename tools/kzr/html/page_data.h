// The page's copy of the .glb: cut into pieces, each deflated on its own (zlib's format, which
// the browser's DecompressionStream reads) and written as base64 in a script element of its
// own, so that a page weighs about a third of its .glb and each piece stays far below the
// longest string a browser's script engine holds. The page's script joins the pieces in order,
// wherever they were cut.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/failure.h"
#include "output/output_file.h"
#include "output/spill_file.h"

namespace kzr::html {

// Bytes of the .glb in each piece: big enough that cutting costs no compression to speak of,
// small enough that a few pieces wait to be deflated in little memory.
constexpr std::size_t PIECE_BYTES = std::size_t{1} << 18;

// The pieces of a scene's buffer, deflated and put into base64 while the pass still appends to
// it (the spill file's tap), by threads beside the pass that keep up with it, so that only the
// last piece is left once the pass ends. Their text is written straight into the page where it
// takes a buffer first (OutputFile::insertHead puts what goes before it in front), else into a
// file aside, made beside the page.
class BufferPieces {
 public:
  explicit BufferPieces(const output::OutputFile& page, std::size_t pieceBytes = PIECE_BYTES);
  ~BufferPieces();
  BufferPieces(const BufferPieces&) = delete;
  BufferPieces& operator=(const BufferPieces&) = delete;

  // The buffer's next bytes, copied. A failure is the first of the pieces' text so far.
  core::Status take(const void* data, std::size_t size);
  // The spill file's tap that hands its bytes to take().
  output::SpillFile::Tap tap();
  // After the buffer's last bytes, `zeros` bytes of the .glb's padding; then the last piece
  // and the text of every piece, whole.
  core::Status finish(std::size_t zeros);
  const output::SpillFile& text() const { return text_; }
  std::size_t pieceBytes() const { return pieceBytes_; }

 private:
  struct CompressorFree {
    void operator()(void* compressor) const;
  };
  struct Waiting {
    std::size_t number;  // in the buffer's order
    std::vector<unsigned char> bytes;
  };
  // The piece filled so far, to a packer.
  void hand();
  void packWaiting();
  core::Status firstFailure();

  std::size_t pieceBytes_;
  output::SpillFile text_;
  std::vector<unsigned char> filling_;
  std::size_t handed_ = 0;  // pieces handed on, in the taking thread
  std::mutex lock_;         // over what follows
  std::condition_variable changed_;
  std::deque<Waiting> waiting_;
  std::size_t written_ = 0;  // pieces whose text is in text_
  bool ended_ = false;
  core::Status failure_;
  std::vector<std::thread> packers_;
  // libdeflate's, where no thread can be had and take() packs each piece itself.
  std::unique_ptr<void, CompressorFree> compressor_;
};

// The .glb, as kzr's glTF writer gives it: its head in memory, then the spill file's bytes,
// then zeros up to its whole length.
struct GlbParts {
  const std::string& head;
  const output::SpillFile& buffer;
  std::uint64_t length;
};

// The pieces of `glb`'s head, each one as <script type="application/x-kzr-glb">BASE64</script>
// and a line break, appended to `text`; a failure names `path`.
core::Status appendHeadPieces(std::string& text, const GlbParts& glb, std::size_t pieceBytes,
                              const std::string& path);

// `size` bytes as base64, with padding, appended to `out`.
void appendBase64(std::string& out, const unsigned char* data, std::size_t size);

}  // namespace kzr::html
