// The signals that end kzr while its pool runs: each is noted on a pipe that the pool's poll
// watches, so that none is missed between two looks, and the pool ends kzr by it once no process
// of its own is left.
#pragma once

#include <signal.h>

#include <vector>

#include "core/system_error.h"

namespace kzr::pool {

// Every signal whose default ends a program and that comes from outside it: a fault of kzr's
// own (SIGSEGV and the like) is no interrupt, and SIGXFSZ is ignored so that a write past the
// file size limit fails.
std::vector<int> endingSignals();

// Notes the ending signals while it lives; the handlers before are back when it goes. A signal
// that kzr was started to ignore (a background job's SIGINT, a caller's SIGPIPE) stays ignored.
// One at a time: the handler writes to the pipe of the one that lives.
class InterruptWatch {
 public:
  InterruptWatch();
  ~InterruptWatch();
  InterruptWatch(const InterruptWatch&) = delete;
  InterruptWatch& operator=(const InterruptWatch&) = delete;

  // Whether it watches; error() is why not.
  bool ready() const { return ends_[0] >= 0; }
  core::SystemError error() const { return error_; }
  // Readable when a signal has been noted.
  int fd() const { return ends_[0]; }
  // The signal received, or 0.
  int pending() const;
  // The handlers kzr was started with: in a task's process, the signals end it as they end
  // any program.
  void restore() const;
  // Ends kzr by `signal`, as if no handler had been there.
  [[noreturn]] static void endBy(int signal);

 private:
  static void note(int signal);

  static inline volatile sig_atomic_t writeEnd_ = -1;
  std::vector<int> signals_;
  std::vector<struct sigaction> old_;
  int ends_[2] = {-1, -1};
  core::SystemError error_;
};

// Every signal held while a process is forked, so that none reaches the new process before it
// has its own handlers back, and none is missed by kzr.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld() { release(); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;
  void release() const;

 private:
  sigset_t before_;
};

}  // namespace kzr::pool
