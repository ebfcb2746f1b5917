// Everything kzr says on stderr about an archive or an output, each text written once here:
// the line "kzr: PATH: reason", the warning of a pass that walks far more than its file, and
// the refusals that more than one subcommand gives.
#pragma once

#include <cstdint>
#include <string>

#include "core/failure.h"

namespace kzr {

// The path as one line of printable text, whatever bytes it holds.
std::string printable(const std::string& path);

// "kzr: PATH: reason\n".
std::string failureLine(const Failure& failure);
// The line on stderr, after whatever stdout holds, so that it follows the output before it.
void report(const Failure& failure);
// Reports a status that is not ok and says whether it was: 0 when ok, else 1.
int reported(const Status& status);

// A pass that reads each byte this many times over is one a user should know of before a
// window redraws it on every key: the walk can seek back and re-read, and table entries can
// name one model many times.
constexpr double LONG_WALK_RATIO = 64;
// Whether a pass that walked `bytesWalked` over a file of `fileSize` bytes is such a pass.
bool isLongWalk(std::int64_t bytesWalked, std::int64_t fileSize);
// The bytes a pass over a file of `fileSize` may walk before it is one.
std::int64_t longWalkBytes(std::int64_t fileSize);
// The warning's line, for the archive at `path`.
std::string longWalkLine(const std::string& path);
void warnOfLongWalk(const std::string& path);

// An output that would replace an archive the command was asked to read.
std::string archiveNotReplaced(const std::string& verb);

}  // namespace kzr
