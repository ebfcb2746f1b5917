/*
 * Runs a program on pipes and gathers what it wrote and how it ended. startChild prepares the
 * environment and argument arrays, forks, and hands back our pipe ends in a ChildProcess; a caller
 * may then talk to the child with writeAll and readUpTo. finishChild comes last: it closes stdin,
 * drains the output pipes and reaps the process. Apart from that, childrenOf and descendantsOf
 * answer from a child-to-parent map read from /proc at the time of the call.
 */
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

extern char** environ;

namespace harness {

namespace {

// Our environment with `extra` laid over it; built before the fork, since the child may only
// make async-signal-safe calls.
std::vector<std::string> childEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    const char* equals = std::strchr(*entry, '=');
    // DISPLAY=:0 gives 8, seven letters and the '='. An entry without '=' is compared over its
    // whole length.
    std::size_t nameLength = equals != nullptr ? equals - *entry + 1 : std::strlen(*entry);
    // The name and its '=' only, so that DISPLAY=:1 replaces DISPLAY=:0 but not DISPLAY_X=…
    auto sameName = [&](const std::string& e) {
      return e.compare(0, nameLength, *entry, nameLength) == 0;
    };
    if (std::none_of(extra.begin(), extra.end(), sameName)) entries.push_back(*entry);
  }
  entries.insert(entries.end(), extra.begin(), extra.end());
  return entries;
}

// The result borrows the strings' own buffers, so `strings` must outlive it unchanged. The closing
// null is the end mark that execve needs.
std::vector<char*> pointers(const std::vector<std::string>& strings) {
  std::vector<char*> result;
  for (const std::string& s : strings) result.push_back(const_cast<char*>(s.c_str()));
  result.push_back(nullptr);
  return result;
}

// In the child, between fork and exec.
[[noreturn]] void execChild(char* const* args, char* const* envp, int in, int out, int err,
                            int keepFd) {
  // A copy made by dup2 does not carry close-on-exec, so it stays open across execve although the
  // pipes were opened with O_CLOEXEC.
  dup2(in, 0);
  dup2(out, 1);
  if (err >= 0) dup2(err, 2);
  for (int fd = 3; fd < 1024; ++fd) {
    if (fd != keepFd) close(fd);
  }
  // Clears close-on-exec, which would otherwise shut the kept descriptor at the execve.
  if (keepFd >= 0) fcntl(keepFd, F_SETFD, 0);
  execve(args[0], args, envp);
  // Reached only when execve fails. _exit skips the exit handlers and stdio buffers copied from
  // the parent; finishChild then reports 127.
  _exit(127);
}

}  // namespace

// argv[0] must be a path, since execve does not search PATH.
ChildProcess startChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  int in[2], out[2] = {-1, -1}, err[2] = {-1, -1};
  bool piped = pipe2(in, O_CLOEXEC) == 0;
  if (options.captureOutput) {
    piped = piped && pipe2(out, O_CLOEXEC) == 0 && pipe2(err, O_CLOEXEC) == 0;
  } else {
    // Only the write end is set. The -1 left in err tells the child to keep our stderr, and
    // finishChild polls neither output.
    out[1] = open("/dev/null", O_WRONLY | O_CLOEXEC);
    piped = piped && out[1] >= 0;
  }
  if (!piped) throw std::runtime_error("pipe failed");
  std::vector<std::string> environment = childEnvironment(options.env);
  std::vector<char*> args = pointers(argv), envp = pointers(environment);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) execChild(args.data(), envp.data(), in[0], out[1], err[1], options.keepFd);
  // The child holds its own copies of these ends. Were our write ends left open, reading its
  // output would never reach the end.
  close(in[0]);
  close(out[1]);
  if (err[1] >= 0) close(err[1]);
  signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not kill the test
  return {pid, in[1], out[0], err[0]};
}

std::string readUpTo(int fd, std::size_t count) {
  std::string text;
  char buffer[4096];
  while (text.size() < count) {
    // Never asks for more than is still wanted, so later bytes stay in the pipe for the next
    // reader: a count of 5000 asks for 4096, then 904 if the first read was full.
    ssize_t n = read(fd, buffer, std::min(sizeof buffer, count - text.size()));
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  return text;
}

std::string readAll(int fd) { return readUpTo(fd, std::string::npos); }

// One write may take only part of the text, so each goes on from `done`. An error, such as a child
// that has closed its stdin, ends the loop without a report.
void writeAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
}

ChildResult finishChild(ChildProcess& child, double killAfterSeconds) {
  using Clock = std::chrono::steady_clock;
  // Comes before the reading, because a child that reads stdin to its end would otherwise not
  // finish.
  close(child.in);
  ChildResult result;
  // Read both pipes together, so a child that fills one while we wait on the other cannot stall.
  pollfd fds[2] = {{child.out, POLLIN, 0}, {child.err, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  bool bounded = killAfterSeconds > 0;
  auto until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(killAfterSeconds));
  char buffer[4096];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int waitMs = -1;
    if (bounded) {
      // Rounded up, so that 0.4 ms left becomes a wait of 1 ms and not a poll that returns at
      // once.
      auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
      if (left.count() <= 0) {
        kill(child.pid, SIGKILL);  // its pipes end with it
        bounded = false;
        continue;
      }
      waitMs = static_cast<int>(left.count());
    }
    if (poll(fds, 2, waitMs) < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // Tests for any event, not POLLIN alone: a closed pipe may report only POLLHUP, and the read
      // must still see its end.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<std::size_t>(n));
      } else {
        close(fds[i].fd);
        // poll skips a negative descriptor, and the loop ends once both are negative.
        fds[i].fd = -1;
      }
    }
  }
  waitpid(child.pid, &result.status, 0);
  result.exitCode = WIFEXITED(result.status) ? WEXITSTATUS(result.status) : -1;
  return result;
}

namespace {

// Each process's parent, from /proc/PID/stat.
std::map<pid_t, pid_t> processParents() {
  std::map<pid_t, pid_t> parents;
  std::error_code ignored;  // a process may end while it is looked at
  for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
    std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;  // self, sys
    std::ifstream in(entry.path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    // For "7 (a) b) S 45" the last ')' leaves " S 45", which gives state S and parent 45.
    std::size_t command = stat.rfind(')');  // the command name may hold spaces and parentheses
    char state = 0;
    int parent = 0;
    if (command != std::string::npos &&
        std::sscanf(stat.c_str() + command + 1, " %c %d", &state, &parent) == 2) {
      parents[static_cast<pid_t>(std::stol(name))] = parent;
    }
  }
  return parents;
}

}  // namespace

std::vector<pid_t> childrenOf(pid_t pid) {
  std::vector<pid_t> children;
  for (const auto& [child, parent] : processParents()) {
    if (parent == pid) children.push_back(child);
  }
  return children;
}

std::set<pid_t> descendantsOf(pid_t pid) {
  std::map<pid_t, pid_t> parents = processParents();
  std::set<pid_t> found = {pid};
  // Repeats until a pass adds nothing, since the map runs in pid order and a child may have a
  // lower pid than its parent. With 20 under 10 and 5 under 20, a search from 10 adds 20 in the
  // first pass, 5 in the second, and stops after the third.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto& [child, parent] : parents) {
      if (found.count(parent) == 1 && found.insert(child).second) grew = true;
    }
  }
  found.erase(pid);
  return found;
}

ChildResult runChild(const std::vector<std::string>& argv, const ChildOptions& options) {
  ChildProcess child = startChild(argv, options);
  return finishChild(child);
}

}  // namespace harness
