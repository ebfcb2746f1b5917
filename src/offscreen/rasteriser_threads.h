// How many threads llvmpipe may rasterise in, and whether Mesa could start them. Mesa starts
// about two threads per rasteriser thread with the context; one it cannot start (a limit of
// processes, of the cgroup's tasks, of the address space for their stacks) leaves it waiting
// for ever at the first read of the picture, or failing inside EGL.
#pragma once

#include <string>

namespace offscreen {

// Rasteriser threads beside the drawing one, at most `wanted`, that this process has room for:
// `wanted` unless a limit is near (ulimit -u, the cgroup's pids.max, ulimit -v); then as many as
// a trial start of threads, or the address-space limit, leaves room for, down to 0 (llvmpipe
// then rasterises in the drawing thread, which needs no thread at all).
int rasteriserThreadsRoom(int wanted);

// Threads the program could not start so far, and why the last one could not, naming the limit
// that stops it where one is set.
int threadStartFailures();
std::string threadStartReason();

// Calls `hook` (nullptr: nothing) in the thread that could not start another, inside Mesa when
// Mesa starts it: for a program that must then end, since Mesa would wait for that thread for
// ever.
void whenThreadCannotStart(void (*hook)());

// The address-space limit in MiB (ulimit -v), or 0 for none.
long addressSpaceLimitMiB();

}  // namespace offscreen
