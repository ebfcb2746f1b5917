// kzr_bench_window [--sizes=1,16,128,256] [--rounds=7] [--passes=N]: the viewer itself in a real
// window on a virtual X server of its own, its passes driven by the space key (a redraw of the
// same view), beside a replay of the same pass's calls from memory in a window of the same size
// and state. Both run at once and take turns pass by pass; each pass is timed from its start to
// the end of glFinish, with the page faults of the whole process (pass_clock.h).
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_archives.h"
#include "x_driver.h"
#include "xvfb_server.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  std::vector<int> sizes{1, 16, 128, 256};
  int rounds = 7;
  int passes = 0;  // per side and round; 0: as passesFor chooses
};

std::vector<int> parseSizes(const std::string& list) {
  std::vector<int> sizes;
  for (std::size_t at = 0; at < list.size();) {
    std::size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    sizes.push_back(std::stoi(list.substr(at, comma - at)));
    at = comma + 1;
  }
  return sizes;
}

Options parseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](const char* name) {
      std::size_t length = std::strlen(name);
      return arg.compare(0, length, name) == 0 ? arg.substr(length) : std::string();
    };
    if (!value("--sizes=").empty()) {
      options.sizes = parseSizes(value("--sizes="));
    } else if (!value("--rounds=").empty()) {
      options.rounds = std::stoi(value("--rounds="));
    } else if (!value("--passes=").empty()) {
      options.passes = std::stoi(value("--passes="));
    } else {
      throw std::runtime_error("usage: kzr_bench_window [--sizes=1,16] [--rounds=N] [--passes=N]");
    }
  }
  return options;
}

// A child process: its stdin `stdinFd` (or ours when negative), its stdout discarded (the
// viewer's banner), its stderr ours.
pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& env,
            int stdinFd, int keepFd) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  if (stdinFd >= 0) dup2(stdinFd, 0);
  int null = open("/dev/null", O_WRONLY);
  dup2(null, 1);
  for (const std::string& entry : env) putenv(const_cast<char*>(entry.c_str()));
  // Only the figures' pipe stays open beyond the standard streams.
  for (int fd = 3; fd < 256; ++fd) {
    if (fd != keepFd) close(fd);
  }
  std::vector<char*> argv;
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  std::perror(argv[0]);
  _exit(127);
}

// The benchmark's own X server, started as the window tests start theirs.
struct Server {
  xvfb::Server running;
  std::string display;

  Server() : running(xvfb::start("/dev/null")), display(running.display) {
    if (display.empty()) throw std::runtime_error("Xvfb did not start");
  }
  ~Server() {
    kill(running.pid, SIGTERM);
    waitpid(running.pid, nullptr, 0);
  }
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;
};

struct Figures {
  double ms;
  long faults;
  long peakKiB;
};

// One program in its window, reporting a line per pass on a pipe.
struct Side {
  pid_t pid = -1;
  int figures = -1;  // read end
  std::string pending;
  Window window = 0;

