// A display pass's GL calls kept compactly in memory, so that they can be replayed into a real
// context without the decoder (replay.h): what that costs is what OpenGL alone needs for the
// picture. Only the pass's own calls are kept: strips, their vertex calls and the flush.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "capture/capture.h"

namespace capture {

struct LoggedCall {
  Op op;
  std::uint32_t word[3];  // as in Call; a colour's four bytes packed red first, lowest
};
using PassLog = std::vector<LoggedCall>;

class PassRecorder : public Consumer {
 public:
  void onCall(const Call& call) override;
  PassLog& log() { return log_; }

 private:
  PassLog log_;
};

// Why a pass log could not be written or read: "cannot write PATH", "not a pass log: PATH".
struct LogFailure {
  std::string reason;
};

// Nothing when the log is written whole, else why not.
std::optional<LogFailure> writePassLog(const std::string& path, const PassLog& log);

struct LogRead {
  PassLog log;
  std::optional<LogFailure> failure;  // then the log is empty
};
LogRead readPassLog(const std::string& path);

}  // namespace capture
