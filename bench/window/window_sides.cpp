/*
 * Runs a program as a child process and follows it through the lines it writes to a pipe. A Side
 * goes through a fixed order: startSide creates the pipe and the child, awaitWindow uses up the
 * first pass and fills in the window, next then returns one pass per call, and stopSide closes the
 * window and reaps the child. Text read but not yet used waits in pending between calls.
 */
#include "window_sides.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "x_driver.h"

namespace window_bench {

using Clock = std::chrono::steady_clock;

Server::Server() : running(xvfb::start("/dev/null")) {
  // Throwing here means the destructor does not run, so no signal goes to a server that never came
  // up.
  if (running.display.empty()) throw std::runtime_error("Xvfb did not start");
}

Server::~Server() {
  kill(running.pid, SIGTERM);
  waitpid(running.pid, nullptr, 0);
}

Figures Side::next() {
  auto deadline = Clock::now() + std::chrono::seconds(120);
  std::size_t end;
  // A read may bring half a line or several. After "1.5 3 900\n2." this call returns the first
  // three figures and leaves "2." for the next.
  while ((end = pending.find('\n')) == std::string::npos) {
    // Measured afresh on each turn, so a program that trickles out bytes cannot stretch the two
    // minutes.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    pollfd ready{figures, POLLIN, 0};
    if (left.count() <= 0 || poll(&ready, 1, static_cast<int>(left.count())) <= 0) {
      throw std::runtime_error("no pass reported in time");
    }
    char buffer[256];
    ssize_t got = read(figures, buffer, sizeof buffer);
    if (got <= 0) throw std::runtime_error("the program ended before its pass");
    pending.append(buffer, static_cast<std::size_t>(got));
  }
  Figures f;
  std::sscanf(pending.c_str(), "%lf %ld %ld", &f.ms, &f.faults, &f.peakKiB);
  pending.erase(0, end + 1);
  return f;
}

void Side::drain() {
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  for (pollfd ready{figures, POLLIN, 0}; poll(&ready, 1, 0) > 0;) {
    char buffer[256];
    // poll also reports a closed pipe as ready; without this break the loop would spin on end of
    // file.
    if (read(figures, buffer, sizeof buffer) <= 0) break;
  }
  pending.clear();
}

Side startSide(const std::vector<std::string>& command, std::vector<std::string> env,
               const std::string& input) {
  // Close-on-exec, so that neither program holds the other's pipe: only the child it belongs to
  // keeps its write end.
  int figures[2];
  if (pipe2(figures, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
  env.push_back("KZR_WINDOW_CLOCK_FD=" + std::to_string(figures[1]));
  harness::ChildOptions options;
  options.env = env;
  options.captureOutput = false;  // the viewer's banner
  options.keepFd = figures[1];
  harness::ChildProcess child = harness::startChild(command, options);
  // With the parent's copy gone, the pipe reaches end of file when the child ends, and next can
  // report that instead of waiting out its deadline.
  close(figures[1]);
  Side side;
  side.pid = child.pid;
  side.figures = figures[0];
  if (write(child.in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("cannot type the path");
  }
  close(child.in);
  return side;
}

void awaitWindow(Display* display, Side& side, const std::string& title) {
  side.next();  // the first pass, which draws the new window
  auto deadline = Clock::now() + std::chrono::seconds(20);
  while ((side.window = xdrive::findWindow(display, title)) == 0) {
    if (Clock::now() > deadline) throw std::runtime_error("no window titled " + title);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  side.drain();
}

void stopSide(Display* display, Side& side) {
  xdrive::requestClose(display, side.window);
  // 200 tries 25 ms apart give the program about five seconds to end by itself.
  for (int i = 0; i < 200; ++i) {
    if (waitpid(side.pid, nullptr, WNOHANG) == side.pid) {
      close(side.figures);
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  }
  kill(side.pid, SIGKILL);
  waitpid(side.pid, nullptr, 0);
  close(side.figures);
}

}  // namespace window_bench
