#include "LargePages.h"

#include <sys/mman.h>

#include <cstdint>
#include <new>

namespace vex {

void* MapLargePages(size_t size) {
  // Mapped with room to start at a large-page boundary; the rest is unmapped.
  void* mapped = mmap(nullptr, size + kLargePageSize, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  char* start = static_cast<char*>(mapped);
  const uintptr_t at = reinterpret_cast<uintptr_t>(start);
  char* aligned = start + (kLargePageSize - at % kLargePageSize) % kLargePageSize;
  if (aligned != start) munmap(start, static_cast<size_t>(aligned - start));
  const size_t tail = static_cast<size_t>(start + size + kLargePageSize - (aligned + size));
  if (tail != 0) munmap(aligned + size, tail);
  // Advice only: without large pages the range still works.
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void UnmapLargePages(void* memory, size_t size) {
  if (memory != nullptr) munmap(memory, size);
}

TLargePages::TLargePages(size_t size)
    : FData(static_cast<char*>(MapLargePages(size))), FSize(size) {}

TLargePages::~TLargePages() { UnmapLargePages(FData, FSize); }

}  // namespace vex
