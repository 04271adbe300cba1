// DBFIndexes: the list of index tags handed to a new production index file
// (one tag per listed field, named after its constraint). Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vex {

struct TIndexFieldValue {
  int32_t FieldNo = 0;
  std::string IndexName;
};
using TIndexFieldArray = std::vector<TIndexFieldValue>;

}  // namespace vex
