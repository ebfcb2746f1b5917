// How many processes at once the limit of open files leaves room for: kzr holds descriptors for
// each running process, and each process opens its own.
#pragma once

#include <cstddef>

#include "core/system_error.h"

namespace kzr::pool {

// Descriptors kzr holds for each process at once: the read ends of its three pipes (all six
// ends while it starts) and its destination's files, with room to spare.
constexpr long DESCRIPTORS_PER_PROCESS = 8;
// What a process needs of its own beyond those it is started with: the archive, and what Mesa
// and the output open.
constexpr long DESCRIPTORS_OF_A_PROCESS = 32;

// The processes at once that a limit of `limit` open files leaves room for when `open` are
// open already; at least one.
std::size_t processesWithin(long limit, long open);
// The same for this process's own limit and descriptors; SIZE_MAX without a limit.
std::size_t processesByDescriptors();

// Whether a call failed for want of descriptors, the process's or the system's.
bool outOfDescriptors(core::SystemError error);

}  // namespace kzr::pool
