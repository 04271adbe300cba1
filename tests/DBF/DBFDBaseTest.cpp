// Table files: creation bytes, opening checks, field values and record changes.
#include "DBFDBase.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "ByteOrder.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"
#include "SysUtils.h"

namespace vex::test {
namespace {

// One record of these columns takes 71 bytes: the deletion mark and then 10 + 20 + 10 + 30. The
// layout tests below spell out offsets and lengths that follow from these widths and this order
// (0x47 is 71), so a change here breaks their expected bytes.
TTableMembers FourColumns() {
  return Members({Col("Num", "NUMERIC", 10, 0), Col("Code", "CHAR", 20),
                  Col("Number", "NUMERIC", 10, 0), Col("Name", "CHAR", 30)});
}

// Builds the 32-byte descriptor of a field without decimals: 11 bytes of zero-padded name, the
// type, 4 zeros, the length, 15 zeros. The name must have at most 11 characters, since 11 -
// name.size() is unsigned and would wrap round to a huge count.
std::string Descriptor(const std::string& name, char type, int length) {
  std::string d = name + Zeros(11 - name.size());
  d += type;
  d += Zeros(4);
  d += char(length);
  d += Zeros(15);
  return d;
}

// The header is 32 bytes, four descriptors add 128 and the 0D mark one more, so the data starts at
// 161 (A1 00). The closing 1A makes 162. The fixed clock is needed because the three bytes after
// the version are the date of creation.
TEST(DBFCreateTable, DBase3TableOf162Bytes) {
  TFixedClock clock;
  TTempDir dir;
  MakeTable(dfdBaseIII, dir.Path(), "T")->CreateTable(dir.Path(), "T", FourColumns());
  const std::string expected = Hex("03 7E 0C 0A 00 00 00 00 A1 00 47 00") + Zeros(16) +
                               Hex("00 00 00 00") + Descriptor("Num", 'N', 10) +
                               Descriptor("Code", 'C', 20) + Descriptor("Number", 'N', 10) +
                               Descriptor("Name", 'C', 30) + Hex("0D 1A");
  ASSERT_EQ(expected.size(), 162u);
  EXPECT_EQ(ToHex(ReadFileBytes(dir.File("T.DBF"))), ToHex(expected));
}

// The record starts at 161, where the empty table had its 1A, and takes 71 bytes, so the end mark
// moves to 232 and the file grows to 233. Numbers stand at the right of their field (nine blanks
// before "1"), texts at the left ("ABC" and 17 blanks). The blank in front is the mark of a record
// that is not deleted.
TEST(DBFInsertRecord, FirstRecordOfTheDBase3Table) {
  TFixedClock clock;
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "T", FourColumns());
  auto row = Row({VirtualInteger(1), Str("ABC"), VirtualInteger(42), Str("X")});
  t->InsertRecord(row);
  t->Close();
  const std::string bytes = ReadFileBytes(dir.File("T.DBF"));
  ASSERT_EQ(bytes.size(), 233u);
  EXPECT_EQ(bytes.substr(161, 71), std::string(" ") + std::string(9, ' ') + "1" + "ABC" +
                                       std::string(17, ' ') + std::string(8, ' ') + "42" + "X" +
                                       std::string(29, ' '));
  EXPECT_EQ(bytes[232], '\x1A');
  // The record count is a little-endian 32-bit number at bytes 4 to 7, so one record reads 01 00
  // 00 00.
  EXPECT_EQ(ToHex(bytes.substr(4, 4)), "01 00 00 00");
  EXPECT_EQ(ToHex(bytes.substr(1, 3)), "7E 0C 0A");  // the date is not touched
}

// Nullable columns bring a fifth, hidden field that holds their null bits, so a record takes 72
// bytes instead of the 71 of dBase III. The year byte differs too under the same clock: 0x1A is
// 26, without the century, where dBase III stores 126.
TEST(DBFCreateTable, VisualFoxProLayoutWithNullFlags) {
  TFixedClock clock;
  TTempDir dir;
  MakeTable(dfVisualFoxPro, dir.Path(), "T")->CreateTable(dir.Path(), "T", FourColumns());
  const std::string b = ReadFileBytes(dir.File("T.DBF"));
  EXPECT_EQ(uint8_t(b[0]), 0x30);
  EXPECT_EQ(uint8_t(b[1]), 0x1A);
  EXPECT_EQ(ReadLE16(ByteSpan(b), 8), 457);
  EXPECT_EQ(ReadLE16(ByteSpan(b), 10), 72);
  // Each offset is the one before plus that field's width, starting after the deletion mark: 1, 1
  // + 10, 11 + 20, 31 + 10, 41 + 30. Visual FoxPro keeps them in the descriptor at byte 12.
  const int offsets[] = {1, 11, 31, 41, 71};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    const std::string d = b.substr(32 + 32 * i, 32);
    EXPECT_EQ(ReadLE32(ByteSpan(d), 12), uint32_t(offsets[i]));
    // 0x02 marks a column that takes nulls. The hidden field has 0x05, the bits for a system
    // column (1) and a binary one (4).
    EXPECT_EQ(uint8_t(d[18]), i < 4 ? 0x02 : 0x05);
  }
  // The name's ten letters and a zero fill the 11 bytes exactly. The type '0' follows at byte 11
  // and the length at byte 16: one byte is enough for the null bits of four columns.
  EXPECT_EQ(b.substr(32 + 4 * 32, 11), std::string("_NullFlags") + '\0');
  EXPECT_EQ(b[32 + 4 * 32 + 11], '0');
  EXPECT_EQ(b[32 + 4 * 32 + 16], 1);
  // The mark that ends the descriptors stands at 32 + 5 * 32 = 192. The header still runs on to
  // 457, which leaves 264 bytes between the mark and the first record.
  EXPECT_EQ(b[32 + 5 * 32], '\x0D');
  // An empty table is its header and one more byte, the end mark.
  EXPECT_EQ(b.size(), 457u + 1);
}

