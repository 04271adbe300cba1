// The table data source served to the engine: SQL over table files.
#include "DBFEngineVex.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>

#include "../virtual/VirtualTestSupport.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

// The virtual-table fixture (statements through the virtual command, rows
// read back as text) with table files as the data sources.
class DBFDataTest : public VirtualFixture {
 public:
  TDBFData* Register(const std::string& table, TDBFFormat format, TDBFIndexKind kind = ikNative) {
    auto data = std::make_unique<TDBFData>(Dir.Path(), table, dpDefault, format, cmShared, kind);
    TDBFData* raw = data.get();
    Connection->RegisterVirtualData("", table, std::move(data));
    return raw;
  }

  TTempDir Dir;
};

TEST_F(DBFDataTest, InsertSelectUpdateDeleteThroughTheEngine) {
  MakeTable(dfdBaseIII, Dir.Path(), "people")
      ->CreateTable(
          Dir.Path(), "people",
          Members({Col("NAME", "CHAR", 10), Col("AGE", "NUMERIC", 3), Col("NOTE", "MEMO")}));
  Register("people", dfdBaseIII);
  Connection->Connect("");
  Exec("insert into people values ('Ann', 31, 'first')");
  Exec("insert into people values ('Bob', 42, null)");
  Exec("insert into people values ('Cid', 7, 'third')");
  EXPECT_EQ(Query("select NAME, AGE from people where AGE > 10 order by NAME"),
            (std::vector<std::string>{"Ann|31", "Bob|42"}));
  EXPECT_EQ(Query("select NAME from people where rowid = 3"), std::vector<std::string>{"Cid"});
  Exec("update people set AGE = 8 where NAME = 'Cid'");
  Exec("delete from people where NAME = 'Bob'");
  EXPECT_EQ(Query("select NAME, AGE from people"), (std::vector<std::string>{"Ann|31", "Cid|8"}));
  Connection->Disconnect();
  // dbfread sees the same table: the deleted record is skipped.
  const auto lines = RunPython(
      "import dbfread\n"
      "for r in dbfread.DBF('" +
      Dir.File("people.DBF") +
      "', encoding='cp1251'):\n"
      "    print(r['NAME'], r['AGE'], r['NOTE'])\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"Ann 31 first", "Cid 8 third"}));
}

TEST_F(DBFDataTest, FormatFromTheFileAndLocalIndex) {
  MakeTable(dfFoxPro2, Dir.Path(), "codes")
      ->CreateTable(Dir.Path(), "codes",
                    Members({Col("NAME", "CHAR", 5), Col("CODE", "NUMERIC", 4)}));
  // The connection asks for dBase VII; the file's first byte says FoxPro.
  TDBFData* data = Register("codes", dfdBaseVII, ikLocal);
  EXPECT_EQ(data->File()->DBFFormat(), dfFoxPro2);
  Connection->Connect("");
  for (int i = 0; i < 20; ++i) {
    Exec("insert into codes values ('" + std::string(1, char('A' + i % 5)) + "', " +
         std::to_string(i) + ")");
  }
  EXPECT_EQ(Query("select CODE from codes where NAME = 'C' and CODE > 5 order by CODE"),
            (std::vector<std::string>{"7", "12", "17"}));
}

TEST_F(DBFDataTest, DirectTransactionRollsBack) {
  MakeTable(dfdBaseIII, Dir.Path(), "t")
      ->CreateTable(Dir.Path(), "t", Members({Col("N", "NUMERIC", 3)}));
  TDBFData* data = Register("t", dfdBaseIII);
  Connection->Connect("");
  Exec("insert into t values (1)");
  data->StartTransactionNoSQLite();
  Exec("insert into t values (2)");
  Exec("update t set N = 5 where N = 1");
  data->RollbackNoSQLite();
  EXPECT_EQ(Query("select N from t"), std::vector<std::string>{"1"});
}

}  // namespace
}  // namespace vex::test

// ---------------------------------------------------------------------------
// The data source through TVexConnection: searches through the table's index
// file and the local index, deleted records, joins and Direct transactions.

