// A child process on three pipes, for tests that drive a program as a user at a console would.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace harness {

struct ChildProcess {
  pid_t pid = -1;
  int in = -1, out = -1, err = -1;  // the child's stdin, stdout and stderr, from our side
};

ChildProcess startChild(const std::vector<std::string>& argv);
// Reads until `fd` has given `count` bytes or reaches its end.
std::string readUpTo(int fd, std::size_t count);
std::string readAll(int fd);
void writeAll(int fd, const std::string& text);

struct ChildResult {
  std::string out, err;
  int status = 0;  // as waitpid gives it
};
// Closes the child's stdin, reads its stdout and stderr to their ends, and waits for it.
ChildResult finishChild(ChildProcess& child);

}  // namespace harness
