// ALTER TABLE's field operations on every format: the values that stay, the
// conversions into a changed field, a new memo file, the layout of the new
// header, other tools' readers, and interruptions at every file step; and,
// through the Direct road, the statements that would repeat a field's name.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "ByteOrder.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

const TDBFFormat kFormats[] = {dfdBaseIII, dfdBaseIV,      dfdBaseV,  dfdBaseVII,
                               dfFoxPro2,  dfVisualFoxPro, dfHiPerSix};

std::string MemoExt(TDBFFormat f) {
  if (f == dfFoxPro2 || f == dfVisualFoxPro) return ".FPT";
  if (f == dfHiPerSix) return ".SMT";
  return ".DBT";
}

TTableMembers One(const TColumnInfo& column) { return Members({column}); }

// NAME C(8), QTY C(6) holding number texts, NOTE (memo) and FLAG L; three
// records, the second deleted, the third with empty values. Visual FoxPro
// columns are nullable, so their null flags must follow the fields.
void FillTable(TDBFFormat format, const TTempDir& dir, bool withMemo = true) {
  std::vector<TColumnInfo> columns = {Col("NAME", "CHAR", 8), Col("QTY", "CHAR", 6)};
  if (withMemo) columns.push_back(Col("NOTE", "MEMO"));
  columns.push_back(Col("FLAG", "LOGICAL"));
  auto t = CreateAndOpen(format, dir.Path(), "a", Members(columns));
  const std::vector<std::vector<std::string>> rows = {
      {"ann", "12", "first note", "T"}, {"bob", "7.5", "second", "F"}, {"cy", "-3", "", ""}};
  for (const auto& r : rows) {
    std::vector<TVirtualValue> values = {Str(r[0]), Str(r[1])};
    if (withMemo) values.push_back(r[2].empty() ? TVirtualValue() : Str(r[2]));
    values.push_back(r[3].empty() ? TVirtualValue() : Str(r[3]));
    t->InsertRecord(values);
  }
  t->SetRecno(1);
  t->SetRecordDeleted(true);
}

// "*" for a deleted record, then NAME=value|... of every field but the null
// flags; memos by their bytes, "null" for null values.
std::vector<std::string> ReadBack(TDBFFormat format, const TTempDir& dir) {
  auto t = MakeTable(format, dir.Path(), "a");
  t->Open();
  std::vector<std::string> rows;
  for (int32_t r = 0; r < t->GetRecordCount(); ++r) {
    t->SetRecno(r);
    t->ReadRecord();
    std::string row = t->GetRecordDeleted() ? "*" : "";
    for (int f = 0; f < t->FieldCount(); ++f) {
      if (f == t->NullMaskFieldIndex()) continue;
      row += t->GetFieldName(f) + "=";
      if (t->GetFieldNull(f)) {
        row += "null|";
      } else if (t->GetFieldTypeIsMemo(t->GetFieldType(f))) {
        Variant v;
        t->GetFieldValue(f, v);
        row += std::string(static_cast<const char*>(v.Data()), v.ElementCount()) + "|";
      } else {
        row += t->GetFieldAsString(f) + "|";
      }
    }
    rows.push_back(row);
  }
  return rows;
}

// The fields as NAME:letter, and the rows: what a reader of the table sees.
std::vector<std::string> Snapshot(TDBFFormat format, const TTempDir& dir) {
  std::vector<std::string> rows = ReadBack(format, dir);
  auto t = MakeTable(format, dir.Path(), "a");
  t->Open();
  std::string layout;
  for (int f = 0; f < t->FieldCount(); ++f)
    layout += t->GetFieldName(f) + ":" + t->GetFieldType(f) + ",";
  rows.push_back(layout);
  return rows;
}

// The rows with one field's part replaced (or removed when value is empty
// and remove is set).
std::vector<std::string> WithField(std::vector<std::string> rows, const std::string& field,
                                   const std::vector<std::string>& values, bool remove = false) {
  for (size_t i = 0; i < rows.size(); ++i) {
    const size_t at = rows[i].find(field + "=");
    const size_t end = rows[i].find('|', at) + 1;
    rows[i].replace(at, end - at, remove ? "" : field + "=" + values[i] + "|");
  }
  return rows;
}

