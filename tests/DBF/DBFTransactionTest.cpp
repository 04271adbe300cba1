// Transactions of a table object: the header's record count is written once,
// at the commit, and a rollback leaves the table file as it was; the update
// lock is held from the first change to the end, so no other opener appends
// over records the header does not count yet; a crash in between leaves a
// table whose header counts only whole records.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "ByteOrder.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

struct TTableCase {
  const char* Name;
  TDBFFormat Format;
  bool Keyed;  // with a production index on N
};

const TTableCase kTables[] = {
    {"dBaseIII", dfdBaseIII, false},
    {"dBaseIV", dfdBaseIV, true},
    {"VisualFoxPro", dfVisualFoxPro, true},
};

TTableMembers TableMembers(const TTableCase& c) {
  // Wide records: a few thousand rows are written in several pieces.
  std::vector<TColumnInfo> columns = {Col("N", "NUMERIC", 8), Col("NAME", "CHAR", 250)};
  return c.Keyed ? KeyedMembers(columns, 0) : Members(columns);
}

std::vector<TVirtualValue> RowOf(int n) {
  return Row({VirtualInteger(n), Str("name " + std::to_string(n))});
}

int32_t HeaderCount(const std::string& file) {
  const std::string bytes = ReadFileBytes(file);
  return ReadLE<int32_t>(ByteSpan(bytes), kNumRecsAt);
}

// The N of every live record, read by a new table object.
std::vector<int> Numbers(const TTableCase& c, const TTempDir& dir) {
  auto t = MakeTable(c.Format, dir.Path(), "t");
  t->Open();
  std::vector<int> numbers;
  for (t->First(); !t->Eof() && t->RecNo() >= 0; t->Next()) {
    t->ReadRecord();
    if (!t->GetRecordDeleted()) numbers.push_back(std::stoi(Trim(t->GetFieldAsString(0))));
  }
  if (t->IndexFile()) {
    EXPECT_EQ(Walk(*t->IndexFile(), 0).size(), numbers.size());
  }
  return numbers;
}

std::vector<int> Range(int from, int to) {
  std::vector<int> numbers;
  for (int n = from; n < to; ++n) numbers.push_back(n);
  return numbers;
}

class DBFTransactionTest : public ::testing::TestWithParam<TTableCase> {
 public:
  void SetUp() override {
    MakeTable(GetParam().Format, Dir.Path(), "t")
        ->CreateTable(Dir.Path(), "t", TableMembers(GetParam()));
  }
  std::unique_ptr<TDBFDBase> OpenTable() {
    auto t = MakeTable(GetParam().Format, Dir.Path(), "t");
    t->Open();
    return t;
  }
  void Insert(TDBFDBase& t, int from, int to) {
    for (int n = from; n < to; ++n) {
      auto row = RowOf(n);
      t.InsertRecord(row);
    }
  }
  std::string File() const { return Dir.File("t.DBF"); }

  TFixedClock Clock;
  TTempDir Dir;
};

// The rows a transaction inserts are counted by the header only once it
// commits, and the file is then byte for byte what inserts without a
// transaction write: also when the rows were written in several pieces.
TEST_P(DBFTransactionTest, CommitCountsTheRowsOnce) {
  for (int rows : {3, 2500}) {
    SCOPED_TRACE(rows);
    SetUp();
    Insert(*OpenTable(), 0, 2);
    const std::string plainFile = Dir.File("plain.DBF");
    {
      auto plain = OpenTable();
      Insert(*plain, 2, 2 + rows);
    }
    std::rename(File().c_str(), plainFile.c_str());
    SetUp();
    Insert(*OpenTable(), 0, 2);
    auto t = OpenTable();
    t->SetInTransaction(true);
    Insert(*t, 2, 2 + rows);
    EXPECT_EQ(HeaderCount(File()), 2);
    EXPECT_EQ(t->GetRecordCount(), 2 + rows);
    t->CommitTransaction();
    EXPECT_FALSE(t->InTransaction());
    EXPECT_EQ(HeaderCount(File()), 2 + rows);
    EXPECT_EQ(ReadFileBytes(File()), ReadFileBytes(plainFile));
    t.reset();
    EXPECT_EQ(Numbers(GetParam(), Dir), Range(0, 2 + rows));
  }
}