// dBase III, V, VII and HiPer-Six show a memo in the version byte, while both FoxPro formats keep
// their version and set bit 2 of the flags at byte 28. dBase IV without a memo writes the same
// 0x03 as dBase III, so recognition that is asked for dBase III answers dBase III for it.
TEST(DBFCreateTable, VersionBytesAndLanguageDriver) {
  TFixedClock clock;
  struct Case {
    TDBFFormat format;
    bool memo;
    uint8_t version;
    uint8_t flags;
  } cases[] = {
      {dfdBaseIII, false, 0x03, 0}, {dfdBaseIII, true, 0x83, 0},  {dfdBaseIV, false, 0x03, 0},
      {dfdBaseV, true, 0x8B, 0},    {dfdBaseVII, false, 0x04, 0}, {dfdBaseVII, true, 0x8C, 0},
      {dfFoxPro2, false, 0x75, 0},  {dfFoxPro2, true, 0x75, 2},   {dfVisualFoxPro, true, 0x30, 2},
      {dfHiPerSix, false, 0x65, 0}, {dfHiPerSix, true, 0xE5, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(DBFFormatName(c.format) + (c.memo ? " memo" : ""));
    TTempDir dir;
    std::vector<TColumnInfo> cols = {Col("A", "CHAR", 5, -1, true)};
    if (c.memo) cols.push_back(Col("M", "MEMO", -1, -1, true));
    MakeTable(c.format, dir.Path(), "t", dpCyrillicDOS)
        ->CreateTable(dir.Path(), "t", Members(cols));
    const std::string b = ReadFileBytes(dir.File("t.DBF"));
    EXPECT_EQ(uint8_t(b[0]), c.version);
    EXPECT_EQ(uint8_t(b[28]), c.flags);
    // The language driver byte follows from the code page given to MakeTable and is the same in
    // all the formats listed.
    EXPECT_EQ(uint8_t(b[29]), 0x65);
    if (c.format == dfdBaseVII) {
      // dBase VII also stores the driver by name, straight after the 32-byte header, so its
      // descriptors cannot start at 32 as those of the other formats do.
      EXPECT_EQ(b.substr(32, 9), std::string("DBWINUS0") + '\0');
    }
    // Each table opens again in its recognised format.
    EXPECT_EQ(RecognizeDBFFormat(dir.File("t.DBF"), dfdBaseIII), c.format == dfdBaseIV  ? dfdBaseIII
                                                                 : c.format == dfdBaseV ? dfdBaseV
                                                                                        : c.format);
    // The table is opened in the format it was made with, not in the recognised one, which matters
    // for dBase IV. Memo() has to be null exactly where the table has no memo column.
    auto t = MakeTable(c.format, dir.Path(), "t");
    EXPECT_TRUE(t->Open());
    EXPECT_EQ(t->Memo() != nullptr, c.memo);
  }
}

// Each case creates a table of one column that has to be refused. The type names are given in
// upper and in lower case: "char" gets as far as the length check, so the case of the name does
// not decide whether a type is known.
TEST(DBFCreateTable, ColumnErrors) {
  TTempDir dir;
  struct Case {
    const char* name;
    TDBFFormat format;
    TColumnInfo column;
    const char* message;
  } cases[] = {
      {"char without length", dfdBaseIII, Col("A", "CHAR"),
       "Unknown field length for field A type CHAR"},
      {"currency in dBase III", dfdBaseIII, Col("A", "CURRENCY"),
       "Field type CURRENCY not allowed for table type dfdBaseIII"},
      {"unknown type", dfdBaseIII, Col("A", "WHATEVER"), "Unknown field type WHATEVER"},
      {"char of 300", dfdBaseIII, Col("A", "char", 300),
       "Field A of type C: length 300 lies outside 1..254"},
      {"char of 255", dfFoxPro2, Col("A", "char", 255),
       "Field A of type C: length 255 lies outside 1..254"},
      {"numeric of 33", dfdBaseV, Col("A", "numeric", 33),
       "Field A of type N: length 33 lies outside 1..32"},
      {"logical of 2", dfdBaseVII, Col("A", "logical", 2),
       "Field A of type L: length 2 lies outside 1..1"},
      {"picture", dfVisualFoxPro, Col("A", "picture", 4), "Type P not implemented yet"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MakeTable(c.format, dir.Path(), "e")->CreateTable(dir.Path(), "e", Members({c.column}));
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      // The message is searched for the text and not compared whole, so more may stand around it,
      // such as the name of the table.
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
  }
}

// Twenty characters are just enough for any 64-bit integer: the smallest has 19 digits and a sign.
TEST(DBFCreateTable, NumericWithoutSizeGetsTwentyDigits) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "t", Members({Col("N", "numeric")}));
  EXPECT_EQ(t->GetFieldLength(0), 20);
  EXPECT_EQ(t->GetFieldNumDecimal(0), 0);
}

TEST(DBFCreateTable, PrimaryKeyNeedsAnIndexClass) {
  TTempDir dir;
  TTableMembers m = Members({Col("ID", "NUMERIC", 5)});
  // The key is on column 0, the one column of the table.
  m.Constraints.push_back({ctPrimaryKey, "PK", {{0, false}}});
  // dBase IV, V and VII keep an MDX index, FoxPro a CDX index.
  for (TDBFFormat f : {dfFoxPro2, dfVisualFoxPro}) {
    SCOPED_TRACE(DBFFormatName(f));
    MakeTable(f, dir.Path(), "p")->CreateTable(dir.Path(), "p", m);
    // Bit 1 of the flags says that the table has a production index, and opening the table relies
    // on it (see MissingProductionIndexFailsTheOpen). The mask leaves the other flags out of the
    // check.
    EXPECT_EQ(ReadFileBytes(dir.File("p.DBF"))[28] & 1, 1);
    EXPECT_TRUE(FileExists(dir.File("p.CDX")));
  }
  // dBase III and HiPer-Six make no index and leave the flags alone.
  for (TDBFFormat f : {dfdBaseIII, dfHiPerSix}) {
    // The key raises no error in these formats. The flags byte is compared whole here, as no bit
    // of it may be set.
    MakeTable(f, dir.Path(), "p")->CreateTable(dir.Path(), "p", m);
    EXPECT_EQ(ReadFileBytes(dir.File("p.DBF"))[28], 0);
  }
}

