#include "bench_support.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <stdexcept>

#include "app/start_up.h"
#include "archive/archive.h"

namespace bench {

namespace {

long statusField(const char* name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  std::size_t length = std::strlen(name);
  while (std::getline(status, line)) {
    if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':') {
      return std::stol(line.substr(length + 1));
    }
  }
  return -1;
}

std::vector<int> megabytes = {1, 16, 128};
bool anyFailed = false;

double smallest(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double largest(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

}  // namespace

const std::vector<int>& archiveMegabytes() { return megabytes; }

bool takeSuiteFlags(int* argc, char** argv) {
  const char flag[] = "--kzr_sizes=";
  int kept = 1;
  for (int i = 1; i < *argc; ++i) {
    if (std::strncmp(argv[i], flag, sizeof flag - 1) != 0) {
      argv[kept++] = argv[i];
      continue;
    }
    std::vector<int> sizes;
    for (const char* p = argv[i] + sizeof flag - 1; *p != '\0';) {
      char* end;
      long value = std::strtol(p, &end, 10);
      if (end == p || value <= 0 || value > 4096 || (*end != ',' && *end != '\0') ||
          (!sizes.empty() && value <= sizes.back())) {
        sizes.clear();
        break;
      }
      sizes.push_back(static_cast<int>(value));
      p = *end == ',' ? end + 1 : end;
    }
    if (sizes.size() < 2) {
      std::fprintf(stderr, "%s wants two or more ascending sizes in MiB, e.g. 1,16,128\n", flag);
      return false;
    }
    megabytes = sizes;
  }
  *argc = kept;
  argv[kept] = nullptr;
  return true;
}

void fail(benchmark::State& state, const std::string& why) {
  anyFailed = true;
  state.SkipWithError(why.c_str());
}

namespace {

// The console report, followed by a table of the figures (the counters named R1 to R5): their
// median, min and max over the repetitions, and the medians of the times behind them.
class FigureTable : public benchmark::ConsoleReporter {
 public:
  FigureTable() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred) continue;
      std::string aggregate = run.run_type == Run::RT_Aggregate ? run.aggregate_name : "single";
      std::string name = shortName(run.run_name.str());
      if (rows.find(name) == rows.end()) order.push_back(name);
      Row& row = rows[name];
      for (const auto& [name, counter] : run.counters) {
        if (isFigure(name)) row.figure = name;
        row.values[name][aggregate] = counter.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\n| Benchmark | Figure | Median | Min | Max | Medians behind it |\n");
    std::fprintf(out, "|---|---|---|---|---|---|\n");
    for (const std::string& benchmarkName : order) {
      const Row& row = rows.at(benchmarkName);
      if (row.figure.empty()) continue;
      const auto& figure = row.values.at(row.figure);
      std::fprintf(out, "| %s | %s | %.3f | %.3f | %.3f |", benchmarkName.c_str(),
                   row.figure.c_str(), pick(figure, "median"), pick(figure, "min"),
                   pick(figure, "max"));
      for (const auto& [name, values] : row.values) {
        if (name != row.figure) std::fprintf(out, " %s=%.4g", name.c_str(), pick(values, "median"));
      }
      std::fprintf(out, " |\n");
    }
    std::fflush(out);
  }

 private:
  struct Row {
    std::string figure;
    std::map<std::string, std::map<std::string, double>> values;  // counter, aggregate -> value
  };

  // Without the parts every row shares.
  static std::string shortName(std::string name) {
    for (const char* part : {"/iterations:1", "/manual_time"}) {
      std::size_t at = name.find(part);
      if (at != std::string::npos) name.erase(at, std::strlen(part));
    }
    return name;
  }
  static bool isFigure(const std::string& name) {
    return name.size() == 2 && name[0] == 'R' && name[1] >= '1' && name[1] <= '5';
  }
  // Without repetitions there are no aggregates: the one run stands for all three.
  static double pick(const std::map<std::string, double>& values, const char* aggregate) {
    auto found = values.find(aggregate);
    if (found != values.end()) return found->second;
    found = values.find("single");
    return found != values.end() ? found->second : 0.0;
  }

  std::map<std::string, Row> rows;
  std::vector<std::string> order;  // as first reported
};

}  // namespace

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureTable table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return anyFailed ? 1 : 0;
}

void setArchivePath(const std::string& path) {
  if (path.size() >= ARCHIVE_PATH_CAPACITY) throw std::runtime_error("path too long: " + path);
  std::memset(archivePath, 0, ARCHIVE_PATH_CAPACITY);
  std::memcpy(archivePath, path.data(), path.size());
}

void shippedPass() { displayArchive(); }
void lockedPass() { lockedDisplayArchive(); }

double now() {
  using Clock = std::chrono::steady_clock;
  return std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
}