std::vector<std::string> AddedAtEnd(std::vector<std::string> rows, const std::string& part) {
  for (std::string& r : rows) r += part;
  return rows;
}

TEST(DBFAlter, FieldOperationsKeepEveryOtherValueInEveryFormat) {
  for (TDBFFormat format : kFormats) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir);
    const std::vector<std::string> before = ReadBack(format, dir);
    ASSERT_EQ(before.size(), 3u);

    MakeTable(format, dir.Path(), "a")->AlterTableAddField(One(Col("EXTRA", "CHAR", 5)));
    std::vector<std::string> expected = AddedAtEnd(before, "EXTRA=null|");
    EXPECT_EQ(ReadBack(format, dir), expected);

    // QTY stands before NOTE and FLAG: dropping it moves them.
    MakeTable(format, dir.Path(), "a")->AlterTableDropField(One(Col("QTY", "CHAR")));
    expected = WithField(expected, "QTY", {}, true);
    EXPECT_EQ(ReadBack(format, dir), expected);

    // NAME becomes a wider text field, then a number field fails on "ann".
    MakeTable(format, dir.Path(), "a")->AlterTableAlterField(One(Col("NAME", "CHAR", 12)));
    EXPECT_EQ(ReadBack(format, dir), expected);
    EXPECT_THROW(
        MakeTable(format, dir.Path(), "a")->AlterTableAlterField(One(Col("NAME", "NUMERIC", 8))),
        Exception);
    // The failed rewrite took its temporary files with it.
    EXPECT_EQ(RewriteLeftovers(dir, "a"), std::vector<std::string>{});
    EXPECT_EQ(ReadBack(format, dir), expected);
  }
}

// "C" to "N": each text becomes its number; other fields stay.
TEST(DBFAlter, CharToNumericConvertsEachValue) {
  for (TDBFFormat format : kFormats) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir);
    const std::vector<std::string> before = ReadBack(format, dir);
    MakeTable(format, dir.Path(), "a")->AlterTableAlterField(One(Col("QTY", "NUMERIC", 8, 1)));
    auto t = MakeTable(format, dir.Path(), "a");
    t->Open();
    EXPECT_EQ(t->GetFieldType(1), 'N');
    const double numbers[] = {12, 7.5, -3};
    for (int32_t r = 0; r < 3; ++r) {
      t->SetRecno(r);
      t->ReadRecord();
      EXPECT_DOUBLE_EQ(t->GetFieldAsFloat(1), numbers[r]);
    }
    t.reset();
    const auto after = ReadBack(format, dir);
    EXPECT_EQ(WithField(after, "QTY", {}, true), WithField(before, "QTY", {}, true));
  }
}

// A field turned into a memo field in a table without memo file: the memo
// file is made with the new table and the header says so.
TEST(DBFAlter, FieldIntoMemoCreatesTheMemoFile) {
  for (TDBFFormat format : kFormats) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir, false);
    ASSERT_FALSE(FileExists(dir.File("a" + MemoExt(format))));
    const std::vector<std::string> before = ReadBack(format, dir);
    MakeTable(format, dir.Path(), "a")->AlterTableAlterField(One(Col("QTY", "MEMO")));
    EXPECT_TRUE(FileExists(dir.File("a" + MemoExt(format))));
    EXPECT_FALSE(FileExists(dir.File("a.TMP" + MemoExt(format))));
    auto t = MakeTable(format, dir.Path(), "a");
    t->Open();
    ASSERT_NE(t->Memo(), nullptr);
    const bool flagged = (format == dfFoxPro2 || format == dfVisualFoxPro)
                             ? (uint8_t(t->Header()[kFlagsAt]) & kFlagMemo) != 0
                             : (t->Version() & 0x80) != 0;
    EXPECT_TRUE(flagged);
    t.reset();
    EXPECT_EQ(ReadBack(format, dir), WithField(before, "QTY", {"12", "7.5", "-3"}));
  }
}

