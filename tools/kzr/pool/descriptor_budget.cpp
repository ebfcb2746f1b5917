/*
 * Turns the soft limit on open files and the descriptors already open into a number of processes,
 * and recognises the errors that mean descriptors ran out.
 */
#include "pool/descriptor_budget.h"

#include <dirent.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

namespace kzr::pool {

namespace {

long openDescriptors() {
  DIR* folder = ::opendir("/proc/self/fd");
  if (folder == nullptr) return 16;
  long open = -1;  // the folder's own
  while (::readdir(folder) != nullptr) ++open;
  ::closedir(folder);
  return open - 2;  // . and ..
}

}  // namespace

std::size_t processesWithin(long limit, long open) {
  long room = limit - open - DESCRIPTORS_OF_A_PROCESS;
  // With a limit of 1024 and 10 open, 982 are left and 122 processes fit; a negative room still
  // gives 1.
  return static_cast<std::size_t>(std::max(1L, room / DESCRIPTORS_PER_PROCESS));
}

std::size_t processesByDescriptors() {
  struct rlimit files;
  if (::getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  return processesWithin(static_cast<long>(files.rlim_cur), openDescriptors());
}

bool outOfDescriptors(core::SystemError error) {
  return error.number() == EMFILE || error.number() == ENFILE;
}

}  // namespace kzr::pool
