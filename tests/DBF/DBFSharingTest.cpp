// Two openers of one table: shared openers in one thread, in two threads and
// in two processes append with memos and edit different records, and lose
// nothing; an exclusive opener refuses every other one.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <thread>

#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

const char* const kCreate =
    "CREATE TABLE t (ID numeric(8), WHO char(4), NOTE memo, PRIMARY KEY (ID))";

// Memos of several lengths, so that values take one to three blocks.
std::string NoteOf(int id, int version) {
  return "note " + std::to_string(id) + "/" + std::to_string(version) + " " +
         std::string(size_t(id * 37 % 1300), char('a' + id % 26));
}

std::string RowText(int id, const std::string& who, int version) {
  return std::to_string(id) + "|" + who + "|" + NoteOf(id, version);
}

std::vector<TVirtualValue> Values(int id, const std::string& who, int version) {
  return Row({VirtualInteger(id), Str(who), Str(NoteOf(id, version))});
}

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// Runs work in a child process that starts when the parent closes the pipe's
// write end; the child's error text goes to errorFile.
pid_t StartChild(int startPipe[2], const std::string& errorFile,
                 const std::function<void()>& work) {
  const pid_t child = fork();
  if (child != 0) return child;
  close(startPipe[1]);
  char byte = 0;
  while (read(startPipe[0], &byte, 1) > 0) {
  }
  int code = 0;
  try {
    work();
  } catch (const std::exception& e) {
    WriteFileBytes(errorFile, e.what());
    code = 3;
  }
  _exit(code);
}

class DBFSharingTest : public DBFDirectTest, public ::testing::WithParamInterface<TSharingFormat> {
 public:
  // Creates table t with rows 1..count (written by "base", version 0).
  void CreateTable(const TSharingFormat& f, int count) {
    Open(f.Option);
    Exec(kCreate);
    for (int id = 1; id <= count; ++id) {
      Exec("insert into t values (" + std::to_string(id) + ", 'base', '" + NoteOf(id, 0) + "')");
    }
    Connection->Disconnect();
  }

  std::unique_ptr<TDBFDBase> OpenTable(const TSharingFormat& f, TDBFConnectMode mode = cmShared) {
    auto t = CreateDBFTableObject(f.Format, Dir.Path(), "t", dpDefault, mode, ikNative);
    t->Open();
    return t;
  }

  // The table holds exactly the rows expected: read by a new connection, by
  // dbfread, and found through the production index under their keys.
  void ExpectRows(const TSharingFormat& f, std::vector<std::string> expected) {
    expected = Sorted(expected);
    Open(f.Option);
    EXPECT_EQ(Sorted(Query("select ID, WHO, NOTE from t")), expected);
    Connection->Disconnect();
    const std::string dbf = "dbfread.DBF('" + Dir.File("t.DBF") + "', encoding='cp1251'";
    if (f.DbfreadMemos) {
      EXPECT_EQ(Sorted(RunPython("import dbfread\n"
                                 "for r in " +
                                 dbf +
                                 "):\n"
                                 "    print('%d|%s|%s' % (r['ID'], r['WHO'], r['NOTE']))\n")),
                expected);
    } else {
      std::vector<std::string> records;
      for (const std::string& row : expected) records.push_back(row.substr(0, row.rfind('|')));
      EXPECT_EQ(
          Sorted(RunPython("import dbfread\n"
                           "for r in " +
                           dbf +
                           ", raw=True):\n"
                           "    print('%d|%s' % (int(r['ID']), r['WHO'].decode().strip()))\n")),
          Sorted(records));
    }
    auto t = OpenTable(f);
    ASSERT_NE(t->IndexFile(), nullptr);
    EXPECT_EQ(Walk(*t->IndexFile(), 0).size(), expected.size());
    for (t->First(); !t->Eof() && t->RecNo() >= 0; t->Next()) {
      ASSERT_TRUE(t->ReadRecord());
      const int id = std::stoi(Trim(t->GetFieldAsString(0)));
      const std::string key = t->GetIndexKeyData(VirtualInteger(id), 0, 0);
      EXPECT_EQ(Lookup(*t->IndexFile(), 0, key), std::vector<int32_t>{t->RecNo() + 1})
          << "ID " << id;
    }
  }
};