  Figures next() {
    auto deadline = Clock::now() + std::chrono::seconds(120);
    std::size_t end;
    while ((end = pending.find('\n')) == std::string::npos) {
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
    Figures f{};
    std::sscanf(pending.c_str(), "%lf %ld %ld", &f.ms, &f.faults, &f.peakKiB);
    pending.erase(0, end + 1);
    return f;
  }

  // Passes the X server asked for by itself (exposure) are not ours to time.
  void drain() {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    for (pollfd ready{figures, POLLIN, 0}; poll(&ready, 1, 0) > 0;) {
      char buffer[256];
      if (read(figures, buffer, sizeof buffer) <= 0) break;
    }
    pending.clear();
  }
};

Side startSide(std::vector<std::string> command, std::vector<std::string> env,
               const std::string& input) {
  int figures[2];
  int in[2];
  if (pipe(figures) != 0 || pipe(in) != 0) throw std::runtime_error("pipe");
  env.push_back("KZR_WINDOW_CLOCK_FD=" + std::to_string(figures[1]));
  Side side;
  side.pid = spawn(command, env, in[0], figures[1]);
  close(figures[1]);
  close(in[0]);
  side.figures = figures[0];
  if (write(in[1], input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
    throw std::runtime_error("cannot type the path");
  }
  close(in[1]);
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

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// What one round of one side gives: the median time over its passes, the faults of its second
// pass (the first one a key asks for), the median and the worst of the later ones, its peak
// resident size.
struct SideRound {
  double ms = 0;
  long secondFaults = 0, laterFaults = 0;
  double typicalFaults = 0;
  long peakKiB = 0;
};

struct Round {
  SideRound viewer, replay;
};

struct Size {
  int megabytes;
  bench::Archive archive;
  std::string log;
  long logBytes;
  std::vector<Round> rounds;
};

long fileSize(const std::string& path) {
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) throw std::runtime_error("cannot read " + path);
  std::fseek(file, 0, SEEK_END);
  long size = std::ftell(file);
  std::fclose(file);
  return size;
}

Size prepare(int megabytes) {
  Size size{megabytes, bench::archiveFor(megabytes), {}, 0, {}};
  size.log = bench::benchFolder() + "/window-" + std::to_string(megabytes) + ".log";
  pid_t recorder = spawn({KZR_BENCH_RECORDER, size.archive.path, size.log}, {}, -1, -1);
  int status = 0;
  waitpid(recorder, &status, 0);
  if (status != 0) throw std::runtime_error("recording the pass failed");
  size.logBytes = fileSize(size.log);
  return size;
}

SideRound summary(const std::vector<Figures>& passes) {
  SideRound side;
  std::vector<double> ms;
  for (const Figures& f : passes) ms.push_back(f.ms);
  side.ms = median(ms);
  side.secondFaults = passes.front().faults;
  std::vector<double> later;
  for (std::size_t i = 1; i < passes.size(); ++i) {
    side.laterFaults = std::max(side.laterFaults, passes[i].faults);
    later.push_back(static_cast<double>(passes[i].faults));
  }
  side.typicalFaults = later.empty() ? 0 : median(later);
  side.peakKiB = passes.back().peakKiB;
  return side;
}

Round measure(Display* display, const std::string& displayName, const Size& size, int passes,
              bool replayFirst) {
  std::vector<std::string> env{"DISPLAY=" + displayName,
                               std::string("LD_PRELOAD=") + KZR_WINDOW_CLOCK_LIB};
  std::vector<std::string> viewerEnv = env;
  viewerEnv.push_back("KZR_WINDOW_CLOCK_ARCHIVE=" + size.archive.path);
  Side viewer = startSide({KZR_VIEW}, viewerEnv, size.archive.path + "\n");
  Side replay = startSide({KZR_WINDOW_REPLAY, size.log, "320"}, env, "");
  awaitWindow(display, viewer, "QRX/QRX2 LV");
  awaitWindow(display, replay, "kzr replay");
  std::vector<Figures> viewerPasses, replayPasses;
  auto pass = [&](Side& side, std::vector<Figures>& passes) {
    xdrive::typeKey(display, side.window, XK_space);
    passes.push_back(side.next());
    std::fprintf(stderr, "  %s pass: %.1f ms, %ld faults\n", &side == &viewer ? "viewer" : "replay",
                 passes.back().ms, passes.back().faults);
  };
  for (int i = 0; i < passes; ++i) {
    if (replayFirst) pass(replay, replayPasses);
    pass(viewer, viewerPasses);
    if (!replayFirst) pass(replay, replayPasses);
  }
  stopSide(display, viewer);
  stopSide(display, replay);
  return {summary(viewerPasses), summary(replayPasses)};
}

struct Spread {
  double median, min, max;
};

template <typename F>
Spread spreadOf(const std::vector<Round>& rounds, F figure) {
  std::vector<double> values;
  for (const Round& round : rounds) values.push_back(figure(round));
  return {median(values), *std::min_element(values.begin(), values.end()),
          *std::max_element(values.begin(), values.end())};
}

std::string format(Spread s, const char* form) {
  char text[128];
  std::string f = std::string(form) + " (" + form + "–" + form + ")";
  std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
  return text;
}

// Least-squares exponent of time over file size, per round, over the sizes from 16 MiB up.
std::vector<double> slopes(const std::vector<Size>& sizes, std::size_t roundCount,
                           SideRound Round::*side) {
  std::vector<double> result;
  for (std::size_t r = 0; r < roundCount; ++r) {
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    int n = 0;
    for (const Size& size : sizes) {
      if (size.megabytes < 16) continue;
      double x = std::log(static_cast<double>(size.archive.size));
      double y = std::log((size.rounds[r].*side).ms);
      sx += x, sy += y, sxx += x * x, sxy += x * y, ++n;
    }
    if (n >= 2) result.push_back((n * sxy - sx * sy) / (n * sxx - sx * sx));
  }
  return result;
}

template <typename F>
std::string both(const std::vector<Round>& rounds, F figure, const char* form) {
  return format(spreadOf(rounds, [&](const Round& x) { return figure(x.viewer); }), form) + " / " +
         format(spreadOf(rounds, [&](const Round& x) { return figure(x.replay); }), form);
}

void reportSize(const Size& size) {
  const double MiB = 1024.0 * 1024.0;
  const auto& r = size.rounds;
  // Mesa's own: the replay's peak less the recorded calls it holds in memory.
  Spread excess = spreadOf(r, [&](const Round& x) {
    double mesa = x.replay.peakKiB * 1024.0 - size.logBytes;
    return (x.viewer.peakKiB * 1024.0 - size.archive.size - mesa) / MiB;
  });
  std::string ratio =
      format(spreadOf(r, [](const Round& x) { return x.viewer.ms / x.replay.ms; }), "%.3f");
  std::string ms = both(
      r, [](const SideRound& x) { return x.ms; }, "%.1f");
  std::string second = both(
      r, [](const SideRound& x) { return double(x.secondFaults); }, "%.0f");
  std::string typical = both(
      r, [](const SideRound& x) { return x.typicalFaults; }, "%.0f");
  std::string later = both(
      r, [](const SideRound& x) { return double(x.laterFaults); }, "%.0f");
  std::string peak = both(
      r, [](const SideRound& x) { return x.peakKiB / 1024.0; }, "%.1f");
  std::printf("| %d MiB | %s | %s | %s | %s | %s | %s | %s |\n", size.megabytes, ratio.c_str(),
              ms.c_str(), second.c_str(), typical.c_str(), later.c_str(), peak.c_str(),
              format(excess, "%.1f").c_str());
}

void report(const std::vector<Size>& sizes, int roundCount) {
  std::printf(
      "\n| archive | pass ÷ replay | ms per pass, viewer / replay "
      "| faults, 2nd pass, viewer / replay | faults per later pass, median, viewer / replay "
      "| faults, worst later pass, viewer / replay "
      "| peak MiB, viewer / replay | viewer peak − file − Mesa's own, MiB |\n"
      "|---|---|---|---|---|---|---|---|\n");
  for (const Size& size : sizes) reportSize(size);
  std::printf("\n");
  for (SideRound Round::*side : {&Round::viewer, &Round::replay}) {
    std::vector<double> s = slopes(sizes, static_cast<std::size_t>(roundCount), side);
    if (s.empty()) continue;
    std::printf("exponent of %s time over file size, 16 MiB and up: %.3f (%.3f–%.3f)\n",
                side == &Round::viewer ? "viewer" : "replay", median(s),
                *std::min_element(s.begin(), s.end()), *std::max_element(s.begin(), s.end()));
  }
  std::printf("median (min–max) over %d rounds; each round a fresh viewer and replay\n",
              roundCount);
}

// A pass of a small archive takes a few milliseconds, where one late wake-up of a thread shows:
// unless told otherwise, those rounds take more passes, so that each lasts about as long as one
// of 128 MiB.
int passesFor(int megabytes, int asked) {
  return asked > 0 ? asked : std::max(4, 128 / std::max(megabytes, 1));
}

int run(const Options& options) {
  std::vector<Size> sizes;
  for (int megabytes : options.sizes) sizes.push_back(prepare(megabytes));
  Server server;
  Display* display = xdrive::openDisplay(server.display);
  for (int r = 0; r < options.rounds; ++r) {
    // Sizes take turns within each round, so a change in the machine's load touches them all.
    for (Size& size : sizes) {
      size.rounds.push_back(measure(display, server.display, size,
                                    passesFor(size.megabytes, options.passes), r % 2 == 1));
      const Round& last = size.rounds.back();
      std::fprintf(stderr, "round %d, %d MiB: %.1f / %.1f ms\n", r + 1, size.megabytes,
                   last.viewer.ms, last.replay.ms);
    }
  }
  XCloseDisplay(display);
  std::fflush(stderr);
  report(sizes, options.rounds);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(parseOptions(argc, argv));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_window: %s\n", e.what());
    return 1;
  }
}