// Where file names differ by case, x.dbf and X.DBF could lie side by side, and a later search
// without regard to case might find the old one. The memo column is there so that a memo file is
// made as well and has to take the place of x.dbt.
TEST(DBFCreateTable, ReplacesFilesThatDifferOnlyInCase) {
  TTempDir dir;
  WriteFileBytes(dir.File("x.dbf"), "old");
  WriteFileBytes(dir.File("x.dbt"), "old");
  MakeTable(dfdBaseIII, dir.Path(), "X")->CreateTable(dir.Path(), "X", Members({Col("M", "MEMO")}));
  // The listing is compared whole, so a leftover under the old spelling fails the test. ls sorts
  // the names, which puts X.DBF before X.DBT.
  const std::string listing = RunCommand("ls " + dir.Path());
  EXPECT_EQ(listing, "X.DBF\nX.DBT\n");
}

// The inner block ends the life of the table before its files are renamed. Afterwards the memo
// file differs from the table in the case of its base name (T.dbt beside t.dbf), so swapping the
// extension of the table's name is not enough to find it.
TEST(DBFOpen, FindsMemoFileWithoutRegardToCase) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "t", Members({Col("M", "MEMO")}));
    auto row = Row({Str("hello")});
    t->InsertRecord(row);
  }
  ASSERT_EQ(std::rename(dir.File("t.DBT").c_str(), dir.File("T.dbt").c_str()), 0);
  ASSERT_EQ(std::rename(dir.File("t.DBF").c_str(), dir.File("t.dbf").c_str()), 0);
  auto t = MakeTable(dfdBaseIII, dir.Path(), "t.dbf");
  t->Open();
  t->First();
  ASSERT_TRUE(t->ReadRecord());
  Variant v;
  t->GetFieldValue(0, v);
  // A memo comes back as an array of bytes and not as a string, so the text is put together from
  // the data and its count.
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(std::string(static_cast<const char*>(v.Data()), v.ElementCount()), "hello");
}

// The loss of the memo file must not keep the other columns from being read: opening and reading
// the record succeed, and the error comes when the value of the memo field is asked for.
TEST(DBFOpen, MissingMemoFileFailsOnlyTheMemoField) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "t",
                           Members({Col("C", "CHAR", 2), Col("NOTE", "MEMO")}));
    auto row = Row({Str("ab"), Str("text")});
    t->InsertRecord(row);
  }
  std::remove(dir.File("t.DBT").c_str());
  auto t = MakeTable(dfdBaseIII, dir.Path(), "t");
  t->Open();
  t->First();
  t->ReadRecord();
  EXPECT_EQ(t->GetFieldAsString(0), "ab");
  Variant v;
  try {
    t->GetFieldValue(1, v);
    ADD_FAILURE();
  } catch (const Exception& e) {
    // The message is compared whole: it has to name both the table file and the field.
    EXPECT_EQ(e.Message(), "t.DBF: field NOTE: the table has no open memo file");
  }
}

// ---- Opening damaged files ----

std::string ValidTable(const TTempDir& dir) {
  // The damage cases index into these bytes, so they depend on the four columns: the first
  // descriptor is at 32, the second (Code) at 64, and the file has 233 bytes with its data at 161.
  auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "v", FourColumns());
  auto row = Row({VirtualInteger(1), Str("A"), VirtualInteger(2), Str("B")});
  t->InsertRecord(row);
  t->Close();
  return ReadFileBytes(dir.File("v.DBF"));
}

TEST(DBFOpen, DamagedHeadersRaiseErrorsNamingTheFile) {
  TTempDir dir;
  const std::string good = ValidTable(dir);
  // Bytes 8 and 9 hold the data offset: 0x40 in the high byte turns 161 into 16545, far past the
  // end of the file, and 4 with 0 points into the header. Byte 10 is the record length, one short
  // of the 71 the fields need. Byte 7 is the top of the record count, so 0x80 makes it negative.
  // Bytes 11 and 16 of a descriptor are its type and its length.
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* message;
  } cases[] = {
      {"short file", [](std::string& b) { b.resize(20); }, "Error: FileStream.Size 20, readed 20"},
      {"record length", [](std::string& b) { b[10] = 70; },
       "v.DBF: record length 70 at offset 10, fields need 71"},
      {"data offset past the end", [](std::string& b) { b[9] = char(0x40); }, "v.DBF: data offset"},
      {"data offset inside the header", [](std::string& b) { b[8] = 4, b[9] = 0; },
       "v.DBF: data offset 4"},
      {"negative count", [](std::string& b) { b[7] = char(0x80); }, "record count"},
      {"type zero", [](std::string& b) { b[32 + 11] = 0; },
       "Field type not allowed for table type dfdBaseIII"},
      {"type not allowed", [](std::string& b) { b[32 + 11] = 'I'; },
       "Field type I not allowed for table type dfdBaseIII"},
      {"char of 0", [](std::string& b) { b[64 + 16] = 0; }, "Field type \"C\" size 0 mismatch"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case damages a fresh copy, so that one error cannot hide another.
    std::string bytes = good;
    c.damage(bytes);
    WriteFileBytes(dir.File("d.DBF"), bytes);
    try {
      MakeTable(dfdBaseIII, dir.Path(), "d")->Open();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      std::string expected = c.message;
      // The expected texts name v.DBF, the file the good bytes came from, but the damaged bytes
      // are opened as d.DBF. Texts that do not start with that name stay as they are.
      if (expected.rfind("v.DBF", 0) == 0) expected.replace(0, 5, "d.DBF");
      EXPECT_NE(e.Message().find(expected), std::string::npos) << e.Message();
    }
  }
}

