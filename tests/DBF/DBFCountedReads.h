// TCountedReads: a file-operations double that counts the bytes read from
// the files whose names end in a suffix (upper case), opened while it is in
// force: the cost of a search, shown without timing it.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "PassThroughFileOps.h"
#include "SysUtils.h"

namespace vex::test {

class TCountedReads : public TPassThroughFileOps {
 public:
  explicit TCountedReads(std::string suffix) : FSuffix(std::move(suffix)) {}
  int Open(const char* path, TFileOpenMode mode) override {
    const int fd = TPassThroughFileOps::Open(path, mode);
    const std::string name = UpperCase(path);
    if (fd >= 0 && name.size() >= FSuffix.size() &&
        name.compare(name.size() - FSuffix.size(), FSuffix.size(), FSuffix) == 0)
      FFds.push_back(fd);
    return fd;
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    const int64_t read = TPassThroughFileOps::ReadAt(fd, buffer, count, offset);
    if (read > 0 && std::find(FFds.begin(), FFds.end(), fd) != FFds.end()) Bytes += read;
    return read;
  }
  int64_t Bytes = 0;

 private:
  std::string FSuffix;
  std::vector<int> FFds;
};

}  // namespace vex::test