benchmark::internal::Benchmark* figure(benchmark::internal::Benchmark* b) {
  return b->ComputeStatistics("min", smallest)
      ->ComputeStatistics("max", largest)
      ->Unit(benchmark::kMillisecond)
      ->UseManualTime();
}

benchmark::internal::Benchmark* figureOverSizes(benchmark::internal::Benchmark* b) {
  for (int megabytes : archiveMegabytes()) b->Arg(megabytes);
  return figure(b->ArgName("MiB"));
}

int threadCount() { return static_cast<int>(statusField("Threads")); }

double fitExponent(const std::vector<double>& sizes, const std::vector<double>& times) {
  double n = static_cast<double>(sizes.size()), sx = 0, sy = 0, sxx = 0, sxy = 0;
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    double x = std::log(sizes[i]), y = std::log(times[i]);
    sx += x;
    sy += y;
    sxx += x * x;
    sxy += x * y;
  }
  return (n * sxy - sx * sy) / (n * sxx - sx * sx);
}

PeakRss peakRssInChild(const std::string& archive) {
  int out[2];
  if (::pipe(out) != 0) throw std::runtime_error("pipe failed");
  pid_t child = ::fork();
  if (child == 0) {
    ::dup2(out[1], STDOUT_FILENO);
    ::close(out[0]);
    ::close(out[1]);
    ::execl("/proc/self/exe", "kzr-bench-child", "--peak-rss", archive.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  char text[128] = {};
  std::size_t length = 0;
  ssize_t got;
  while (length < sizeof text - 1 &&
         (got = ::read(out[0], text + length, sizeof text - 1 - length)) > 0) {
    length += static_cast<std::size_t>(got);
  }
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  PeakRss rss{-1, -1};
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 ||
      std::sscanf(text, "%ld %ld", &rss.peak, &rss.beforePass) != 2) {
    throw std::runtime_error("the peak-memory child failed");
  }
  return rss;
}

bool runPeakRssChild(int argc, char** argv, void (*prepare)()) {
  if (argc != 3 || std::strcmp(argv[1], "--peak-rss") != 0) return false;
  if (prepare != nullptr) prepare();
  setArchivePath(argv[2]);
  long beforePass = statusField("VmRSS");
  shippedPass();
  std::printf("%ld %ld\n", statusField("VmHWM"), beforePass);
  return true;
}

}  // namespace bench

namespace bench {

void reportPair(benchmark::State& state, const PairTimes& times, const char* firstName,
                const char* secondName, const char* ratioName) {
  double iterations = static_cast<double>(state.iterations());
  state.counters[firstName] = 1e3 * times.first / iterations;
  state.counters[secondName] = 1e3 * times.second / iterations;
  state.counters[ratioName] = times.first / times.second;
}

}  // namespace bench

#include "bench_archives.h"

namespace bench {

void runScaling(benchmark::State& state, void (*pass)()) {
  std::vector<double> sizes;
  std::vector<double> perPass(archiveMegabytes().size(), 0.0);
  for (int megabytes : archiveMegabytes()) {
    sizes.push_back(static_cast<double>(archiveFor(megabytes).size));
    setArchivePath(archiveFor(megabytes).path);
    pass();
  }
  int largest = archiveMegabytes().back();
  for (auto _ : state) {
    double round = 0;
    for (std::size_t i = 0; i < sizes.size(); ++i) {
      int repeats = largest / archiveMegabytes()[i];
      setArchivePath(archiveFor(archiveMegabytes()[i]).path);
      double start = now();
      for (int r = 0; r < repeats; ++r) pass();
      double elapsed = now() - start;
      perPass[i] += elapsed / repeats;
      round += elapsed;
    }
    state.SetIterationTime(round);
  }
  double iterations = static_cast<double>(state.iterations());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    perPass[i] /= iterations;
    state.counters["ms_" + std::to_string(archiveMegabytes()[i]) + "MiB"] = 1e3 * perPass[i];
  }
  state.counters["R4"] = fitExponent(sizes, perPass);
}

void runPeakRss(benchmark::State& state) {
  const Archive& archive = archiveFor(static_cast<int>(state.range(0)));
  PeakRss rss{};
  for (auto _ : state) {
    double start = now();
    try {
      rss = peakRssInChild(archive.path);
    } catch (const std::exception& e) {
      fail(state, e.what());
      return;
    }
    state.SetIterationTime(now() - start);
  }
  double size = static_cast<double>(archive.size);
  double peak = 1024.0 * static_cast<double>(rss.peak);
  state.counters["peak_MiB"] = peak / (1 << 20);
  state.counters["before_MiB"] = 1024.0 * static_cast<double>(rss.beforePass) / (1 << 20);
  state.counters["over_file_MiB"] = (peak - size) / (1 << 20);
  state.counters["R5"] = peak / size;
}

}  // namespace bench