namespace vex::test {
namespace {

using DBFDataSourceTest = DBFDirectTest;

// Sets the unique flag of tag `tag` of a version-2 MDX file (its index
// header's key-format byte), as a unique tag written by another program.
void MarkTagUnique(const std::string& mdx, int tag) {
  std::string bytes = ReadFileBytes(mdx);
  const size_t slot = 512 + size_t(tag + 1) * 32;
  const uint32_t page = uint8_t(bytes[slot]) | uint8_t(bytes[slot + 1]) << 8 |
                        uint8_t(bytes[slot + 2]) << 16 | uint32_t(uint8_t(bytes[slot + 3])) << 24;
  bytes[page * 512 + 8] = char(uint8_t(bytes[page * 512 + 8]) | 0x40);
  WriteFileBytes(mdx, bytes);
}

// The engine's value of a column as the variant road gives it (the module's
// column reading): the reference the record-bytes road must equal.
std::string EngineValueText(TDBFData& data, int field) {
  const Variant v = data.GetFieldValue(field);
  if (v.IsClear()) return "null";
  switch (data.GetFieldType(field)) {
    case dtInt64:
      return "integer " + std::to_string(v.ToInt64());
    case dtFloat: {
      const double d = v.ToDouble();
      uint64_t bits = 0;
      std::memcpy(&bits, &d, sizeof d);
      return "real " + std::to_string(bits);
    }
    case dtDate:
      return "text " + TSQLiteTypes::ConvertToText(dtDate, v);
    default:
      return "text " + Utf16ToUtf8(v.ToUnicodeString());
  }
}

std::string EngineValueText(const TEngineFieldValue& value) {
  switch (value.Kind) {
    case TEngineFieldValue::efNull:
      return "null";
    case TEngineFieldValue::efInteger:
      return "integer " + std::to_string(value.Int);
    case TEngineFieldValue::efFloat: {
      uint64_t bits = 0;
      std::memcpy(&bits, &value.Float, sizeof value.Float);
      return "real " + std::to_string(bits);
    }
    case TEngineFieldValue::efText:
      return "text " + std::string(value.Text);
  }
  return "?";
}

// Numbers, dates and seven-bit text reach the engine straight from the
// record bytes as the same values the variant road gives; other forms of
// the bytes take the variant road (read: false), except in a field of
// decimals, whose every form the float reading takes.
TEST_F(DBFDataTest, RecordBytesReachTheEngineAsTheVariantGivesThem) {
  // Fields I N(20,0), R N(20,6), F F(20,4), D date, C char(6), at record
  // offsets 1, 21, 41, 61 and 69.
  auto table =
      CreateAndOpen(dfdBaseIV, Dir.Path(), "vals",
                    Members({Col("I", "NUMERIC", 20, 0), Col("R", "NUMERIC", 20, 6),
                             Col("F", "FLOAT", 20, 4), Col("D", "DATE"), Col("C", "CHAR", 6)}));
  struct Case {
    const char* name;
    int field;  // 0 I, 1 R, 2 F, 3 D, 4 C
    std::string bytes;
    bool read;  // straight from the bytes
  } cases[] = {
      {"integer", 0, "12345", true},
      {"negative integer", 0, "-987654321", true},
      {"minus zero", 0, "-0", true},
      {"integer at 2^53", 0, "9007199254740992", true},
      {"integer beyond 2^53", 0, "9007199254740993", true},
      {"19 digits", 0, "1234567890123456789", true},
      {"most negative of 64 bits", 0, "-9223372036854775808", true},
      {"beyond 64 bits", 0, "9223372036854775808", false},
      {"20 digits", 0, "12345678901234567890", false},
      {"inner blank", 0, "12 34", false},
      {"integer with a fraction", 0, "12.5", false},
      {"plus sign", 0, "+12", false},
      {"fraction", 1, "3.141593", true},
      {"negative fraction", 1, "-0.000001", true},
      {"minus zero fraction", 1, "-0.000000", true},
      {"19 digits with fraction", 1, "1234567890123.456789", true},
      {"double rounding ground", 1, "9007199254740993.5", true},
      {"point without fraction digits", 1, "5.", true},
      {"fraction without integer digits", 1, ".5", true},
      {"exponent", 1, "1E5", true},
      {"float field", 2, "-1234.5678", true},
      {"float field integer", 2, "42", true},
      {"blank number", 2, "", true},
      {"date", 3, "20240305", true},
      {"date of year 99", 3, "00990101", true},
      {"leap day", 3, "20000229", true},
      {"blank date", 3, "        ", true},
      {"text", 4, "abc", true},
      {"text with inner blank", 4, "a b", true},
      {"text of another page", 4, "\xE9t\xE9", false},
      {"text with a control byte", 4, "a\x01b", true},
  };
  const int offsets[] = {1, 21, 41, 61, 69}, lengths[] = {20, 20, 20, 8, 6};
  for (size_t i = 0; i < std::size(cases); ++i) {
    auto row = Row({});
    table->InsertRecord(row);
  }
  table->Close();
  std::string file = ReadFileBytes(Dir.File("vals.DBF"));
  const size_t dataOffset = uint8_t(file[8]) | uint8_t(file[9]) << 8;
  ASSERT_EQ(uint8_t(file[10]) | uint8_t(file[11]) << 8, 75);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const int length = lengths[c.field];
    // Numbers are right-aligned in their field, the rest left-aligned.
    std::string bytes = c.bytes;
    bytes.insert(c.field < 3 ? 0 : bytes.size(), size_t(length) - bytes.size(), ' ');
    file.replace(dataOffset + i * 75 + size_t(offsets[c.field]), size_t(length), bytes);
  }
  WriteFileBytes(Dir.File("vals.DBF"), file);
  TDBFData* data = Register("vals", dfdBaseIV);
  data->DescribeFields(nullptr);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    data->GotoBookmark(int64_t(i) + 1);
    TEngineFieldValue value;
    const bool read = data->GetEngineValue(c.field, value);
    EXPECT_EQ(read, c.read);
    if (read) {
      EXPECT_EQ(EngineValueText(value), EngineValueText(*data, c.field));
    }
  }
  // Numbers of every length and place of the point: the digits and the
  // power of ten divided in long double give the parser's double.
  auto numbers =
      CreateAndOpen(dfdBaseIV, Dir.Path(), "nums", Members({Col("R", "NUMERIC", 20, 6)}));
  std::vector<std::string> texts;
  std::mt19937_64 random(7);
  while (texts.size() < 4000) {
    const std::string digits = std::to_string(random() % 10'000'000'000'000'000'000u);
    std::string text = (random() % 2 ? "-" : "") + digits;
    const size_t point = random() % digits.size();
    if (point > 0) text.insert(text.size() - point, ".");
    if (text.size() > 20) continue;
    texts.push_back(std::string(20 - text.size(), ' ') + text);
    auto row = Row({});
    numbers->InsertRecord(row);
  }
  // As many below 2^53 with at most four digits after the point, which are
  // divided in double, and their neighbours past those bounds.
  while (texts.size() < 8000) {
    const int fraction = int(random() % 6);
    const int bits = 54 - int(random() % 3 == 0 ? random() % 30 : 0);
    const std::string digits = std::to_string(random() % (uint64_t(1) << bits));
    std::string text = (random() % 2 ? "-" : "") + digits;
    if (fraction > 0 && size_t(fraction) < digits.size())
      text.insert(text.size() - size_t(fraction), ".");
    texts.push_back(std::string(20 - text.size(), ' ') + text);
    auto row = Row({});
    numbers->InsertRecord(row);
  }
  numbers->Close();
  file = ReadFileBytes(Dir.File("nums.DBF"));
  const size_t numbersAt = uint8_t(file[8]) | uint8_t(file[9]) << 8;
  for (size_t i = 0; i < texts.size(); ++i) file.replace(numbersAt + i * 21 + 1, 20, texts[i]);
  WriteFileBytes(Dir.File("nums.DBF"), file);
  TDBFData* numberData = Register("nums", dfdBaseIV);
  numberData->DescribeFields(nullptr);
  for (size_t i = 0; i < texts.size(); ++i) {
    numberData->GotoBookmark(int64_t(i) + 1);
    TEngineFieldValue value;
    ASSERT_TRUE(numberData->GetEngineValue(0, value)) << texts[i];
    // The platform's number parser, which the field reading used alone before.
    TEngineFieldValue parsed;
    parsed.Kind = TEngineFieldValue::efFloat;
    parsed.Float = double(StrToFloat(Trim(texts[i])));
    ASSERT_EQ(EngineValueText(value), EngineValueText(parsed)) << texts[i];
    ASSERT_EQ(EngineValueText(value), EngineValueText(*numberData, 0)) << texts[i];
  }
}

