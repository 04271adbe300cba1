// LargePages: memory aligned to a large page (2 MB on x86-64) and offered to
// the system's large pages, for what a program reads at scattered places (a
// data set's records, a table's kept blocks): one address translation then
// covers 2 MB where small pages need 512, and a lookup that misses the
// translations costs several memory reads (more under a virtual machine's
// nested tables) on top of the one it wanted. Advice only: where the system
// gives no large pages the memory works the same, a page at a time.
#pragma once

#include <cstddef>

namespace vex {

constexpr size_t kLargePageSize = size_t{2} << 20;

// size bytes (a multiple of kLargePageSize), zero-filled, starting at a
// large-page boundary; throws std::bad_alloc.
void* MapLargePages(size_t size);
// Gives back what MapLargePages(size) gave; nil is ignored.
void UnmapLargePages(void* memory, size_t size);

// One such range, owned.
class TLargePages {
 public:
  explicit TLargePages(size_t size);
  ~TLargePages();
  TLargePages(TLargePages&& other) noexcept : FData(other.FData), FSize(other.FSize) {
    other.FData = nullptr;
    other.FSize = 0;
  }
  TLargePages& operator=(TLargePages&&) = delete;
  TLargePages(const TLargePages&) = delete;
  TLargePages& operator=(const TLargePages&) = delete;

  char* Data() const { return FData; }
  size_t Size() const { return FSize; }

 private:
  char* FData = nullptr;
  size_t FSize = 0;
};

}  // namespace vex
