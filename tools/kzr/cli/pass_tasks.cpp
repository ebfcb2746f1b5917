#include "cli/pass_tasks.h"

#include "pool/process_pool.h"

namespace kzr::cli {

namespace {

class PassClient : public pool::PoolClient {
 public:
  explicit PassClient(const PassTasks& tasks) : tasks_(tasks) {}

  core::Status prepare(std::size_t) override { return {}; }
  core::Status work(std::size_t task, std::size_t) override {
    return tasks_.work(task, tasks_.paths[task]);
  }
  core::Status finish(std::size_t, bool) override { return {}; }
  const std::string& subject(std::size_t task) const override { return tasks_.paths[task]; }
  bool writesStandardOutput(std::size_t) const override { return tasks_.writesStandardOutput; }
  std::string passedOn(std::size_t task, bool succeeded, std::string printed,
                       const std::string& stopped) const override {
    if (!tasks_.passedOn) return pool::PoolClient::passedOn(task, succeeded, printed, stopped);
    return tasks_.passedOn(task, succeeded, std::move(printed), stopped);
  }

 private:
  const PassTasks& tasks_;
};

}  // namespace

int runPasses(const PassTasks& tasks) {
  PassClient client(tasks);
  return pool::runPool({tasks.paths.size(), tasks.jobs, tasks.maxSeconds}, client);
}

}  // namespace kzr::cli
