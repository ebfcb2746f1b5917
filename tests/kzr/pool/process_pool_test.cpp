// The scheduler with a client of the test's own: each task's process prints, fails, hangs or
// dies as its script says, and what kzr prints is read from its own stdout and stderr.
#include "pool/process_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "core/diagnostics.h"

namespace {

using namespace std::chrono_literals;

// What one task does in its process.
struct Script {
  std::string out, err;
  std::chrono::milliseconds before{0};  // sleeps this long first
  bool fails = false;
  bool refused = false;  // prepare() fails: no process starts
  bool hangs = false;
  bool aborts = false;
  std::string saidAtOnce;  // said before the sleep
};

// The script of a task that succeeds; tests set the failure flags on the result where they need
// them.
Script prints(std::string out, std::string err, std::chrono::milliseconds before = 0ms) {
  Script script;
  script.out = std::move(out);
  script.err = std::move(err);
  script.before = before;
  return script;
}

// Tasks are told apart by their index into scripts_ and subjects_. prepare() and finish() run in
// kzr and work() in the task's own process, so only what the first two change can be seen by the
// test after the run; a member set in work() would be lost with its process.
class ScriptedClient : public kzr::pool::PoolClient {
 public:
  explicit ScriptedClient(std::vector<Script> scripts) : scripts_(std::move(scripts)) {
    // The names t0, t1 and so on are what the expected error lines carry.
    for (std::size_t i = 0; i < scripts_.size(); ++i) subjects_.push_back("t" + std::to_string(i));
  }
  kzr::core::Status prepare(std::size_t task) override {
    if (scripts_[task].refused) return kzr::core::failed(subjects_[task], "refused");
    return {};
  }
  kzr::core::Status work(std::size_t task, std::size_t) override {
    const Script& script = scripts_[task];
    // Said before the sleep, so that it can overtake the reports of other tasks still running.
    if (!script.saidAtOnce.empty()) kzr::core::sayAtOnce(script.saidAtOnce);
    std::this_thread::sleep_for(script.before);
    while (script.hangs) pause();
    // Ends the process by SIGABRT with no status returned, which the pool has to tell from an
    // ordinary failure.
    if (script.aborts) std::abort();
    std::fputs(script.out.c_str(), stdout);
    // Stdout is buffered when it does not lead to a terminal and stderr is not, so the flush makes
    // out leave the process ahead of err.
    std::fflush(stdout);
    std::fputs(script.err.c_str(), stderr);
    // The failure comes after the output is written, so a test can see whether the stdout of a
    // failed task is held back.
    if (script.fails) return kzr::core::failed(subjects_[task], "failed as told");
    return {};
  }
  kzr::core::Status finish(std::size_t task, bool succeeded) override {
    finished.push_back({task, succeeded});
    return {};
  }
  const std::string& subject(std::size_t task) const override { return subjects_[task]; }
  bool writesStandardOutput(std::size_t) const override { return false; }

  std::vector<std::pair<std::size_t, bool>> finished;  // in kzr, in the order they came

