// Our tables read by independent readers (dbfread, python3-dbf, dbf_dump,
// GDAL), and tables other tools wrote read by ours.
#include <gtest/gtest.h>

#include <map>

#include "DBFTestSupport.h"
#include "Exceptions.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

// One table format to write and hand to a reader. When memo is set the table gets a NOTE column,
// and the expected texts of a test must follow the same flag, or the columns no longer line up.
struct TFormatCase {
  TDBFFormat format;
  bool memo;
  const char* ext;
};

// Columns every format has, a memo where the format's memo file is read,
// and the Visual FoxPro letters.
TTableMembers ReaderColumns(const TFormatCase& c, bool varchar) {
  // The column order is a contract: FillReaderTable lists its values in this order, and the tests
  // that print whole rows expect their text in it. With every option on it runs NAME, AMOUNT,
  // BORN, OK, NOTE, I, Y, T, V, B.
  std::vector<TColumnInfo> cols = {Col("NAME", "CHAR", 12), Col("AMOUNT", "NUMERIC", 10, 2),
                                   Col("BORN", "DATE"), Col("OK", "LOGICAL")};
  if (c.memo) cols.push_back(Col("NOTE", "MEMO"));
  if (c.format == dfVisualFoxPro) {
    cols.push_back(Col("I", "INTEGER"));
    cols.push_back(Col("Y", "CURRENCY"));
    cols.push_back(Col("T", "DATETIME"));
    if (varchar) cols.push_back(Col("V", "VARCHAR", 10));
    cols.push_back(Col("B", "DOUBLE"));
  }
  return Members(cols);
}

// python3-dbf knows no "V" fields: its tables go without.
void FillReaderTable(const TFormatCase& c, const TTempDir& dir, bool varchar = true) {
  // The code page is fixed here, and the Python readers are told cp866 to match, so a change has
  // to be made in those scripts too.
  auto t = CreateAndOpen(c.format, dir.Path(), "r", ReaderColumns(c, varchar), dpCyrillicDOS);
  std::vector<TVirtualValue> full = {Str("Мир дом"), VirtualFloat(12.5), Str("2024-03-05"),
                                     VirtualInteger(1)};
  // Default values stand for fields without a value. This row must end up as long as the full one:
  // four common columns here, one more for the memo, and the Visual FoxPro ones through the resize
  // below.
  std::vector<TVirtualValue> empty(4);
  if (c.memo) {
    full.push_back(Str("заметка; вторая строка"));
    empty.emplace_back();
  }
  if (c.format == dfVisualFoxPro) {
    for (auto v : {VirtualInteger(-7), VirtualFloat(1.2345), Str("2024-03-05 10:11:12")}) {
      full.push_back(v);
    }
    // V sits between T and B, as in ReaderColumns; pushed anywhere else, the text would land in
    // another column.
    if (varchar) full.push_back(Str("var"));
    full.push_back(VirtualFloat(-0.25));
    // With memo and varchar this grows the row from 5 values to 10, the length of the full row.
    empty.resize(full.size());
  }
  // The full row goes first, since the tests take record 0 as the full one and record 1 as the
  // empty one. The table object goes out of scope on return, before another program opens the
  // file.
  t->InsertRecord(full);
  t->InsertRecord(empty);
}

// Formats whose memo is false get no NOTE column at all, so the other columns can still be checked
// where dbfread is not used for the memo.
const TFormatCase kDbfreadCases[] = {
    {dfdBaseIII, true, "DBF"}, {dfdBaseIV, false, "DBF"},     {dfdBaseV, false, "DBF"},
    {dfFoxPro2, true, "DBF"},  {dfVisualFoxPro, true, "DBF"}, {dfHiPerSix, false, "DBF"},
};

