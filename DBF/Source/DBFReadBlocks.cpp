#include "DBFReadBlocks.h"

#include <algorithm>

namespace vex {

TDBFReadBlocks::TDBFReadBlocks(int64_t blockSize, size_t budget)
    : FBlockSize(blockSize),
      FMaxBlocks(std::max<size_t>(1, budget / size_t(blockSize))),
      FLargeChunkBlocks(std::max<size_t>(1, kLargePageSize / size_t(blockSize))) {}

size_t TDBFReadBlocks::Place(int64_t first) const {
  // Blocks start at multiples of the block size: their numbers, spread.
  const size_t mask = FStarts.size() - 1;
  size_t at = size_t(uint64_t(first / FBlockSize) * 0x9E3779B97F4A7C15ull >> 20) & mask;
  while (FStarts[at] != -1 && FStarts[at] != first) at = (at + 1) & mask;
  return at;
}

char* TDBFReadBlocks::Find(int64_t first, int64_t& size) {
  // Outside the starts kept, no probe (a pass that writes the records after
  // the few blocks it read).
  if (FUsed == 0 || first < FLowest || first > FHighest) return nullptr;
  const size_t at = Place(first);
  if (FStarts[at] == -1) return nullptr;
  const uint32_t slot = FSlots[at];
  size = FSizes[slot];
  return Room(slot);
}

char* TDBFReadBlocks::Take(int64_t first) {
  if (FStarts.empty()) {
    // At most half full, so that a probe ends soon.
    size_t places = 1;
    while (places < 2 * FMaxBlocks) places *= 2;
    FStarts.assign(places, -1);
    FSlots.assign(places, 0);
  }
  const size_t at = Place(first);
  if (FStarts[at] == -1) {
    if (FUsed == FMaxBlocks) return nullptr;
    const size_t slot = FUsed++;
    if (slot == 0 && !FFirstChunk) {
      FFirstChunk.reset(new char[kFirstChunkBlocks * size_t(FBlockSize)]);
    } else if (slot >= kFirstChunkBlocks &&
               (slot - kFirstChunkBlocks) / FLargeChunkBlocks == FLargeChunks.size()) {
      FLargeChunks.emplace_back(FLargeChunkBlocks * size_t(FBlockSize));
    }
    if (slot == FSizes.size()) {
      FSizes.push_back(0);
      FPlaces.push_back(0);
    }
    FStarts[at] = first;
    FSlots[at] = uint32_t(slot);
    FLowest = slot == 0 ? first : std::min(FLowest, first);
    FHighest = slot == 0 ? first : std::max(FHighest, first);
    FSizes[slot] = 0;
    FPlaces[slot] = at;
  }
  return Room(FSlots[at]);
}

void TDBFReadBlocks::SetSize(int64_t first, int64_t size) {
  const size_t at = Place(first);
  if (FStarts[at] == first) FSizes[FSlots[at]] = size;
}

void TDBFReadBlocks::Clear() {
  // Every entry goes, so emptying their places leaves no probe broken.
  for (size_t slot = 0; slot < FUsed; ++slot) FStarts[FPlaces[slot]] = -1;
  FUsed = 0;
}

}  // namespace vex
