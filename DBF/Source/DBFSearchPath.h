// DBFSearchPath: a position in the B-tree of one index tag, as the path of
// levels from the root block (level 0) down to one entry of a leaf. A plain
// value: copying copies the path, and nothing is freed by hand, so a search
// that raises on a damaged index leaves nothing behind. An empty path is no
// position. Not thread-safe; the index file that made a path is the one that
// reads and steps it (block numbers are pages of an MDX file, node offsets of
// a CDX file).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vex {

// One level of a path: the block and the entry in it. In an inner block the
// entry names the child the path goes down to.
struct TDBFSearchLevel {
  int32_t BlockNo = 0;
  int32_t EntryNo = 0;
  bool IsLeaf = false;
};

struct TDBFSearchPath {
  TDBFSearchPath() = default;
  // The empty path, where callers write "no position" as a null pointer.
  TDBFSearchPath(std::nullptr_t) {}

  std::vector<TDBFSearchLevel> Levels;  // Levels[0] is the root

  bool Empty() const { return Levels.empty(); }
  explicit operator bool() const { return !Levels.empty(); }
  size_t Depth() const { return Levels.size(); }
  // The deepest level (the leaf entry of a complete path); the path is not empty.
  TDBFSearchLevel& Leaf();
  const TDBFSearchLevel& Leaf() const;
  // Whether the path reaches the block already above its deepest level: a
  // descent that comes back to one of its blocks goes round in circles.
  bool Revisits(int32_t blockNo) const;
  void Clear() { Levels.clear(); }
};

// The names the index contract used when a path was a chain of levels freed
// by hand; code outside the index units still spells them.
using PDBFLinkedListEntry = TDBFSearchPath;
inline void FreeLinkedList(TDBFSearchPath& path) { path.Clear(); }

}  // namespace vex