TEST(DBFReaders, DbfreadReadsEveryFormat) {
  for (const TFormatCase& c : kDbfreadCases) {
    SCOPED_TRACE(DBFFormatName(c.format));
    TTempDir dir;
    FillReaderTable(c, dir);
    // Prints one line per record, the values joined by bars in column order. Strict decoding makes
    // an undecodable byte raise an error instead of being replaced unnoticed.
    const auto lines = RunPython(
        "import dbfread\n"
        "t = dbfread.DBF('" +
        dir.File("r.DBF") +
        "', encoding='cp866', char_decode_errors='strict')\n"
        "for r in t:\n"
        "    print('|'.join(str(v) for k, v in r.items() if k not in ('V', '_NullFlags')))\n");
    ASSERT_EQ(lines.size(), 2u);
    std::string full = "Мир дом|12.5|2024-03-05|True";
    // A blank character field reads as empty text, not None, so the line starts with a bar: empty
    // NAME, then None for AMOUNT, BORN and OK.
    std::string empty = "|None|None|None";
    if (c.memo) {
      full += "|заметка; вторая строка";
      empty += "|None";
    }
    // dbfread reads no null flags: binary numbers without a value read as 0,
    // and it does not cut variable-length fields (python3-dbf checks both).
    if (c.format == dfVisualFoxPro) {
      full += "|-7|1.2345|2024-03-05 10:11:12|-0.25";
      empty += "|0|0|None|0.0";
    }
    EXPECT_EQ(lines[0], full);
    EXPECT_EQ(lines[1], empty);
  }
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// python3-dbf reads dBase III and Visual FoxPro tables with their null flags.
TEST(DBFReaders, PythonDbfReadsDBase3AndVisualFoxPro) {
  for (const TFormatCase& c :
       {TFormatCase{dfdBaseIII, true, "DBF"}, TFormatCase{dfVisualFoxPro, true, "DBF"}}) {
    SCOPED_TRACE(DBFFormatName(c.format));
    TTempDir dir;
    FillReaderTable(c, dir, false);
    // A null of the table prints as NULL and stays distinct from Python's None, which dbf gives
    // for blank fields without a null flag. The rstrip drops the blanks that pad NAME to its 12
    // characters.
    const auto lines = RunPython(
        "import dbf\n"
        "t = dbf.Table('" +
        dir.File("r.DBF") +
        "', codepage='cp866')\n"
        "t.open()\n"
        "for r in t:\n"
        "    print('|'.join('NULL' if v is dbf.Null else str(v).rstrip()\n"
        "                   for k, v in zip(t.field_names, r) if k != '_nullflags'))\n");
    ASSERT_EQ(lines.size(), 2u);
    std::string full = "Мир дом|12.5|2024-03-05|True|заметка; вторая строка";
    // Visual FoxPro keeps a null flag for all five columns. dBase III has none, so NAME and NOTE
    // come back as empty text and the three between them as None.
    std::string empty =
        c.format == dfVisualFoxPro ? "NULL|NULL|NULL|NULL|NULL" : "|None|None|None|";
    if (c.format == dfVisualFoxPro) {
      full += "|-7|1.2345|2024-03-05 10:11:12|-0.25";
      empty += "|NULL|NULL|NULL|NULL";
    }
    EXPECT_EQ(lines[0], full);
    EXPECT_EQ(lines[1], empty);
  }
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// GDAL reads dBase III, IV, V and Visual FoxPro tables, decoding the
// language driver's code page.
TEST(DBFReaders, OgrinfoReadsDBaseAndVisualFoxPro) {
  for (const TFormatCase& c :
       {TFormatCase{dfdBaseIII, true, "DBF"}, TFormatCase{dfdBaseIV, false, "DBF"},
        TFormatCase{dfdBaseV, true, "DBF"}, TFormatCase{dfVisualFoxPro, false, "DBF"}}) {
    SCOPED_TRACE(DBFFormatName(c.format));
    TTempDir dir;
    FillReaderTable(c, dir);
    int status = 0;
    const std::string out = RunCommand("ogrinfo -ro -al -q " + dir.File("r.DBF"), &status);
    ASSERT_EQ(status, 0) << out;
    // Field values per feature, by name.
    std::vector<std::map<std::string, std::string>> features;
    // A line starting with OGRFeature opens a new record; anything before the first one is
    // skipped. A field line such as "  NAME (String) = abc" is split at " = ", trimmed to "NAME
    // (String)" and cut at the first blank, which gives the key NAME and the value abc.
    for (const std::string& line : SplitLines(out)) {
      if (line.rfind("OGRFeature", 0) == 0) features.emplace_back();
      const size_t eq = line.find(" = ");
      if (eq == std::string::npos || features.empty()) continue;
      const std::string name = Trim(line.substr(0, eq));
      features.back()[name.substr(0, name.find(' '))] = line.substr(eq + 3);
    }
    ASSERT_EQ(features.size(), 2u) << out;
    EXPECT_EQ(features[0]["NAME"], "Мир дом");
    EXPECT_EQ(features[0]["AMOUNT"], "12.50");  // GDAL shows the field's two decimals
    EXPECT_EQ(features[0]["BORN"], "2024/03/05");
    EXPECT_EQ(features[0]["OK"], "T");
    // The row without values: GDAL reads every blank field as null (it shows
    // the null-flags field as text).
    for (const auto& [name, value] : features[1]) {
      if (name == "_NullFlags") continue;
      EXPECT_EQ(value, "(null)") << name;
    }
  }
}

// dbf_dump (XBase) reads dBase IV and V memos, which dbfread misreads.
TEST(DBFReaders, DbfDumpReadsDBase4Memos) {
  TTempDir dir;
  {
    // The table lives only in this inner block, so it is released before dbf_dump opens the file.
    auto t = CreateAndOpen(dfdBaseV, dir.Path(), "m",
                           Members({Col("NAME", "CHAR", 5), Col("NOTE", "MEMO")}));
    // The empty text between two real memos checks that a row without a memo does not shift or
    // borrow the memo of its neighbours.
    for (const char* text : {"first memo", "", "second"}) {
      std::vector<TVirtualValue> row = {Str("n"), Str(text)};
      t->InsertRecord(row);
    }
    std::vector<TVirtualValue> big = {Str("big"), Str(std::string(3000, 'z'))};
    t->InsertRecord(big);
  }
  int status = 0;
  const auto lines = SplitLines(RunCommand("dbf_dump --fs '|' " + dir.File("m.DBF"), &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "n|first memo");
  EXPECT_EQ(lines[1], "n|");
  EXPECT_EQ(lines[2], "n|second");
  EXPECT_EQ(lines[3], "big|" + std::string(3000, 'z'));
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// Gives a field as UTF-8 text, with NULL for a null flag or an empty variant. Memo bytes are
// converted from the table's code page, or from the system's ANSI code page when the table names
// none.
std::string FieldText(TDBFDBase& t, int field) {
  if (t.GetFieldNull(field)) return "NULL";
  Variant v;
  t.GetFieldValue(field, v);
  // Memos are blobs of the table's code-page bytes.
  if (v.IsArray()) {
    return AnsiToUtf8(std::string(static_cast<const char*>(v.Data()), v.ElementCount()),
                      t.TextCodePage() ? t.TextCodePage() : GetACP());
  }
  if (v.IsEmpty()) return "NULL";
  return Utf16ToUtf8(v.ToUnicodeString());
}

// Reads every record from the first to the end as bar-joined text. ReadRecord has to come before
// the fields are asked for, as it loads the record the cursor stands on.
std::vector<std::string> ReadAll(TDBFDBase& t) {
  std::vector<std::string> rows;
  for (t.First(); t.RecNo() >= 0 && !t.Eof(); t.Next()) {
    t.ReadRecord();
    std::string row;
    for (int i = 0; i < t.FieldCount(); ++i) {
      if (t.IsSystemField(i)) continue;
      // The bar goes before every field except field 0, so a skipped system field further on
      // leaves no trace in the row.
      row += (i ? "|" : "") + FieldText(t, i);
    }
    rows.push_back(row);
  }
  return rows;
}

// Tables other tools wrote: python3-dbf (dBase III, FoxPro and Visual FoxPro
// with memo; its Visual FoxPro tables lack the memo flag), ogr2ogr (dBase
// III, language driver 0x57) and XBase (dBase IV with memo).
TEST(DBFReaders, ReadsTablesOtherToolsWrote) {
  TTempDir dir;
  // Writes p3, pf and pv into the test folder with the same two rows in cp1251; only the Visual
  // FoxPro columns are declared to allow nulls.
  RunPython(
      "import dbf, os\n"
      "os.chdir('" +
      dir.Path() +
      "')\n"
      "for name, kind in (('p3', 'db3'), ('pf', 'fp'), ('pv', 'vfp')):\n"
      "    null = ' NULL' if kind == 'vfp' else ''\n"
      "    t = dbf.Table(name, 'NAME C(10)%s; N N(8,2)%s; M M%s' % (null, null, null),\n"
      "                  dbf_type=kind, codepage='cp1251')\n"
      "    t.open(dbf.READ_WRITE)\n"
      "    t.append(('abc', 1.5, 'memo text'))\n"
      "    t.append(('д', -2, 'второй ' * 100))\n"
      "    t.close()\n");
  // Each file is offered as dBase III, so for pf and pv the recognition has to overrule the
  // requested format from the file itself.
  struct Case {
    const char* table;
    TDBFFormat requested;
    TDBFFormat recognised;
  } cases[] = {{"p3.dbf", dfdBaseIII, dfdBaseIII},
               {"pf.dbf", dfdBaseIII, dfFoxPro2},
               {"pv.dbf", dfdBaseIII, dfVisualFoxPro}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table);
    const TDBFFormat format = RecognizeDBFFormat(dir.File(c.table), c.requested);
    EXPECT_EQ(format, c.recognised);
    auto t = MakeTable(format, dir.Path(), c.table);
    t->Open();
    const auto rows = ReadAll(*t);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], "abc|1.5|memo text");
    // The memo is 7 characters a hundred times, 700 bytes in cp1251 and so longer than one
    // 512-byte dBase III memo block. Its last blank belongs to the value and must survive.
    std::string second = "д|-2|";
    for (int i = 0; i < 100; ++i) second += "второй ";
    EXPECT_EQ(rows[1], second);
  }

  WriteFileBytes(dir.File("o.csv"), "name,n\nabc,7\n");
  int status = 0;
  const std::string ogrOut = RunCommand(
      "ogr2ogr -f 'ESRI Shapefile' " + dir.File("o.dbf") + " " + dir.File("o.csv") + " 2>&1",
      &status);
  ASSERT_EQ(status, 0) << ogrOut;
  const std::string ogr = ReadFileBytes(dir.File("o.dbf"));
  // Byte 29 of a DBF header holds the language driver; this one must lead to code page 1252 once
  // the table is open.
  EXPECT_EQ(uint8_t(ogr[29]), 0x57);
  auto o = MakeTable(RecognizeDBFFormat(dir.File("o.dbf"), dfdBaseIII), dir.Path(), "o.dbf");
  o->Open();
  EXPECT_EQ(o->TextCodePage(), 1252u);
  const auto ogrRows = ReadAll(*o);
  ASSERT_EQ(ogrRows.size(), 1u);
  EXPECT_EQ(ogrRows[0], "abc|7");

  // The script dies with XBase's own message if the table cannot be created. XBase counts records
  // from 0, and the 2000-character memo tests a long value beside a short one.
  RunScript("/usr/bin/perl",
            "use XBase;\n"
            "my $t = XBase->create('name' => '" +
                dir.File("x4.dbf") +
                "', 'version' => 0x0b,\n"
                "  'field_names' => ['NAME', 'NOTE'], 'field_types' => ['C', 'M'],\n"
                "  'field_lengths' => [8, 10], 'field_decimals' => [0, 0]) or die XBase->errstr;\n"
                "$t->set_record(0, 'one', 'a memo of XBase');\n"
                "$t->set_record(1, 'two', 'x' x 2000);\n"
                "$t->close;\n",
            "x4.pl");
  // The request is again dBase III, while the version and memo XBase wrote must be recognised as
  // dfdBaseV, the format the table is then opened with.
  const TDBFFormat x4 = RecognizeDBFFormat(dir.File("x4.dbf"), dfdBaseIII);
  EXPECT_EQ(x4, dfdBaseV);
  auto x = MakeTable(x4, dir.Path(), "x4.dbf");
  x->Open();
  const auto xRows = ReadAll(*x);
  ASSERT_EQ(xRows.size(), 2u);
  EXPECT_EQ(xRows[0], "one|a memo of XBase");
  EXPECT_EQ(xRows[1], "two|" + std::string(2000, 'x'));
}

}  // namespace
}  // namespace vex::test
