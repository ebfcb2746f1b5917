// The descriptor calls that the output file and the spill file share, each call retried until it
// has done all it was asked or failed: whole writes and reads, copies between descriptors, fresh
// and nameless files.
#pragma once

#include <sys/stat.h>

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/system_error.h"

namespace kzr::output {

bool sameFile(const struct stat& a, const struct stat& b);

// Writes all of `data`: none, or the error that stopped it (EIO for a write that took nothing).
core::SystemError writeAll(int fd, const void* data, std::size_t size);

// Writes all of `data` at `offset`, the descriptor's own position unmoved: as writeAll.
core::SystemError writeAllAt(int fd, const void* data, std::size_t size, std::uint64_t offset);

// What readAllAt gives for a file that ends before `size` bytes.
constexpr core::SystemError ENDED_EARLY{-1};
// Reads `size` bytes at `offset`: none, the error that stopped it, or ENDED_EARLY.
core::SystemError readAllAt(int fd, void* data, std::size_t size, std::uint64_t offset);

// Whether the two files hold the same `size` bytes from their starts.
bool sameBytes(int a, int b, std::uint64_t size);

// Copies `size` bytes from the start of `source` to the start of `target`, by the kernel where
// it can: none, or the error that stopped it. `copied` says how far it got.
core::SystemError copyFromStart(int source, int target, std::uint64_t size, std::uint64_t& copied);

// A fresh name in `folder`, "" for the current one.
std::string temporaryNameIn(const std::string& folder);

// A file of kzr's own in `folder` that no name leads to, so that it goes with its descriptor
// however kzr ends: none with the descriptor in `fd`, or the error that stopped it.
core::SystemError namelessFileIn(const std::string& folder, int& fd);

// What copy_file_range or sendfile answers when it cannot copy between these two files at all
// (other filesystems, a destination that takes no splice or is opened to append), rather than
// failing to write.
bool cannotCopyThatWay(core::SystemError error);

// A reader that went away must give a failed write, not end kzr by SIGPIPE before it can say so.
class PipeSignalHeld {
 public:
  PipeSignalHeld();
  ~PipeSignalHeld();
  PipeSignalHeld(const PipeSignalHeld&) = delete;
  PipeSignalHeld& operator=(const PipeSignalHeld&) = delete;

 private:
  sigset_t pipe_, before_;
};

}  // namespace kzr::output
