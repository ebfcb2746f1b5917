#include "watch/folder_watch.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kzr::watch {

namespace {

namespace fs = std::filesystem;

// No IN_ACCESS: every read of a pass would wake the watcher. No IN_EXCL_UNLINK: the viewer's
// close of a file that was renamed over or removed during its pass is what ends that pass.
constexpr std::uint32_t EVENTS = IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_MODIFY |
                                 IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB |
                                 IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

std::string watchReason(int error) {
  std::string why = std::strerror(error);
  if (error == ENOSPC)
    why = "the limit on inotify watches (fs.inotify.max_user_watches) is reached";
  if (error == EMFILE)
    why = "the limit on inotify instances (fs.inotify.max_user_instances) is reached";
  return "cannot be watched for changes: " + why;
}

FileEvent eventOf(std::uint32_t mask) {
  if (mask & IN_OPEN) return FileEvent::OPENED;
  if (mask & IN_CLOSE_NOWRITE) return FileEvent::READ_CLOSED;
  if (mask & (IN_MODIFY | IN_CREATE)) return FileEvent::WRITING;
  return FileEvent::SETTLED;
}

std::string folderOf(const fs::path& path) {
  fs::path folder = path.parent_path();
  return folder.empty() ? "." : folder.string();
}

}  // namespace

FolderWatch::FolderWatch(const std::string& path) {
  fs::path given(path);
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    failures_.push_back({folderOf(given), watchReason(errno)});
    return;
  }
  add(folderOf(given), given.filename().string());
  std::error_code unknown;
  fs::path target = fs::canonical(given, unknown);
  if (unknown) return;
  fs::path folder = fs::canonical(folderOf(given), unknown);
  if (!unknown && (target.parent_path() != folder || target.filename() != given.filename())) {
    add(folderOf(target), target.filename().string());
  }
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) close(fd_);
}

void FolderWatch::add(const std::string& folder, const std::string& name) {
  int wd = inotify_add_watch(fd_, folder.c_str(), EVENTS);
  if (wd < 0) {
    failures_.push_back({folder, watchReason(errno)});
    return;
  }
  names_.push_back({wd, folder, name});
}

std::vector<FileEvent> FolderWatch::read() {
  std::vector<FileEvent> events;
  alignas(inotify_event) char buffer[16 * 1024];
  for (;;) {
    ssize_t size = ::read(fd_, buffer, sizeof buffer);
    if (size <= 0) break;
    for (char* at = buffer; at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        events.push_back(FileEvent::LOST);
      } else if (event->mask & IN_MOVE_SELF) {
        // Its old path no longer leads to it; the IN_IGNORED that follows drops it.
        inotify_rm_watch(fd_, event->wd);
      } else if (event->mask & IN_IGNORED) {
        // The folder itself was removed, moved or unmounted: the file is not where it was.
        dropFolder(event->wd);
        events.push_back(FileEvent::SETTLED);
      } else if (event->len > 0 && isWatchedName(event->wd, event->name)) {
        events.push_back(eventOf(event->mask));
      }
    }
  }
  return events;
}

void FolderWatch::dropFolder(int wd) {
  auto gone = [wd](const Name& n) { return n.wd == wd; };
  auto dropped = std::find_if(names_.begin(), names_.end(), gone);
  if (dropped == names_.end()) return;
  failures_.push_back({dropped->folder, "removed or moved; its changes are no longer followed"});
  names_.erase(std::remove_if(names_.begin(), names_.end(), gone), names_.end());
}

bool FolderWatch::isWatchedName(int wd, const char* name) const {
  return std::any_of(names_.begin(), names_.end(),
                     [&](const Name& n) { return n.wd == wd && n.name == name; });
}

}  // namespace kzr::watch