// The memo files of dBase VII and HiPer-Six tables, which no tool here
// reads, read by their bytes after a field became a memo field: QTY is the
// second field, after the 8 bytes of NAME.
TEST(DBFAlter, NewMemoValuesReadByTheirBytes) {
  const char* script =
      "import struct, sys\n"
      "dbf = open(sys.argv[1], 'rb').read(); memo = open(sys.argv[2], 'rb').read()\n"
      "six = sys.argv[3] == 'six'\n"
      "count, start, reclen = struct.unpack_from('<IHH', dbf, 4)\n"
      "for r in range(count):\n"
      "    ref = dbf[start + r * reclen + 9:start + r * reclen + 19]\n"
      "    if six:\n"
      "        used, size, block = struct.unpack('<HII', ref)\n"
      "        if used != 1: print('null'); continue\n"
      "        size_of = struct.unpack_from('<I', memo, 4)[0]\n"
      "        print(memo[block * size_of:block * size_of + size].decode())\n"
      "    else:\n"
      "        if not ref.strip(): print('null'); continue\n"
      "        at = int(ref) * struct.unpack_from('<H', memo, 20)[0]\n"
      "        sign, length = struct.unpack_from('<II', memo, at)\n"
      "        print(hex(sign), memo[at + 8:at + length].decode())\n";
  const struct {
    TDBFFormat format;
    const char* memo;
    const char* kind;
    std::vector<std::string> lines;
  } cases[] = {
      {dfdBaseVII, "a.DBT", "iv", {"0x8ffff 12", "0x8ffff 7.5", "0x8ffff -3"}},
      {dfHiPerSix, "a.SMT", "six", {"12", "7.5", "-3"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(DBFFormatName(c.format));
    TTempDir dir;
    FillTable(c.format, dir, false);
    MakeTable(c.format, dir.Path(), "a")->AlterTableAlterField(One(Col("QTY", "MEMO")));
    WriteFileBytes(dir.File("read.py"), script);
    int status = 0;
    const std::string out =
        RunCommand(std::string(DebianPython()) + " " + dir.File("read.py") + " " +
                       dir.File("a.DBF") + " " + dir.File(c.memo) + " " + c.kind + " 2>&1",
                   &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_EQ(SplitLines(out), c.lines) << out;
  }
}

// Dropping the next-to-last field keeps the one-byte field after it whole,
// and the last memo field takes its memo file with it.
TEST(DBFAlter, DropBeforeAOneByteFieldAndTheLastMemo) {
  for (TDBFFormat format : kFormats) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir);
    const std::vector<std::string> before = ReadBack(format, dir);
    MakeTable(format, dir.Path(), "a")->AlterTableDropField(One(Col("NOTE", "MEMO")));
    EXPECT_EQ(ReadBack(format, dir), WithField(before, "NOTE", {}, true));
    EXPECT_FALSE(FileExists(dir.File("a" + MemoExt(format))));
    auto t = MakeTable(format, dir.Path(), "a");
    t->Open();
    EXPECT_EQ(t->Memo(), nullptr);
    EXPECT_EQ(t->Version() & 0x80, 0);
    EXPECT_EQ(uint8_t(t->Header()[kFlagsAt]) & kFlagMemo, 0);
  }
}

// Visual FoxPro records carry each field's offset in its descriptor, and a
// FoxPro header area keeps its 263 bytes after the terminator.
TEST(DBFAlter, VisualFoxProOffsetsAndHeaderArea) {
  TTempDir dir;
  FillTable(dfVisualFoxPro, dir);
  MakeTable(dfVisualFoxPro, dir.Path(), "a")->AlterTableDropField(One(Col("QTY", "CHAR")));
  MakeTable(dfVisualFoxPro, dir.Path(), "a")->AlterTableAlterField(One(Col("NAME", "CHAR", 3)));
  const std::string bytes = ReadFileBytes(dir.File("a.DBF"));
  const size_t fields = 4;  // NAME, NOTE, FLAG, _NullFlags
  uint32_t offset = 1;
  for (size_t i = 0; i < fields; ++i) {
    const size_t d = 32 + 32 * i;
    EXPECT_EQ(ReadLE32(ByteSpan(bytes), d + 12), offset) << i;
    offset += uint8_t(bytes[d + 16]);
  }
  EXPECT_EQ(bytes[32 + 32 * fields], '\x0D');
  EXPECT_EQ(ReadLE16(ByteSpan(bytes), 8), 32 + 32 * fields + 265);
  EXPECT_EQ(ReadLE16(ByteSpan(bytes), 10), offset);
  // A shorter text keeps the start of each value.
  const auto rows = ReadBack(dfVisualFoxPro, dir);
  EXPECT_EQ(rows[0].substr(0, 9), "NAME=ann|");
}

// dbfread reads the altered tables of the formats whose memo files it knows.
TEST(DBFAlter, DbfreadReadsAlteredTables) {
  for (TDBFFormat format : {dfdBaseIII, dfFoxPro2, dfVisualFoxPro}) {
    SCOPED_TRACE(DBFFormatName(format));
    TTempDir dir;
    FillTable(format, dir);
    MakeTable(format, dir.Path(), "a")->AlterTableAlterField(One(Col("QTY", "NUMERIC", 8, 1)));
    MakeTable(format, dir.Path(), "a")->AlterTableAddField(One(Col("EXTRA", "CHAR", 5, -1, true)));
    MakeTable(format, dir.Path(), "a")->AlterTableDropField(One(Col("FLAG", "LOGICAL")));
    const auto lines = RunPython(
        "import dbfread\n"
        "t = dbfread.DBF('" +
        dir.File("a.DBF") +
        "')\n"
        "for r in t:\n"
        "    print('|'.join(repr(r[k]) for k in t.field_names if k[0] != '_'))\n");
    EXPECT_EQ(lines, (std::vector<std::string>{"'ann'|12|'first note'|''", "'cy'|-3|None|''"}));
  }
}

// After a failure at any step of each operation the table opens with its
// old fields and values or the new ones, memos included.
TEST(DBFAlter, InterruptedAlterLeavesTheOldTableOrTheNewOne) {
  struct TCase {
    const char* name;
    bool memo;
    void (*run)(TDBFDBase&);
  };
  const TCase cases[] = {
      {"add", true, [](TDBFDBase& t) { t.AlterTableAddField(One(Col("EXTRA", "MEMO"))); }},
      {"drop", true, [](TDBFDBase& t) { t.AlterTableDropField(One(Col("QTY", "CHAR"))); }},
      {"alter", true,
       [](TDBFDBase& t) { t.AlterTableAlterField(One(Col("QTY", "NUMERIC", 8, 1))); }},
      {"into memo", false, [](TDBFDBase& t) { t.AlterTableAlterField(One(Col("QTY", "MEMO"))); }},
  };
  for (TDBFFormat format : kFormats) {
    for (const TCase& c : cases) {
      SCOPED_TRACE(std::string(DBFFormatName(format)) + " " + c.name);
      std::vector<std::string> oldRows, newRows;
      {
        TTempDir dir;
        FillTable(format, dir, c.memo);
        oldRows = Snapshot(format, dir);
        auto t = MakeTable(format, dir.Path(), "a");
        c.run(*t);
        t.reset();
        newRows = Snapshot(format, dir);
      }
      ASSERT_NE(oldRows, newRows);
      for (int n = 1;; ++n) {
        SCOPED_TRACE("failing step " + std::to_string(n));
        TTempDir dir;
        FillTable(format, dir, c.memo);
        const bool done = RunWithStepFailed(n, [&] { c.run(*MakeTable(format, dir.Path(), "a")); });
        if (!done) ExpectFailedRewriteLeftNoTemporary(dir, "a");
        const auto rows = Snapshot(format, dir);
        EXPECT_TRUE(rows == oldRows || rows == newRows);
        EXPECT_EQ(RewriteLeftovers(dir, "a"), std::vector<std::string>{});
        if (done) {
          EXPECT_EQ(rows, newRows);
          break;
        }
        ASSERT_LT(n, 60);
      }
    }
  }
}

TEST(DBFAlter, RefusesUnknownFieldsAndColumnLists) {
  TTempDir dir;
  FillTable(dfdBaseIII, dir);
  auto t = MakeTable(dfdBaseIII, dir.Path(), "a");
  try {
    t->AlterTableDropField(One(Col("NOPE", "CHAR")));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "Field NOPE not found");
  }
  EXPECT_THROW(t->AlterTableAlterField(One(Col("NAME", "CURRENCY", 8))), Exception);
  EXPECT_THROW(t->AlterTableAddField(Members({Col("A", "CHAR", 1), Col("B", "CHAR", 1)})),
               Exception);
  // A name the table has is refused by the table itself, for any caller,
  // before anything is written.
  const std::string before = ReadFileBytes(dir.File("a.DBF"));
  try {
    t->AlterTableAddField(One(Col("qty", "NUMERIC", 4)));
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "a.DBF: the table already has a field QTY: field qty would repeat its name");
  }
  EXPECT_TRUE(ReadFileBytes(dir.File("a.DBF")) == before);
}

