// Many archives, one output each: kzr render's pictures and kzr export's scenes into a folder.
//
// Each archive is drawn or exported in a process of its own (the viewer's pass keeps its state
// in globals), several at once. Its output is opened by kzr's output module before the process
// starts and completed or removed after it ends, so that a process stopped at any point leaves
// nothing behind. What the processes print is passed on in the order of the archives, so the output
// and the exit status are those of one archive after the other.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "output_file.h"

namespace kzr {

struct BatchOptions {
  std::vector<std::string> paths;  // the archives, as they would be typed at the prompt
  std::string output;              // the file for one archive, or the folder (see intoFolder)
  std::string extension;           // of each NAME in the folder, e.g. ".png"
  std::string kind;                // what an output is, for the messages: "picture"
  std::string verb;                // what is done to an archive: "draw"
  int jobs = 0;                    // processes at once; 0: one per core
  double maxSeconds = 0;           // a bound on each archive's process; 0: none
};

// Several archives, or an output that is a folder, go into the folder as NAME + extension.
bool intoFolder(const std::vector<std::string>& paths, const std::string& output);

// What a worker does with one archive that the viewer can read: writes its bytes to `file`
// (opened; the batch finishes and renames it once the worker has ended well), prints its own
// messages and returns 0, or 1 on a failure it has reported. It runs in a child process, which
// ends after it.
using ArchiveWork = std::function<int(const std::string& archive, OutputFile& file)>;

// Runs `work` for each archive; returns 0 when every output was written, else 1. An archive the
// viewer cannot read, two archives of one NAME, an output that names an archive, a worker that
// fails, crashes or runs past maxSeconds: its one line on stderr, no output, the others go on.
// An interrupt (SIGINT, SIGTERM, SIGHUP, or SIGPIPE when its messages' reader has gone) ends
// the workers, removes their files and then ends kzr by the same signal; one that kzr was
// started to ignore stays ignored.
int runBatch(const BatchOptions& options, const ArchiveWork& work);

// The cores this process may run on.
int coreCount();

}  // namespace kzr