// The format asked for counts where the first byte is 0x03, which several formats share: FoxPro 2,
// dBase IV and HiPer-Six are kept, dBase VII and Visual FoxPro become dBase III. With 0x83 the
// answer is dBase III for each format asked for here.
TEST(DBFOpen, RecognitionOfTheFirstByte) {
  TTempDir dir;
  struct Case {
    uint8_t first;
    TDBFFormat requested, expected;
  } cases[] = {
      {0x83, dfdBaseIII, dfdBaseIII},     {0x8B, dfdBaseIII, dfdBaseV},
      {0xF5, dfdBaseIII, dfFoxPro2},      {0x75, dfdBaseIII, dfFoxPro2},
      {0x31, dfdBaseIII, dfVisualFoxPro}, {0x8C, dfdBaseIII, dfdBaseVII},
      {0xE5, dfdBaseIII, dfHiPerSix},     {0x65, dfdBaseIII, dfHiPerSix},
      {0x03, dfdBaseVII, dfdBaseIII},     {0x03, dfVisualFoxPro, dfdBaseIII},
      {0x03, dfFoxPro2, dfFoxPro2},       {0x03, dfdBaseIV, dfdBaseIV},
      {0x03, dfHiPerSix, dfHiPerSix},     {0x83, dfdBaseIV, dfdBaseIII},
      {0x83, dfdBaseV, dfdBaseIII},       {0x83, dfFoxPro2, dfdBaseIII},
      {0x83, dfHiPerSix, dfdBaseIII},     {0x83, dfdBaseVII, dfdBaseIII},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.first));
    // Forty zeros after the first byte make the file longer than a 32-byte header, so the answer
    // rests on that byte and not on a short read.
    WriteFileBytes(dir.File("r.dbf"), std::string(1, char(c.first)) + Zeros(40));
    EXPECT_EQ(RecognizeDBFFormat(dir.File("r.dbf"), c.requested), c.expected);
  }
  // A file that does not exist gives back the format asked for, while one that exists but holds a
  // single byte raises an error.
  EXPECT_EQ(RecognizeDBFFormat(dir.File("none.dbf"), dfFoxPro2), dfFoxPro2);
  WriteFileBytes(dir.File("s.dbf"), "\x03");
  EXPECT_THROW(RecognizeDBFFormat(dir.File("s.dbf"), dfdBaseIII), Exception);
}

// After inserts with memos, a cut at every record boundary opens, reads the
// whole records and takes an insert.
TEST(DBFOpen, CutAtEveryRecordBoundary) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "c",
                           Members({Col("N", "NUMERIC", 5), Col("M", "MEMO")}));
    for (int i = 0; i < 3; ++i) {
      auto row = Row({VirtualInteger(i), Str("memo " + std::to_string(i))});
      t->InsertRecord(row);
    }
  }
  const std::string full = ReadFileBytes(dir.File("c.DBF"));
  const std::string memo = ReadFileBytes(dir.File("c.DBT"));
  // A record takes 16 bytes: the deletion mark, 5 for N and 10 for the number of the memo block.
  const size_t dataOffset = ReadLE16(ByteSpan(full), 8), recLen = 16;
  for (int whole = 0; whole <= 3; ++whole) {
    SCOPED_TRACE(whole);
    // The cut also takes away the end mark, and the header still counts three records. The count
    // has to come out as the whole records the file really holds: 0, 1, 2 and 3 in turn.
    WriteFileBytes(dir.File("c.DBF"), full.substr(0, dataOffset + whole * recLen));
    // The insert of the round before added to the memo file, so each round puts the first state
    // back.
    WriteFileBytes(dir.File("c.DBT"), memo);
    auto t = MakeTable(dfdBaseIII, dir.Path(), "c");
    t->Open();
    EXPECT_EQ(t->GetRecordCount(), whole);
    // With no whole record there is no current one. The check of RecNo() keeps the loop from
    // reading in that round.
    for (t->First(); !t->Eof() && t->RecNo() >= 0; t->Next()) {
      ASSERT_TRUE(t->ReadRecord());
      EXPECT_EQ(Trim(t->GetFieldAsString(0)), std::to_string(t->RecNo()));
    }
    auto row = Row({VirtualInteger(9), Str("new")});
    t->InsertRecord(row);
    t->Close();
    // A reader that shares no code with the library must see the kept records and the new one
    // after them, its memo included, so the insert has to leave a table that is consistent for
    // others too.
    const auto lines = RunPython(
        "import dbfread\n"
        "for r in dbfread.DBF('" +
        dir.File("c.DBF") +
        "', encoding='cp1251'):\n"
        "    print(r['N'], r['M'])\n");
    ASSERT_EQ(lines.size(), size_t(whole + 1));
    EXPECT_EQ(lines.back(), "9 new");
  }
  // A cut memo file gives the memo error.
  WriteFileBytes(dir.File("c.DBF"), full);
  // Memo blocks have 512 bytes and block 0 is the header, so record 2 has its text in block 3,
  // from byte 1536 on. A file of 600 bytes ends before that, yet the record itself still reads:
  // the error belongs to the memo field.
  WriteFileBytes(dir.File("c.DBT"), memo.substr(0, 600));
  auto t = MakeTable(dfdBaseIII, dir.Path(), "c");
  t->Open();
  t->SetRecno(2);
  ASSERT_TRUE(t->ReadRecord());
  Variant v;
  EXPECT_THROW(t->GetFieldValue(1, v), Exception);
}

// ---- Field values ----

