#include "output/output_file.h"

#include <fcntl.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "core/diagnostics.h"
#include "core/standard_descriptors.h"
#include "output/descriptor_io.h"
#include "output/spill_file.h"

namespace kzr::output {

namespace {

// As the kernel allows when it follows links itself.
constexpr int MOST_LINKS = 40;
const char* const TERMINAL_REFUSED = "is a terminal; binary output is not written to one";

// Closed at the start, descriptor 1 is /dev/null, which is not the standard output a user names.
bool isDescriptorOne(const struct stat& file) {
  struct stat out;
  return !core::standardOutputWasClosed() && fstat(STDOUT_FILENO, &out) == 0 && sameFile(out, file);
}

// The link's own target, relative to the folder the link is in.
bool followLink(std::string& path) {
  std::vector<char> target(PATH_MAX);
  ssize_t length = readlink(path.c_str(), target.data(), target.size());
  if (length < 0 || static_cast<std::size_t>(length) >= target.size()) return false;
  std::string next(target.data(), static_cast<std::size_t>(length));
  std::string folder = std::filesystem::path(path).parent_path().string();
  path = next.front() == '/' || folder.empty() ? next : folder + "/" + next;
  return true;
}

enum class Followed { TO_THE_END, FAILED, CHANGED };

// Follows `path` to the last link of its chain: the name that is no link, or does not exist. A
// link that is gone, or no link, by the time it is read has changed behind kzr's back.
Followed followLinks(std::string& path, std::string& error) {
  for (int links = 0;; ++links) {
    struct stat own;
    if (lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return Followed::TO_THE_END;
    if (links == MOST_LINKS) {
      error = core::SystemError(ELOOP).reason();
      return Followed::FAILED;
    }
    if (!followLink(path)) {
      if (errno == EINVAL || errno == ENOENT) return Followed::CHANGED;
      error = core::SystemError::last().reason();
      return Followed::FAILED;
    }
  }
}

std::string temporaryName(const std::string& target) {
  return temporaryNameIn(std::filesystem::path(target).parent_path().string());
}

// At most this much per call, so that a count never passes what the calls take.
constexpr std::uint64_t LARGEST_COPY = std::uint64_t{1} << 30;

// How often a destination that changes while it is opened is looked at again.
constexpr int MOST_LOOKS = 5;

}  // namespace

OutputFile::OutputFile(std::string path, Content content, EmptyFile empty)
    : path_(std::move(path)), content_(content), empty_(empty) {
  look();
}

OutputFile::~OutputFile() {
  closeAll();
  removeTemporary();
}

void OutputFile::closeAll() {
  if (fd_ >= 0 && kind_ != Kind::STANDARD_OUTPUT) close(fd_);
  fd_ = -1;
  if (inPlaceFd_ >= 0) close(inPlaceFd_);
  inPlaceFd_ = -1;
}

void OutputFile::look() {
  problem_.clear();
  resolve();
  if (kind_ == Kind::IN_PLACE && empty_ == EmptyFile::REPLACED) kind_ = Kind::REPLACED;
  // Known before anything is drawn, unlike a device that turns out to be one when opened.
  if (kind_ == Kind::STANDARD_OUTPUT && content_ == Content::BINARY && isatty(STDOUT_FILENO)) {
    kind_ = Kind::UNUSABLE;
    problem_ = TERMINAL_REFUSED;
  }
}

void OutputFile::resolve() {
  // A file renamed over the destination between two looks makes them disagree too: the next
  // look sees the new file. A link of /proc disagrees every time.
  for (int looks = 0; looks < MOST_LOOKS; ++looks) {
    if (resolveOnce()) return;
  }
  kind_ = Kind::UNUSABLE;
  problem_ = "cannot tell which file the link leads to";
}

bool OutputFile::resolveOnce() {
  kind_ = Kind::UNUSABLE;
  if (path_ == "-") {
    bool open = !core::standardOutputWasClosed() && fstat(STDOUT_FILENO, &existing_) == 0;
    kind_ = open ? Kind::STANDARD_OUTPUT : Kind::UNUSABLE;
    if (kind_ == Kind::UNUSABLE) problem_ = "standard output is closed";
    return true;
  }
  // The kernel's own view first: /dev/stdout and the links of /proc lead to files that have
  // no path to follow.
  struct stat followed;
  bool exists = stat(path_.c_str(), &followed) == 0;
  if (!exists && errno != ENOENT) {
    problem_ = core::SystemError::last().reason();
    return true;
  }
  target_ = path_;
  if (exists && !S_ISREG(followed.st_mode)) {
    existing_ = followed;
    kind_ = isDescriptorOne(followed)   ? Kind::STANDARD_OUTPUT
            : S_ISDIR(followed.st_mode) ? Kind::UNUSABLE
                                        : Kind::DIRECT;
    if (kind_ == Kind::UNUSABLE) problem_ = core::SystemError(EISDIR).reason();
    return true;
  }
  Followed links = followLinks(target_, problem_);
  if (links != Followed::TO_THE_END) return links == Followed::FAILED;
  if (!exists) {
    kind_ = Kind::NEW;
    return true;
  }
  // A link of /proc can name a regular file by a path that is not its own.
  if (lstat(target_.c_str(), &existing_) != 0 || !sameFile(existing_, followed)) return false;
  kind_ = isDescriptorOne(followed) ? Kind::STANDARD_OUTPUT
          : followed.st_size == 0   ? Kind::IN_PLACE
                                    : Kind::REPLACED;
  return true;
}

bool OutputFile::isFileAt(const std::string& other) const {
  struct stat file;
  return stat(other.c_str(), &file) == 0 && isFile(file);
}

bool OutputFile::isFile(const struct stat& file) const {
  return kind_ != Kind::NEW && kind_ != Kind::UNUSABLE && sameFile(existing_, file);
}

bool OutputFile::isSameDestination(const OutputFile& other) const {
  bool bothExist = kind_ != Kind::NEW && kind_ != Kind::UNUSABLE && other.kind_ != Kind::NEW &&
                   other.kind_ != Kind::UNUSABLE;
  if (bothExist) return sameFile(existing_, other.existing_);
  return kind_ == Kind::NEW && other.kind_ == Kind::NEW && target_ == other.target_;
}

std::string OutputFile::identity() const {
  if (kind_ == Kind::REPLACED || kind_ == Kind::IN_PLACE) {
    return "file " + std::to_string(existing_.st_dev) + ":" + std::to_string(existing_.st_ino);
  }
  if (kind_ != Kind::NEW) return "";
  // Absolute first: a name none of whose parts exists yet would stay relative, and one spelling
  // of it ("./y.gltf") would not be another ("y.gltf").
  std::error_code unknown;
  std::filesystem::path absolute = std::filesystem::absolute(target_, unknown);
  if (unknown) return "new " + target_;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(absolute, unknown);
  return "new " + (unknown ? absolute.lexically_normal() : canonical).string();
}

bool OutputFile::leadsIntoAnotherFolder() const {
  if (target_ == path_ || kind_ == Kind::UNUSABLE || isWrittenDirectly()) return false;
  auto folderOf = [](const std::string& path) {
    std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? std::string(".") : folder;
  };
  struct stat own, reached;
  if (stat(folderOf(path_).c_str(), &own) != 0 || stat(folderOf(target_).c_str(), &reached) != 0) {
    return true;  // a folder that cannot be told the same is not taken for it
  }
  return !sameFile(own, reached);
}

core::Status OutputFile::fail(const std::string& reason) {
  closeAll();
  removeTemporary();
  return core::failed(path_, reason);
}

void OutputFile::removeTemporary() {
  if (temporary_.empty()) return;
  unlink(temporary_.c_str());
  temporary_.clear();
}

core::Status OutputFile::usable() const {
  if (kind_ == Kind::UNUSABLE) return core::failed(path_, problem_);
  return {};
}

core::Status OutputFile::open() {
  // The destination may have become something else since it was looked at (a link or a FIFO
  // renamed over it): it is looked at again and opened as what it now is.
  for (int looks = 1;; ++looks) {
    changed_ = false;
    core::Status opened = openAsLooked();
    if (!changed_) return opened;
    if (looks == MOST_LOOKS) return fail("changes each time it is looked at; not written");
    look();
  }
}

core::Status OutputFile::openAsLooked() {
  switch (kind_) {
    case Kind::UNUSABLE: return fail(problem_);
    case Kind::NEW:
    case Kind::REPLACED: return openTemporary();
    case Kind::IN_PLACE: return openInPlace();
    case Kind::DIRECT: return openDirect();
    case Kind::STANDARD_OUTPUT:
      std::fflush(stdout);  // what kzr printed before goes first
      fd_ = STDOUT_FILENO;
      return refuseTerminal();
  }
  return fail("cannot tell what kind of file it is");
}

bool OutputFile::isAsLooked(bool followed) const {
  struct stat now;
  int got = followed ? stat(target_.c_str(), &now) : lstat(target_.c_str(), &now);
  return got == 0 && sameFile(now, existing_) &&
         (now.st_mode & S_IFMT) == (existing_.st_mode & S_IFMT);
}

core::Status OutputFile::failToOpen(core::SystemError error, bool followed) {
  closeAll();
  if (!isAsLooked(followed)) {
    changed_ = true;
    return {};
  }
  bool noReader = error.number() == ENXIO && S_ISFIFO(existing_.st_mode);
  return fail(noReader ? "FIFO with no reader" : error.reason());
}

core::Status OutputFile::openTemporary() {
  for (int tries = 0; tries < 100 && fd_ < 0; ++tries) {
    temporary_ = temporaryName(target_);
    // 0666 less the umask, as the new file would get from any program.
    // Read too: a buffer written into it is read back (takesBufferFirst).
    fd_ = ::open(temporary_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd_ < 0) temporary_.clear();
    if (fd_ < 0 && errno != EEXIST) return fail(core::SystemError::last().reason());
  }
  if (fd_ < 0) return fail("cannot make a temporary file beside it");
  if (kind_ == Kind::REPLACED) {
    // The file replaced keeps its mode, and its owner where the system lets us keep it.
    if (fchmod(fd_, existing_.st_mode & 07777) != 0)
      return fail(core::SystemError::last().reason());
    if (existing_.st_uid != geteuid() || existing_.st_gid != getegid()) {
      [[maybe_unused]] int kept = fchown(fd_, existing_.st_uid, existing_.st_gid);
    }
  }
  return {};
}

core::Status OutputFile::openDirect() {
  // Without O_NONBLOCK the open of a FIFO with no reader would wait for one for ever.
  fd_ = ::open(target_.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd_ < 0) return failToOpen(core::SystemError::last(), true);
  // A regular file put there since would be written over in place, never truncated.
  struct stat now;
  if (fstat(fd_, &now) != 0) return fail(core::SystemError::last().reason());
  if (S_ISREG(now.st_mode)) return failToOpen({}, true);
  int flags = fcntl(fd_, F_GETFL);
  if (flags < 0 || fcntl(fd_, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(core::SystemError::last().reason());
  }
  return refuseTerminal();
}

core::Status OutputFile::refuseTerminal() {
  if (content_ == Content::BINARY && isatty(fd_) == 1) {
    return fail(TERMINAL_REFUSED);
  }
  return {};
}

core::Status OutputFile::write(const void* data, std::size_t size) {
  if (fd_ < 0) return fail("is not open");
  PipeSignalHeld held;
  if (auto error = writeAll(fd_, data, size))
    return fail(std::string("cannot write it: ") + error.reason());
  return {};
}

core::Status OutputFile::writeFrom(const SpillFile& spill) {
  if (fd_ < 0) return fail("is not open");
  PipeSignalHeld held;
  enum { FILE_RANGE, SENDFILE, BUFFER } way = FILE_RANGE;
  off_t offset = 0;
  const auto end = static_cast<std::uint64_t>(spill.size());
  while (static_cast<std::uint64_t>(offset) < end && way != BUFFER) {
    auto count =
        static_cast<std::size_t>(std::min(end - static_cast<std::uint64_t>(offset), LARGEST_COPY));
    // Both advance `offset` by what they copied, and the destination's own position with it.
    ssize_t copied = way == FILE_RANGE
                         ? copy_file_range(spill.descriptor(), &offset, fd_, nullptr, count, 0)
                         : sendfile(fd_, spill.descriptor(), &offset, count);
    if (copied < 0 && errno == EINTR) continue;
    if (copied < 0 && cannotCopyThatWay(core::SystemError::last())) {
      way = way == FILE_RANGE ? SENDFILE : BUFFER;
      continue;
    }
    if (copied < 0)
      return fail(std::string("cannot write it: ") + core::SystemError::last().reason());
    if (copied == 0) return fail("cannot write it: its temporary file ended early");
  }
  return copyThroughBuffer(spill.descriptor(), static_cast<std::uint64_t>(offset), end);
}

core::Status OutputFile::copyThroughBuffer(int source, std::uint64_t offset, std::uint64_t end) {
  std::vector<char> piece(std::min<std::uint64_t>(end - offset, 1 << 20));
  while (offset < end) {
    auto count = static_cast<std::size_t>(std::min<std::uint64_t>(end - offset, piece.size()));
    if (auto error = readAllAt(source, piece.data(), count, offset)) {
      return fail(std::string("cannot read back its temporary file: ") +
                  (error == ENDED_EARLY ? "it ended early" : error.reason()));
    }
    if (core::Status written = write(piece.data(), count); !written) return written;
    offset += count;
  }
  return {};
}

core::Status OutputFile::finish() {
  if (fd_ < 0) return fail("is not open");
  // A file written in place gets its bytes at the commit.
  if (kind_ == Kind::STANDARD_OUTPUT || kind_ == Kind::IN_PLACE) return {};
  // Only a file renamed into place needs its bytes on disk first; a device or a FIFO has none.
  if (!temporary_.empty() && fsync(fd_) != 0) {
    return fail(std::string("cannot write it: ") + core::SystemError::last().reason());
  }
  int closed = close(fd_);
  fd_ = -1;
  if (closed != 0)
    return fail(std::string("cannot write it: ") + core::SystemError::last().reason());
  return {};
}

std::string OutputFile::folderForSpill() const {
  if (isWrittenDirectly()) {
    const char* temporary = std::getenv("TMPDIR");
    return temporary != nullptr && *temporary != '\0' ? temporary : "/tmp";
  }
  std::string folder = std::filesystem::path(target_).parent_path().string();
  return folder.empty() ? "." : folder;
}

bool OutputFile::isEmpty() const {
  struct stat written;
  if (kind_ == Kind::IN_PLACE) return fd_ >= 0 && fstat(fd_, &written) == 0 && written.st_size == 0;
  return !temporary_.empty() && stat(temporary_.c_str(), &written) == 0 && written.st_size == 0;
}

core::Status OutputFile::commit() {
  if (kind_ == Kind::IN_PLACE) return commitInPlace();
  if (temporary_.empty()) {
    if (kind_ == Kind::DIRECT || kind_ == Kind::STANDARD_OUTPUT) return {};
    return fail("has no finished file to put in place");
  }
  if (std::rename(temporary_.c_str(), target_.c_str()) != 0) {
    return fail(std::string("cannot replace it: ") + core::SystemError::last().reason());
  }
  temporary_.clear();
  return {};
}

}  // namespace kzr::output
