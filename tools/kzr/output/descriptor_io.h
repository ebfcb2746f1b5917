// The descriptor calls that the output file and the spill file share, each call retried until it
// has done all it was asked or failed.
#pragma once

#include <signal.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace kzr::output {

// Writes all of `data`; 0, or the errno that stopped it (EIO for a write that took nothing).
int writeAll(int fd, const void* data, std::size_t size);

// What readAllAt gives for a file that ends before `size` bytes.
constexpr int ENDED_EARLY = -1;
// Reads `size` bytes at `offset`; 0, the errno that stopped it, or ENDED_EARLY.
int readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// A fresh name in `folder`, "" for the current one.
std::string temporaryNameIn(const std::string& folder);

// A reader that went away must give a failed write, not end kzr by SIGPIPE before it can say so.
class PipeSignalHeld {
 public:
  PipeSignalHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~PipeSignalHeld() {
    sigset_t pending;
    if (sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1 &&
        sigismember(&before_, SIGPIPE) == 0) {
      timespec now{};
      sigtimedwait(&pipe_, nullptr, &now);
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_, before_;
};

}  // namespace kzr::output
