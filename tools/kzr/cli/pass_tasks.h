// kzr info and kzr calls: one display pass over each archive, each in a process of the pool
// (pool/process_pool.h), so that --max-seconds bounds it, an interrupt ends it, and what it
// prints comes out in the archives' order.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "core/failure.h"
#include "pool/process_pool.h"

namespace kzr::cli {

struct PassTasks {
  std::vector<std::string> paths;
  pool::Bounds bounds;
  // Whether the pass prints straight on kzr's stdout (a listing too long to hold), not through
  // the pool.
  bool writesStandardOutput = false;
  // In the archive's process: the pass and what it prints. A failure is reported there.
  std::function<core::Status(std::size_t task, const std::string& path)> work;
  // What goes on stdout for the task (PoolClient::passedOn); unset: the pool's own rule.
  std::function<std::string(std::size_t task, bool succeeded, std::string printed,
                            const std::string& stopped)>
      passedOn;
};

// 0 when every pass succeeded, else 1.
int runPasses(const PassTasks& tasks);

}  // namespace kzr::cli