// A number field is read once for the engine, its null test with its
// value: each format keeps its own null test (Visual FoxPro's null flags
// against the last byte blank elsewhere), asterisks alone are no value in
// every format, and a text the plain reading refuses raises as the variant
// road does.
TEST_F(DBFDataTest, NumberFieldsKeepTheirFormatsNullTest) {
  struct Case {
    const char* name;
    TDBFFormat format;
    std::string bytes;  // the field's ten bytes
    const char* expected;
  } cases[] = {
      {"right-aligned", dfdBaseIV, "      -1.5", "real -1.5"},
      {"left-aligned: last byte blank", dfdBaseIV, "1.5       ", "null"},
      {"blanks only", dfdBaseIV, "          ", "null"},
      {"overflow marks", dfdBaseIV, "**********", "null"},
      {"marks among digits", dfdBaseIV, "   **12.5*", "error"},
      {"exponent", dfdBaseIV, "    2.5E+3", "real 2500"},
      {"dBase VII left-aligned", dfdBaseVII, "2.5       ", "null"},
      {"HiPer-Six left-aligned", dfHiPerSix, "2.5       ", "null"},
      {"FoxPro left-aligned", dfFoxPro2, "2.5       ", "null"},
      {"Visual FoxPro left-aligned", dfVisualFoxPro, "2.5       ", "real 2.5"},
      {"Visual FoxPro blanks only", dfVisualFoxPro, "          ", "real 0"},
      {"Visual FoxPro overflow marks", dfVisualFoxPro, "**********", "null"},
  };
  auto read = [](const std::function<std::string()>& road) {
    try {
      return road();
    } catch (const Exception&) {
      return std::string("error");
    }
  };
  auto realText = [](const std::string& text) {
    if (text.rfind("real ", 0) != 0) return text;
    const uint64_t bits = std::stoull(text.substr(5));
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return "real " + FloatToStr(value);
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const std::string name = "n" + std::to_string(i);
    auto table = CreateAndOpen(c.format, Dir.Path(), name, Members({Col("R", "NUMERIC", 10, 2)}));
    auto row = Row({});
    table->InsertRecord(row);
    const size_t at = size_t(table->RecordOffset(0) + table->GetFieldOffset(0));
    table->Close();
    const std::string path = FindFileNoCase(Dir.File(name + ".DBF"));
    std::string file = ReadFileBytes(path);
    file.replace(at, 10, c.bytes);
    WriteFileBytes(path, file);
    TDBFData* data = Register(name, c.format);
    data->DescribeFields(nullptr);
    data->GotoBookmark(1);
    const std::string engine = read([&] {
      TEngineFieldValue value;
      return data->GetEngineValue(0, value) ? EngineValueText(value) : std::string("variant");
    });
    EXPECT_EQ(realText(engine), c.expected);
    EXPECT_EQ(engine, read([&] { return EngineValueText(*data, 0); }));
  }
}