// Two table objects of one thread take turns: each append goes after the
// other's, memo blocks and index pages are never handed out twice, and
// edits of different records both stay.
TEST_P(DBFSharingTest, TwoOpenersInOneThreadTakeTurns) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 4);
  auto a = OpenTable(f), b = OpenTable(f);
  std::vector<std::string> expected;
  // Enough keys that the MDX file splits blocks and moves its root.
  for (int i = 0; i < 60; ++i) {
    auto rowA = Values(1000 + i, "A", 1), rowB = Values(2000 + i, "B", 1);
    a->InsertRecord(rowA);
    b->InsertRecord(rowB);
    expected.push_back(RowText(1000 + i, "A", 1));
    expected.push_back(RowText(2000 + i, "B", 1));
  }
  // a edits records 0 and 1, b records 2 and 3, with new memos.
  for (int recNo = 0; recNo < 4; ++recNo) {
    TDBFDBase& editor = recNo < 2 ? *a : *b;
    auto row = Values(recNo + 1, "base", 2);
    editor.SetRecno(recNo);
    editor.EditRecord(row);
    expected.push_back(RowText(recNo + 1, "base", 2));
  }
  a.reset();
  b.reset();
  ExpectRows(f, expected);
}

// Edits in a row keep what their holding of the update lock knows (the
// records read ahead, the index's pages and counts) only while nobody else
// took the lock: after another opener re-keyed a record and grew the tags,
// an edit of that record replaces the other opener's key, not the one it
// read before, and its keys go into the tree as the other opener left it.
TEST_P(DBFSharingTest, AnEditAfterAnotherOpenersChangesReadsRecordAndTagsAgain) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 40);
  auto a = OpenTable(f), b = OpenTable(f);
  auto first = Values(1, "A", 1);
  a->SetRecno(0);
  a->EditRecord(first);  // reads the records after it ahead
  auto rekeyed = Values(502, "B", 1);
  b->SetRecno(1);
  b->EditRecord(rekeyed);
  std::vector<std::string> expected = {RowText(1, "A", 1), RowText(702, "A", 2),
                                       RowText(703, "A", 2)};
  // Enough keys that the index file splits blocks and moves its root.
  for (int i = 0; i < 60; ++i) {
    auto row = Values(3000 + i, "B", 1);
    b->InsertRecord(row);
    expected.push_back(RowText(3000 + i, "B", 1));
  }
  for (int recNo = 1; recNo <= 2; ++recNo) {
    auto row = Values(701 + recNo, "A", 2);
    a->SetRecno(recNo);
    a->EditRecord(row);
  }
  for (int id = 4; id <= 40; ++id) expected.push_back(RowText(id, "base", 0));
  a.reset();
  b.reset();
  ExpectRows(f, expected);
}

// Two connections of one process append in turns through SQL, then in two
// threads at once.
TEST_P(DBFSharingTest, TwoConnectionsAppendWithMemos) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 0);
  auto a = MakeConnection(f.Option), b = MakeConnection(f.Option);
  a->Connect();
  b->Connect();
  std::vector<std::string> expected;
  auto insert = [&](TVexConnection& c, int id, const char* who) {
    c.ExecSQL("insert into t values (" + std::to_string(id) + ", '" + who + "', '" + NoteOf(id, 1) +
              "')");
  };
  for (int i = 0; i < 10; ++i) {
    insert(*a, 100 + i, "A");
    insert(*b, 200 + i, "B");
    expected.push_back(RowText(100 + i, "A", 1));
    expected.push_back(RowText(200 + i, "B", 1));
  }
  std::string errorA, errorB;
  std::thread threadA([&] {
    errorA = ErrorOf([&] {
      for (int i = 0; i < 25; ++i) insert(*a, 300 + i, "A");
    });
  });
  std::thread threadB([&] {
    errorB = ErrorOf([&] {
      for (int i = 0; i < 25; ++i) insert(*b, 400 + i, "B");
    });
  });
  threadA.join();
  threadB.join();
  EXPECT_EQ(errorA, "(no error)");
  EXPECT_EQ(errorB, "(no error)");
  for (int i = 0; i < 25; ++i) {
    expected.push_back(RowText(300 + i, "A", 1));
    expected.push_back(RowText(400 + i, "B", 1));
  }
  a.reset();
  b.reset();
  ExpectRows(f, expected);
}

