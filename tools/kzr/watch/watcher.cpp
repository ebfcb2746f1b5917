#include "watch/watcher.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <memory>

#include "core/diagnostics.h"
#include "watch/folder_watch.h"
#include "watch/redraw_schedule.h"
#include "watch/viewer_window.h"

namespace kzr::watch {

namespace {

// How often the helper looks for the window while the viewer starts.
constexpr Millis FIND_STEP = 20;

Millis now() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// Whether the viewer's next pass opens the file; asked without opening it, which the watch
// would take for a pass.
bool readable(const std::string& path) { return access(path.c_str(), R_OK) == 0; }

int pollTimeout(Millis at, Millis from) {
  if (at == RedrawSchedule::NEVER) return -1;
  return static_cast<int>(std::clamp<Millis>(at - from, 0, 60'000));
}

// Its work done, the helper waits for the viewer's end, which ends it.
[[noreturn]] void idle() {
  for (;;) pause();
}

// Ends with the viewer, even one that ended before the request took hold; takes nothing of
// the console but stderr, for its warnings.
void detach(pid_t viewer) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != viewer) _exit(0);
  prctl(PR_SET_NAME, "kzr-watch");
  int none = open("/dev/null", O_RDWR);
  if (none >= 0) {
    dup2(none, STDIN_FILENO);
    dup2(none, STDOUT_FILENO);
    if (none > STDERR_FILENO) close(none);
  }
}

void warn(const core::Failure& failure) {
  core::report({failure.path, "warning: " + failure.reason});
}

class Helper {
 public:
  Helper(const HelperRequest& request, FolderWatch* watch, pid_t viewer)
      : request_(request),
        watch_(watch),
        viewer_(viewer),
        window_(displayOption(request.glutOptions)),
        keysTyped_(request.keys.empty()),
        warned_(watch != nullptr ? watch->failures().size() : 0) {}

  [[noreturn]] void run() {
    if (!window_.connected()) idle();  // the viewer cannot open it either, and says so
    for (;;) {
      if (getppid() != viewer_) _exit(0);  // as the viewer's end signal does
      act(now());
      if (keysTyped_ && !watching()) idle();
      wait();
    }
  }

 private:
  bool watching() const { return request_.watch && watch_ != nullptr && watch_->watching(); }

  void act(Millis at) {
    if (!window_.found()) {
      if (!window_.find(viewer_)) return;
      schedule_.windowShown(at, readable(request_.path));
    }
    schedule_.advance(at);
    if (schedule_.passRunning()) return;
    if (!keysTyped_) {
      ask(request_.keys, at);
      keysTyped_ = true;
    } else if (watching() && schedule_.redrawDue(at)) {
      ask(std::string(1, ViewerWindow::STAND_IN), at);
    }
  }

  void ask(const std::string& keys, Millis at) {
    window_.type(keys);
    schedule_.redrawAsked(at, readable(request_.path));
  }

  void wait() {
    Millis from = now();
    int timeout = window_.found() ? pollTimeout(schedule_.nextCheck(), from) : FIND_STEP;
    pollfd events{watch_ != nullptr ? watch_->descriptor() : -1, POLLIN, 0};
    poll(&events, watch_ != nullptr ? 1 : 0, timeout);
    if (watch_ == nullptr) return;
    for (FileEvent event : watch_->read()) schedule_.note(event, now());
    const std::vector<core::Failure>& failures = watch_->failures();
    for (; warned_ < failures.size(); ++warned_) warn(failures[warned_]);
  }

  const HelperRequest& request_;
  FolderWatch* watch_;
  pid_t viewer_;
  ViewerWindow window_;
  RedrawSchedule schedule_;
  bool keysTyped_;
  std::size_t warned_;
};

}  // namespace

void startHelper(const HelperRequest& request) {
  if (!request.watch && request.keys.empty()) return;
  // Before the viewer starts, so that its first pass is seen: the keys wait for its end. Without
  // a watch they wait out the grace of a pass that is never seen (RedrawSchedule::OPEN_GRACE).
  auto watch = std::make_unique<FolderWatch>(request.path);
  if (request.watch) {
    for (const core::Failure& failure : watch->failures()) warn(failure);
  }
  if (!watch->watching()) watch.reset();
  if (watch == nullptr && request.keys.empty()) return;
  pid_t viewer = getpid();
  pid_t helper = fork();
  if (helper < 0) {
    warn({request.path, std::string("cannot start the process that types into the window: ") +
                            core::SystemError::last().reason()});
  }
  if (helper != 0) return;
  detach(viewer);
  Helper(request, watch.get(), viewer).run();
}

std::string displayOption(const std::vector<std::string>& glutOptions) {
  std::string display;
  for (std::size_t i = 0; i + 1 < glutOptions.size(); ++i) {
    if (glutOptions[i] == "-display") display = glutOptions[i + 1];
  }
  return display;
}

}  // namespace kzr::watch