// A dBase IV table t (A, B numeric, NAME char) whose MDX holds a primary
// key tag on NAME, a tag named "A" keyed on B, a tag keyed on UPPER(NAME)
// and a unique tag on A; 60 rows with repeated values in every field.
void MakeTaggedTable(DBFDirectTest& test, const std::string& indexKind) {
  test.Open("dfdBaseIV", {"IndexOnReading=" + indexKind});
  test.Exec("CREATE TABLE t (A numeric(5), B numeric(5), NAME char(10), PRIMARY KEY (NAME))");
  test.Connection->Disconnect();
  {
    auto table = MakeTable(dfdBaseIV, test.Dir.Path(), "t");
    table->Open();
    TDBFIndexFile& index = *table->IndexFile();
    index.AddIndex(1, "A", {deNONE, 1, {0, 0}});
    index.AddIndex(2, "UP", {deUPPER, 2, {0, 0}});
    index.AddIndex(0, "AU", {deNONE, 0, {0, 0}});
  }
  MarkTagUnique(test.Dir.File("t.MDX"), 3);
  test.Connection->Connect();
  for (int i = 0; i < 60; ++i) {
    const std::string name = std::string(1, char('a' + i % 4)) + (i % 3 ? "x" : "X");
    test.Exec("insert into t values (" + std::to_string(i % 7) + ", " + std::to_string(i % 5) +
              ", '" + name + "')");
  }
}

