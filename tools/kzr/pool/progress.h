// The pool's one line of progress on a terminal, rewritten as tasks finish.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>

namespace kzr::pool {

class Progress {
 public:
  // The line goes to `terminal`; none when it is null.
  Progress(std::size_t total, std::FILE* terminal);
  // On stderr when stderr is a terminal; nothing when it is a file or a pipe.
  static std::FILE* stderrIfTerminal();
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
  std::FILE* terminal_;
};

}  // namespace kzr::pool