TEST(DBFFieldValues, NumbersTakeTheShortestTextThatFits) {
  // The fraction gets the room that the whole part, the sign and the point leave. A third in 10
  // characters keeps 8 digits, and 12345.6 in 5 keeps none and rounds to 12346. Rounding can also
  // make the whole part longer: 99999.6 in 5 becomes 100000, six characters, and is refused rather
  // than cut.
  struct Case {
    const char* name;
    TVirtualValue value;
    int length;
    const char* stored;  // nullptr: overflow error
  } cases[] = {
      {"one", VirtualInteger(1), 10, "         1"},
      {"a third", VirtualFloat(1.0 / 3), 10, "0.33333333"},
      {"decimals limit nothing", VirtualFloat(3.14159), 10, "   3.14159"},
      {"0.3", VirtualFloat(0.3), 10, "       0.3"},
      {"12.5 stays", VirtualFloat(12.5), 20, "12.5"},
      {"exact 17 digits", VirtualInteger(12345678901234567), 20, "   12345678901234567"},
      {"16-digit text", Str("1234567890123456"), 20, "    1234567890123456"},
      {"integer part fills", VirtualFloat(12345.6), 5, "12346"},
      {"round half away", VirtualFloat(-2.5), 2, "-3"},
      {"negative fits", VirtualInteger(-1234), 5, "-1234"},
      {"zero", VirtualInteger(0), 3, "  0"},
      {"smallest integer", VirtualInteger(INT64_MIN), 20, "-9223372036854775808"},
      {"too wide", VirtualInteger(123456), 3, nullptr},
      {"sign does not fit", VirtualInteger(-123), 3, nullptr},
      {"rounding carries past", VirtualFloat(99999.6), 5, nullptr},
      {"text number", Str(" 42.50 "), 6, "  42.5"},
  };
  TTempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) {
      // The formatter returns the text without the blanks that fill the field, so the expected
      // text is trimmed first.
      EXPECT_EQ(FormatNumberForField(c.value, c.length, "F"), Trim(c.stored));
    } else {
      try {
        FormatNumberForField(c.value, c.length, "AMOUNT");
        ADD_FAILURE() << "no error";
      } catch (const EConvertError& e) {
        // The error must name the field, as the value alone would not tell the user which column
        // of a row is too narrow.
        EXPECT_NE(e.Message().find("AMOUNT"), std::string::npos);
      }
    }
  }
}

// Every width a number field takes (1 to 32, with decimals of several
// sizes: they do not change the text), values of every kind, written both
// through the formatter and into a record, against Python's decimal module
// applying the rule: the shortest text that reads back as the double, its
// fraction rounded half away from zero to the room the width leaves.
TEST(DBFFieldValues, NumbersOfEveryWidthMatchTheDecimalRule) {
  std::vector<TVirtualValue> values;
  std::string oracleValues;  // one Python expression per value
  // The double goes to Python in hexadecimal, which carries its exact bits. A decimal text would
  // bring the rounding of a second conversion into the comparison.
  auto addFloat = [&](double v) {
    char hex[64];
    std::snprintf(hex, sizeof hex, "%a", v);
    values.push_back(VirtualFloat(v));
    oracleValues += std::string("    float.fromhex('") + hex + "'),\n";
  };
  // Integers are passed as Python integers and not as floats: INT64_MAX has more digits than a
  // double can hold.
  auto addInteger = [&](int64_t v) {
    values.push_back(VirtualInteger(v));
    oracleValues += "    " + std::to_string(v) + ",\n";
  };
  // The text is put between single quotes in the Python source as it is, so it must hold no quote
  // and no backslash.
  auto addText = [&](const std::string& text) {
    values.push_back(Str(text));
    oracleValues += "    text('" + text + "'),\n";
  };
  // The values cover ties, carries into a longer whole part, a zero with a sign, the smallest and
  // the largest double. 4.35 shows that rounding works on the shortest text: the double lies just
  // below 4.35, but in a field of 3 characters the text 4.35 has room for one decimal and gives
  // 4.4.
  for (double v : {0.0,
                   -0.0,
                   0.5,
                   -0.5,
                   1.5,
                   2.5,
                   -2.5,
                   0.05,
                   0.045,
                   9.95,
                   -9.95,
                   99.5,
                   999.96,
                   9999999.5,
                   0.1 + 0.2,
                   1.0 / 3,
                   -2.0 / 3,
                   3.14159,
                   12345.678,
                   -12345.678,
                   123456789.987654321,
                   0.000123456,
                   -0.0000001,
                   1e-7,
                   5e-324,
                   2.2250738585072014e-308,
                   1e15,
                   1e16 + 2,
                   123456789012345678.0,
                   1e22,
                   1.7976931348623157e308,
                   -1.7976931348623157e308,
                   4.35,
                   0.995,
                   99999999999999.99})
    addFloat(v);
  for (int64_t v : {int64_t(0), int64_t(7), int64_t(-7), int64_t(99999), int64_t(-99999),
                    int64_t(1234567890123), INT64_MAX, INT64_MIN})
    addInteger(v);
  for (const char* text : {" 42.50 ", "-0.005", "0.125", "-123456789012", "7.25e2"}) addText(text);

  // Each value gives one line of 32 words, one per width, with "!" where it does not fit. repr
  // yields the shortest text that reads back as the double, and format 'f' writes it without an
  // exponent, which can take over 300 digits, hence the high precision. A sign is dropped when
  // rounding leaves zero: -0.0000001 in 5 characters is "0".
  const std::vector<std::string> lines = RunPython(
      "from decimal import Decimal, ROUND_HALF_UP, getcontext\n"
      "getcontext().prec = 2000\n"
      "def text(t):\n"
      "    t = t.strip()\n"
      "    try:\n"
      "        return int(t)\n"
      "    except ValueError:\n"
      "        return float(t)\n"
      "values = [\n" +
      oracleValues +
      "]\n"
      "def field(v, width):\n"
      "    plain = str(v) if isinstance(v, int) else format(Decimal(repr(v)), 'f')\n"
      "    negative = plain.startswith('-')\n"
      "    digits = plain.lstrip('-')\n"
      "    whole, _, fraction = digits.partition('.')\n"
      "    keep = max(width - negative - len(whole) - 1, 0)\n"
      "    number = Decimal(digits)\n"
      "    if len(fraction) > keep:\n"
      "        number = number.quantize(Decimal(1).scaleb(-keep), rounding=ROUND_HALF_UP)\n"
      "    out = format(number, 'f')\n"
      "    if '.' in out:\n"
      "        out = out.rstrip('0').rstrip('.')\n"
      "    if negative and Decimal(out) != 0:\n"
      "        out = '-' + out\n"
      "    return out if len(out) <= width else '!'\n"
      "for v in values:\n"
      "    print(' '.join(field(v, w) for w in range(1, 33)))\n");
  // One line per value, in the same order: the loop below pairs them by index.
  ASSERT_EQ(lines.size(), values.size());

  std::vector<TColumnInfo> columns;
  // The decimals run through 0, 1, 2 and 3 over the widths, so a formatter that let them change
  // the text would differ from Python somewhere.
  for (int width = 1; width <= 32; ++width)
    columns.push_back(Col("N" + std::to_string(width), "NUMERIC", width, (width - 1) % 4));
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "n", Members(columns));
  for (size_t i = 0; i < values.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    std::vector<std::string> expected;
    std::istringstream words(lines[i]);
    for (std::string word; words >> word;) expected.push_back(word);
    // expected is indexed by width - 1 below, so a line with fewer words has to stop the test
    // here.
    ASSERT_EQ(expected.size(), 32u);
    // One record with the value in every field it fits; one insert per field
    // it does not fit, which the overflow error refuses.
    std::vector<TVirtualValue> row(32);
    for (int width = 1; width <= 32; ++width) {
      SCOPED_TRACE(width);
      const std::string& want = expected[size_t(width - 1)];
      if (want == "!") {
        EXPECT_THROW(FormatNumberForField(values[i], width, "N"), EConvertError);
        // The value stands alone in its field and the other 31 stay null, so the refusal can come
        // from that width and from no other.
        std::vector<TVirtualValue> alone(32);
        alone[size_t(width - 1)] = values[i];
        EXPECT_THROW(t->InsertRecord(alone), EConvertError);
      } else {
        EXPECT_EQ(FormatNumberForField(values[i], width, "N"), want);
        row[size_t(width - 1)] = values[i];
      }
    }
    // The refused inserts come first, so this one also shows that they left nothing behind in the
    // record. A value that fits no width, such as 1.7976931348623157e308, gives a record of
    // blanks.
    t->InsertRecord(row);
    // Position 0 is the deletion mark. The fields follow without gaps, so the field of width 3
    // starts at 1 + 1 + 2 = 4.
    size_t at = 1;
    for (int width = 1; width <= 32; ++width) {
      SCOPED_TRACE(width);
      std::string want = expected[size_t(width - 1)];
      // A field whose value did not fit was left null in the row, and a null number is stored as
      // blanks.
      if (want == "!") want.clear();
      EXPECT_EQ(t->RecordBuffer().substr(at, size_t(width)),
                std::string(size_t(width) - want.size(), ' ') + want);
      at += size_t(width);
    }
  }
}

