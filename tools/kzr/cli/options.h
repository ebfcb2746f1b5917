// The options that more than one subcommand takes, each defined once: its names, the name of
// its value, its validator and its help. kzr's help, and from it the completion, show them as
// defined here; a test holds kzr(1)'s option lists against these definitions.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pool/process_pool.h"

namespace kzr::cli {

// PATH...: archives, as they would be typed at the viewer's prompt.
CLI::Option* addArchives(CLI::App& app, std::vector<std::string>& paths);
// PATH: one archive; `name` where the subcommand's help tells it from other files it is given
// (kzr patch ARCHIVE EDITS).
CLI::Option* addArchive(CLI::App& app, std::string& path, const std::string& name = "PATH");

// A kind of file a subcommand writes, by the ending of its name.
struct OutputKind {
  std::string extension;  // ".png"
  std::string what;       // for the refusal of another name; may be empty
};
// -o, --output OUT: a name that is not empty, said by `help`.
CLI::Option* addOutputName(CLI::App& app, std::string& output, const std::string& help);
// -o, --output OUT, required: one archive's file, whose name ends in one of `kinds` (the first is
// what standard output gets), or the folder of several archives' files.
CLI::Option* addOutput(CLI::App& app, std::string& output, const std::vector<OutputKind>& kinds);
// Why one archive's `output` is refused: its name says none of `kinds`; nothing when it is
// taken. A folder, standard output, a device or a FIFO takes any name.
std::optional<std::string> outputNameProblem(const std::string& output,
                                             const std::vector<OutputKind>& kinds);

// --max-seconds S: the bound of each archive's process.
CLI::Option* addMaxSeconds(CLI::App& app, double& seconds);
// -j, --jobs N and --max-seconds S: the bounds of the pool its archives run in. `oneByDefault`:
// one process at a time unless -j says more, rather than one per core.
void addPoolBounds(CLI::App& app, pool::Bounds& bounds, bool oneByDefault = false);

// --json: what the subcommand prints, as JSON for scripts, as `help` says.
CLI::Option* addJson(CLI::App& app, bool& json, const std::string& help);

}  // namespace kzr::cli
