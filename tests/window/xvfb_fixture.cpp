// Starts and stops the virtual X server that the window tests share.
//
//   kzr_xvfb start STATE   starts Xvfb on a free display; writes its name to STATE.display
//                          and its pid to STATE.pid, then returns while the server runs on
//   kzr_xvfb stop STATE    stops the server named by STATE.pid and waits for it to go
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

namespace {

[[noreturn]] void execServer(int displayFd, const std::string& log) {
  // A session of its own and no pipe of ours: CTest waits for every holder of the test's
  // output to let go, and the server outlives this helper.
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

int start(const std::string& state) {
  int fds[2];
  if (pipe(fds) != 0) return 1;
  pid_t server = fork();
  if (server == 0) {
    close(fds[0]);
    execServer(fds[1], state + ".log");
  }
  close(fds[1]);
  std::string number = readDisplayNumber(fds[0], server);
  if (number.empty()) {
    std::cerr << "Xvfb did not start; see " << state << ".log\n";
    kill(server, SIGKILL);
    return 1;
  }
  std::ofstream(state + ".display") << ':' << number << '\n';
  std::ofstream(state + ".pid") << server << '\n';
  std::cout << "Xvfb :" << number << " runs as pid " << server << '\n';
  return 0;
}

bool isXvfb(pid_t pid) {
  std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  return std::getline(comm, name) && name == "Xvfb";
}

// Gone, or a zombie that its new parent has not reaped yet.
bool isGone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  std::size_t close = line.rfind(')');
  return close == std::string::npos || line.compare(close, 3, ") Z") == 0;
}

int stop(const std::string& state) {
  pid_t pid = 0;
  std::ifstream(state + ".pid") >> pid;
  std::remove((state + ".display").c_str());
  std::remove((state + ".pid").c_str());
  // The pid is the server's only while a process of that name holds it.
  if (pid <= 0 || !isXvfb(pid)) return 0;
  kill(pid, SIGTERM);
  for (int i = 0; i < 100 && !isGone(pid); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  if (!isGone(pid)) kill(pid, SIGKILL);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc == 3 ? argv[1] : "";
  if (mode == "start") return start(argv[2]);
  if (mode == "stop") return stop(argv[2]);
  std::cerr << "usage: kzr_xvfb start|stop STATE\n";
  return 2;
}