// A number field's text is read wherever its blanks put it: after any count
// of leading blanks (the scan takes them eight at a time where there are
// as many) and before any count of trailing ones, it reads as the C
// library reads the text, and a whole number as the exact integer.
TEST(DBFFieldValues, NumberTextsReadWhereverTheirBlanksPutThem) {
  // The width leaves the short numbers up to 23 leading blanks, enough for two steps of eight and
  // a rest, while the longest number, of 21 characters, gets 0 to 3.
  constexpr int kWidth = 24;
  const char* const numbers[] = {"0",
                                 "7",
                                 "-7",
                                 "12.5",
                                 "-0.125",
                                 "1234.567",
                                 "-98765432.1",
                                 "1234567890123456789",
                                 "-922337203685477580.7"};
  std::vector<std::string> texts;
  for (const std::string number : numbers) {
    // Each round moves the number one place to the right, from the start of the field to its end,
    // and the blanks after it fill the text up to exactly kWidth.
    for (size_t lead = 0; lead + number.size() <= size_t(kWidth); ++lead) {
      std::string text = std::string(lead, ' ') + number;
      texts.push_back(text + std::string(size_t(kWidth) - text.size(), ' '));
    }
  }
  TTempDir dir;
  {
    // The table is filled with null records to get the right size and header. The texts are put in
    // afterwards as bytes, because the library writes numbers at the right of the field and would
    // give no trailing blanks.
    auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "n", Members({Col("N", "NUMERIC", kWidth, 1)}));
    for (size_t i = 0; i < texts.size(); ++i) {
      auto row = Row({TVirtualValue()});
      t->InsertRecord(row);
    }
  }
  std::string bytes = ReadFileBytes(dir.File("n.DBF"));
  const size_t dataAt = ReadLE16(ByteSpan(bytes), 8), recLen = ReadLE16(ByteSpan(bytes), 10);
  ASSERT_EQ(recLen, size_t(1 + kWidth));
  // The 1 steps over the deletion mark. Each text is as long as the field, so the replacement
  // moves no other byte.
  for (size_t i = 0; i < texts.size(); ++i)
    bytes.replace(dataAt + i * recLen + 1, kWidth, texts[i]);
  WriteFileBytes(dir.File("n.DBF"), bytes);

  auto t = MakeTable(dfdBaseIII, dir.Path(), "n");
  t->Open();
  for (size_t i = 0; i < texts.size(); ++i) {
    SCOPED_TRACE("'" + texts[i] + "'");
    t->SetRecno(int32_t(i));
    ASSERT_TRUE(t->ReadRecord());
    // The doubles are compared for equality, not for nearness: the scan must give the same last
    // bit as strtod.
    EXPECT_EQ(t->GetFieldAsFloat(0), std::strtod(texts[i].c_str(), nullptr));
    int64_t exact = 0;
    // A text with a point must be refused as an exact integer. The whole ones are compared as
    // integers, since 1234567890123456789 would lose its last digits on the way through a double.
    const bool whole = texts[i].find('.') == std::string::npos;
    EXPECT_EQ(t->GetFieldAsExactInteger(0, exact), whole);
    if (whole) {
      EXPECT_EQ(exact, std::strtoll(texts[i].c_str(), nullptr, 10));
    }
  }
}