// A rollback leaves the table file as it was before the transaction, with
// the edits and deletions of older rows put back and the keys of the
// inserted rows gone: whether the inserted rows were still gathered, written
// in pieces, or written for an edit of one of them.
TEST_P(DBFTransactionTest, RollbackLeavesTheFileAsItWas) {
  struct {
    const char* Name;
    int Rows;
    bool EditInserted;
  } cases[] = {{"gathered", 5, false}, {"in pieces", 2500, false}, {"edited", 5, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    SetUp();
    Insert(*OpenTable(), 0, 4);
    const std::string before = ReadFileBytes(File());
    auto t = OpenTable();
    t->SetInTransaction(true);
    t->SetRecno(1);
    auto edited = RowOf(101);
    t->EditRecord(edited);
    t->SetRecno(2);
    t->SetRecordDeleted(true);
    Insert(*t, 4, 4 + c.Rows);
    if (c.EditInserted) {
      t->SetRecno(5);
      auto row = RowOf(105);
      t->EditRecord(row);
      t->SetRecordDeleted(true);
    }
    t->RollbackTransaction();
    EXPECT_FALSE(t->InTransaction());
    EXPECT_EQ(t->GetRecordCount(), 4);
    EXPECT_EQ(ReadFileBytes(File()), before);
    // The table goes on from there.
    Insert(*t, 4, 6);
    t.reset();
    EXPECT_EQ(Numbers(GetParam(), Dir), Range(0, 6));
  }
}

// While a transaction has changed the table, another opener of this thread
// is refused at once with an error saying the table is in use (waiting
// could never end); one of another process waits and appends after the
// committed rows.
TEST_P(DBFTransactionTest, TheTransactionHoldsTheTableToItsEnd) {
  Insert(*OpenTable(), 0, 2);
  auto t = OpenTable(), other = OpenTable();
  t->SetInTransaction(true);
  auto reader = RowOf(50);
  other->InsertRecord(reader);  // before the transaction's first change: no wait
  Insert(*t, 2, 5);
  auto row = RowOf(99);
  const std::string error = ErrorOf([&] { other->InsertRecord(row); });
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
  EXPECT_NE(error.find(File()), std::string::npos) << error;
  const pid_t child = fork();
  if (child == 0) {
    int code = 0;
    try {
      auto late = OpenTable();
      auto childRow = RowOf(200);
      late->InsertRecord(childRow);
    } catch (...) {
      code = 3;
    }
    _exit(code);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  Insert(*t, 5, 7);
  t->CommitTransaction();
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  other->InsertRecord(row);
  t.reset();
  other.reset();
  std::vector<int> expected = {0, 1, 50, 2, 3, 4, 5, 6, 200, 99};
  EXPECT_EQ(Numbers(GetParam(), Dir), expected);
}

// A process that ends at any write of a transaction's rows or its commit
// leaves a table that opens and counts either the rows before or all of
// them, each whole.
TEST_P(DBFTransactionTest, ACrashLeavesWholeRowsCounted) {
  Insert(*OpenTable(), 0, 3);
  const std::string before = ReadFileBytes(File());
  auto work = [&] {
    auto t = OpenTable();
    t->SetInTransaction(true);
    Insert(*t, 3, 2503);
    t->CommitTransaction();
  };
  // Every write of the table alone; with an index, a few of its many writes.
  const int step = GetParam().Keyed ? 150 : 1;
  for (int n = 1, runs = 0; runs < 8; n += step, ++runs) {
    SCOPED_TRACE(n);
    WriteFileBytes(File(), before);
    const bool crashed = CrashAfterWrites(n, work);
    auto t = OpenTable();
    const int32_t count = t->GetRecordCount();
    EXPECT_EQ(count, HeaderCount(File()));
    EXPECT_TRUE(count == 3 || count == 2503) << count;
    t->SetRecno(count - 1);
    ASSERT_TRUE(t->ReadRecord());
    EXPECT_EQ(Trim(t->GetFieldAsString(0)), std::to_string(count - 1));
    if (!crashed) break;
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFTransactionTest, ::testing::ValuesIn(kTables),
                         [](const auto& info) { return std::string(info.param.Name); });

// Autoincrement numbers stay unique among the rows: a rolled-back
// transaction puts its counter back, and the other opener, whose view of the
// descriptors is then right again, hands out the numbers that were taken
// back once more.
TEST(DBFTransactions, AutoincrementAfterARollback) {
  for (TDBFFormat format : {dfVisualFoxPro, dfdBaseVII}) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    MakeTable(format, dir.Path(), "a")
        ->CreateTable(dir.Path(), "a", Members({Col("AI", "AUTOINC"), Col("N", "NUMERIC", 5)}));
    auto a = MakeTable(format, dir.Path(), "a"), b = MakeTable(format, dir.Path(), "a");
    a->Open();
    b->Open();
    std::vector<int64_t> numbers;
    auto insert = [&](TDBFDBase& t) {
      auto row = Row({TVirtualValue(), VirtualInteger(1)});
      t.InsertRecord(row);
      return row[0].IntValue;
    };
    numbers.push_back(insert(*a));
    numbers.push_back(insert(*b));
    a->SetInTransaction(true);
    insert(*a);
    insert(*a);
    a->RollbackTransaction();
    numbers.push_back(insert(*b));
    numbers.push_back(insert(*a));
    numbers.push_back(insert(*b));
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4, 5}));
  }
}

// Through a connection: a query inside the transaction reads the rows it
// gathered, an update finds them, and only the commit counts them.
TEST_F(DBFDirectTest, QueriesInsideATransactionSeeItsRows) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE t (N numeric(6), NAME char(10))");
  Exec("insert into t values (1, 'one')");
  Connection->StartTransaction();
  Exec("insert into t values (2, 'two')");
  Exec("insert into t values (3, 'three')");
  EXPECT_EQ(Query("select N, NAME from t order by N"),
            (std::vector<std::string>{"1|one", "2|two", "3|three"}));
  Exec("update t set NAME = 'zwei' where N = 2");
  Exec("insert into t values (4, 'four')");
  EXPECT_EQ(HeaderCount(Dir.File("t.DBF")), 1);
  Connection->Commit();
  EXPECT_EQ(HeaderCount(Dir.File("t.DBF")), 4);
  Reconnect();
  EXPECT_EQ(Query("select N, NAME from t order by N"),
            (std::vector<std::string>{"1|one", "2|zwei", "3|three", "4|four"}));
}

}  // namespace
}  // namespace vex::test