 private:
  std::vector<Script> scripts_;
  std::vector<std::string> subjects_;
};

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct PoolRun {
  int status;
  std::string out, err;
};

// Runs the pool with kzr's stdout and stderr on files of the test's.
PoolRun runPool(const kzr::pool::PoolOptions& options, ScriptedClient& client) {
  // Each test is a process of its own, and ctest runs several at once.
  std::string stem = ::testing::TempDir() + "pool-" + std::to_string(getpid());
  std::string outPath = stem + ".out", errPath = stem + ".err";
  // Text still buffered from before the run must reach the real stdout now; after the dup2 below
  // it would land in the test's file.
  std::fflush(nullptr);
  // Copies of the real descriptors, the only way back once 1 and 2 are replaced.
  int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  std::FILE* out = std::fopen(outPath.c_str(), "w");
  std::FILE* err = std::fopen(errPath.c_str(), "w");
  // Replacing the descriptors themselves, not just the stdio streams, also catches direct writes
  // and what the started processes inherit.
  dup2(fileno(out), STDOUT_FILENO);
  dup2(fileno(err), STDERR_FILENO);
  int status = kzr::pool::runPool(options, client);
  // Flushed again before the descriptors are put back, or the last lines of the run would go to
  // the real stdout and be missing from the file.
  std::fflush(nullptr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);
  std::fclose(out);
  std::fclose(err);
  PoolRun run{status, readAll(outPath), readAll(errPath)};
  std::remove(outPath.c_str());
  std::remove(errPath.c_str());
  return run;
}

TEST(ProcessPool, WhatEachTaskPrintsComesInTaskOrderWhicheverEndsFirst) {
  std::vector<Script> scripts;
  for (int i = 0; i < 6; ++i) {
    std::string n = std::to_string(i);
    // The sleeps run from 120 ms for task 0 down to 20 ms for task 5, so the tasks end in the
    // reverse of the order they must be printed in.
    scripts.push_back(prints("out " + n + "\n", "err " + n + "\n", (6 - i) * 20ms));
  }
  ScriptedClient client(scripts);
  // The options are the number of tasks, then how many run at once and the seconds each may take,
  // where 0 sets no bound. All six must run together for task 5 to end first.
  PoolRun run = runPool({scripts.size(), {6, 0}}, client);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "out 0\nout 1\nout 2\nout 3\nout 4\nout 5\n");
  EXPECT_EQ(run.err, "err 0\nerr 1\nerr 2\nerr 3\nerr 4\nerr 5\n");
  ASSERT_EQ(client.finished.size(), 6u);
  EXPECT_EQ(client.finished.front(), std::make_pair(std::size_t{5}, true));  // the first to end
}

TEST(ProcessPool, EachWayATaskFailsIsItsOwnLineAndTheOthersGoOn) {
  Script aborts;
  aborts.aborts = true;
  Script refused;
  refused.refused = true;
  Script fails = prints("not passed on\n", "");
  fails.fails = true;
  ScriptedClient client({prints("a\n", ""), fails, refused, aborts, prints("e\n", "")});
  PoolRun run = runPool({5, {2, 0}}, client);
  EXPECT_EQ(run.status, 1);
  // A line of success stands only for a task that succeeded.
  EXPECT_EQ(run.out, "a\ne\n");
  // The lines follow the order of the tasks although t2 never had a process, and its refusal did
  // not stop t3 and t4 from running.
  EXPECT_EQ(run.err,
            "kzr: t1: failed as told\n"
            "kzr: t2: refused\n"
            "kzr: t3: its process ended by signal 6 (Aborted)\n");
  for (const auto& [task, succeeded] : client.finished) {
    EXPECT_EQ(succeeded, task == 0 || task == 4) << task;
  }
}

TEST(ProcessPool, AProcessPastItsBoundIsKilledAndItsTaskDropped) {
  Script hangs;
  hangs.hangs = true;
  ScriptedClient client({hangs, prints("b\n", "")});
  auto start = std::chrono::steady_clock::now();
  PoolRun run = runPool({2, {2, 0.3}}, client);
  // Far more than the bound of 0.3 seconds, so that a busy machine does not fail the test.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.out, "b\n");
  EXPECT_EQ(run.err, "kzr: t0: not done within 0.3 seconds; stopped\n");
  // finish() is called for a killed task too, with false.
  EXPECT_NE(std::find(client.finished.begin(), client.finished.end(),
                      std::make_pair(std::size_t{0}, false)),
            client.finished.end());
}

TEST(ProcessPool, ALineSaidAtOnceComesAheadOfTheReportsHeldBeforeIt) {
  // The quick task comes second, so its line would wait behind the 400 ms of the slow one if it
  // were an ordinary part of its report.
  Script slow = prints("", "slow's own\n", 400ms);
  Script quick;
  quick.saidAtOnce = "said at once\n";
  ScriptedClient client({slow, quick});
  PoolRun run = runPool({2, {2, 0}}, client);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.err, "said at once\nslow's own\n");
}

}  // namespace
