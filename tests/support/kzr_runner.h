// kzr as a user runs it, on pipes: the one way the tests start the kzr this build made.
#pragma once

#include <string>
#include <vector>

#include "child_process.h"

namespace harness {

struct KzrOptions {
  // Run first, with kzr and its arguments after it: env(1) to set a signal's disposition or
  // unset the display, or a shell that sets limits or redirects and then becomes "$@".
  std::vector<std::string> through;
  std::string input;    // what kzr reads on stdin (runKzr), which is then closed
  std::string program;  // a copy of kzr to run instead of the build's; "": the build's
};

// Options that start kzr through `program` and the arguments before kzr's own.
KzrOptions through(std::vector<std::string> program);

// The build's kzr.
const char* kzrPath();

// Starts kzr with `args` and leaves it running, for a test that signals it or its workers, or
// feeds its stdin as it goes; harness::finishChild waits for it.
ChildProcess startKzr(const std::vector<std::string>& args, const KzrOptions& options = {});
// Runs kzr with `args` to its end.
ChildResult runKzr(const std::vector<std::string>& args, const KzrOptions& options = {});

}  // namespace harness
