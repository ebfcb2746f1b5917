// Starts a virtual X server on a free display, for the window tests' fixture and the window
// benchmark alike.
#pragma once

#include <sys/types.h>

#include <string>

namespace xvfb {

struct Server {
  pid_t pid = -1;
  std::string display;  // ":N"; empty when the server did not start (it is then killed)
};

// The server runs in a session of its own, its output in `logPath`, until it is stopped.
Server start(const std::string& logPath);

}  // namespace xvfb
