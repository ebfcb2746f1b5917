/*
 * Counts finished tasks and keeps one terminal line about the latest: finished only records, while
 * show and clear write.
 */
#include "pool/progress.h"

#include <unistd.h>

#include <utility>

#include "core/diagnostics.h"

namespace kzr::pool {

Progress::Progress(std::size_t total, bool shown, Write write)
    : total_(total), shown_(shown), write_(write ? std::move(write) : core::printErr) {}

bool Progress::stderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void Progress::finished(const std::string& subject) {
  ++done_;
  last_ = subject;
}

void Progress::show() {
  if (!shown_ || done_ == 0) return;
  // No newline follows, so the next return and erase replace this text in place.
  write_("\r\033[K" + std::to_string(done_) + " of " + std::to_string(total_) +
         " done: " + core::printable(last_));
}

void Progress::clear() {
  if (shown_) write_("\r\033[K");
}

}  // namespace kzr::pool