// Two processes at once: each appends rows with memos and edits its own half
// of the rows that were there before.
TEST_P(DBFSharingTest, TwoProcessesAppendAndEdit) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 10);
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  auto work = [&](int first, const char* who) {
    return [&f, this, first, who] {
      auto t = OpenTable(f);
      for (int i = 0; i < 30; ++i) {
        auto row = Values(first + i, who, 1);
        t->InsertRecord(row);
        if (i % 6 == 0) {
          // Records 0..4 (first process) or 5..9 (second) get new memos.
          const int recNo = (first == 100 ? 0 : 5) + i / 6;
          auto edited = Values(recNo + 1, "base", 2);
          t->SetRecno(recNo);
          t->EditRecord(edited);
        }
      }
    };
  };
  const pid_t one = StartChild(start, Dir.File("one.err"), work(100, "A"));
  const pid_t two = StartChild(start, Dir.File("two.err"), work(200, "B"));
  close(start[0]);
  close(start[1]);
  for (const auto& [child, errorFile] : {std::pair{one, "one.err"}, std::pair{two, "two.err"}}) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) && WEXITSTATUS(status) == 3 ? ReadFileBytes(Dir.File(errorFile))
                                                          : "the child died");
  }
  std::vector<std::string> expected;
  for (int id = 1; id <= 10; ++id) expected.push_back(RowText(id, "base", 2));
  for (int i = 0; i < 30; ++i) {
    expected.push_back(RowText(100 + i, "A", 1));
    expected.push_back(RowText(200 + i, "B", 1));
  }
  ExpectRows(f, expected);
}

// An opener that has just appended keeps the update lock for a while; a
// process that appends meanwhile gets it, and our next append goes after its
// row, not over it.
TEST_P(DBFSharingTest, AnotherProcessAppendsBetweenTwoOfOurs) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 0);
  auto t = OpenTable(f);
  std::vector<std::string> expected;
  for (int round = 0; round < 3; ++round) {
    auto ours = Values(100 + round, "A", 1);
    t->InsertRecord(ours);
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    const pid_t child = StartChild(start, Dir.File("child.err"), [&] {
      auto late = OpenTable(f);
      auto theirs = Values(200 + round, "B", 1);
      late->InsertRecord(theirs);
    });
    close(start[0]);
    close(start[1]);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << (WIFEXITED(status) && WEXITSTATUS(status) == 3 ? ReadFileBytes(Dir.File("child.err"))
                                                          : "the child died");
    expected.push_back(RowText(100 + round, "A", 1));
    expected.push_back(RowText(200 + round, "B", 1));
  }
  t.reset();
  ExpectRows(f, expected);
}

// A statement reads the records as the file holds them when it starts, not
// as an earlier statement of the connection read them ahead: an update after
// another opener's change of the same row keeps that change.
TEST_P(DBFSharingTest, AStatementReadsWhatAnotherOpenerChangedSinceTheLastOne) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 4);
  Open(f.Option);
  EXPECT_EQ(Query("select ID, WHO from t").size(), 4u);
  auto other = MakeConnection(f.Option);
  other->Connect();
  other->ExecSQL("update t set WHO = 'B' where ID = 2");
  EXPECT_EQ(Query("select WHO from t where ID = 2"), std::vector<std::string>{"B"});
  other->ExecSQL("update t set WHO = 'C' where ID = 3");
  Exec("update t set NOTE = '" + NoteOf(3, 1) + "' where ID = 3");
  other.reset();
  Connection->Disconnect();
  ExpectRows(
      f, {RowText(1, "base", 0), RowText(2, "B", 0), RowText(3, "C", 1), RowText(4, "base", 0)});
}

