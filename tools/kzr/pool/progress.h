// The pool's one line of progress on a terminal, rewritten as tasks finish.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace kzr::pool {

class Progress {
 public:
  using Write = std::function<void(std::string_view)>;
  // The line is written by `write` (by default to stderr, through core's diagnostics) when
  // `shown`, and not at all when not.
  explicit Progress(std::size_t total, bool shown = stderrIsTerminal(), Write write = {});
  // A file or a pipe gets no progress line, only the messages.
  static bool stderrIsTerminal();
  ~Progress() { clear(); }
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void finished(const std::string& subject);
  void show();
  // Before another message, so that it starts on a clean line.
  void clear();

 private:
  std::size_t total_;
  std::size_t done_ = 0;
  std::string last_;
  bool shown_;
  Write write_;
};

}  // namespace kzr::pool
