/*
 * Reduces a pass's calls to fixed-size records and moves them to and from disk as a plain memory
 * image. The file has no header, so reader and writer must agree on LoggedCall's layout and byte
 * order.
 */
#include "capture/pass_log.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace capture {

void PassRecorder::onCall(const Call& call) {
  switch (call.op) {
    case Op::Begin:
    case Op::End:
    case Op::Vertex:
    case Op::Normal:
    case Op::TexCoord:
    case Op::Flush: log_.push_back({call.op, {call.word[0], call.word[1], call.word[2]}}); break;
    case Op::Color:
      // Four channels do not fit three words, so they share one: 0x10, 0x80, 0xf0, 0x40 become
      // 0x40f08010. Each must be below 256, or it would spill into the next.
      log_.push_back(
          {call.op,
           {call.word[0] | call.word[1] << 8 | call.word[2] << 16 | call.word[3] << 24, 0, 0}});
      break;
    default: break;  // start-up and keys are not part of a pass
  }
}

namespace {
using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;
}

std::optional<LogFailure> writePassLog(const std::string& path, const PassLog& log) {
  File file(std::fopen(path.c_str(), "wb"), std::fclose);
  if (!file) return LogFailure{"cannot write " + path};
  // fwrite may only fill the buffer; flushing brings out a late error, such as a full disk, which
  // the closing fclose would drop.
  if (std::fwrite(log.data(), sizeof log[0], log.size(), file.get()) != log.size() ||
      std::fflush(file.get()) != 0) {
    return LogFailure{"short write to " + path};
  }
  return std::nullopt;
}

LogRead readPassLog(const std::string& path) {
  File file(std::fopen(path.c_str(), "rb"), std::fclose);
  if (!file) return {{}, LogFailure{"cannot read " + path}};
  std::fseek(file.get(), 0, SEEK_END);
  long size = std::ftell(file.get());
  std::fseek(file.get(), 0, SEEK_SET);
  // The sign is tested first because the remainder is taken unsigned. An empty file passes as an
  // empty log.
  if (size < 0 || size % sizeof(LoggedCall) != 0)
    return {{}, LogFailure{"not a pass log: " + path}};
  PassLog log(static_cast<std::size_t>(size) / sizeof(LoggedCall));
  if (std::fread(log.data(), sizeof log[0], log.size(), file.get()) != log.size()) {
    return {{}, LogFailure{"short read from " + path}};
  }
  return {std::move(log), std::nullopt};
}

}  // namespace capture
