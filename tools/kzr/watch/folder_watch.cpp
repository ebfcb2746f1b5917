#include "watch/folder_watch.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <deque>
#include <utility>

namespace kzr::watch {

namespace {

// The archive's folder. No IN_ACCESS: every read of a pass would wake the watcher. No
// IN_EXCL_UNLINK: the viewer's close of a file that was renamed over or removed during its pass
// is what ends that pass.
constexpr std::uint32_t FILE_EVENTS = IN_OPEN | IN_CLOSE_NOWRITE | IN_CLOSE_WRITE | IN_MODIFY |
                                      IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A folder on the way: only what changes where its names lead, so that a busy folder (the home
// folder, /tmp) seldom wakes the watcher.
constexpr std::uint32_t NAME_EVENTS = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t RENAMED = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO;
constexpr std::uint32_t FOLDER_GONE = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;
// As the kernel's own walk gives up with ELOOP.
constexpr int MOST_LINKS = 40;

bool isLimit(core::SystemError error) {
  return error.number() == ENOSPC || error.number() == EMFILE;
}

std::string watchReason(core::SystemError error) {
  std::string why = error.reason();
  if (error.number() == ENOSPC)
    why = "the limit on inotify watches (fs.inotify.max_user_watches) is reached";
  if (error.number() == EMFILE)
    why = "the limit on inotify instances (fs.inotify.max_user_instances) is reached";
  return "cannot be watched for changes: " + why;
}

FileEvent eventOf(std::uint32_t mask) {
  if (mask & IN_OPEN) return FileEvent::OPENED;
  if (mask & IN_CLOSE_NOWRITE) return FileEvent::READ_CLOSED;
  if (mask & (IN_MODIFY | IN_CREATE)) return FileEvent::WRITING;
  return FileEvent::SETTLED;
}

std::deque<std::string> namesOf(const std::string& path) {
  std::deque<std::string> names;
  for (std::size_t at = 0; at < path.size();) {
    std::size_t end = std::min(path.find('/', at), path.size());
    if (end > at && path.compare(at, end - at, ".") != 0)
      names.push_back(path.substr(at, end - at));
    at = end + 1;
  }
  return names;
}

std::string joined(const std::string& folder, const std::string& name) {
  return folder == "/" ? "/" + name : folder + "/" + name;
}

// Every folder in a walk's folder is a real one (links are replaced by their targets), so
// ".." takes the last name off; only above the start ("." or "..") does it lead further up.
std::string parentOf(const std::string& folder) {
  if (folder == "/") return folder;
  std::size_t slash = folder.rfind('/');
  std::string last = slash == std::string::npos ? folder : folder.substr(slash + 1);
  if (last == "." || last == "..") return folder + "/..";
  return slash == 0 ? "/" : folder.substr(0, slash);
}

std::string linkTarget(const std::string& link) {
  std::string target(4096, '\0');
  ssize_t size = readlink(link.c_str(), target.data(), target.size());
  if (size <= 0 || static_cast<std::size_t>(size) == target.size()) return "";
  target.resize(static_cast<std::size_t>(size));
  return target;
}

}  // namespace

FolderWatch::FolderWatch(std::string path) : path_(std::move(path)) {
  fd_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ < 0) {
    failed(path_, core::SystemError::last());
    return;
  }
  walk();
}

FolderWatch::~FolderWatch() {
  if (fd_ >= 0) close(fd_);
}

// Each folder is watched before the name is looked up in it, so that a change made while the
// walk goes on is either seen by the walk or reported afterwards.
void FolderWatch::walk() {
  std::vector<Step> steps;
  std::deque<std::string> rest = namesOf(path_);
  std::string folder = !path_.empty() && path_[0] == '/' ? "/" : ".";
  for (int links = 0; !rest.empty();) {
    std::string name = std::move(rest.front());
    rest.pop_front();
    bool watched = watchName(steps, folder, name, rest.empty());
    if (name == "..") {
      folder = parentOf(folder);
      continue;
    }
    std::string entry = joined(folder, name);
    struct stat status;
    if (lstat(entry.c_str(), &status) != 0) break;  // not there: its folder waits for it
    if (S_ISLNK(status.st_mode)) {
      if (watched) steps.back().file = false;
      std::string target = linkTarget(entry);
      if (target.empty() || ++links > MOST_LINKS) break;
      std::deque<std::string> more = namesOf(target);
      rest.insert(rest.begin(), more.begin(), more.end());
      if (target[0] == '/') folder = "/";
      continue;
    }
    if (rest.empty() || !S_ISDIR(status.st_mode)) break;
    folder = entry;
  }
  for (const Step& old : steps_) {
    auto kept = [&](const Step& step) { return step.wd == old.wd; };
    if (std::none_of(steps.begin(), steps.end(), kept)) inotify_rm_watch(fd_, old.wd);
  }
  steps_ = std::move(steps);
}

// Watches are added to: a folder met twice (through a link) is watched for both names.
bool FolderWatch::watchName(std::vector<Step>& steps, const std::string& folder,
                            const std::string& name, bool last) {
  int wd = inotify_add_watch(fd_, folder.c_str(), (last ? FILE_EVENTS : NAME_EVENTS) | IN_MASK_ADD);
  if (wd < 0) {
    // A folder removed since the walk looked at it: its parent's watch reports that.
    if (errno != ENOENT && errno != ENOTDIR) failed(folder, core::SystemError::last());
    return false;
  }
  steps.push_back({wd, folder, name, last});
  return true;
}

void FolderWatch::failed(const std::string& folder, core::SystemError error) {
  std::string reason = watchReason(error);
  if (said_.insert(isLimit(error) ? reason : folder + '\0' + reason).second) {
    failures_.push_back({folder, reason});
  }
}

std::vector<FileEvent> FolderWatch::read() {
  std::vector<FileEvent> events;
  const Step* file = fileStep();
  std::pair<int, std::string> before = {file ? file->wd : -1, file ? file->name : ""};
  bool walkAgain = false;
  alignas(inotify_event) char buffer[16 * 1024];
  for (ssize_t size; (size = ::read(fd_, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + size;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      at += sizeof(inotify_event) + event->len;
      if (event->mask & IN_Q_OVERFLOW) {
        events.push_back(FileEvent::LOST);
        walkAgain = true;
      } else if ((event->mask & FOLDER_GONE) && watches(event->wd)) {
        // A folder on the way was removed or moved: the path may lead elsewhere now, or nowhere.
        events.push_back(FileEvent::SETTLED);
        walkAgain = true;
      } else if (const Step* step = event->len > 0 ? stepOf(event->wd, event->name) : nullptr) {
        events.push_back(step->file ? eventOf(event->mask) : FileEvent::SETTLED);
        walkAgain = walkAgain || (event->mask & RENAMED) != 0;
      }
    }
  }
  if (!walkAgain) return events;
  walk();
  file = fileStep();
  // The viewer's pass under way reads the file the path led to before, whose close is no longer
  // watched: the pass is taken as ended, as when events are lost.
  if (before != std::make_pair(file ? file->wd : -1, file ? file->name : "")) {
    events.push_back(FileEvent::LOST);
  }
  return events;
}

// The archive's own step before one that passes the same name on (a link met on the way).
const FolderWatch::Step* FolderWatch::stepOf(int wd, const char* name) const {
  const Step* found = nullptr;
  for (const Step& step : steps_) {
    if (step.wd == wd && step.name == name && (found == nullptr || step.file)) found = &step;
  }
  return found;
}

bool FolderWatch::watches(int wd) const {
  return std::any_of(steps_.begin(), steps_.end(), [wd](const Step& s) { return s.wd == wd; });
}

const FolderWatch::Step* FolderWatch::fileStep() const {
  return !steps_.empty() && steps_.back().file ? &steps_.back() : nullptr;
}

}  // namespace kzr::watch
