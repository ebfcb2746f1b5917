// What each task of the pool leaves for the user, held and printed in task order, so that the
// output and the exit status read as those of one task after the other.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace kzr::pool {

// One task's stdout's and stderr's text in the order it came, so that a table and the warning
// after it read as they would from one process.
struct Report {
  struct Piece {
    bool toStderr;
    std::string text;
  };
  std::vector<Piece> pieces;

  void add(bool toStderr, const char* data, std::size_t size);
  void addLine(const std::string& line) { add(true, line.data(), line.size()); }
  bool hasMessage() const;
  // All of stdout's text.
  std::string out() const;
  // Stdout's text becomes `text`, where the first of it was.
  void replaceOut(std::string text);
};

// Where reports are printed: by default kzr's stdout and stderr, through core's diagnostics.
struct ReportSink {
  std::function<void(const std::string&)> out, err;
  static ReportSink standard();
};

class OrderedReports {
 public:
  explicit OrderedReports(std::size_t tasks, ReportSink sink = ReportSink::standard());

  // The task's report is complete; `failed` when the task failed.
  void settle(std::size_t task, Report report, bool failed);
  // How many are settled, printed or not.
  std::size_t settled() const { return settled_; }
  // Prints the settled reports up to the first that is not; each is let go once printed.
  void printReady();
  // Whether a report printed so far is of a task that failed.
  bool anyFailed() const { return anyFailed_; }

 private:
  struct Held {
    Report report;
    bool failed = false;
    bool settled = false;
  };
  ReportSink sink_;
  std::vector<Held> held_;
  std::size_t next_ = 0, settled_ = 0;
  bool anyFailed_ = false;
};

}  // namespace kzr::pool
