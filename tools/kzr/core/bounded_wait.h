// What ends a wait of kzr's for something that another program holds, such as the lock of an
// output's folder: the deadline of the archive it is for (--max-seconds), and every signal that
// ends kzr, which must be acted on at once however long the other program holds on. The
// process pool sets both around its calls into its client; outside them a wait has neither.
#pragma once

#include <chrono>
#include <string>

namespace kzr::core {

using WaitClock = std::chrono::steady_clock;

struct WaitBound {
  WaitClock::time_point deadline = WaitClock::time_point::max();
  double seconds = 0;    // what --max-seconds said, for the message; 0: no bound
  int interruptFd = -1;  // readable once a signal that ends kzr has come; -1: none
};

// The bound of every wait made while it lives; the one before is back when it goes.
class BoundedWaits {
 public:
  explicit BoundedWaits(const WaitBound& bound);
  ~BoundedWaits();
  BoundedWaits(const BoundedWaits&) = delete;
  BoundedWaits& operator=(const BoundedWaits&) = delete;

 private:
  WaitBound before_;
};

enum class WaitEnd { GO_ON, DEADLINE, INTERRUPTED };

// Sleeps for `pause` at most: less when the deadline comes first, none once it has passed or a
// signal that ends kzr has come. Says which, so that the wait gives up.
WaitEnd pauseWithinBound(std::chrono::milliseconds pause);
// The failure's reason for a wait that ended so: "not done within 2 seconds", "interrupted".
std::string waitEndReason(WaitEnd end);

}  // namespace kzr::core
