// Every file kzr writes goes through here, so that a failure never leaves a destination half
// written and never removes anything but kzr's own temporary file.
//
// A regular destination, or one that does not exist yet, is written to a temporary file in the
// folder of its final target (through every symlink, so a link stays a link), flushed to disk and
// renamed over the target only when complete. Anything else (a device, a FIFO, a terminal,
// standard output) is written directly and never removed. "-" names standard output, and so does
// any path that is the very file descriptor 1 writes to.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>

namespace kzr {

class OutputFile {
 public:
  enum class Content { TEXT, BINARY };  // binary content is refused on a terminal

  // Looks at the destination; nothing is created before open().
  explicit OutputFile(std::string path, Content content = Content::BINARY);
  ~OutputFile();  // closes, and removes the temporary file unless it was renamed into place
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }  // as the user named it
  bool isStandardOutput() const { return kind_ == Kind::STANDARD_OUTPUT; }
  // Not a regular file: a device, a FIFO, a terminal or standard output.
  bool isWrittenDirectly() const { return kind_ == Kind::DIRECT || isStandardOutput(); }
  // Whether the destination is the file at `other` (same device and inode), e.g. the input.
  bool isFileAt(const std::string& other) const;
  // Whether both name one destination, so that writing one would undo the other.
  bool isSameDestination(const OutputFile& other) const;

  // Each of these returns false and keeps the reason in error() when it fails; after a failure
  // the destination is as it was (a direct destination keeps what was written to it).
  bool open();
  bool write(const void* data, std::size_t size);
  // Flushes the temporary file to disk and closes it: after this only the rename can fail.
  bool finish();
  // Renames the finished temporary file over the target.
  bool commit();
  const std::string& error() const { return error_; }

 private:
  enum class Kind { NEW, REPLACED, DIRECT, STANDARD_OUTPUT, UNUSABLE };

  void resolve();
  bool fail(const std::string& reason);
  bool openTemporary();
  bool openDirect();
  bool refuseTerminal();
  void removeTemporary();

  std::string path_;
  Content content_;
  Kind kind_ = Kind::UNUSABLE;
  std::string target_;       // the final target of every symlink
  struct stat existing_ {};  // of the target, when it exists
  std::string temporary_;    // while it exists
  int fd_ = -1;
  std::string error_;
};

}  // namespace kzr
