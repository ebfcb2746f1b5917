// Archives and their outputs: kzr render's pictures and kzr export's scenes, one archive or many,
// all through the process pool (pool/process_pool.h).
//
// Each archive's destination is opened by kzr before the archive's process starts and completed
// or dropped after it ends, so that a process stopped at any point leaves nothing behind.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/failure.h"
#include "output/output_file.h"
#include "pool/process_pool.h"

namespace kzr::output {

// The files that one archive's work writes into.
class Destination {
 public:
  virtual ~Destination() = default;
  // Every file it would write, so that none replaces an archive to read or is unusable.
  virtual std::vector<const OutputFile*> files() const = 0;
  // What else makes writing it pointless, known before the pass.
  virtual core::Status check() const { return {}; }
  // Before the work's process starts.
  virtual core::Status open() = 0;
  // After the work ended well: the files go to disk and into place. A destination destroyed
  // before it is complete removes every temporary file of its own.
  virtual core::Status complete() = 0;
  virtual bool isStandardOutput() const = 0;
};

// A destination of one file.
class FileDestination : public Destination {
 public:
  explicit FileDestination(const std::string& path) : file_(path) {}
  std::vector<const OutputFile*> files() const override { return {&file_}; }
  core::Status open() override { return file_.open(); }
  core::Status complete() override;
  bool isStandardOutput() const override { return file_.isStandardOutput(); }
  OutputFile& file() { return file_; }

 private:
  OutputFile file_;
};

struct BatchOptions {
  std::vector<std::string> paths;  // the archives, as they would be typed at the prompt
  std::string output;              // the output for one archive, or the folder (intoFolder)
  std::string extension;           // of each NAME in the folder, e.g. ".png"
  std::string kind;                // what an output is, for the messages: "picture"
  std::string verb;                // what is done to an archive: "draw"
  pool::Bounds bounds;             // of the processes the archives run in
};

// What a process does with one archive that the viewer can read: writes into its destination
// and prints its own messages. `processesAtOnce` is how many run beside it.
template <class D>
using ArchiveWork = std::function<core::Status(const std::string& archive, D& destination,
                                               std::size_t processesAtOnce)>;

using DestinationFor = std::function<std::unique_ptr<Destination>(const std::string& output)>;

// Every archive, each into its destination; 0 when each was written, else 1 (each reason on
// stderr). Several archives, or an output that is a folder, make the folder if it is missing.
int runArchives(const BatchOptions& options, const DestinationFor& destinationFor,
                const ArchiveWork<Destination>& work);

// The same with a destination of type D, made from the output's path.
template <class D>
int runArchives(const BatchOptions& options, const ArchiveWork<D>& work) {
  return runArchives(
      options, [](const std::string& output) { return std::make_unique<D>(output); },
      [&work](const std::string& archive, Destination& destination, std::size_t at) {
        return work(archive, static_cast<D&>(destination), at);
      });
}

}  // namespace kzr::output
