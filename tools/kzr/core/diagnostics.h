// Every line kzr writes to stderr goes through here, and stdout's text with its first failure:
// the line "kzr: PATH: reason", the warning of a pass that walks far more than its file, the
// refusals that more than one subcommand gives, and the text of others (a task's process, the
// progress line) passed on as it is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/failure.h"
#include "core/system_error.h"

namespace kzr::core {

// The path as one line of printable text, whatever bytes it holds.
std::string printable(const std::string& path);

// "kzr: PATH: reason\n".
std::string failureLine(const Failure& failure);
// The line on stderr, after whatever stdout holds, so that it follows the output before it.
void report(const Failure& failure);
// Reports a status that is not ok and says whether it was: 0 when ok, else 1.
int reported(const Status& status);
// "kzr: reason\n" on stderr, for what concerns no one archive or output (the system's limits).
void reportGeneral(const std::string& reason);

// A line that must reach the user at once, such as the warning of a pass still running. In a
// task's process of the process pool it goes through a channel of its own, which kzr passes on
// as it arrives, ahead of the lines it holds for the archives before.
void sayAtOnce(const std::string& line);
// The descriptor sayAtOnce writes to; -1 (the start) for stderr.
void sayAtOnceThrough(int fd);

// Text on stdout, for the lines of success and the listings: the errno of its first failure is
// kept, since every later call may overwrite errno before the failure is reported. Buffered:
// flushOut() hands it on at once.
void printOut(std::string_view text);
void flushOut();
// Text on stderr as it is, after whatever stdout holds: a line a task's process said, what it
// printed there, the progress line.
void printErr(std::string_view text);
// Flushes stdout: ok, or why it could not be written, named "standard output".
Status standardOutput();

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
// In turn, after what stdout holds, as report() says a failure: for figures of the whole pass.
void warnOfLongWalk(const std::string& path);
// At once (sayAtOnce), while the pass that crossed the line is still walking.
void warnOfLongWalkAtOnce(const std::string& path);
// Watches the next display pass of the viewer's archivePath, the archive at `path`, and warns
// at once the moment it crosses the line; the pass that draws is the one that counts, and no
// pass is walked for the warning alone. Passes after endLongWalkWatch() never warn: they are
// the redraws after keys, which walk the same bytes again.
void watchForLongWalk(const std::string& path);
void endLongWalkWatch();

// An output that would replace an archive the command was asked to read.
std::string archiveNotReplaced(const std::string& verb);
// Standard output that is the archive `archive` itself (`>> a.kzr`, `1<> a.kzr`).
std::string archiveOnStandardOutput(const std::string& archive, const std::string& verb);

}  // namespace kzr::core
