// A system that can start no more processes, for the tests of kzr's messages at the limit of
// processes: preloaded into kzr, it makes every fork of a program named kzr fail with EAGAIN,
// as a user's `ulimit -u` or a control group's pids.max makes it fail, whoever runs the test
// (the limit of processes does not bind root). The shell and env(1) on the way fork as usual.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <cstring>

extern "C" pid_t fork() {
  if (std::strcmp(program_invocation_short_name, "kzr") == 0) {
    errno = EAGAIN;
    return -1;
  }
  static auto real = reinterpret_cast<pid_t (*)()>(dlsym(RTLD_NEXT, "fork"));
  return real();
}