// Every file of a folder by name, with its bytes.
std::map<std::string, std::string> FolderBytes(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    files[entry.path().filename().string()] = ReadFileBytes(entry.path().string());
  return files;
}

// The names of the files that one reading of a folder has and the other has
// not, or has with other bytes.
std::vector<std::string> ChangedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> names;
  for (const auto& [name, bytes] : before) {
    const auto it = after.find(name);
    if (it == after.end() || it->second != bytes) names.push_back(name);
  }
  for (const auto& [name, bytes] : after)
    if (!before.count(name)) names.push_back(name);
  return names;
}

// An ALTER TABLE whose table would hold two fields of one name (compared as
// the table compares names: without regard to case, as the descriptor keeps
// them) is refused, naming the table file and the column, before any file
// changes; the connection goes on using the table. Visual FoxPro's null-flags
// field, which the statement adds and resizes itself, keeps its name.
TEST_F(DBFDirectTest, AlterThatWouldRepeatAFieldNameIsRefused) {
  const char* kWithNulls =
      "CREATE TABLE t (X1 numeric(5), NAME char(10), LONGFIELD_A char(3), NOTE memo)";
  const char* kWithoutNulls =
      "CREATE TABLE t (X1 numeric(5) NOT NULL, NAME char(10) NOT NULL, LONGFIELD_A char(3) NOT "
      "NULL, NOTE memo NOT NULL)";
  const char* kRepeat = "t.DBF: the table already has a field %s: field %s would repeat its name";
  const char* kNullFlags =
      "t.DBF: field %s: the name belongs to the table's null flags field _NullFlags";
  struct Case {
    const char* name;
    const char* format;
    const char* create;
    const char* alter;
    std::string error;
  } cases[] = {
      {"same case", "dfdBaseIV", kWithNulls, "ALTER TABLE t ADD X1 numeric(5)",
       Format(kRepeat, {"X1", "X1"})},
      {"other case", "dfdBaseIV", kWithNulls, "ALTER TABLE t ADD x1 numeric(5)",
       Format(kRepeat, {"X1", "x1"})},
      {"other case, other type", "dfdBaseIV", kWithNulls, "ALTER TABLE t ADD COLUMN name char(4)",
       Format(kRepeat, {"NAME", "name"})},
      {"a longer name cut to an existing one", "dfdBaseIV", kWithNulls,
       "ALTER TABLE t ADD longfield_ab char(2)", Format(kRepeat, {"LONGFIELD_A", "longfield_ab"})},
      {"same case", "dfVisualFoxPro", kWithNulls, "ALTER TABLE t ADD X1 numeric(5)",
       Format(kRepeat, {"X1", "X1"})},
      {"other case", "dfVisualFoxPro", kWithNulls, "ALTER TABLE t ADD x1 numeric(5) NOT NULL",
       Format(kRepeat, {"X1", "x1"})},
      {"other case, other type", "dfVisualFoxPro", kWithoutNulls, "ALTER TABLE t ADD name date",
       Format(kRepeat, {"NAME", "name"})},
      {"a longer name cut to an existing one", "dfVisualFoxPro", kWithNulls,
       "ALTER TABLE t ADD longfield_ab char(2)", Format(kRepeat, {"LONGFIELD_A", "longfield_ab"})},
      {"the null flags field's name", "dfVisualFoxPro", kWithNulls,
       "ALTER TABLE t ADD _nullflags char(3)", Format(kRepeat, {"_NullFlags", "_nullflags"})},
      {"the null flags field's name before the table has one", "dfVisualFoxPro", kWithoutNulls,
       "ALTER TABLE t ADD _NullFlags char(3)", Format(kNullFlags, {"_NullFlags"})},
      {"the null flags field turned into a user field", "dfVisualFoxPro", kWithNulls,
       "ALTER TABLE t ALTER COLUMN _NullFlags char(3)", Format(kNullFlags, {"_NullFlags"})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + ": " + c.name + ": " + c.alter);
    TTempDir dir;
    auto check = [&] {
      Connection = MakeConnection(c.format, {}, dir.Path());
      Connection->Connect();
      Exec(c.create);
      Exec("insert into t values (1, 'one', 'abc', 'first memo')");
      Exec("CREATE INDEX nm ON t NAME");
      const auto before = FolderBytes(dir.Path());
      ASSERT_EQ(before.size(), 3u);  // the table, its memo and its index
      EXPECT_EQ(ErrorOf([&] { Exec(c.alter); }), c.error);
      EXPECT_EQ(ChangedFiles(before, FolderBytes(dir.Path())), std::vector<std::string>{});
      // The table is still the connection's, and another's.
      Exec("insert into t values (2, 'two', 'def', 'second memo')");
      EXPECT_EQ(Query("select X1, NAME, NOTE from t where NAME = 'two'"),
                std::vector<std::string>{"2|two|second memo"});
      Connection->Disconnect();
      Connection->Connect();
      EXPECT_EQ(Query("select count(*) from t"), std::vector<std::string>{"2"});
    };
    EXPECT_EQ(ErrorOf(check), "(no error)");
    Connection.reset();
  }
}

