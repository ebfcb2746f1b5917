// Starts and stops the virtual X server that the window tests share.
//
//   kzr_xvfb start STATE   starts Xvfb on a free display; writes its name to STATE.display
//                          and its pid to STATE.pid, then returns while the server runs on
//   kzr_xvfb stop STATE    stops the server named by STATE.pid and waits for it to go
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "xvfb_server.h"

namespace {

int start(const std::string& state) {
  xvfb::Server server = xvfb::start(state + ".log");
  if (server.display.empty()) {
    std::cerr << "Xvfb did not start; see " << state << ".log\n";
    return 1;
  }
  std::ofstream(state + ".display") << server.display << '\n';
  std::ofstream(state + ".pid") << server.pid << '\n';
  std::cout << "Xvfb " << server.display << " runs as pid " << server.pid << '\n';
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
