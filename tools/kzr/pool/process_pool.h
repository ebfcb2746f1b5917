// Tasks that each run in a process of their own, several at once, as git's
// run_processes_parallel runs its commands: the pool asks its client to prepare each task in
// turn, runs the task's work in a child process, and tells the client when that process has
// ended. What each process prints is held and passed on in task order, so that the output and
// the exit status read as those of one task after the other; on a terminal one line tells the
// progress. A line the process says at once (sayAtOnce, core/diagnostics.h) is passed on as it
// comes, ahead of those held.
//
// The client's work must be done in the process (the viewer's pass keeps its state in globals,
// and llvmpipe's threads cannot be stopped from outside): a process past its deadline is killed
// at its deadline, and so is every process when kzr is interrupted; none outlives kzr, even one
// killed outright. No more processes run at once than the limit of open files leaves room for,
// and a task that finds no room waits for a process to end.
#pragma once

#include <cstddef>
#include <string>

#include "core/failure.h"

namespace kzr::pool {

// How many processes run at once and how long each may take, as the user bounds them.
struct Bounds {
  int jobs = 0;           // processes at once; 0: one per core
  double maxSeconds = 0;  // each process is stopped past this bound; 0: none
};

struct PoolOptions {
  std::size_t tasks = 0;
  Bounds bounds;
};

class PoolClient {
 public:
  virtual ~PoolClient() = default;
  // In kzr, before the task's process starts. A failure is the task's report, and no process
  // starts for it.
  virtual core::Status prepare(std::size_t task) = 0;
  // In the task's own process, which ends after it: the work. Its failure is reported there.
  virtual core::Status work(std::size_t task, std::size_t processesAtOnce) = 0;
  // In kzr, once the process has ended: completes the task's result when `succeeded`, else
  // drops what it began. A failure of its own fails the task.
  virtual core::Status finish(std::size_t task, bool succeeded) = 0;
  // The archive the task is about, for the progress line and the lines on its process's end.
  virtual const std::string& subject(std::size_t task) const = 0;
  // Whether the task's process writes its result to kzr's own standard output.
  virtual bool writesStandardOutput(std::size_t task) const = 0;
  // What goes on kzr's stdout for the task, from what its process printed there. `stopped` is
  // the pool's reason when it stopped the process or the process died, else empty. By default
  // all of it when the task succeeded and nothing when not: a line of success stands only for a
  // result that is in place.
  virtual std::string passedOn(std::size_t task, bool succeeded, std::string printed,
                               const std::string& stopped) const;
};

// Runs every task; 0 when each succeeded, else 1. Every signal that ends a program by default
// and can come from outside (SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGALRM, the real-time
// ones, ..., or SIGPIPE when the reader of kzr's messages has gone) kills every process, drops
// their tasks and then ends kzr by the same signal; one that kzr was started to ignore stays
// ignored.
int runPool(const PoolOptions& options, PoolClient& client);

// In a task's process: ends the work at once with `status`, as if work() had returned it, for
// work that knows its answer while the viewer's pass, which nothing stops, still runs.
[[noreturn]] void endTask(const core::Status& status);

// The cores this process may run on.
int coreCount();

}  // namespace kzr::pool
