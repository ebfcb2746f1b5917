// kzr_bench_watch [--sizes=1,16] [--writes=20]: kzr view --watch on a virtual X server of its
// own, as an editor's save meets it: how long after a write the viewer starts its pass (its
// open of the file) and ends it (its close), for a write in place (from the writer's close)
// and one by rename (from the call to rename), on the demo and on the benchmark archives; and how
// many passes ten writes 5 ms apart give. Both are seen through inotify on the archive's folder,
// which is also how the helper sees them.
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_archives.h"
#include "bench_stats.h"
#include "child_process.h"
#include "xvfb_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

double msSince(Clock::time_point from) {
  return std::chrono::duration<double, std::milli>(Clock::now() - from).count();
}

struct Server {
  xvfb::Server running = xvfb::start("/dev/null");
  Server() {
    if (running.display.empty()) throw std::runtime_error("Xvfb did not start");
  }
  ~Server() {
    kill(running.pid, SIGTERM);
    waitpid(running.pid, nullptr, 0);
  }
};

// The viewer's opens and closes of the watched file, as they come.
class FolderEvents {
 public:
  FolderEvents(const std::string& folder, std::string name) : name_(std::move(name)) {
    fd_ = inotify_init1(IN_CLOEXEC);
    if (fd_ < 0 || inotify_add_watch(fd_, folder.c_str(), IN_OPEN | IN_CLOSE_NOWRITE) < 0) {
      throw std::runtime_error("cannot watch " + folder);
    }
  }
  ~FolderEvents() { close(fd_); }

  // Drops what has come so far.
  void drain() {
    while (waitFor(0, 0ms)) {
    }
  }
  // Waits for the next event of `mask` on the file; false when none comes in time.
  bool waitFor(std::uint32_t mask, std::chrono::milliseconds timeout) {
    for (auto deadline = Clock::now() + timeout;;) {
      for (; next_ < events_.size(); ++next_) {
        if (events_[next_] & mask) return ++next_, true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (!readSome(std::max<long>(0, left.count())) && left.count() <= 0) return false;
    }
  }

 private:
  bool readSome(long timeoutMs) {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, static_cast<int>(timeoutMs)) <= 0) return false;
    alignas(inotify_event) char buffer[4096];
    ssize_t size = read(fd_, buffer, sizeof buffer);
    for (char* at = buffer; size > 0 && at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && name_ == event->name) events_.push_back(event->mask);
      at += sizeof(inotify_event) + event->len;
    }
    return true;
  }

  std::string name_;
  int fd_ = -1;
  std::vector<std::uint32_t> events_;
  std::size_t next_ = 0;
};

std::string readBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

struct Write {
  const char* name;
  bool byRename;
};
const Write WRITES[] = {{"in place", false}, {"by rename", true}};

struct Row {
  std::string archive, write;
  bench::Spread starts, ends;
  int burstPasses = 0;
};

class Session {
 public:
  Session(const std::string& display, const std::string& path, const std::string& bytes)
      : path_(path), bytes_(bytes), events_(fs::path(path).parent_path().string(), "level.kzr") {
    writeBytes(path_, bytes_);
    harness::ChildOptions quiet;
    quiet.captureOutput = false;
    viewer_ = harness::startChild({KZR, "view", "--watch", path_, "-display", display}, quiet);
    // kzr's own look at the file before it starts the viewer, then the viewer's first pass.
    if (!events_.waitFor(IN_CLOSE_NOWRITE, 30s)) throw std::runtime_error("no first pass");
    while (events_.waitFor(IN_CLOSE_NOWRITE, 500ms)) {
    }
  }
  ~Session() {
    kill(viewer_.pid, SIGTERM);  // the helper ends with it
    waitpid(viewer_.pid, nullptr, 0);
  }

