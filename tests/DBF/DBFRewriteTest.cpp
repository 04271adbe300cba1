// PACK, ZAP and DROP of every format: the values that stay, the file sizes,
// the readers of other tools, and interruptions at every file step.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "ByteOrder.h"
#include "DBFConnectionVex.h"
#include "DBFDirectSupport.h"
#include "DBFRewrite.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"
#include "FileOps.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

const TDBFFormat kFormats[] = {dfdBaseIII, dfdBaseIV,      dfdBaseV,  dfdBaseVII,
                               dfFoxPro2,  dfVisualFoxPro, dfHiPerSix};

int64_t FileSizeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

std::string MemoExt(TDBFFormat f) {
  if (f == dfFoxPro2 || f == dfVisualFoxPro) return ".FPT";
  if (f == dfHiPerSix) return ".SMT";
  return ".DBT";
}

// Four records with memos; the second and fourth are deleted. The memos are
// long enough to take blocks of their own.
void FillTable(TDBFFormat format, const TTempDir& dir) {
  auto t = CreateAndOpen(format, dir.Path(), "p",
                         Members({Col("NAME", "CHAR", 8), Col("NOTE", "MEMO")}));
  for (int i = 0; i < 4; ++i) {
    std::vector<TVirtualValue> row = {Str("rec" + std::to_string(i)),
                                      Str("memo " + std::to_string(i) + std::string(600, 'x'))};
    t->InsertRecord(row);
  }
  for (int r : {1, 3}) {
    t->SetRecno(r);
    t->SetRecordDeleted(true);
  }
}

// "name=memo-head" per record, "*" before deleted ones, read by our reader.
std::vector<std::string> ReadBack(TDBFFormat format, const TTempDir& dir) {
  auto t = MakeTable(format, dir.Path(), "p");
  t->Open();
  std::vector<std::string> rows;
  for (int32_t r = 0; r < t->GetRecordCount(); ++r) {
    t->SetRecno(r);
    t->ReadRecord();
    std::string memo = "NULL";
    if (!t->GetFieldNull(1)) {
      Variant v;
      t->GetFieldValue(1, v);
      memo.assign(static_cast<const char*>(v.Data()), v.ElementCount());
    }
    rows.push_back((t->GetRecordDeleted() ? "*" : "") + t->GetFieldAsString(0) + "=" +
                   memo.substr(0, 6));
  }
  return rows;
}

const std::vector<std::string> kAll = {"rec0=memo 0", "*rec1=memo 1", "rec2=memo 2",
                                       "*rec3=memo 3"};
const std::vector<std::string> kLive = {"rec0=memo 0", "rec2=memo 2"};

TEST(DBFRewrite, PackKeepsEveryValueInEveryFormat) {
  struct TCase {
    bool memo, dbf;
    std::vector<std::string> rows;
    bool memoShrinks;
  };
  const TCase cases[] = {{false, false, kLive, true},
                         {true, true, kLive, true},
                         {false, true, kLive, false},
                         // Deleted records keep values of their own in the rewritten memo file.
                         {true, false, kAll, false}};
  for (TDBFFormat format : kFormats) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(DBFFormatName(format)) + " memo " + std::to_string(c.memo) +
                   " dbf " + std::to_string(c.dbf));
      TTempDir dir;
      FillTable(format, dir);
      const std::string memoFile = dir.File("p" + MemoExt(format));
      const int64_t memoBefore = FileSizeOf(memoFile);
      ASSERT_GT(memoBefore, 0);
      auto t = MakeTable(format, dir.Path(), "p");
      t->PackTable(c.memo, c.dbf);
      EXPECT_EQ(ReadBack(format, dir), c.rows);
      if (c.memoShrinks) {
        EXPECT_LT(FileSizeOf(memoFile), memoBefore);
      } else if (!c.memo) {
        EXPECT_EQ(FileSizeOf(memoFile), memoBefore);
      }
      // The table file ends with its last record and the end mark.
      auto check = MakeTable(format, dir.Path(), "p");
      check->Open();
      const int64_t dataOffset = ReadLE16(ByteSpan(check->Header()), kDataOffsetAt);
      EXPECT_EQ(FileSizeOf(dir.File("p.DBF")),
                dataOffset + int64_t(c.rows.size()) * int64_t(check->RecordBuffer().size()) + 1);
      for (const char* tmp : {"p.TMP", "p.TMP.DBF"}) EXPECT_FALSE(FileExists(dir.File(tmp)));
    }
  }
}

