// Another program appends to a table while this one opens it: the append
// writes its record, then the header's count. Whichever of the two the
// opener's reads fall between, the table is whole and opens without a damage
// notice, with the rows the count it read names (the next statement reads
// the count again and finds the appended row too).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFUtils.h"
#include "PassThroughFileOps.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

// Appends a copy of the table's last record, as another program would: the
// record and its end mark, then the count at offset 4.
void AppendLastRecordAgain(int fd) {
  unsigned char head[12];
  ASSERT_EQ(::pread(fd, head, sizeof head, 0), ssize_t(sizeof head));
  uint32_t count = 0;
  std::memcpy(&count, head + 4, 4);  // little-endian, as the machine
  const uint16_t dataOffset = uint16_t(head[8] | head[9] << 8);
  const uint16_t recLen = uint16_t(head[10] | head[11] << 8);
  ASSERT_GT(count, 0u);
  std::string record(recLen, '\0');
  const off_t last = off_t(dataOffset) + off_t(count - 1) * recLen;
  ASSERT_EQ(::pread(fd, record.data(), recLen, last), ssize_t(recLen));
  record += '\x1A';
  ASSERT_EQ(::pwrite(fd, record.data(), record.size(), last + recLen), ssize_t(record.size()));
  ++count;
  ASSERT_EQ(::pwrite(fd, &count, 4, 4), 4);
}

// The file operations of the opener: the first read of the header through
// the table's stream is preceded by the other program's append.
class TAppendBeforeHeaderRead : public TPassThroughFileOps {
 public:
  // table: the end of the table file's path ("/t.DBF"), in any case.
  explicit TAppendBeforeHeaderRead(std::string table) : FTable(std::move(table)) {}

  bool Appended() const { return FAppended; }

  int Open(const char* path, TFileOpenMode mode) override {
    const int fd = PosixFileOps().Open(path, mode);
    const std::string name = path;
    // The table's own stream (a peek at the format reads the header
    // through a stream of its own, for reading).
    if (fd >= 0 && mode == TFileOpenMode::ReadWrite && name.size() >= FTable.size() &&
        SameText(name.substr(name.size() - FTable.size()), FTable))
      FTableFd = fd;
    return fd;
  }
  int Close(int fd) override {
    if (fd == FTableFd) FTableFd = -1;
    return PosixFileOps().Close(fd);
  }
  int64_t ReadAt(int fd, void* buffer, size_t count, int64_t offset) override {
    if (fd == FTableFd && offset == 0 && !FAppended.exchange(true)) AppendLastRecordAgain(fd);
    return PosixFileOps().ReadAt(fd, buffer, count, offset);
  }

 private:
  std::string FTable;
  std::atomic<int> FTableFd{-1};
  std::atomic<bool> FAppended{false};
};

class DBFOpenDuringAppendTest : public DBFDirectTest,
                                public ::testing::WithParamInterface<const char*> {};

TEST_P(DBFOpenDuringAppendTest, AWholeTableGivesNoDamageNotice) {
  Open(GetParam());
  Exec("CREATE TABLE t (ID numeric(8), NAME char(12), NOTE memo)");
  for (int id = 1; id <= 3; ++id)
    Exec("INSERT INTO t VALUES (" + std::to_string(id) + ", 'Ёлка " + std::to_string(id) +
         "', 'note')");
  Connection->Disconnect();

  std::vector<std::string> notices;
  SetDBFDamageNotice([&](const std::string& message) { notices.push_back(message); });
  {
    TAppendBeforeHeaderRead append("/t.DBF");
    Connection = MakeConnection(GetParam());
    Connection->Connect();
    EXPECT_EQ(Query("SELECT ID, NAME FROM t ORDER BY ID"),
              (std::vector<std::string>{"1|Ёлка 1", "2|Ёлка 2", "3|Ёлка 3", "3|Ёлка 3"}));
    EXPECT_TRUE(append.Appended()) << "the header was read through the file operations";
  }
  SetDBFDamageNotice(nullptr);
  EXPECT_EQ(notices, std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFOpenDuringAppendTest,
                         ::testing::Values("dfdBaseIII", "dfdBaseIV", "dfVisualFoxPro"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
}  // namespace vex::test
