#include "offscreen/rasteriser_threads.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <fstream>
#include <vector>

namespace offscreen {

namespace {

std::atomic<int> failures{0};
std::atomic<int> lastError{0};
std::atomic<void (*)()> cannotStart{nullptr};

// Below these the limits are near enough to count threads against.
constexpr long NEAR_TASKS = 4096;
// Mesa's driver and one rasteriser thread with its buffers and stacks, measured with ulimit -v.
constexpr long DRIVER_MIB = 320;
constexpr long THREAD_MIB = 160;

rlim_t softLimit(int resource) {
  rlimit limit{};
  return ::getrlimit(resource, &limit) == 0 ? limit.rlim_cur : RLIM_INFINITY;
}

// The processes per user, which the kernel does not count for root.
long userTaskLimit() {
  rlim_t limit = softLimit(RLIMIT_NPROC);
  return limit == RLIM_INFINITY || ::getuid() == 0 ? -1 : static_cast<long>(limit);
}

// Tasks the own cgroup may still start, or -1 when it sets no limit.
long cgroupTaskRoom() {
  std::ifstream groups("/proc/self/cgroup");
  std::string line, path;
  while (std::getline(groups, line)) {
    if (line.rfind("0::", 0) == 0) path = "/sys/fs/cgroup" + line.substr(3);
  }
  if (path.empty()) return -1;
  std::ifstream maxFile(path + "/pids.max"), currentFile(path + "/pids.current");
  long most = 0, current = 0;
  if (!(maxFile >> most) || !(currentFile >> current)) return -1;  // "max", or no controller
  return most - current;
}

// How many threads start at once, up to `most`: each waits until all have been counted.
int threadsThatStart(int most) {
  std::atomic<bool> counted{false};
  auto waiting = [](void* flag) -> void* {
    while (!static_cast<std::atomic<bool>*>(flag)->load()) ::usleep(100);
    return nullptr;
  };
  std::vector<pthread_t> started;
  for (int i = 0; i < most; ++i) {
    pthread_t thread;
    if (::pthread_create(&thread, nullptr, waiting, &counted) != 0) break;
    started.push_back(thread);
  }
  counted = true;
  for (pthread_t thread : started) ::pthread_join(thread, nullptr);
  return static_cast<int>(started.size());
}

}  // namespace

long addressSpaceLimitMiB() {
  rlim_t limit = softLimit(RLIMIT_AS);
  return limit == RLIM_INFINITY ? 0 : std::max<long>(1, static_cast<long>(limit >> 20));
}

int rasteriserThreadsRoom(int wanted) {
  wanted = std::max(0, wanted);
  if (long space = addressSpaceLimitMiB(); space > 0)
    wanted = std::min<long>(wanted, std::max<long>(0, (space - DRIVER_MIB) / THREAD_MIB));
  long tasks = userTaskLimit();
  long room = cgroupTaskRoom();
  if (wanted == 0 || ((tasks < 0 || tasks >= NEAR_TASKS) && (room < 0 || room >= NEAR_TASKS)))
    return wanted;
  // Mesa's two threads per rasteriser thread and its one queue, one more for whatever else
  // starts meanwhile; the trial's failures are not Mesa's.
  int before = failures;
  void (*hook)() = cannotStart.exchange(nullptr);
  int startable = threadsThatStart(2 * wanted + 2);
  cannotStart = hook;
  failures = before;
  return std::clamp((startable - 2) / 2, 0, wanted);
}

int threadStartFailures() { return failures; }

void whenThreadCannotStart(void (*hook)()) { cannotStart = hook; }

std::string threadStartReason() {
  std::string reason = std::strerror(lastError);
  if (long tasks = userTaskLimit(); tasks >= 0 && tasks < NEAR_TASKS)
    reason += " (at most " + std::to_string(tasks) + " processes for the user: ulimit -u)";
  if (long space = addressSpaceLimitMiB(); space > 0)
    reason += " (an address space of at most " + std::to_string(space) + " MiB: ulimit -v)";
  if (long room = cgroupTaskRoom(); room >= 0 && room < NEAR_TASKS)
    reason += " (the control group's pids.max)";
  return reason;
}

}  // namespace offscreen

// Every thread the program starts, Mesa's among them, goes through here, so that a thread
// Mesa could not start is known before it waits for it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attributes,
                              void* (*start)(void*), void* argument) noexcept {
  using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const Create next = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
  int error = next(thread, attributes, start, argument);
  if (error != 0) {
    offscreen::lastError = error;
    ++offscreen::failures;
    if (void (*hook)() = offscreen::cannotStart.load()) hook();
  }
  return error;
}