TEST(DBFRewrite, PackWithoutDeletedRecordsKeepsTheTable) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "p", Members({Col("NAME", "CHAR", 8)}));
    std::vector<TVirtualValue> row = {Str("only")};
    t->InsertRecord(row);
  }
  const std::string before = RunCommand("cat " + dir.File("p.DBF"));
  MakeTable(dfdBaseIII, dir.Path(), "p")->PackTable(false, true);
  EXPECT_EQ(RunCommand("cat " + dir.File("p.DBF")), before);
}

// dbfread reads the packed tables of the formats whose memo files it knows.
TEST(DBFRewrite, DbfreadReadsPackedTables) {
  for (TDBFFormat format : {dfdBaseIII, dfFoxPro2, dfVisualFoxPro}) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir);
    MakeTable(format, dir.Path(), "p")->PackTable(false, false);
    const auto lines = RunPython(
        "import dbfread\n"
        "t = dbfread.DBF('" +
        dir.File("p.DBF") +
        "')\n"
        "for r in t:\n"
        "    print(r['NAME'] + '=' + r['NOTE'][:6] + str(len(r['NOTE'])))\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"rec0=memo 0606", "rec2=memo 2606"}));
  }
}

// dbf_dump reads dBase IV and V memos after a memo-only pack (it shows only
// the live records; the deleted ones are read back above).
TEST(DBFRewrite, DbfDumpReadsDBase4MemosAfterMemoPack) {
  TTempDir dir;
  FillTable(dfdBaseV, dir);
  MakeTable(dfdBaseV, dir.Path(), "p")->PackTable(true, false);
  int status = 0;
  const auto lines =
      SplitLines(RunCommand("dbf_dump --fs '|' " + dir.File("p.DBF") + " | cut -c1-12", &status));
  ASSERT_EQ(status, 0);
  EXPECT_EQ(lines, (std::vector<std::string>{"rec0|memo 0x", "rec2|memo 2x"}));
}

TEST(DBFRewrite, ZapLeavesTheHeaderAndAnEmptyMemoFile) {
  for (TDBFFormat format : kFormats) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir);
    auto t = MakeTable(format, dir.Path(), "p");
    t->ZapTable();
    ASSERT_TRUE(t->Active());
    EXPECT_EQ(t->GetRecordCount(), 0);
    const int64_t dataOffset = ReadLE16(ByteSpan(t->Header()), kDataOffsetAt);
    const std::string bytes = RunCommand("cat " + dir.File("p.DBF"));
    if (format == dfVisualFoxPro) {
      EXPECT_EQ(int64_t(bytes.size()), dataOffset);
    } else {
      ASSERT_EQ(int64_t(bytes.size()), dataOffset + 1);
      EXPECT_EQ(bytes.back(), '\x1A');
    }
    EXPECT_EQ(ReadLE<int32_t>(ByteSpan(bytes), kNumRecsAt), 0);
    // A new record goes after the header and its memo into the emptied file.
    std::vector<TVirtualValue> row = {Str("new"), Str("fresh memo")};
    t->InsertRecord(row);
    t.reset();
    EXPECT_EQ(ReadBack(format, dir), (std::vector<std::string>{"new=fresh "}));
  }
}

TEST(DBFRewrite, DropRemovesEveryFileAndCanRunAgain) {
  for (TDBFFormat format : kFormats) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir);
    auto t = MakeTable(format, dir.Path(), "p");
    t->Open();
    t->DropTable();
    EXPECT_FALSE(FileExists(dir.File("p.DBF")));
    EXPECT_FALSE(FileExists(dir.File("p" + MemoExt(format))));
    EXPECT_NO_THROW(MakeTable(format, dir.Path(), "p")->DropTable());
  }
}

