// A child process on pipes, for tests that drive a program as a user at a console would, and for
// the benchmarks' helper programs. The one place the tests and the benchmarks start a process.
#pragma once

#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace harness {

struct ChildProcess {
  pid_t pid = -1;
  // The child's stdin, stdout and stderr, from our side; -1 where the child has ours (stderr)
  // or none (stdout, when not captured).
  int in = -1, out = -1, err = -1;
};

struct ChildOptions {
  std::vector<std::string> env;  // NAME=VALUE entries added to (or replacing) our environment
  // False: the child's stdout goes to /dev/null and its stderr is ours, for a program whose
  // console output nobody reads.
  bool captureOutput = true;
  // One descriptor of ours the child keeps; every other one beyond the standard three is closed.
  int keepFd = -1;
};

ChildProcess startChild(const std::vector<std::string>& argv, const ChildOptions& options = {});
// Reads until `fd` has given `count` bytes or reaches its end.
std::string readUpTo(int fd, std::size_t count);
std::string readAll(int fd);
void writeAll(int fd, const std::string& text);

struct ChildResult {
  std::string out, err;
  int status = 0;     // as waitpid gives it
  int exitCode = -1;  // the child's exit status; -1 when it did not exit normally
};
// Closes the child's stdin, reads its stdout and stderr to their ends, and waits for it. With a
// bound, a child that runs on past `killAfterSeconds` is killed, so that a failing test does not
// hang the run; 0: no bound.
ChildResult finishChild(ChildProcess& child, double killAfterSeconds = 0);
// The processes whose parent is `pid`, and all descended from it, as /proc has them now.
std::vector<pid_t> childrenOf(pid_t pid);
std::set<pid_t> descendantsOf(pid_t pid);

// Runs the program to its end with nothing on stdin.
ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options = {});

}  // namespace harness