// An exclusive table object holds its table, memo and index files: no other
// opener, shared or exclusive, gets any of them until it closes; and an
// exclusive opener is refused while a shared one holds the table.
TEST_P(DBFSharingTest, ExclusiveRefusesEveryOtherOpener) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 1);
  const std::string table = Dir.File("t.DBF"), memo = Dir.File(std::string("t") + f.MemoExt),
                    index = Dir.File(std::string("t") + f.IndexExt);
  auto holder = OpenTable(f, cmExclusive);
  for (TDBFConnectMode mode : {cmShared, cmExclusive}) {
    const std::string error = ErrorOf([&] { OpenTable(f, mode); });
    EXPECT_NE(error.find("\"" + table + "\""), std::string::npos) << error;
    EXPECT_NE(error.find("in use"), std::string::npos) << error;
  }
  for (const std::string& file : {memo, index}) {
    const std::string error =
        ErrorOf([&] { TFileStream stream(file, fmOpenReadWrite | fmShareDenyNone); });
    EXPECT_NE(error.find("\"" + file + "\""), std::string::npos) << error;
  }
  // The holder still works, and once it closes others open the files.
  auto row = Values(2, "X", 1);
  holder->InsertRecord(row);
  holder.reset();
  auto shared = OpenTable(f);
  EXPECT_EQ(shared->GetRecordCount(), 2);
  const std::string error = ErrorOf([&] { OpenTable(f, cmExclusive); });
  EXPECT_NE(error.find("\"" + table + "\""), std::string::npos) << error;
  shared.reset();
  EXPECT_EQ(OpenTable(f, cmExclusive)->GetRecordCount(), 2);
}

// Another opener's rewrite may be under way while it holds the table: an
// open then leaves its temporary files alone; a lone opener removes them.
TEST_P(DBFSharingTest, OpenLeavesAnotherOpenersRewriteAlone) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 1);
  const std::string temporary = Dir.File("t.TMP.DBF");
  auto holder = OpenTable(f);
  WriteFileBytes(temporary, ReadFileBytes(Dir.File("t.DBF")));
  EXPECT_EQ(OpenTable(f)->GetRecordCount(), 1);
  EXPECT_TRUE(FileExists(temporary)) << "removed under another opener's rewrite";
  holder.reset();
  EXPECT_EQ(OpenTable(f)->GetRecordCount(), 1);
  EXPECT_FALSE(FileExists(temporary)) << "a stale temporary stays with no opener left";
}

// An open that fails on a damaged header lets go of the file: the object
// reads as closed and holds no lock that would keep others out.
TEST_P(DBFSharingTest, FailedOpenHoldsNoLock) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 1);
  const std::string table = Dir.File("t.DBF");
  std::string bytes = ReadFileBytes(table);
  bytes[10] = bytes[11] = '\0';  // record length 0
  WriteFileBytes(table, bytes);
  auto t = CreateDBFTableObject(f.Format, Dir.Path(), "t", dpDefault, cmExclusive, ikNative);
  EXPECT_NE(ErrorOf([&] { t->Open(); }).find("record length 0"), std::string::npos);
  EXPECT_FALSE(t->Active());
  EXPECT_EQ(ErrorOf([&] { TFileStream stream(table, fmOpenReadWrite | fmShareExclusive); }),
            "(no error)");
}

// A connection in Exclusive mode keeps a second connection of this process
// and a second process from the table, with an error naming its file.
TEST_P(DBFSharingTest, ExclusiveConnectionRefusesOthers) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 1);
  auto holder = MakeConnection(f.Option, {"ConnectMode=cmExclusive"});
  holder->Connect();
  holder->ExecSQL("insert into t values (2, 'X', 'held')");
  const std::string table = "\"" + Dir.File("t.DBF") + "\"";
  for (const char* mode : {"ConnectMode=cmShared", "ConnectMode=cmExclusive"}) {
    SCOPED_TRACE(mode);
    auto other = MakeConnection(f.Option, {mode});
    const std::string error = ErrorOf([&] {
      other->Connect();
      other->ExecSQL("insert into t values (3, 'Y', 'lost')");
    });
    EXPECT_NE(error.find(table), std::string::npos) << error;
  }
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  const pid_t child = StartChild(start, Dir.File("child.err"), [&] {
    auto other = MakeConnection(f.Option);
    other->Connect();
    other->ExecSQL("insert into t values (4, 'Z', 'lost')");
  });
  close(start[0]);
  close(start[1]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  const std::string childError = ReadFileBytes(Dir.File("child.err"));
  EXPECT_NE(childError.find(table), std::string::npos) << childError;
  // The holder's rows are all there, the refused ones are not.
  holder.reset();
  Open(f.Option);
  EXPECT_EQ(Sorted(Query("select ID, NOTE from t")),
            (std::vector<std::string>{"1|" + NoteOf(1, 0), "2|held"}));
}

