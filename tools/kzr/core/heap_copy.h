// The heap the viewer copies an archive into, made ready before the pass: the pass allocates a
// block of the file's size and reads the file into it, and fresh pages cost a fault each as the
// read fills them, more than the read itself.
#pragma once

#include <string>

namespace kzr::core {

// Leaves room at the top of the heap for a copy of the archive at `path`, in huge pages where
// the system gives them (2 MiB a fault rather than 4 KiB): the pass's block then comes from
// there. Nothing for a small file, or when the memory cannot be had (the pass then finds out
// itself).
void readyHeapForCopy(const std::string& path);

}  // namespace kzr::core