TEST(DBFRewrite, DropMemoFileClearsTheMemoMention) {
  for (TDBFFormat format : {dfdBaseIII, dfdBaseV, dfFoxPro2}) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    {
      auto t = CreateAndOpen(format, dir.Path(), "p",
                             Members({Col("NAME", "CHAR", 8), Col("NOTE", "MEMO")}));
      t->DropMemoFile();
    }
    EXPECT_FALSE(FileExists(dir.File("p" + MemoExt(format))));
    auto t = MakeTable(format, dir.Path(), "p");
    t->Open();
    EXPECT_EQ(t->Version() & 0x80, 0);
    EXPECT_EQ(uint8_t(t->Header()[kFlagsAt]) & kFlagMemo, 0);
    EXPECT_EQ(t->Memo(), nullptr);
  }
}

// Temporary files of an earlier failure are replaced, also a cut commit
// list; a missing table is refused.
TEST(DBFRewrite, PackReplacesLeftoversAndRefusesAMissingTable) {
  TTempDir dir;
  FillTable(dfdBaseIII, dir);
  for (const char* name : {"p.TMP", "p.TMP.DBF", "p.TMP.DBT"}) {
    RunCommand("printf garbage > " + dir.File(name));
  }
  // A commit list without its end line was never completed: it is ignored.
  WriteFileBytes(dir.File("p.TMP.COMMIT"), "move\tp.TMP.DBF\tp.DBF\n");
  EXPECT_EQ(ReadBack(dfdBaseIII, dir), kAll);
  // Open removed the list and the temporary files it never committed.
  EXPECT_EQ(RewriteLeftovers(dir, "p"), std::vector<std::string>{});
  for (const char* name : {"p.TMP", "p.TMP.DBF", "p.TMP.DBT"}) {
    RunCommand("printf garbage > " + dir.File(name));
  }
  MakeTable(dfdBaseIII, dir.Path(), "p")->PackTable(false, false);
  EXPECT_EQ(ReadBack(dfdBaseIII, dir), kLive);

  EXPECT_THROW(MakeTable(dfdBaseIII, dir.Path(), "none")->PackTable(false, false), Exception);
}

// A whole commit list beside the table is carried out by the next Open,
// before the temporary files that no list names are removed.
TEST(DBFRewrite, OpenFinishesACommittedRewrite) {
  TTempDir dir;
  FillTable(dfdBaseIII, dir);
  MakeTable(dfdBaseIII, dir.Path(), "p")->PackTable(false, false);
  const std::string packedTable = ReadFileBytes(dir.File("p.DBF"));
  const std::string packedMemo = ReadFileBytes(dir.File("p.DBT"));
  TTempDir other;
  FillTable(dfdBaseIII, other);
  // The old files again, the packed ones under their temporary names, a
  // leftover no list names.
  for (const char* name : {"p.DBF", "p.DBT"}) {
    std::filesystem::copy_file(other.File(name), dir.File(name),
                               std::filesystem::copy_options::overwrite_existing);
  }
  WriteFileBytes(dir.File("p.TMP.DBF"), packedTable);
  WriteFileBytes(dir.File("p.TMP.DBT"), packedMemo);
  WriteFileBytes(dir.File("p.TMP.MDX"), "stale");
  WriteFileBytes(dir.File("p.TMP.COMMIT"), "move\tp.TMP.DBF\tp.DBF\nmove\tp.TMP.DBT\tp.DBT\nend\n");
  EXPECT_EQ(ReadBack(dfdBaseIII, dir), kLive);
  EXPECT_EQ(RewriteLeftovers(dir, "p"), std::vector<std::string>{});
}