// A connection belongs to the process that opened its tables: a child made
// by fork that inserts through its parent's connection gets an error naming
// the file (the open file descriptions are shared, so its locks would be
// the parent's and its rows would overwrite the parent's), while the
// parent's inserts go on; the child's own connection works.
TEST_P(DBFSharingTest, AConnectionBelongsToTheProcessThatOpenedIt) {
  const TSharingFormat& f = GetParam();
  CreateTable(f, 0);
  Open(f.Option);
  auto insert = [&](TVexConnection& c, int id, const char* who) {
    c.ExecSQL("insert into t values (" + std::to_string(id) + ", '" + who + "', '" + NoteOf(id, 1) +
              "')");
  };
  insert(*Connection, 1, "P");
  int start[2];
  ASSERT_EQ(pipe(start), 0);
  const pid_t child = StartChild(start, Dir.File("child.err"), [&] {
    WriteFileBytes(Dir.File("refused.txt"), ErrorOf([&] {
                     for (int i = 0; i < 20; ++i) insert(*Connection, 900 + i, "C");
                   }));
    auto own = MakeConnection(f.Option);
    own->Connect();
    insert(*own, 800, "C");
  });
  close(start[0]);
  close(start[1]);
  std::vector<std::string> expected{RowText(1, "P", 1), RowText(800, "C", 1)};
  for (int i = 0; i < 40; ++i) {
    insert(*Connection, 100 + i, "P");
    expected.push_back(RowText(100 + i, "P", 1));
  }
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << (WIFEXITED(status) && WEXITSTATUS(status) == 3 ? ReadFileBytes(Dir.File("child.err"))
                                                        : "the child died");
  const std::string refused = ReadFileBytes(Dir.File("refused.txt"));
  EXPECT_NE(refused.find("Cannot use file \"" + Dir.Path()), std::string::npos) << refused;
  EXPECT_NE(refused.find("It was opened by another process"), std::string::npos) << refused;
  insert(*Connection, 2, "P");
  expected.push_back(RowText(2, "P", 1));
  Connection->Disconnect();
  ExpectRows(f, expected);
}

// Two shared openers taking turns draw autoincrement numbers from the one
// counter in the file: each number once, none skipped.
TEST(DBFSharing, AutoincrementNumbersAreHandedOutOnce) {
  for (TDBFFormat format : {dfVisualFoxPro, dfdBaseVII}) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    MakeTable(format, dir.Path(), "a")
        ->CreateTable(dir.Path(), "a", Members({Col("AI", "AUTOINC"), Col("N", "NUMERIC", 5)}));
    auto a = MakeTable(format, dir.Path(), "a"), b = MakeTable(format, dir.Path(), "a");
    a->Open();
    b->Open();
    std::vector<int64_t> numbers;
    for (int i = 0; i < 5; ++i) {
      for (TDBFDBase* t : {a.get(), b.get()}) {
        auto row = Row({TVirtualValue(), VirtualInteger(i)});
        t->InsertRecord(row);
        numbers.push_back(row[0].IntValue);
      }
    }
    EXPECT_EQ(numbers, (std::vector<int64_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  }
}

INSTANTIATE_TEST_SUITE_P(Formats, DBFSharingTest, ::testing::ValuesIn(kSharingFormats),
                         [](const auto& info) { return std::string(info.param.Option); });

}  // namespace
}  // namespace vex::test
