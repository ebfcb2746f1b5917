// The parts of the pool that need no process: the reports in task order, the progress line and
// the descriptor budget.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "pool/descriptor_budget.h"
#include "pool/progress.h"
#include "pool/reports.h"

namespace {

using kzr::pool::Report;

Report reportOf(std::initializer_list<std::pair<bool, std::string>> pieces) {
  Report report;
  for (const auto& [toStderr, text] : pieces) report.add(toStderr, text.data(), text.size());
  return report;
}

TEST(OrderedReports, EachTaskIsPrintedOnceEveryTaskBeforeItHasBeen) {
  std::string printed;
  kzr::pool::ReportSink sink{[&](const std::string& text) { printed += "out:" + text; },
                             [&](const std::string& text) { printed += "err:" + text; }};
  kzr::pool::OrderedReports reports(3, sink);
  reports.settle(2, reportOf({{false, "c\n"}}), false);
  reports.settle(1, reportOf({{false, "b\n"}, {true, "warning b\n"}}), true);
  reports.printReady();
  EXPECT_EQ(printed, "");  // task 0 holds them back
  // Task 1 has already settled as failed, but that shows only once its report has had its turn.
  EXPECT_FALSE(reports.anyFailed());
  reports.settle(0, reportOf({{true, "first\n"}, {false, "a"}, {false, "\n"}}), false);
  EXPECT_EQ(reports.settled(), 3u);
  reports.printReady();
  // The sink puts its prefix before each call, so "out:a\n" proves that task 0's pieces "a" and
  // "\n" came as one text, while the stdout of tasks 0 and 1 came as two.
  EXPECT_EQ(printed, "err:first\nout:a\nout:b\nerr:warning b\nout:c\n");
  EXPECT_TRUE(reports.anyFailed());
}

TEST(OrderedReports, WhatIsPassedOnTakesTheFirstPlaceOfStdout) {
  Report report = reportOf({{true, "one\n"}, {false, "table\n"}, {true, "two\n"}, {false, "x"}});
  EXPECT_EQ(report.out(), "table\nx");
  EXPECT_TRUE(report.hasMessage());
  report.replaceOut("[0]\n");
  // Four pieces become three: the new text stands where "table\n" was, the later stdout piece "x"
  // is gone, and both messages keep their places around it.
  ASSERT_EQ(report.pieces.size(), 3u);
  EXPECT_EQ(report.pieces[1].text, "[0]\n");
  report.replaceOut("");
  EXPECT_EQ(report.out(), "");
  EXPECT_FALSE(reportOf({{false, "only\n"}}).hasMessage());
}

std::string progressLine(bool onTerminal, const std::vector<std::string>& finished) {
  std::string written;
  {
    // The inner scope destroys the progress line before the text is returned, so the last
    // "\r\033[K", which erases the line at the end, is part of what is compared.
    kzr::pool::Progress progress(3, onTerminal,
                                 [&written](std::string_view text) { written += text; });
    progress.show();  // nothing before the first is done
    for (const std::string& subject : finished) {
      progress.finished(subject);
      progress.show();
    }
  }
  return written;
}

TEST(Progress, OneLineRewrittenOnATerminalAndNothingElsewhere) {
  // A newline in a subject must come out as \x0a: a real one would break the single line that the
  // next "\r\033[K" rewrites.
  EXPECT_EQ(progressLine(true, {"a.kzr", "b\n.kzr"}),
            "\r\033[K1 of 3 done: a.kzr\r\033[K2 of 3 done: b\\x0a.kzr\r\033[K");
  EXPECT_EQ(progressLine(false, {"a.kzr"}), "");
}

TEST(DescriptorBudget, ProcessesAtOnceWithinTheLimitOfOpenFiles) {
  // The first row spells out the rule: the limit less the open descriptors and
  // DESCRIPTORS_OF_A_PROCESS, divided by 8. With limit 12 and 30 open the difference is negative;
  // the answer must still be 1 and not wrap round to a huge count.
  struct Case {
    long limit, open;
    std::size_t processes;
  } cases[] = {
      {1024, 8, (1024 - 8 - kzr::pool::DESCRIPTORS_OF_A_PROCESS) / 8},
      {64, 4, 3},
      {40, 4, 1},  // no room left: still one, the rest wait their turn
      {12, 30, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(kzr::pool::processesWithin(c.limit, c.open), c.processes) << c.limit;
  }
  // EMFILE is the process's own limit and ENFILE the system's; EAGAIN, which fork gives when no
  // more processes may start, is not about descriptors.
  EXPECT_TRUE(kzr::pool::outOfDescriptors(kzr::core::SystemError(EMFILE)) &&
              kzr::pool::outOfDescriptors(kzr::core::SystemError(ENFILE)));
  EXPECT_FALSE(kzr::pool::outOfDescriptors(kzr::core::SystemError(EAGAIN)));
}

}  // namespace
