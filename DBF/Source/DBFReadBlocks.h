// DBFReadBlocks: the blocks of a table file that a table object read out of
// order (updates by key, lookups through a tag), kept in one pool so that
// the records of a block come from memory while the holding they were read
// under lasts (the rules of when they serve are the table object's:
// TDBFDBase::ReadRecord).
//
// The pool: block slots of one size, taken in chunks as blocks come in, up
// to the budget, and kept until the object goes: a small first chunk (a
// small table's blocks), then chunks of a large page each (the blocks of a
// larger table are read at scattered places: LargePages.h). Clear forgets
// the blocks and keeps the room, so a holding that reads the same number of
// blocks as the one before allocates nothing. A table of block starts (open
// addressing, linear probing) finds a block's slot. Blocks are taken in the
// order they are read; once the budget is used up no block is pushed out:
// the caller reads the next ones for one use (a walk through more blocks than
// the budget holds would otherwise push out each block just before its next
// use). Not thread-safe (one table object, one thread).
//   states: Empty  no block kept (after construction and Clear);
//           Kept   some blocks kept, with room for more or full.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "LargePages.h"

namespace vex {

class TDBFReadBlocks {
 public:
  TDBFReadBlocks(int64_t blockSize, size_t budget);

  // The bytes kept of the block that starts at first, and their number
  // (fewer than the block's size where the file ended in it); nullptr when
  // the block is not kept.
  char* Find(int64_t first, int64_t& size);
  // The room for the block that starts at first: its slot when it is kept
  // (to be read again), a new slot while the budget allows; nullptr when the
  // budget is used up. The caller reads into it and says how many bytes it
  // holds (SetSize).
  char* Take(int64_t first);
  void SetSize(int64_t first, int64_t size);
  // Forgets every block (Empty), keeping the room.
  void Clear();
  size_t Count() const { return FUsed; }
  // False when no block kept holds a byte of from..to (a pass that writes
  // the records after the few blocks it read asks no block).
  bool MayHold(int64_t from, int64_t to) const {
    return FUsed > 0 && to > FLowest && from < FHighest + FBlockSize;
  }

 private:
  // The position of first in the table, or of the empty place where it goes.
  size_t Place(int64_t first) const;

  const int64_t FBlockSize;
  const size_t FMaxBlocks;
  // The room of a slot, which must have been taken.
  char* Room(uint32_t slot) const {
    if (slot < kFirstChunkBlocks) return FFirstChunk.get() + size_t(slot) * size_t(FBlockSize);
    const size_t large = slot - kFirstChunkBlocks;
    return FLargeChunks[large / FLargeChunkBlocks].Data() +
           large % FLargeChunkBlocks * size_t(FBlockSize);
  }

  static constexpr size_t kFirstChunkBlocks = 16;
  const size_t FLargeChunkBlocks;         // slots of a large page
  std::unique_ptr<char[]> FFirstChunk;    // kFirstChunkBlocks slots
  std::vector<TLargePages> FLargeChunks;  // FLargeChunkBlocks slots each
  std::vector<int64_t> FSizes;            // by slot
  std::vector<int64_t> FStarts;           // the table: block starts (-1: empty)
  std::vector<uint32_t> FSlots;           // the table: their slots
  std::vector<size_t> FPlaces;            // by slot: its place in the table
  size_t FUsed = 0;
  // The lowest and highest start kept (while FUsed > 0).
  int64_t FLowest = 0, FHighest = 0;
};

}  // namespace vex
