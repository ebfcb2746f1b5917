#include "core/heap_copy.h"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

#include "core/archive_input.h"

namespace kzr::core {

namespace {

// Below this the faults cost less than the asking.
constexpr std::int64_t SMALLEST = 4 << 20;
// What the pass allocates before its copy (the stream's FILE) comes from the same free space.
constexpr std::int64_t SLACK = 1 << 20;

}  // namespace

void readyHeapForCopy(const std::string& path) {
  std::int64_t bytes = fileSize(path);
  if (bytes < SMALLEST || static_cast<std::uint64_t>(bytes) > SIZE_MAX - SLACK) return;
  // Served from the heap and kept there once freed, as the viewer keeps its own between passes.
  mallopt(M_MMAP_MAX, 0);
  mallopt(M_TRIM_THRESHOLD, -1);
  std::size_t size = static_cast<std::size_t>(bytes + SLACK);
  void* block = std::malloc(size);
  if (block == nullptr) return;
  auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  auto start = (reinterpret_cast<std::uintptr_t>(block) + page - 1) & ~(page - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(block) + size) & ~(page - 1);
  // Faulted in 2 MiB at a time as the read fills them; populating them beforehand measured
  // slower (docs/benchmarks.md).
  if (end > start) ::madvise(reinterpret_cast<void*>(start), end - start, MADV_HUGEPAGE);
  std::free(block);
}

}  // namespace kzr::core
