#include "page_data.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace kzr::html {

namespace {

constexpr std::string_view PIECE_OPEN = "<script type=\"application/x-kzr-glb\">";
constexpr std::string_view PIECE_CLOSE = "</script>\n";
// Threads that deflate the pieces beside the pass, which keep up with it; and the pieces that
// wait for them at most before the pass waits too, which bounds the memory they hold.
constexpr unsigned MOST_PACKERS = 4;
constexpr std::size_t MOST_WAITING = 8;
// libdeflate's fastest level: on level geometry a little larger than its best (docs/export.md)
// at a fraction of the time.
constexpr int LEVEL = 1;

struct CompressorFree {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorFree>;

// One piece as the page holds it: deflated, as base64, in its element.
std::string packed(libdeflate_compressor* compressor, const unsigned char* data, std::size_t size) {
  std::vector<unsigned char> out(libdeflate_zlib_compress_bound(compressor, size));
  // Never short of room: the bound is the largest it can write.
  out.resize(libdeflate_zlib_compress(compressor, data, size, out.data(), out.size()));
  std::string text(PIECE_OPEN);
  appendBase64(text, out.data(), out.size());
  text += PIECE_CLOSE;
  return text;
}

core::Status noMemoryToDeflate(const std::string& path) {
  return core::failed(path, "no memory to deflate the page's level");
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

void BufferPieces::CompressorFree::operator()(void* compressor) const {
  libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor));
}

BufferPieces::BufferPieces(const output::OutputFile& page, std::size_t pieceBytes)
    : pieceBytes_(std::max<std::size_t>(pieceBytes, 1)),
      text_(page, output::SpillFile::Place::INTO_OUTPUT) {
  if (!text_.status()) failure_ = text_.status();
  if (!failure_) return;
  filling_.reserve(pieceBytes_);
  unsigned helpers = std::clamp(std::thread::hardware_concurrency(), 2u, MOST_PACKERS + 1) - 1;
  for (unsigned i = 0; i < helpers; ++i) {
    try {
      packers_.emplace_back([this] { packWaiting(); });
    } catch (const std::system_error&) {
      break;  // no more threads to be had: those started pack, or take() does
    }
  }
  if (packers_.empty()) compressor_.reset(libdeflate_alloc_compressor(LEVEL));
}

BufferPieces::~BufferPieces() {
  {
    std::lock_guard<std::mutex> held(lock_);
    waiting_.clear();
    ended_ = true;  // the packers drop what they hold
  }
  changed_.notify_all();
  for (std::thread& packer : packers_) packer.join();
}

output::SpillFile::Tap BufferPieces::tap() {
  return [this](const void* data, std::size_t size) { return take(data, size); };
}

core::Status BufferPieces::take(const void* data, std::size_t size) {
  const auto* bytes = static_cast<const unsigned char*>(data);
  while (size > 0) {
    std::size_t count = std::min(size, pieceBytes_ - filling_.size());
    filling_.insert(filling_.end(), bytes, bytes + count);
    bytes += count;
    size -= count;
    if (filling_.size() == pieceBytes_) hand();
  }
  return firstFailure();
}

void BufferPieces::hand() {
  Waiting piece{handed_++, {}};
  piece.bytes.swap(filling_);
  filling_.reserve(pieceBytes_);
  if (packers_.empty()) {
    core::Status packedHere = noMemoryToDeflate(text_.output());
    if (compressor_) {
      auto* compressor = static_cast<libdeflate_compressor*>(compressor_.get());
      std::string text = packed(compressor, piece.bytes.data(), piece.bytes.size());
      packedHere = text_.append(text.data(), text.size());
    }
    std::lock_guard<std::mutex> held(lock_);
    if (failure_ && !packedHere) failure_ = packedHere;
    return;
  }
  std::unique_lock<std::mutex> held(lock_);
  changed_.wait(held, [this] { return waiting_.size() < MOST_WAITING; });
  waiting_.push_back(std::move(piece));
  held.unlock();
  changed_.notify_all();
}

// A packer's thread: deflates the pieces as they come, beside the others, and appends each one's
// text in its turn, so that the text keeps the buffer's order.
void BufferPieces::packWaiting() {
  Compressor compressor(libdeflate_alloc_compressor(LEVEL));
  std::unique_lock<std::mutex> held(lock_);
  for (;;) {
    changed_.wait(held, [this] { return !waiting_.empty() || ended_; });
    if (waiting_.empty()) return;
    Waiting piece = std::move(waiting_.front());
    waiting_.pop_front();
    held.unlock();
    changed_.notify_all();  // room for the next piece
    std::string text;
    bool deflated = false;
    try {
      if (compressor) text = packed(compressor.get(), piece.bytes.data(), piece.bytes.size());
      deflated = static_cast<bool>(compressor);
    } catch (const std::bad_alloc&) {
      // said as no memory below, as for the compressor
    }
    held.lock();
    changed_.wait(held, [&] { return written_ == piece.number || ended_; });
    if (ended_ && written_ != piece.number) return;  // dropped with the pieces
    core::Status appended = deflated ? core::Status() : noMemoryToDeflate(text_.output());
    if (failure_ && deflated) {
      held.unlock();  // the only one whose turn it is
      appended = text_.append(text.data(), text.size());
      held.lock();
    }
    if (failure_ && !appended) failure_ = appended;
    ++written_;
    changed_.notify_all();
  }
}

core::Status BufferPieces::firstFailure() {
  std::lock_guard<std::mutex> held(lock_);
  return failure_;
}

core::Status BufferPieces::finish(std::size_t zeros) {
  const std::vector<unsigned char> padding(zeros, 0);
  if (core::Status taken = take(padding.data(), padding.size()); !taken) return taken;
  if (!filling_.empty()) hand();
  std::unique_lock<std::mutex> held(lock_);
  if (!packers_.empty()) changed_.wait(held, [this] { return written_ == handed_; });
  return failure_;
}

core::Status appendHeadPieces(std::string& text, const GlbParts& glb, std::size_t pieceBytes,
                              const std::string& path) {
  Compressor compressor(libdeflate_alloc_compressor(LEVEL));
  if (!compressor) return noMemoryToDeflate(path);
  const auto* head = reinterpret_cast<const unsigned char*>(glb.head.data());
  for (std::size_t at = 0; at < glb.head.size(); at += pieceBytes) {
    text += packed(compressor.get(), head + at, std::min(pieceBytes, glb.head.size() - at));
  }
  return {};
}

}  // namespace kzr::html
