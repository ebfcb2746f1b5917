// The pipes between kzr and the processes of its pool.
#pragma once

#include <string>

namespace kzr::pool {

// A pipe whose ends are above the standard descriptors: kzr started with stdout closed must
// not find a pipe of its own there, and write its lines into it. 0, or -1 with errno set.
int pipeAboveStandard(int (&ends)[2], int flags);

// Takes what `fd` holds, waiting up to `waitMs` for it; closes it and sets it to -1 at its end.
// False when it held nothing.
bool readFrom(int& fd, std::string& into, int waitMs = 0);

void closeBoth(int (&pair)[2]);

}  // namespace kzr::pool