TEST(DBFRewrite, TemporaryTableFilesAreToldFromTables) {
  const struct {
    const char* name;
    std::vector<std::string> folder;
    bool temporary;
  } cases[] = {
      {"big.TMP.DBF", {"big.DBF", "big.TMP.DBF"}, true},
      {"big.TMP.DBF", {"BIG.dbf", "big.TMP.DBF"}, false},  // another stem
      {"Big.TMP.DBF", {"Big.dbf", "Big.TMP.DBF"}, true},
      // A table of that name with no table beside it is a table.
      {"big.TMP.DBF", {"big.TMP.DBF"}, false},
      {"big.tmp.dbf", {"big.DBF", "big.tmp.dbf"}, false},
      {"big.DBF", {"big.DBF", "big.TMP.DBF"}, false},
      {".TMP.DBF", {".DBF", ".TMP.DBF"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRewriteTemporary(c.name, c.folder), c.temporary);
  }
}

// The table file a failed rewrite once left beside its table (with the
// production-index flag, so that, taken for a table, it looks for an index
// file of its own): the folder scan does not take it for a table, and the
// table opens and removes it.
TEST_F(DBFDirectTest, StaleTemporaryTableIsNoTableAndGoesOnOpen) {
  Open("dfdBaseIV");
  Exec("CREATE TABLE big (K numeric(4), NAME char(6), PRIMARY KEY (K))");
  Exec("insert into big values (1, 'one')");
  Connection->Disconnect();
  std::filesystem::copy_file(Dir.File("big.DBF"), Dir.File("big.TMP.DBF"));
  TStringList names;
  TDBFDatabase(nullptr, Dir.Path()).GetTableNames(names);
  ASSERT_EQ(names.Count(), 1);
  EXPECT_EQ(names[0], "big.DBF");
  Connection->Connect();
  EXPECT_EQ(Query("select NAME from big"), std::vector<std::string>{"one"});
  EXPECT_FALSE(FileExists(Dir.File("big.TMP.DBF")));
}

// After a failure at any step the table opens with its old records or the
// new ones, and the next run completes over the temporary files left.
TEST(DBFRewrite, InterruptedRewriteLeavesTheOldTableOrTheNewOne) {
  struct TCase {
    const char* name;
    bool zap;
    bool memo, dbf;
    std::vector<std::vector<std::string>> allowed;
  };
  const std::vector<std::string> kLiveOnly = {"rec0=memo 0", "rec2=memo 2"};
  // A memo rewrite replaces the table and its memo file together: the
  // references of the table standing always point at its own memo file.
  const TCase cases[] = {
      {"pack dbf", false, false, true, {kAll, kLiveOnly}},
      {"pack memo", false, true, false, {kAll, kAll}},
      {"pack both", false, true, true, {kAll, kLiveOnly}},
      {"zap", true, false, false, {kAll, {}}},
  };
  for (TDBFFormat format : kFormats) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(DBFFormatName(format)) + " " + c.name);
      TTempDir dir;
      FillTable(format, dir);
      for (int n = 1;; ++n) {
        SCOPED_TRACE("failing step " + std::to_string(n));
        const bool done = RunWithStepFailed(n, [&] {
          auto t = MakeTable(format, dir.Path(), "p");
          c.zap ? t->ZapTable() : t->PackTable(c.memo, c.dbf);
        });
        if (!done) ExpectFailedRewriteLeftNoTemporary(dir, "p");
        const auto rows = ReadBack(format, dir);
        EXPECT_TRUE(rows == c.allowed[0] || rows == c.allowed[1]) << rows.size();
        EXPECT_EQ(RewriteLeftovers(dir, "p"), std::vector<std::string>{});
        if (done) {
          EXPECT_EQ(rows, c.allowed[1]);
          break;
        }
        ASSERT_LT(n, 40);
      }
    }
  }
}

// File operations that run a check before each rename and removal of a
// file and each creation of one, then do the call.
class TStepWatch : public TPosixFileOps {
 public:
  explicit TStepWatch(std::function<void()> check)
      : FCheck(std::move(check)), FPrevious(SetFileOps(this)) {}
  ~TStepWatch() override { SetFileOps(FPrevious); }
  TStepWatch(const TStepWatch&) = delete;
  TStepWatch& operator=(const TStepWatch&) = delete;
  int Open(const char* path, TFileOpenMode mode) override {
    if (mode == TFileOpenMode::Create) Check();
    return TPosixFileOps::Open(path, mode);
  }
  int Rename(const char* from, const char* to) override {
    Check();
    return TPosixFileOps::Rename(from, to);
  }
  int Remove(const char* path) override {
    Check();
    return TPosixFileOps::Remove(path);
  }
  int Checks() const { return FChecks; }

