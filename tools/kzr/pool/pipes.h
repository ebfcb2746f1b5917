// The pipes between kzr and the processes of its pool.
#pragma once

#include <string>

namespace kzr::pool {

// A pipe whose ends are above the standard descriptors: kzr started with stdout closed must
// not find a pipe of its own there, and write its lines into it. 0, or -1 with errno set.
int pipeAboveStandard(int (&ends)[2], int flags);

// All that the pipe `fd` holds, waiting up to `waitMs` for each piece of it; at the pipe's end
// `fd` is closed and set to -1. Nothing for a pipe that holds nothing or has ended.
std::string takeAll(int& fd, int waitMs = 0);

void closeBoth(int (&pair)[2]);

}  // namespace kzr::pool
