// Every file kzr writes goes through here, so that a failure never leaves a destination half
// written and never removes anything but kzr's own temporary file.
//
// A regular destination, or one that does not exist yet, is written to a temporary file in the
// folder of its final target (through every symlink, so a link stays a link), flushed to disk and
// renamed over the target only when complete. An empty regular file holds nothing to lose and is
// written in place, through its own inode, so that whoever made it and holds it open (a
// thumbnail service) reads the bytes: they are made aside in a nameless file and copied into it
// once whole, only while it is still the empty file it was, and never truncated after, since
// what it holds then may be another program's. Anything else (a device, a FIFO, a terminal,
// standard output) is written directly and never removed. "-" names standard output, and so does
// any path that is the very file descriptor 1 writes to. A destination that is something else
// when it is opened than when it was looked at is looked at again.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "core/failure.h"
#include "core/system_error.h"

namespace kzr::output {

class SpillFile;  // spill_file.h

// A head that fills whole blocks of this size is put before bytes already written without
// moving them (OutputFile::insertHead): the block of the common disk filesystems.
constexpr std::size_t HEAD_BLOCK = 4096;

class OutputFile {
 public:
  enum class Content { TEXT, BINARY };  // binary content is refused on a terminal
  // Whether an empty regular file may be written in place. One of a pair of files that must
  // change together (a .gltf and its .bin) may not: only renames can make a pair's change whole.
  enum class EmptyFile { IN_PLACE, REPLACED };

  // Looks at the destination; nothing is created before open().
  explicit OutputFile(std::string path, Content content = Content::BINARY,
                      EmptyFile empty = EmptyFile::IN_PLACE);
  // Closes, and removes the temporary file unless it was renamed into place.
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  const std::string& path() const { return path_; }  // as the user named it
  bool isStandardOutput() const { return kind_ == Kind::STANDARD_OUTPUT; }
  // Not a regular file: a device, a FIFO, a terminal or standard output.
  bool isWrittenDirectly() const { return kind_ == Kind::DIRECT || isStandardOutput(); }
  // Whether the destination is the file at `other` (same device and inode), e.g. the input.
  bool isFileAt(const std::string& other) const;
  // Whether the destination, as looked at, is that file.
  bool isFile(const struct stat& file) const;
  // Whether both name one destination, so that writing one would undo the other.
  bool isSameDestination(const OutputFile& other) const;
  // What tells this destination from every other that is renamed into place: the file's device
  // and inode, or the canonical path of a new one; empty for one written directly.
  std::string identity() const;
  // Whether the name is a link whose final target lies in another folder.
  bool leadsIntoAnotherFolder() const;

  // Why the destination cannot be written at all, known from looking at it; ok otherwise.
  core::Status usable() const;
  // Each of these returns the failure, with the output's path, when it fails; after a failure
  // the destination is as it was (a direct destination keeps what was written to it).
  core::Status open();
  core::Status write(const void* data, std::size_t size);
  // Appends the spill file's bytes, copied by the kernel where it can (copy_file_range, else
  // sendfile), through a small buffer where it cannot (a device, a file opened to append).
  core::Status writeFrom(const SpillFile& spill);
  // Whether the bytes go to a file of kzr's own that can be read back and rearranged (one
  // renamed into place, or the nameless file copied into an empty one): a buffer can then be
  // written into it first, and what goes before it put in front after (insertHead).
  bool takesBufferFirst() const;
  // What the bytes are written to, while open.
  int descriptor() const { return fd_; }
  // Whether the bytes are flushed to disk when finished, so that flushing them early costs
  // nothing more.
  bool isFlushedWhenFinished() const { return !temporary_.empty(); }
  // Puts `head` before every byte written so far; later writes go after them all. The
  // filesystem moves the bytes where it can insert the head's blocks (a head of whole
  // HEAD_BLOCKs on ext4 or XFS), else they are rewritten behind it.
  core::Status insertHead(const std::string& head);
  // Flushes the temporary file to disk and closes it: after this only the rename can fail.
  core::Status finish();
  // Whether the temporary file holds no byte: nothing was written to it.
  bool isEmpty() const;
  // Renames the finished temporary file over the target; copies it into a file written in
  // place, which fails, leaving that file as it is, when another program has written it since.
  core::Status commit();
  // Where files of kzr's own that end up in this one are made: the target's folder, or the
  // temporary folder ($TMPDIR, else /tmp) for a destination written directly.
  std::string folderForSpill() const;

 private:
  enum class Kind { NEW, REPLACED, IN_PLACE, DIRECT, STANDARD_OUTPUT, UNUSABLE };

  void look();
  void resolve();
  // False when two looks at the destination disagree.
  bool resolveOnce();
  core::Status fail(const std::string& reason);
  core::Status openAsLooked();
  // A failure to open, or the look again when the name is no longer what was looked at.
  core::Status failToOpen(core::SystemError error, bool followed);
  bool isAsLooked(bool followed) const;
  core::Status openTemporary();
  core::Status openInPlace();
  core::Status commitInPlace();
  void dropOwnBytes(std::uint64_t written);
  void closeAll();
  core::Status openDirect();
  core::Status refuseTerminal();
  void removeTemporary();
  core::Status copyThroughBuffer(int source, std::uint64_t offset, std::uint64_t end);

  std::string path_;
  Content content_;
  EmptyFile empty_;
  Kind kind_ = Kind::UNUSABLE;
  std::string target_;       // the final target of every symlink
  struct stat existing_ {};  // of the target, when it exists
  std::string temporary_;    // while it exists
  int fd_ = -1;              // what the bytes are written to; nameless for a file in place
  int inPlaceFd_ = -1;       // the file written in place, from the open to the commit
  struct stat inPlaceSeen_ {};
  bool inPlaceReadable_ = false;  // whether the copy into it can be read back
  bool changed_ = false;          // the destination opened is not the one looked at
  std::string problem_;           // why it is unusable, found when looking at it
};

}  // namespace kzr::output
