#include "output/archive_batch.h"

#include <filesystem>

#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "output/output_names.h"
#include "output/process_pool.h"

namespace kzr {

namespace {

class ArchiveTasks : public PoolClient {
 public:
  ArchiveTasks(const BatchOptions& options, const DestinationFor& destinationFor,
               const ArchiveWork<Destination>& work)
      : options_(options),
        destinationFor_(destinationFor),
        work_(work),
        names_(options.paths, options.output, options.extension, options.kind),
        destinations_(options.paths.size()) {}

  Status prepare(std::size_t task) override {
    const std::string& path = options_.paths[task];
    if (Status readable = checkArchive(path); !readable) return readable;
    std::string output;
    if (Status named = names_.nameFor(path, output); !named) return named;
    std::unique_ptr<Destination> destination = destinationFor_(output);
    if (Status usable = usableFor(*destination); !usable) return usable;
    if (Status opened = destination->open(); !opened) return opened;
    destinations_[task] = std::move(destination);
    return {};
  }

  Status work(std::size_t task, std::size_t processesAtOnce) override {
    return work_(options_.paths[task], *destinations_[task], processesAtOnce);
  }

  Status finish(std::size_t task, bool succeeded) override {
    std::unique_ptr<Destination> destination = std::move(destinations_[task]);
    if (!succeeded || !destination) return {};
    return destination->complete();  // what is not complete goes with it
  }

  const std::string& subject(std::size_t task) const override { return options_.paths[task]; }

  bool writesStandardOutput(std::size_t task) const override {
    return destinations_[task] && destinations_[task]->isStandardOutput();
  }

 private:
  // An output must never replace an archive it was asked to read (`-o level.kzr` by a slip),
  // whatever names lead to it.
  Status usableFor(const Destination& destination) const {
    for (const OutputFile* file : destination.files()) {
      if (Status usable = file->usable(); !usable) return usable;
      for (const std::string& archive : options_.paths) {
        if (file->isFileAt(archive)) return failed(file->path(), archiveNotReplaced(options_.verb));
      }
    }
    return destination.check();
  }

  const BatchOptions& options_;
  const DestinationFor& destinationFor_;
  const ArchiveWork<Destination>& work_;
  OutputNames names_;
  std::vector<std::unique_ptr<Destination>> destinations_;
};

}  // namespace

Status FileDestination::complete() {
  if (Status finished = file_.finish(); !finished) return finished;
  return file_.commit();
}

int runArchives(const BatchOptions& options, const DestinationFor& destinationFor,
                const ArchiveWork<Destination>& work) {
  if (intoFolder(options.paths, options.output)) {
    std::error_code error;
    std::filesystem::create_directories(options.output, error);
    if (error) return reported(failed(options.output, error.message()));
  }
  ArchiveTasks tasks(options, destinationFor, work);
  PoolOptions pool;
  pool.tasks = options.paths.size();
  pool.jobs = options.jobs;
  pool.maxSeconds = options.maxSeconds;
  return runPool(pool, tasks);
}

}  // namespace kzr