// The fields start at 1, 6, 14 and 15, after the deletion mark and widths of 5, 8 and 1. The
// record buffer holds the inserted record after the insert, so it is checked without reading the
// record again.
TEST(DBFFieldValues, SharedEncodingsRoundTrip) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "f",
                         Members({Col("C", "CHAR", 5), Col("D", "DATE"), Col("L", "LOGICAL"),
                                  Col("N", "NUMERIC", 8, 2)}),
                         dpCyrillicDOS);
  auto row = Row({Str("Привет мир"), Str("2024-03-05"), VirtualInteger(0), VirtualFloat(2.25)});
  t->InsertRecord(row);
  // The text is cut to the width in bytes of code page 866, where each letter takes one. Cutting
  // the UTF-8 text to 5 bytes would keep two letters and half of the third.
  EXPECT_EQ(t->RecordBuffer().substr(1, 5), Utf8ToAnsi("Приве", 866));
  EXPECT_EQ(t->RecordBuffer().substr(6, 8), "20240305");
  EXPECT_EQ(t->RecordBuffer().substr(14, 1), "F");
  EXPECT_EQ(t->GetFieldAsString(0), "Приве");
  Variant d;
  t->GetFieldValue(1, d);
  EXPECT_EQ(d.ToDateTime(), EncodeDate(2024, 3, 5));
  auto nulls = Row({TVirtualValue(), TVirtualValue(), TVirtualValue(), TVirtualValue()});
  t->InsertRecord(nulls);
  // Blanks stand for null in all four types, so the nulls written are recognised when the record
  // is read back.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(t->GetFieldNull(i)) << i;
  Variant blankDate;
  t->GetFieldValue(1, blankDate);
  EXPECT_EQ(blankDate.ToDateTime(), 0.0);  // 30 December 1899
}

TEST(DBFFieldValues, ConversionErrorsNameFieldAndText) {
  TTempDir dir;
  auto t =
      CreateAndOpen(dfdBaseIII, dir.Path(), "f", Members({Col("D", "DATE"), Col("L", "LOGICAL")}));
  struct Case {
    int field;
    TVirtualValue value;
    const char* text;
  } cases[] = {{0, Str("2024-3"), "20243"}, {1, Str("maybe"), "maybe"}};
  for (Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<TVirtualValue> row(2);
    // The other field stays null, so the error can come from the field under test alone.
    row[size_t(c.field)] = c.value;
    try {
      t->InsertRecord(row);
      ADD_FAILURE();
    } catch (const EConvertError& e) {
      EXPECT_NE(e.Message().find(t->GetFieldName(c.field)), std::string::npos);
    }
  }
  // An empty date text is a blank date; Y/n/1/0 are logical texts.
  const std::pair<const char*, char> logicals[] = {
      {"Y", 'T'}, {"n", 'F'}, {"1", 'T'}, {"0", 'F'}, {"t", 'T'}};
  for (auto [text, stored] : logicals) {
    // "--" has no digits, so it leaves the date blank: eight blanks and then the logical letter
    // make up the nine bytes checked.
    auto row = Row({Str("--"), Str(text)});
    t->InsertRecord(row);
    EXPECT_EQ(t->RecordBuffer().substr(1, 9), std::string(8, ' ') + stored);
  }
}

// ---- Record changes ----

TEST(DBFRecordChanges, EditDeleteAndRollback) {
  // The first insert lies outside the transaction and has to survive the rollback. Record 0 is
  // then edited twice, so the rollback must go back past "x" to "a", the value from before the
  // transaction.
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "r", Members({Col("C", "CHAR", 3)}));
  auto a = Row({Str("a")});
  t->InsertRecord(a);
  t->SetInTransaction(true);
  auto b = Row({Str("b")});
  t->InsertRecord(b);
  t->SetRecno(0);
  auto x = Row({Str("x")});
  auto y = Row({Str("y")});
  t->EditRecord(x);
  t->EditRecord(y);
  t->SetRecordDeleted(true);
  t->SetRecordDeleted(true);
  // The insert, two edits and two deletions make five: the second deletion counts although the
  // record was already marked.
  ASSERT_EQ(t->TransactionChanges(), 5);
  // The rollback needs the gathered changes, so they are cleared after it, and the table leaves
  // the transaction last.
  t->RollbackTransaction();
  t->ClearTransactionData();
  t->SetInTransaction(false);
  EXPECT_EQ(t->GetRecordCount(), 1);  // the rolled-back insert is gone
  t->SetRecno(0);
  t->ReadRecord();
  EXPECT_FALSE(t->GetRecordDeleted());
  EXPECT_EQ(t->GetFieldAsString(0), "a");
}