 private:
  void Check() {
    if (FInCheck) return;  // the check's own file steps
    FInCheck = true;
    ++FChecks;
    FCheck();
    FInCheck = false;
  }
  std::function<void()> FCheck;
  TFileOps* FPrevious;
  bool FInCheck = false;
  int FChecks = 0;
};

// A rewrite on a table held exclusively (as the table statements run them)
// keeps every other opener out from its first file step to its last, also
// after the new table file has moved into place: no other opener reads the
// old files, writes to files about to be replaced, or takes the rewrite's
// temporaries for leftovers of a crash.
TEST(DBFRewrite, AnExclusiveRewriteKeepsOtherOpenersOutToItsEnd) {
  for (TDBFFormat format : {dfdBaseIV, dfVisualFoxPro}) {
    TTempDir dir;
    FillRewriteTable(format, dir.Path(), "r");
    // The steps in turn on one table (a field added is later dropped).
    for (const TRewriteStep& step : RewriteSteps()) {
      SCOPED_TRACE(std::string(DBFFormatName(format)) + " " + step.name);
      auto table = CreateDBFTableObject(format, dir.Path(), "r", dpDefault, cmExclusive, ikNative);
      std::vector<std::string> admitted;
      {
        TStepWatch watch([&] {
          const std::string error = ErrorOf([&] { MakeTable(format, dir.Path(), "r")->Open(); });
          if (error.find("in use") == std::string::npos) admitted.push_back(error);
        });
        step.run(*table);
        EXPECT_GT(watch.Checks(), 2);
      }
      EXPECT_EQ(admitted, std::vector<std::string>{}) << "another opener came in";
      table.reset();
      EXPECT_EQ(RewriteLeftovers(dir, "r"), std::vector<std::string>{});
      EXPECT_TRUE(MakeTable(format, dir.Path(), "r")->Open());
    }
  }
}

// A commit list is carried out by whoever finds it, step by step, only on the
// files it names: a step another one took already is skipped, and a file
// that has taken a temporary name since (another rewrite's) is not moved.
TEST(DBFRewrite, ACommitListMovesOnlyTheFilesItNames) {
  TTempDir dir;
  FillTable(dfdBaseIII, dir);
  const std::string table = ReadFileBytes(dir.File("p.DBF"));
  struct stat named {};
  auto identity = [&](const char* name) {
    EXPECT_EQ(::stat(dir.File(name).c_str(), &named), 0);
    return std::to_string(named.st_dev) + ":" + std::to_string(named.st_ino);
  };
  // The memo's move was taken already; the table's temporary is another
  // file than the list names; the leftover removal names the file there.
  WriteFileBytes(dir.File("p.TMP.DBF"), "another rewrite's file");
  WriteFileBytes(dir.File("p.OLD"), "old");
  const std::string other = identity("p.OLD");
  WriteFileBytes(dir.File("p.TMP.COMMIT"),
                 "move\tp.TMP.DBF\tp.DBF\t1:1\n"
                 "move\tp.TMP.DBT\tp.DBT\t" +
                     other + "\nremove\tp.OLD\t" + other + "\nend\n");
  FinishCommittedRewrite(dir.File("p.DBF"), false);
  EXPECT_EQ(ReadFileBytes(dir.File("p.DBF")), table);
  EXPECT_EQ(ReadFileBytes(dir.File("p.TMP.DBF")), "another rewrite's file");
  EXPECT_FALSE(FileExists(dir.File("p.OLD")));
  EXPECT_FALSE(FileExists(dir.File("p.TMP.COMMIT")));
  // The file the list names is moved.
  WriteFileBytes(dir.File("p.TMP.COMMIT"),
                 "move\tp.TMP.DBF\tp.DBF\t" + identity("p.TMP.DBF") + "\nend\n");
  FinishCommittedRewrite(dir.File("p.DBF"), false);
  EXPECT_EQ(ReadFileBytes(dir.File("p.DBF")), "another rewrite's file");
  EXPECT_FALSE(FileExists(dir.File("p.TMP.DBF")));
}

}  // namespace
}  // namespace vex::test
