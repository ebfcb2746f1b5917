/*
 * Words an errno for the user, adding the limit in force where descriptors or processes have run
 * out.
 */
#include "core/system_error.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

#include "core/standard_descriptors.h"

namespace kzr::core {

// Call it straight after the failed call, before another can overwrite errno.
SystemError SystemError::last() { return SystemError(errno); }

std::string SystemError::reason(int needed) const {
  std::string reason = std::strerror(number_);
  struct rlimit files;
  // Started with 3 descriptors and needing 10 more, the text says about 13; if the limit cannot be
  // read, the system's reason stands alone.
  if (number_ == EMFILE && ::getrlimit(RLIMIT_NOFILE, &files) == 0) {
    reason += ": the limit of open files is " + std::to_string(files.rlim_cur) +
              " (ulimit -n), and kzr needs about " + std::to_string(descriptorsAtStart() + needed);
  }
  return reason;
}

std::string SystemError::processReason() const {
  if (number_ != EAGAIN) return reason();
  struct rlimit processes;
  std::string whose = "the system's, or its control group's pids.max";
  // With no limit set for the user, the first wording stays.
  if (::getrlimit(RLIMIT_NPROC, &processes) == 0 && processes.rlim_cur != RLIM_INFINITY) {
    whose = "ulimit -u: " + std::to_string(processes.rlim_cur) +
            " of the user's processes and threads, or the system's";
  }
  return std::string(std::strerror(number_)) + ": the limit of processes is reached (" + whose +
         ")";
}

}  // namespace kzr::core
