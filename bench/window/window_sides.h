// The two programs the window benchmark runs side by side, each in its window on the
// benchmark's own X server, each reporting one line of figures per pass on a pipe (pass_clock.h).
#pragma once

#include <X11/Xlib.h>
#include <sys/types.h>

#include <string>
#include <vector>

#include "xvfb_server.h"

namespace window_bench {

// The benchmark's own X server, started as the window tests start theirs; stopped on
// destruction.
struct Server {
  xvfb::Server running;
  Server();
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
};

struct Figures {
  double ms = 0;
  long faults = 0;
  long peakKiB = 0;
};

// One program in its window, reporting a line per pass on a pipe.
struct Side {
  pid_t pid = -1;
  int figures = -1;  // read end
  std::string pending;
  Window window = 0;

  // The next pass's figures; throws when none comes within two minutes.
  Figures next();
  // Passes the X server asked for by itself (exposure) are not ours to time.
  void drain();
};

// Starts `command` with `env` added, its console output discarded, `input` typed on its stdin.
Side startSide(const std::vector<std::string>& command, std::vector<std::string> env,
               const std::string& input);
// Waits for the side's first pass and its window titled `title`.
void awaitWindow(Display* display, Side& side, const std::string& title);
// Closes the window as a user would; kills the program if it does not end.
void stopSide(Display* display, Side& side);

}  // namespace window_bench