// The records a scan read ahead stay in the read cache across the table's
// own edits and deletions: a record read after it was written, from the
// cache or past it, holds what was written (in a transaction, with records
// the transaction gathered, and outside one; shared and exclusive).
TEST(DBFRecordChanges, RecordsReadAheadHoldTheTablesOwnWrites) {
  // All four pairings are run, each in its own folder.
  for (const bool transaction : {false, true}) {
    for (const TDBFConnectMode mode : {cmShared, cmExclusive}) {
      SCOPED_TRACE(std::string(transaction ? "transaction" : "plain") +
                   (mode == cmShared ? ", shared" : ", exclusive"));
      TTempDir dir;
      // This table object ends with the statement. The one under test is made anew so that it can
      // be opened in the connect mode of the round.
      CreateAndOpen(dfdBaseIII, dir.Path(), "a", Members({Col("C", "CHAR", 8)}));
      auto t = CreateDBFTableObject(dfdBaseIII, dir.Path(), "a", dpDefault, mode, ikNative);
      t->Open();
      const int rows = 700;  // several blocks read ahead
      for (int i = 0; i < rows; ++i) {
        // The transaction starts halfway, at record 350, so the loop below changes records stored
        // before it as well as records inserted within it.
        if (transaction && i == rows / 2) t->SetInTransaction(true);
        auto row = Row({Str("r" + std::to_string(i))});
        t->InsertRecord(row);
      }
      std::vector<std::string> expected;
      for (int i = 0; i < rows; ++i) expected.push_back("r" + std::to_string(i));
      // Each record is read, then the next one changed and read back.
      for (int i = 0; i + 2 < rows; i += 3) {
        t->SetRecno(i);
        ASSERT_TRUE(t->ReadRecord());
        ASSERT_EQ(t->GetFieldAsString(0), expected[i]) << i;
        t->SetRecno(i + 1);
        auto row = Row({Str("e" + std::to_string(i + 1))});
        t->EditRecord(row);
        expected[i + 1] = "e" + std::to_string(i + 1);
        t->SetRecno(i + 2);
        t->SetRecordDeleted(true);
        // Both changed records are read back at once, while the blocks read ahead may still hold
        // their old bytes. The deleted one must keep its text, as deletion sets the mark alone.
        for (const int r : {i + 1, i + 2}) {
          t->SetRecno(r);
          ASSERT_TRUE(t->ReadRecord());
          EXPECT_EQ(t->GetFieldAsString(0), expected[r]) << r;
          EXPECT_EQ(t->GetRecordDeleted(), r == i + 2) << r;
        }
      }
      if (transaction) t->SetInTransaction(false);
      // Closing and opening again makes the second pass check what reached the file, not what the
      // open table remembers. The transaction was ended without a rollback, so its changes are
      // expected to be there.
      t->Close();
      t->Open();
      for (int i = 0; i < rows; ++i) {
        t->SetRecno(i);
        ASSERT_TRUE(t->ReadRecord());
        EXPECT_EQ(t->GetFieldAsString(0), expected[i]) << i;
        // Each third record of a group was deleted: 2, 5 and so on up to 698. Record 699 leaves no
        // remainder and so is expected undeleted.
        EXPECT_EQ(t->GetRecordDeleted(), i % 3 == 2) << i;
      }
    }
  }
}

// Block 0 of the memo file is its header, so two inserts take blocks 1 and 2 and the next free one
// is 3. Equal texts do not share a block between records, or a later edit of one record could
// reach the memo of the other.
TEST(DBFRecordChanges, EqualMemoKeepsItsBlockOnEditNotOnInsert) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIII, dir.Path(), "m", Members({Col("M", "MEMO")}));
  auto row = Row({Str("same")});
  t->InsertRecord(row);
  t->InsertRecord(row);
  EXPECT_EQ(t->Memo()->NextBlock(), 3u);  // each insert has its own block
  t->SetRecno(1);
  t->EditRecord(row);
  // The edit found the text unchanged and kept the block. Writing it again would make the memo
  // file grow with each edit of another column.
  EXPECT_EQ(t->Memo()->NextBlock(), 3u);
  auto other = Row({Str("other")});
  t->EditRecord(other);
  // A different text goes to a new block, 3, although it would fit into the old one.
  EXPECT_EQ(t->Memo()->NextBlock(), 4u);
}

// A header that names a production index whose file is missing fails the open.
TEST(DBFRecordChanges, MissingProductionIndexFailsTheOpen) {
  TTempDir dir;
  {
    auto t = CreateAndOpen(dfFoxPro2, dir.Path(), "i", Members({Col("C", "CHAR", 3)}));
    auto row = Row({Str("k")});
    t->InsertRecord(row);
  }
  std::string bytes = ReadFileBytes(dir.File("i.DBF"));
  // The table was made without an index, so setting the bit by hand gives the header of a table
  // whose CDX file has been lost.
  bytes[28] = char(bytes[28] | 1);
  WriteFileBytes(dir.File("i.DBF"), bytes);
  auto t = MakeTable(dfFoxPro2, dir.Path(), "i");
  try {
    t->Open();
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("i.CDX"), std::string::npos) << e.Message();
  }
  // The failed open must leave the file as it was, with the bit still set: clearing it would make
  // the table open without its index the next time.
  EXPECT_EQ(ReadFileBytes(dir.File("i.DBF")), bytes);
}

// The first record fills both fields, so a null insert that built on the record before it would
// show "abcdef" and "full" again. A null VARBINARY reads as an array of no elements.
TEST(DBFRecordChanges, InsertStartsFromEmptyFields) {
  TTempDir dir;
  auto t = CreateAndOpen(dfVisualFoxPro, dir.Path(), "q",
                         Members({Col("Q", "VARBINARY", 6), Col("C", "CHAR", 4)}));
  auto full = Row({VirtualBlob("abcdef"), Str("full")});
  t->InsertRecord(full);
  auto empty = Row({TVirtualValue(), TVirtualValue()});
  t->InsertRecord(empty);
  Variant q;
  t->GetFieldValue(0, q);
  EXPECT_EQ(q.ElementCount(), 0u);
  EXPECT_TRUE(t->GetFieldNull(1));
}

}  // namespace
}  // namespace vex::test
