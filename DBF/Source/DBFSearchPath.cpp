/*
 * Gives asserted access to a path's deepest level and a linear search for a block on it.
 */
#include "DBFSearchPath.h"

#include <algorithm>

#include "Exceptions.h"

namespace vex {

TDBFSearchLevel& TDBFSearchPath::Leaf() {
  VEX_ASSERT(!Levels.empty());
  return Levels.back();
}

const TDBFSearchLevel& TDBFSearchPath::Leaf() const {
  VEX_ASSERT(!Levels.empty());
  return Levels.back();
}

// Compares the deepest level too, so ask before adding a child's level.
bool TDBFSearchPath::Revisits(int32_t blockNo) const {
  return std::any_of(Levels.begin(), Levels.end(),
                     [&](const TDBFSearchLevel& l) { return l.BlockNo == blockNo; });
}

}  // namespace vex
