#include "output/archive_batch.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "core/archive_input.h"
#include "core/diagnostics.h"
#include "output/output_names.h"
#include "pool/process_pool.h"

namespace kzr::output {

namespace {

// Whether two names of outputs reach one file at this moment. What a name was seen to reach
// may be gone since, and a new file may have taken its inode number, even at the other name:
// both are looked at again, the earlier's file held open meanwhile so that its number cannot
// pass to another file between the two looks.
bool reachOneFileNow(const std::string& earlier, const std::string& later) {
  int held = ::open(earlier.c_str(), O_PATH | O_CLOEXEC);
  OutputFile earlierNow(earlier), laterNow(later);
  std::string identity = earlierNow.identity();
  bool same = !identity.empty() && laterNow.identity() == identity;
  if (held < 0) return same;  // none there to hold (a new name), or no descriptor to spare
  struct stat file;
  same = same && ::fstat(held, &file) == 0 && earlierNow.isFile(file);
  ::close(held);
  return same;
}

class ArchiveTasks : public pool::PoolClient {
 public:
  ArchiveTasks(const BatchOptions& options, const DestinationFor& destinationFor,
               const ArchiveWork<Destination>& work)
      : options_(options),
        destinationFor_(destinationFor),
        work_(work),
        names_(options.paths, options.output, options.extension, options.kind),
        destinations_(options.paths.size()) {}

  // Only what concerns the output: the archive is opened and read by the task's process alone,
  // within its bound, however long a file system takes to answer.
  core::Status prepare(std::size_t task) override {
    const std::string& path = options_.paths[task];
    std::string output;
    if (core::Status named = names_.nameFor(path, output); !named) return named;
    std::unique_ptr<Destination> destination = destinationFor_(output);
    if (core::Status usable = usableFor(*destination); !usable) return usable;
    if (core::Status own = claim(path, *destination); !own) return own;
    if (core::Status opened = destination->open(); !opened) return opened;
    destinations_[task] = std::move(destination);
    return {};
  }

  core::Status work(std::size_t task, std::size_t processesAtOnce) override {
    const std::string& path = options_.paths[task];
    if (core::Status readable = core::checkArchive(path); !readable) return readable;
    if (core::Status kept = keepsArchives(*destinations_[task]); !kept) return kept;
    return work_(path, *destinations_[task], processesAtOnce);
  }

  core::Status finish(std::size_t task, bool succeeded) override {
    std::unique_ptr<Destination> destination = std::move(destinations_[task]);
    if (!succeeded || !destination) return {};
    return destination->complete();  // what is not complete goes with it
  }

  const std::string& subject(std::size_t task) const override { return options_.paths[task]; }

  bool writesStandardOutput(std::size_t task) const override {
    return destinations_[task] && destinations_[task]->isStandardOutput();
  }

 private:
  core::Status usableFor(const Destination& destination) const {
    for (const OutputFile* file : destination.files()) {
      if (core::Status usable = file->usable(); !usable) return usable;
    }
    return destination.check();
  }

  // An output must never replace an archive it was asked to read (`-o level.kzr` by a slip),
  // whatever names lead to it. Each archive is looked at, so this is the process's to do.
  core::Status keepsArchives(const Destination& destination) const {
    for (const OutputFile* file : destination.files()) {
      for (const std::string& archive : options_.paths) {
        if (!file->isFileAt(archive)) continue;
        return core::failed(file->path(),
                            file->isStandardOutput()
                                ? core::archiveOnStandardOutput(archive, options_.verb)
                                : core::archiveNotReplaced(options_.verb));
      }
    }
    return {};
  }

  // Two archives whose outputs are one file (a name in the folder linked to another) would
  // each replace the other's: the later is refused, as for a name they share.
  core::Status claim(const std::string& path, const Destination& destination) {
    for (const OutputFile* file : destination.files()) {
      std::string identity = file->identity();
      if (identity.empty()) continue;
      auto [earlier, fresh] = claimed_.emplace(identity, Claim{path, file->path()});
      if (!fresh && !reachOneFileNow(earlier->second.output, file->path())) {
        earlier->second = {path, file->path()};
        fresh = true;
      }
      if (!fresh) {
        // "same glTF file as", not "same glTF file file as".
        std::string noun = endsInAnyCase(options_.kind, " file") ? "" : " file";
        return core::failed(path, "same " + options_.kind + noun + " as " +
                                      core::printable(earlier->second.archive) + " (" +
                                      core::printable(file->path()) + ")");
      }
    }
    return {};
  }

  const BatchOptions& options_;
  const DestinationFor& destinationFor_;
  const ArchiveWork<Destination>& work_;
  OutputNames names_;
  std::vector<std::unique_ptr<Destination>> destinations_;
  struct Claim {
    std::string archive, output;
  };
  std::map<std::string, Claim> claimed_;  // a destination's identity -> whose it is
};

// The folder of the outputs, made if missing; "File exists" would not say what is in the way.
core::Status makeFolder(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code error, unknown;
  fs::create_directories(folder, error);
  if (!error) return {};
  fs::file_status own = fs::symlink_status(folder, unknown);
  if (fs::is_symlink(own) && !fs::exists(fs::status(folder, unknown))) {
    return core::failed(folder, "is a link to " +
                                    core::printable(fs::read_symlink(folder, unknown).string()) +
                                    ", which leads to nothing; no folder is made through it");
  }
  if (fs::exists(own) && !fs::is_directory(fs::status(folder, unknown))) {
    return core::failed(folder, "is not a folder, and the outputs of several archives go into one");
  }
  return core::failed(folder, error.message());
}

}  // namespace

core::Status FileDestination::complete() {
  if (core::Status finished = file_.finish(); !finished) return finished;
  return file_.commit();
}

int runArchives(const BatchOptions& options, const DestinationFor& destinationFor,
                const ArchiveWork<Destination>& work) {
  if (intoFolder(options.paths, options.output)) {
    if (core::reported(makeFolder(options.output)) != 0) return 1;
  }
  ArchiveTasks tasks(options, destinationFor, work);
  return pool::runPool({options.paths.size(), options.bounds}, tasks);
}

}  // namespace kzr::output