// Programs that add a column "if missing" by trying to add it: the second
// attempt, by the same program run again or by another connection that was
// already connected, is refused by the name and leaves a table that both use.
TEST_F(DBFDirectTest, AddingAColumnIfMissingTwice) {
  for (const char* format : {"dfdBaseIV", "dfVisualFoxPro"}) {
    for (const bool twoConnections : {false, true}) {
      SCOPED_TRACE(std::string(format) + (twoConnections ? ", two connections" : ", one program"));
      TTempDir dir;
      Connection = MakeConnection(format, {}, dir.Path());
      Connection->Connect();
      Exec("CREATE TABLE t (NAME char(8))");
      Exec("insert into t values ('first')");
      Connection->Disconnect();
      // The program's start-up: an error other than the column being there
      // is a failure.
      auto startUp = [&](TVexConnection& c, const std::string& name) {
        const std::string error = ErrorOf([&] { c.ExecSQL("ALTER TABLE t ADD X1 numeric(5)"); });
        if (error != "t.DBF: the table already has a field X1: field X1 would repeat its name") {
          EXPECT_EQ(error, "(no error)");
        }
        c.ExecSQL("insert into t values ('" + name + "', 7)");
      };
      auto first = MakeConnection(format, {}, dir.Path());
      auto second = MakeConnection(format, {}, dir.Path());
      EXPECT_EQ(ErrorOf([&] {
                  first->Connect();
                  if (twoConnections) second->Connect();
                  startUp(*first, "a");
                  if (!twoConnections) {
                    first->Disconnect();
                    first->Connect();
                    startUp(*first, "b");
                  } else {
                    startUp(*second, "b");
                  }
                  Connection = std::move(first);
                  EXPECT_EQ(Query("select NAME, X1 from t order by NAME"),
                            (std::vector<std::string>{"a|7", "b|7", "first|NULL"}));
                }),
                "(no error)");
      first.reset();
      second.reset();
      Connection.reset();
      const auto fields =
          RunPython("import dbfread\nprint([f.name for f in dbfread.DBF('" + dir.File("t.DBF") +
                    "').fields if not f.name.startswith('_')])\n");
      EXPECT_EQ(fields, std::vector<std::string>{"['NAME', 'X1']"});
    }
  }
}

}  // namespace
}  // namespace vex::test
