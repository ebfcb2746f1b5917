/*
 * Turns signals into bytes on a pipe that a poll loop can watch. The constructor saves each old
 * handler in old_ and installs note, which finds the pipe through the static writeEnd_. restore
 * puts the saved handlers back, and endBy gives a signal its default effect again.
 */
#include "pool/interrupts.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "pool/pipes.h"

namespace kzr::pool {

std::vector<int> endingSignals() {
  std::vector<int> signals = {SIGHUP,  SIGINT,  SIGQUIT, SIGPIPE,   SIGALRM, SIGTERM,   SIGUSR1,
                              SIGUSR2, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGSTKFLT, SIGPWR};
  for (int realTime = SIGRTMIN; realTime <= SIGRTMAX; ++realTime) signals.push_back(realTime);
  return signals;
}

InterruptWatch::InterruptWatch() : signals_(endingSignals()), old_(signals_.size()) {
  if (pipeAboveStandard(ends_, O_CLOEXEC | O_NONBLOCK) != 0) {
    error_ = core::SystemError::last();
    return;  // ready() tells
  }
  // Set before the first handler is installed, since note may run right after.
  writeEnd_ = ends_[1];
  struct sigaction noting {};
  noting.sa_handler = note;
  sigemptyset(&noting.sa_mask);
  for (std::size_t i = 0; i < signals_.size(); ++i) {
    ::sigaction(signals_[i], nullptr, &old_[i]);
    if (old_[i].sa_handler != SIG_IGN) ::sigaction(signals_[i], &noting, nullptr);
  }
}

InterruptWatch::~InterruptWatch() {
  if (!ready()) return;
  // The old handlers return first, so that no later signal makes note write to a closed pipe.
  restore();
  writeEnd_ = -1;
  ::close(ends_[0]);
  ::close(ends_[1]);
}

int InterruptWatch::pending() const {
  unsigned char signal = 0;
  // The pipe does not block, so an empty one gives 0; each call takes one byte out.
  return ::read(ends_[0], &signal, 1) == 1 ? signal : 0;
}

void InterruptWatch::restore() const {
  for (std::size_t i = 0; i < signals_.size(); ++i) ::sigaction(signals_[i], &old_[i], nullptr);
}

void InterruptWatch::endBy(int signal) {
  ::signal(signal, SIG_DFL);
  // While blocked, the signal would only stay pending after raise.
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, signal);
  ::sigprocmask(SIG_UNBLOCK, &only, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);
}

void InterruptWatch::note(int signal) {
  // write may change errno under the code that the signal interrupted.
  int saved = errno;
  unsigned char noted = static_cast<unsigned char>(signal);
  [[maybe_unused]] ssize_t written = ::write(writeEnd_, &noted, 1);  // full: one is noted
  errno = saved;
}

SignalsHeld::SignalsHeld() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, &before_);
}

void SignalsHeld::release() const { ::pthread_sigmask(SIG_SETMASK, &before_, nullptr); }

}  // namespace kzr::pool
