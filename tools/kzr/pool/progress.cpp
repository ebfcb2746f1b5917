#include "pool/progress.h"

#include <unistd.h>

#include "core/diagnostics.h"

namespace kzr::pool {

Progress::Progress(std::size_t total, std::FILE* terminal) : total_(total), terminal_(terminal) {}

std::FILE* Progress::stderrIfTerminal() { return ::isatty(STDERR_FILENO) == 1 ? stderr : nullptr; }

void Progress::finished(const std::string& subject) {
  ++done_;
  last_ = subject;
}

void Progress::show() {
  if (terminal_ == nullptr || done_ == 0) return;
  std::fprintf(terminal_, "\r\033[K%zu of %zu done: %s", done_, total_,
               core::printable(last_).c_str());
}

void Progress::clear() {
  if (terminal_ != nullptr) std::fputs("\r\033[K", terminal_);
}

}  // namespace kzr::pool
