#include "cli/view_checks.h"

#include <limits.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/archive_input.h"
#include "core/diagnostics.h"

namespace kzr::cli {

namespace {

namespace fs = std::filesystem;

// Whether `folder` is this process's own list of descriptors, /proc/PID/fd or a thread's: the
// viewer keeps kzr's process id, so the same name leads to its descriptors there.
bool isOwnDescriptorFolder(const std::string& folder) {
  char resolved[PATH_MAX];
  if (::realpath(folder.c_str(), resolved) == nullptr) return false;
  std::string own = "/proc/" + std::to_string(::getpid());
  std::string path = resolved;
  if (path == own + "/fd") return true;
  std::string tasks = own + "/task/";
  return path.rfind(tasks, 0) == 0 && path.size() > tasks.size() + 3 &&
         path.compare(path.size() - 3, 3, "/fd") == 0;
}

// Whether `path`, link by link, goes through descriptor 0 of this process (/dev/stdin,
// /dev/fd/0, /proc/self/fd/0): in the viewer that is the pipe that brings its path line.
bool leadsToStandardInput(std::string path) {
  for (int links = 0; links < 40; ++links) {
    fs::path name(path);
    std::string folder = name.has_parent_path() ? name.parent_path().string() : ".";
    if (name.filename() == "0" && isOwnDescriptorFolder(folder)) return true;
    struct stat own;
    if (::lstat(path.c_str(), &own) != 0 || !S_ISLNK(own.st_mode)) return false;
    std::error_code unknown;
    fs::path next = fs::read_symlink(name, unknown);
    if (unknown) return false;
    path = next.is_absolute() ? next.string() : (fs::path(folder) / next).string();
  }
  return false;
}

// GLUT options before PATH (kzr view -display :1 level.kzr): CLI11 then takes the option's
// value for PATH and leaves the archive among the options. The archive that is there tells.
core::Status misplacedOptions(const std::string& path,
                              const std::vector<std::string>& glutOptions) {
  if (glutOptions.empty() || glutOptions.front().empty() || glutOptions.front()[0] != '-')
    return {};
  for (std::size_t i = 1; i < glutOptions.size(); ++i) {
    if (glutOptions[i].empty() || glutOptions[i][0] == '-' || !core::checkArchive(glutOptions[i]))
      continue;
    std::string meant = "kzr view " + glutOptions[i];
    for (std::size_t k = 0; k < glutOptions.size(); ++k)
      meant += " " + (k == i ? path : glutOptions[k]);
    return core::failed(
        path, "taken for PATH, since GLUT options go after it: " + core::printable(meant));
  }
  return {};
}

// A pipe whose reader has gone: the viewer would die by SIGPIPE at its first line.
bool outputHasNoReader() {
  pollfd out = {STDOUT_FILENO, POLLOUT, 0};
  return ::poll(&out, 1, 0) == 1 && (out.revents & POLLERR) != 0;
}

}  // namespace

core::Status viewRefusal(const std::string& path, const std::vector<std::string>& glutOptions) {
  if (leadsToStandardInput(path)) {
    return core::failed(path,
                        "is kzr's standard input, which becomes the viewer's console; name the "
                        "file itself");
  }
  if (core::Status readable = core::checkArchive(path); !readable) {
    core::Status misplaced = misplacedOptions(path, glutOptions);
    return misplaced ? readable : misplaced;
  }
  if (outputHasNoReader()) {
    return core::failed("standard output",
                        "is a pipe that nobody reads; the viewer would end at its "
                        "first line");
  }
  return {};
}

}  // namespace kzr::cli