// Every condition selects through the data source what the same condition
// selects when the engine evaluates it itself (an expression the data
// source is never asked about).
void ExpectSameRows(DBFDirectTest& test,
                    const std::vector<std::pair<std::string, std::string>>& cases) {
  for (const auto& [served, evaluated] : cases) {
    SCOPED_TRACE(served);
    const auto rows = test.Query("select rowid, A, B, NAME from t where " + served + " order by 1");
    EXPECT_EQ(rows,
              test.Query("select rowid, A, B, NAME from t where " + evaluated + " order by 1"));
    EXPECT_FALSE(rows.empty());
  }
}

const std::vector<std::pair<std::string, std::string>> kConditions = {
    {"A = 3", "A + 0 = 3"},
    {"B = 2", "B + 0 = 2"},
    {"B > 2", "B + 0 > 2"},
    {"B >= 2", "B + 0 >= 2"},
    {"B < 2", "B + 0 < 2"},
    {"B <= 2", "B + 0 <= 2"},
    {"B <> 2", "B + 0 <> 2"},
    {"NAME = 'bx'", "NAME || '' = 'bx'"},
    {"NAME = 'bX'", "NAME || '' = 'bX'"},
    {"NAME > 'b'", "NAME || '' > 'b'"},
    {"A = 3 AND B >= 1", "A + 0 = 3 AND B + 0 >= 1"},
    {"B = 4 AND NAME = 'ax'", "B + 0 = 4 AND NAME || '' = 'ax'"},
};

