/*
 * Cuts a wait's pauses short at a deadline or once a descriptor turns readable, both taken from
 * one file-wide bound that BoundedWaits sets and restores, so waitEndReason must be called while
 * that object still lives.
 */
#include "core/bounded_wait.h"

#include <poll.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace kzr::core {

namespace {

WaitBound current;

bool interrupted(int waitMs) {
  if (current.interruptFd < 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
    return false;
  }
  // Looked at, not read: the pool reads the signal and acts on it.
  pollfd noted = {current.interruptFd, POLLIN, 0};
  return ::poll(&noted, 1, waitMs) == 1;
}

}  // namespace

BoundedWaits::BoundedWaits(const WaitBound& bound) : before_(current) { current = bound; }

BoundedWaits::~BoundedWaits() { current = before_; }

WaitEnd pauseWithinBound(std::chrono::milliseconds pause) {
  // Rounded up: with 0.4 ms left, truncation would give a pause of 0 and GO_ON, and the caller
  // would spin until the deadline.
  auto left = std::chrono::ceil<std::chrono::milliseconds>(current.deadline - WaitClock::now());
  if (current.deadline != WaitClock::time_point::max()) pause = std::min(pause, left);
  // A deadline already past makes the pause negative, which poll would take as no time limit.
  if (interrupted(static_cast<int>(std::max<std::int64_t>(0, pause.count())))) {
    return WaitEnd::INTERRUPTED;
  }
  return WaitClock::now() >= current.deadline ? WaitEnd::DEADLINE : WaitEnd::GO_ON;
}

std::string waitEndReason(WaitEnd end) {
  if (end == WaitEnd::INTERRUPTED) return "interrupted";
  char text[48];
  std::snprintf(text, sizeof text, "not done within %g second%s", current.seconds,
                current.seconds == 1 ? "" : "s");
  return text;
}

}  // namespace kzr::core
