#include "xvfb_server.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace xvfb {

namespace {

[[noreturn]] void execServer(int displayFd, const std::string& log) {
  // A session of its own and no pipe of ours: CTest waits for every holder of the test's
  // output to let go, and the server outlives the fixture's helper.
  setsid();
  int null = open("/dev/null", O_RDONLY);
  int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  dup2(null, 0);
  dup2(out, 1);
  dup2(out, 2);
  std::string fd = std::to_string(displayFd);
  // 24 bits give the RGBA visual the viewer asks for; a black root is what a new window
  // shows before its first picture; -noreset keeps the server as it is between tests, when
  // no client is connected.
  execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "-br", "-nolisten",
         "tcp", "-noreset", static_cast<char*>(nullptr));
  std::perror("Xvfb");
  _exit(127);
}

// Xvfb writes the display number and a newline once it accepts clients.
std::string readDisplayNumber(int fd, pid_t server) {
  std::string number;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd ready{fd, POLLIN, 0};
    if (poll(&ready, 1, 100) > 0) {
      char c;
      if (read(fd, &c, 1) != 1) break;
      if (c == '\n') return number;
      number += c;
    }
    if (waitpid(server, nullptr, WNOHANG) == server) break;
  }
  return {};
}

}  // namespace

Server start(const std::string& logPath) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  Server server;
  server.pid = fork();
  if (server.pid == 0) {
    close(fds[0]);
    execServer(fds[1], logPath);
  }
  close(fds[1]);
  std::string number = readDisplayNumber(fds[0], server.pid);
  close(fds[0]);
  if (number.empty()) {
    kill(server.pid, SIGKILL);
    waitpid(server.pid, nullptr, 0);
    return {server.pid, ""};
  }
  server.display = ":" + number;
  return server;
}

}  // namespace xvfb
