// The program frame: the suite's own flags, failures, and the table of figures after the run.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench_stats.h"
#include "bench_support.h"

namespace bench {

namespace {

std::vector<int> megabytes = {1, 16, 128};
bool anyFailed = false;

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
      Row& row = rows[name];
      for (const auto& [counterName, counter] : run.counters) {
        if (isFigure(counterName)) row.figure = counterName;
        row.values[counterName][aggregate] = counter.value;
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\n| Benchmark | Figure | Median | Min | Max | Medians behind it |\n");
    std::fprintf(out, "|---|---|---|---|---|---|\n");
    for (const auto& [benchmarkName, row] : rows) {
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

  // By figure, then by archive size as a number: R1 .../MiB:1, .../MiB:16, .../MiB:128, R2 ...
  struct ByFigureAndSize {
    bool operator()(const std::string& a, const std::string& b) const {
      std::size_t cutA = a.find(':'), cutB = b.find(':');
      int order = a.compare(0, cutA, b, 0, cutB);
      if (order != 0 || cutA == std::string::npos || cutB == std::string::npos) return order < 0;
      return std::atoi(a.c_str() + cutA + 1) < std::atoi(b.c_str() + cutB + 1);
    }
  };

  std::map<std::string, Row, ByFigureAndSize> rows;
};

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
    try {
      sizes = parseSizeList(argv[i] + sizeof flag - 1, 4096);
    } catch (const std::invalid_argument&) {
      sizes.clear();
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

int runBenchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  FigureTable table;
  benchmark::RunSpecifiedBenchmarks(&table);
  benchmark::Shutdown();
  return anyFailed ? 1 : 0;
}

}  // namespace bench
