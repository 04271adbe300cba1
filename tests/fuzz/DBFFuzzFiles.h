// DBFFuzzFiles: the files of one DBF fuzz input. An input is a format choice,
// the table file's length (two bytes, little-endian), the table file and, in
// the rest, the table's companion file (memo or production index). They are
// written as "s.DBF" and "s.<extension>" into a temporary folder of the
// process, where the table factory opens them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "DBFUtils.h"
#include "FuzzSupport.h"

namespace vex::fuzz {

class TDBFFuzzFiles {
 public:
  // Removes the folder and its files.
  ~TDBFFuzzFiles();
  // The folder of the process, created on first use.
  static const std::string& Folder();
  // Takes the table length from the input and writes the table file and
  // the companion file (with the given extension) from the rest. A block
  // size above 0 pads the companion with zeros to whole blocks, so an input
  // under the fuzzer's length limit may leave out the zero tail of a file
  // of large blocks.
  void Write(TFuzzInput& input, const std::string& companionExtension, size_t blockSize = 0);
};

// The table name of the written files.
inline constexpr const char* kFuzzTableName = "s";

}  // namespace vex::fuzz