TEST_F(DBFDataSourceTest, OnlyTagsOfTheBareFieldServeSearches) {
  for (const char* kind : {"ikNative", "ikLocal"}) {
    SCOPED_TRACE(kind);
    MakeTaggedTable(*this, kind);
    ExpectSameRows(*this, kConditions);
    Exec("delete from t where B = 2");
    Exec("update t set A = 6 where NAME = 'cx'");
    ExpectSameRows(
        *this,
        {{"A = 6", "A + 0 = 6"}, {"B >= 1", "B + 0 >= 1"}, {"NAME = 'cx'", "NAME || '' = 'cx'"}});
    EXPECT_TRUE(Query("select * from t where B = 2").empty());
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

// A tag added by CREATE INDEX-like means on a field serves WHERE on it, and
// deleted records never come back: not through the index file, the local
// index or rowid.
TEST_F(DBFDataSourceTest, DeletedRowsNeverComeBack) {
  for (const char* kind : {"ikNative", "ikLocal"}) {
    SCOPED_TRACE(kind);
    Open("dfdBaseIV", {std::string("IndexOnReading=") + kind});
    Exec("CREATE TABLE t (K numeric(4), NAME char(6), PRIMARY KEY (K))");
    for (int i = 1; i <= 6; ++i)
      Exec("insert into t values (" + std::to_string(i % 3) + ", 'n" + std::to_string(i) + "')");
    Exec("delete from t where NAME in ('n1', 'n4', 'n3')");
    EXPECT_EQ(Query("select NAME from t where K = 1 order by NAME"), std::vector<std::string>{});
    EXPECT_EQ(Query("select NAME from t where K >= 1 order by NAME"),
              (std::vector<std::string>{"n2", "n5"}));
    EXPECT_EQ(Query("select NAME from t where NAME = 'n3'"), std::vector<std::string>{});
    EXPECT_EQ(Query("select NAME from t where rowid = 3"), std::vector<std::string>{});
    EXPECT_EQ(Query("select NAME from t where rowid = 2"), std::vector<std::string>{"n2"});
    Reconnect();
    EXPECT_EQ(Query("select count(*) from t where K <> 7"), std::vector<std::string>{"3"});
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

// An insert stopped after adding its keys leaves a key whose record number
// lies beyond the records: the search skips it.
TEST_F(DBFDataSourceTest, IndexEntriesBeyondTheRecordsAreSkipped) {
  Open("dfdBaseIV");
  Exec("CREATE TABLE t (K numeric(4), PRIMARY KEY (K))");
  Exec("insert into t values (5)");
  Exec("insert into t values (6)");
  Connection->Disconnect();
  {
    auto table = MakeTable(dfdBaseIV, Dir.Path(), "t");
    table->Open();
    table->IndexFile()->Add(0, 3, table->GetIndexKeyData(VirtualInteger(5), 0, 0));
  }
  Connection->Connect();
  EXPECT_EQ(Query("select rowid, K from t where K = 5"), std::vector<std::string>{"1|5"});
  EXPECT_EQ(Query("select rowid from t where K >= 5 order by 1"),
            (std::vector<std::string>{"1", "2"}));
}

// A table written by another program (python3-dbf) is read and extended.
TEST_F(DBFDataSourceTest, TableOfAnotherWriter) {
  RunPython(
      "import dbf\n"
      "t = dbf.Table('" +
      Dir.File("people.dbf") +
      "', 'NAME C(10); AGE N(3,0)', dbf_type='db3', codepage='cp1251')\n"
      "t.open(dbf.READ_WRITE)\n"
      "for r in (('Ann', 31), ('Петр', 42)): t.append(r)\n"
      "t.close()\n");
  Open("dfdBaseIII");
  EXPECT_EQ(Query("select NAME, AGE from people order by AGE"),
            (std::vector<std::string>{"Ann|31", "Петр|42"}));
  Exec("insert into people values ('Cid', 7)");
  EXPECT_EQ(Query("select count(*) from people where AGE < 40"), std::vector<std::string>{"2"});
}

// Joins of two table files, and of a table file with the rows of a CTE.
TEST_F(DBFDataSourceTest, Joins) {
  Open("dfdBaseIII");
  Exec("CREATE TABLE a (ID numeric(3), NAME char(5))");
  Exec("CREATE TABLE b (AID numeric(3), V char(5))");
  for (int i = 1; i <= 3; ++i) {
    Exec("insert into a values (" + std::to_string(i) + ", 'a" + std::to_string(i) + "')");
    Exec("insert into b values (" + std::to_string(i % 2 + 1) + ", 'b" + std::to_string(i) + "')");
  }
  Reconnect();
  EXPECT_EQ(Query("select a.NAME, b.V from a join b on a.ID = b.AID order by 2"),
            (std::vector<std::string>{"a2|b1", "a1|b2", "a2|b3"}));
  EXPECT_EQ(Query("with c(x) as (values (1), (3)) select a.NAME from a join c on a.ID = c.x "
                  "order by 1"),
            (std::vector<std::string>{"a1", "a3"}));
  EXPECT_EQ(ErrorOf([&] { Exec("CREATE TEMP TABLE c AS SELECT * FROM a"); }),
            "Unexpected token TEMP");
}

// The Direct transaction: rolled back changes leave the files as they were,
// committed ones stay.
TEST_F(DBFDataSourceTest, DirectTransactions) {
  Open("dfdBaseIV");
  Exec("CREATE TABLE t (K numeric(4), M memo, PRIMARY KEY (K))");
  Exec("insert into t values (1, 'one')");
  Connection->StartTransaction();
  Exec("insert into t values (2, 'two')");
  Exec("update t set K = 10 where K = 1");
  Connection->Rollback();
  EXPECT_EQ(Query("select K, M from t"), std::vector<std::string>{"1|one"});
  EXPECT_EQ(Query("select K from t where K = 10"), std::vector<std::string>{});
  Connection->StartTransaction();
  Exec("insert into t values (3, 'three')");
  Connection->Commit();
  Reconnect();
  EXPECT_EQ(Query("select K, M from t where K >= 1 order by K"),
            (std::vector<std::string>{"1|one", "3|three"}));
}

}  // namespace
}  // namespace vex::test