  // Milliseconds from the write to the pass's open and to its close.
  std::pair<double, double> time(bool byRename) {
    std::this_thread::sleep_for(150ms);  // past any coalescing of the write before
    Clock::time_point written = write(byRename);
    if (!events_.waitFor(IN_OPEN, 10s)) throw std::runtime_error("no redraw after a write");
    double starts = msSince(written);
    if (!events_.waitFor(IN_CLOSE_NOWRITE, 60s)) throw std::runtime_error("a pass never ended");
    return {starts, msSince(written)};
  }

  int burst(bool byRename) {
    std::this_thread::sleep_for(150ms);
    for (int i = 0; i < 10; ++i) {
      write(byRename);
      std::this_thread::sleep_for(5ms);
    }
    int passes = 0;
    while (events_.waitFor(IN_CLOSE_NOWRITE, 500ms)) ++passes;
    return passes;
  }

 private:
  // When the file is complete: the writer's close, or its call to rename (which returns only
  // once the file it replaced is freed, milliseconds for a large one).
  // What comes after it is the viewer's, but for the writer's own open of the file in place.
  Clock::time_point write(bool byRename) {
    events_.drain();
    Clock::time_point done;
    if (byRename) {
      writeBytes(path_ + ".new", bytes_);
      done = Clock::now();
      fs::rename(path_ + ".new", path_);
    } else {
      writeBytes(path_, bytes_);
      done = Clock::now();
      events_.waitFor(IN_OPEN, 0ms);
    }
    return done;
  }

  std::string path_, bytes_;
  FolderEvents events_;
  harness::ChildProcess viewer_;
};

Row measure(const std::string& display, const std::string& name, const std::string& bytes,
            const Write& how, int writes) {
  std::string folder = bench::benchFolder() + "/watch";
  fs::create_directories(folder);
  Session session(display, folder + "/level.kzr", bytes);
  std::vector<double> starts, ends;
  for (int i = 0; i < writes; ++i) {
    auto [start, end] = session.time(how.byRename);
    starts.push_back(start);
    ends.push_back(end);
  }
  return {name, how.name, bench::spreadOf(starts), bench::spreadOf(ends),
          session.burst(how.byRename)};
}

void report(const std::vector<Row>& rows, int writes) {
  std::printf("\nkzr view --watch, %d writes each (ms from the write, median [min, max]):\n\n",
              writes);
  std::printf("| archive | write | pass starts | pass ends | passes for 10 writes 5 ms apart |\n");
  std::printf("|---|---|---|---|---|\n");
  for (const Row& row : rows) {
    std::printf("| %s | %s | %.1f [%.1f, %.1f] | %.1f [%.1f, %.1f] | %d |\n", row.archive.c_str(),
                row.write.c_str(), row.starts.median, row.starts.min, row.starts.max,
                row.ends.median, row.ends.min, row.ends.max, row.burstPasses);
  }
}

int run(const std::vector<int>& sizes, int writes) {
  std::vector<std::pair<std::string, std::string>> archives{{"demo", readBytes(KZR_DEMO_ARCHIVE)}};
  for (int megabytes : sizes) {
    archives.push_back(
        {std::to_string(megabytes) + " MiB", readBytes(bench::archiveFor(megabytes).path)});
  }
  Server server;
  std::vector<Row> rows;
  for (const auto& [name, bytes] : archives) {
    for (const Write& how : WRITES) {
      rows.push_back(measure(server.running.display, name, bytes, how, writes));
      std::fprintf(stderr, "%s, %s: starts %.1f ms, ends %.1f ms\n", name.c_str(), how.name,
                   rows.back().starts.median, rows.back().ends.median);
    }
  }
  report(rows, writes);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string sizes = "1,16";
  int writes = 20;
  CLI::App app{"kzr view --watch: from a write to the window's pass"};
  app.add_option("--sizes", sizes, "benchmark archive sizes in MiB, ascending (default 1,16)");
  app.add_option("--writes", writes, "timed writes per archive and way of writing")
      ->check(CLI::PositiveNumber);
  CLI11_PARSE(app, argc, argv);
  try {
    return run(bench::parseSizeList(sizes, 4096), writes);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kzr_bench_watch: %s\n", e.what());
    return 1;
  }
}
