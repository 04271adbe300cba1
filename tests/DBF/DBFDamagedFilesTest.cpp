// Damaged table and memo files: seeded byte flips and cuts of valid files of
// every format, and a table of header damage. Opening and reading every record
// and field may fail with the library's errors naming the file and the offset,
// never with an assertion, a crash or a read out of bounds (the sanitizers
// watch). A table whose header counts more records than the file holds whole
// opens with the whole ones and a damage notice. Through the Direct road, a
// table that cannot be read fails only the statements that use it.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "ByteOrder.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex::test {
namespace {

struct TSample {
  TDBFFormat format;
  const char* memoExt;
};

// Opens the table and reads every field of every record.
void ReadEverything(TDBFFormat format, const std::string& folder, const std::string& name = "s") {
  auto t = MakeTable(format, folder, name);
  t->Open();
  for (t->First(); t->RecNo() >= 0 && !t->Eof(); t->Next()) {
    t->ReadRecord();
    int idx = 1;
    for (int i = 0; i < t->FieldCount(); ++i) {
      Variant v;
      t->GetFieldNull(i);
      t->GetFieldValue(i, v);
      TVirtualFieldDesc desc;
      t->DescribeField(i, idx, desc);
    }
  }
}

// Collects the damage notices of one test.
class TNotices {
 public:
  TNotices() {
    SetDBFDamageNotice([this](const std::string& message) { Messages.push_back(message); });
  }
  ~TNotices() { SetDBFDamageNotice(nullptr); }
  std::vector<std::string> Messages;
};

TEST(DBFDamagedFiles, FlipsAndCutsRaiseErrorsOnly) {
  TNotices notices;  // cuts give notices; they are not what this test looks at
  const TSample samples[] = {{dfdBaseIII, "DBT"}, {dfdBaseV, "DBT"},       {dfdBaseVII, "DBT"},
                             {dfFoxPro2, "FPT"},  {dfVisualFoxPro, "FPT"}, {dfHiPerSix, "SMT"}};
  std::mt19937 random(26);
  for (const TSample& s : samples) {
    SCOPED_TRACE(DBFFormatName(s.format));
    TTempDir dir;
    std::vector<TColumnInfo> cols = {Col("C", "CHAR", 6), Col("N", "NUMERIC", 8, 2),
                                     Col("D", "DATE"), Col("L", "LOGICAL"), Col("M", "MEMO")};
    if (s.format == dfdBaseVII) {
      cols.push_back(Col("I", "INTEGER"));
      cols.push_back(Col("T", "TIMESTAMP"));
    }
    if (s.format == dfVisualFoxPro) {
      cols.push_back(Col("V", "VARCHAR", 5));
      cols.push_back(Col("T", "DATETIME"));
      cols.push_back(Col("Y", "CURRENCY"));
    }
    {
      auto t = CreateAndOpen(s.format, dir.Path(), "s", Members(cols));
      for (int r = 0; r < 4; ++r) {
        std::vector<TVirtualValue> row = {Str("abc"), VirtualFloat(r * 1.5), Str("2024-03-05"),
                                          VirtualInteger(r % 2),
                                          Str(std::string(size_t(r * 300), 'm'))};
        row.resize(cols.size() + 1);
        t->InsertRecord(row);
      }
    }
    const std::string table = ReadFileBytes(dir.File("s.DBF"));
    const std::string memo = ReadFileBytes(dir.File(std::string("s.") + s.memoExt));
    ReadEverything(s.format, dir.Path());
    for (int round = 0; round < 150; ++round) {
      std::string t = table, m = memo;
      std::string& target = round % 3 == 2 ? m : t;
      if (round % 5 == 4) {
        target.resize(random() % (target.size() + 1));
      } else {
        for (int k = 0; k < 1 + int(random() % 4); ++k) {
          // Flips land mostly in the header and descriptors, where counts live.
          const size_t at = random() % std::min<size_t>(target.size(), round % 2 ? 600 : 100000);
          target[at] = char(random());
        }
      }
      WriteFileBytes(dir.File("s.DBF"), t);
      WriteFileBytes(dir.File(std::string("s.") + s.memoExt), m);
      try {
        ReadEverything(s.format, dir.Path());
      } catch (const EAssertionFailed& e) {
        ADD_FAILURE() << "file data met an assertion: " << e.Message();
      } catch (const Exception&) {
        // A damaged file may be refused; it may not crash.
      }
    }
  }
}

// A dBase IV table with fields C(6) and N(8,2) and three records:
//   header 0..31, descriptors at 32 and 64, terminator at 96, data at 97,
//   records of 15 bytes at 97, 112 and 127, end mark at 142 (143 bytes).
std::string ThreeRecordTable(const TTempDir& dir) {
  auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "v",
                         Members({Col("NAME", "CHAR", 6), Col("AMOUNT", "NUMERIC", 8, 2)}));
  for (int i = 1; i <= 3; ++i) {
    auto row = Row({Str("r" + std::to_string(i)), VirtualFloat(i * 1.5)});
    t->InsertRecord(row);
  }
  t->Close();
  return ReadFileBytes(dir.File("v.DBF"));
}

// Each damage is refused with an error naming the file, the offset and what
// was expected; a record count beyond the file opens with the whole records
// and a notice, and no read goes past them.
TEST(DBFDamagedFiles, DamagedHeaders) {
  TTempDir dir;
  const std::string good = ThreeRecordTable(dir);
  ASSERT_EQ(good.size(), 143u);
  struct Case {
    const char* name;
    std::function<void(std::string&)> damage;
    const char* error;             // nullptr: the table opens
    int records = 0;               // the records an opened table reads
    const char* notice = nullptr;  // the notice an opened table gives (nullptr: none)
  } cases[] = {
      {"record length 0", [](std::string& b) { WriteLE16(ByteSpan(b), 10, 0); },
       "d.DBF: record length 0 at offset 10, expected at least 1"},
      {"field running past the record", [](std::string& b) { b[10] = 12; },
       "d.DBF: record length 12 at offset 10, fields need 15"},
      {"fields shorter than the record", [](std::string& b) { b[64 + 16] = 5; },
       "d.DBF: record length 15 at offset 10, fields need 12"},
      {"length beyond the type", [](std::string& b) { b[64 + 16] = 40; },
       "d.DBF: field AMOUNT: Field type \"N\" size 40 mismatch (length at offset 80, expected "
       "1..32)"},
      {"decimals beyond the length", [](std::string& b) { b[64 + 17] = 9; },
       "d.DBF: field AMOUNT: decimals 9 at offset 81 exceed the length 8"},
      {"type byte 0", [](std::string& b) { b[32 + 11] = 0; },
       "d.DBF: field NAME: Field type not allowed for table type dfdBaseV (type byte 0 at offset "
       "43)"},
      {"unknown type", [](std::string& b) { b[32 + 11] = 'X'; },
       "d.DBF: field NAME: Field type X not allowed for table type dfdBaseV (type byte at offset "
       "43)"},
      {"missing terminator", [](std::string& b) { b[96] = ' '; },
       "d.DBF: descriptor terminator 0x0D expected at offset 96 before the data offset 97, found "
       "0x20"},
      {"header length inside the descriptors", [](std::string& b) { b[8] = 70; },
       "d.DBF: descriptor terminator 0x0D expected at offset 64 before the data offset 70, found "
       "0x41"},
      {"header length at the terminator", [](std::string& b) { b[8] = 96; },
       "d.DBF: descriptor terminator 0x0D expected at offset 96 before the data offset 96, found "
       "the data"},
      {"header length smaller than the header", [](std::string& b) { b[8] = 20; },
       "d.DBF: data offset 20 at offset 8 lies outside 33..143"},
      {"header cut short", [](std::string& b) { b.resize(20); },
       "d.DBF: Error: FileStream.Size 20, readed 20; the header at offset 0 needs 32 bytes"},
      {"descriptors cut short", [](std::string& b) { b.resize(80); },
       "d.DBF: data offset 97 at offset 8 lies outside 33..80"},
      {"count larger than the file", [](std::string& b) { b[4] = 5; }, nullptr, 3,
       "d.DBF: record count 5 at offset 4 exceeds the file of 143 bytes: record 4 at offset 142 "
       "has 1 of 15 bytes; records read: 3"},
      {"count far beyond the file", [](std::string& b) { WriteLE32(ByteSpan(b), 4, 0x7FFFFFFF); },
       nullptr, 3,
       "d.DBF: record count 2147483647 at offset 4 exceeds the file of 143 bytes: record 4"},
      {"file cut mid-record", [](std::string& b) { b.resize(97 + 2 * 15 + 7); }, nullptr, 2,
       "d.DBF: record count 3 at offset 4 exceeds the file of 134 bytes: record 3 at offset 127 "
       "has 7 of 15 bytes; records read: 2"},
      {"file cut before the data", [](std::string& b) { b.resize(97); }, nullptr, 0,
       "d.DBF: record count 3 at offset 4 exceeds the file of 97 bytes: record 1 at offset 97 has "
       "0 of 15 bytes; records read: 0"},
      // Sound files: the end mark may be missing, and a record past the
      // count is an append that never committed.
      {"no end mark", [](std::string& b) { b.pop_back(); }, nullptr, 3, nullptr},
      {"record past the count", [](std::string& b) { b[4] = 2; }, nullptr, 2, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    c.damage(bytes);
    WriteFileBytes(dir.File("d.DBF"), bytes);
    TNotices notices;
    auto t = MakeTable(dfdBaseIV, dir.Path(), "d");
    try {
      t->Open();
      if (c.error) ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      ADD_FAILURE() << "file data met an assertion: " << e.Message();
      continue;
    } catch (const Exception& e) {
      if (!c.error) {
        ADD_FAILURE() << e.Message();
      } else {
        EXPECT_NE(e.Message().find(c.error), std::string::npos) << e.Message();
      }
      continue;
    }
    if (c.error) continue;
    EXPECT_EQ(t->GetRecordCount(), c.records);
    if (c.notice) {
      ASSERT_EQ(notices.Messages.size(), 1u);
      EXPECT_NE(notices.Messages[0].find(c.notice), std::string::npos) << notices.Messages[0];
    } else {
      EXPECT_TRUE(notices.Messages.empty());
    }
    // Every whole record reads; the read after them names the offset.
    int read = 0;
    for (t->First(); t->RecNo() >= 0 && !t->Eof(); t->Next()) {
      ASSERT_TRUE(t->ReadRecord());
      EXPECT_EQ(t->GetFieldAsString(0), "r" + std::to_string(++read));
    }
    EXPECT_EQ(read, c.records);
    t->SetRecno(c.records);
    const int64_t at = 97 + 15 * c.records;
    try {
      t->ReadRecord();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(Format("d.DBF: record %d at offset %d lies past the %d records",
                                        c.records + 1, at, c.records)),
                std::string::npos)
          << e.Message();
    }
    // The header is left as it was.
    t->Close();
    EXPECT_EQ(ReadFileBytes(dir.File("d.DBF")), bytes);
  }
  // Recognizing the format reads the same header.
  WriteFileBytes(dir.File("d.DBF"), good.substr(0, 20));
  try {
    RecognizeDBFFormat(dir.File("d.DBF"), dfdBaseIII);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_NE(
        e.Message().find("d.DBF: Error: FileStream.Size 20, readed 20; the header at offset 0 "
                         "needs 32 bytes"),
        std::string::npos)
        << e.Message();
  }
}

// A file cut under an open table (another writer truncated it) reads its
// whole records; the cut one is an error, even when it starts with the end
// mark, and the file is left as it was: a read never writes.
TEST(DBFDamagedFiles, AFileCutUnderAnOpenTable) {
  TTempDir dir;
  const std::string good = ThreeRecordTable(dir);
  WriteFileBytes(dir.File("d.DBF"), good);
  auto t = MakeTable(dfdBaseIV, dir.Path(), "d");
  t->Open();
  ASSERT_EQ(t->GetRecordCount(), 3);
  std::string cut = good.substr(0, 97 + 2 * 15 + 5);
  cut[127] = '\x1A';
  WriteFileBytes(dir.File("d.DBF"), cut);
  for (const bool scan : {true, false}) {
    SCOPED_TRACE(scan ? "scan" : "the cut record alone");
    int read = 0;
    if (scan) {
      for (t->First(); read < 2; t->Next()) {
        ASSERT_TRUE(t->ReadRecord());
        EXPECT_EQ(t->GetFieldAsString(0), "r" + std::to_string(++read));
      }
    }
    t->SetRecno(2);
    std::string error = "(no error)";
    try {
      t->ReadRecord();
    } catch (const Exception& e) {
      error = e.Message();
    }
    EXPECT_NE(error.find("d.DBF: Read 5 bytes instead of 15 at offset 127 (record 3)"),
              std::string::npos)
        << error;
    EXPECT_EQ(t->GetRecordCount(), 3);
    EXPECT_EQ(ReadFileBytes(dir.File("d.DBF")), cut);
  }
}

// A scan reads records ahead in blocks; a record this table object writes
// reads back as written, in the block already read and after it.
TEST(DBFDamagedFiles, RecordsReadAheadFollowTheTablesOwnWrites) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseIV, dir.Path(), "w",
                         Members({Col("NAME", "CHAR", 6), Col("AMOUNT", "NUMERIC", 8, 2)}));
  const int count = 3000;  // more records than the largest block holds
  for (int i = 0; i < count; ++i) {
    auto row = Row({Str("r" + std::to_string(i)), VirtualFloat(i)});
    t->InsertRecord(row);
  }
  auto name = [&](int recNo) {
    t->SetRecno(recNo);
    EXPECT_TRUE(t->ReadRecord());
    return t->GetFieldAsString(0);
  };
  std::set<int> edited;
  auto expected = [&](int recNo) {
    return (edited.count(recNo) ? "x" : "r") + std::to_string(recNo);
  };
  int read = 0;
  for (t->First(); !t->Eof(); t->Next()) {
    ASSERT_TRUE(t->ReadRecord());
    ASSERT_EQ(t->GetFieldAsString(0), expected(read));
    ++read;
    if (read == 10 || read == 2500) {
      // Records before and after the current one, in the block read ahead.
      for (const int recNo : {read - 5, read + 5}) {
        auto row = Row({Str("x" + std::to_string(recNo)), VirtualFloat(-1)});
        t->SetRecno(recNo);
        t->EditRecord(row);
        edited.insert(recNo);
        EXPECT_EQ(name(recNo), expected(recNo));
      }
      t->SetRecno(read - 1);
    }
  }
  EXPECT_EQ(read, count);
  for (const int recNo : {5, 15, 2495, 2505, 16}) EXPECT_EQ(name(recNo), expected(recNo));
}

// Field lengths each format's reader relies on: memo references of Visual
// FoxPro (4 bytes) and HiPer-Six (10 bytes), dBase VII doubles (8 bytes).
TEST(DBFDamagedFiles, FieldLengthsTheReadersRelyOn) {
  struct Case {
    const char* name;
    TDBFFormat format;
    TColumnInfo field;  // the second field, after a 100-byte "C" field
    int length;         // its damaged length
    const char* error;
  } cases[] = {
      {"Visual FoxPro memo", dfVisualFoxPro, Col("M", "MEMO", -1, -1, true), 10,
       "d.DBF: field M: Field type \"M\" size 10 mismatch (length at offset 80, expected 4)"},
      {"HiPer-Six memo", dfHiPerSix, Col("M", "MEMO"), 4,
       "d.DBF: field M: Field type \"M\" size 4 mismatch (length at offset 80, expected 10)"},
      {"dBase VII double", dfdBaseVII, Col("O", "DOUBLE"), 4,
       "d.DBF: field O: Field type \"O\" size 4 mismatch (length at offset 149, expected 8..8)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    const bool wide = c.format == dfdBaseVII;
    {
      auto t = CreateAndOpen(c.format, dir.Path(), "d",
                             Members({Col("C", "CHAR", 100, -1, true), c.field}));
      auto row = Row({Str("x"), TVirtualValue()});
      t->InsertRecord(row);
    }
    // The record shrinks with the field: lengths and record length agree.
    std::string b = ReadFileBytes(dir.File("d.DBF"));
    const size_t lengthAt = (wide ? 68 + 48 + 33 : 32 + 32 + 16);
    const int before = uint8_t(b[lengthAt]);
    b[lengthAt] = char(c.length);
    WriteLE16(ByteSpan(b), 10, uint16_t(ReadLE16(ByteSpan(b), 10) - before + c.length));
    WriteFileBytes(dir.File("d.DBF"), b);
    try {
      auto t = MakeTable(c.format, dir.Path(), "d");
      t->Open();
      t->First();
      t->ReadRecord();
      Variant v;
      t->GetFieldValue(1, v);
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      ADD_FAILURE() << "file data met an assertion: " << e.Message();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.error), std::string::npos) << e.Message();
    }
  }
}

// Memo references and memo files: a block number of any size, a value head
// past the end, a memo without its end mark and a file shorter than its
// header raise errors naming the memo file.
TEST(DBFDamagedFiles, MemoReferencesAndHeads) {
  struct Case {
    const char* name;
    TDBFFormat format;
    const char* memoExt;
    std::function<void(std::string& table, std::string& memo)> damage;
    const char* error;
  } cases[] = {
      {"block number beyond 64 bits of offset", dfdBaseIII, "DBT",
       [](std::string& t, std::string&) { t.replace(t.size() - 21, 20, "09223372036854775807"); },
       "d.DBT: block 9223372036854775807 of 512 bytes lies outside the file of 1024 bytes"},
      {"block head past the end", dfFoxPro2, "FPT",
       [](std::string&, std::string& m) { m.resize(512 + 4); },
       "d.FPT: block 8 at offset 512: its 8-byte head runs past the end of the file of 516 bytes"},
      {"dBase III memo without end mark", dfdBaseIII, "DBT",
       [](std::string&, std::string& m) { m.resize(512 + 100), m[512 + 5] = 'x'; },
       "d.DBT: DBT read error, 100 bytes instead of 512 at offset 512: the memo at block 1 has no "
       "end mark"},
      {"FoxPro memo header cut", dfFoxPro2, "FPT",
       [](std::string&, std::string& m) { m.resize(100); },
       "d.FPT: TMemoFile.Open exception: the file of 100 bytes is shorter than its header of 512 "
       "bytes"},
      {"dBase IV memo header cut", dfdBaseIV, "DBT",
       [](std::string&, std::string& m) { m.resize(10); },
       "d.DBT: TMemoFile.Open exception: the file of 10 bytes is shorter than its header of 22 "
       "bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    {
      auto t = CreateAndOpen(c.format, dir.Path(), "d", Members({Col("M", "MEMO", 20)}));
      auto row = Row({Str("hello")});
      t->InsertRecord(row);
    }
    std::string table = ReadFileBytes(dir.File("d.DBF"));
    const std::string memoFile = dir.File(std::string("d.") + c.memoExt);
    std::string memo = ReadFileBytes(memoFile);
    c.damage(table, memo);
    WriteFileBytes(dir.File("d.DBF"), table);
    WriteFileBytes(memoFile, memo);
    try {
      ReadEverything(c.format, dir.Path(), "d");
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      ADD_FAILURE() << "file data met an assertion: " << e.Message();
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find(c.error), std::string::npos) << e.Message();
    }
  }
}

// The names of a "Tables" catalogue of the connection, in its order.
std::vector<std::string> CatalogueTables(TDBFConnection& connection) {
  TDBFMetaData metaData;
  TStringList restrictions;
  TDataHelper row(metaData.GetMetaData(&connection, nullptr, "Tables", &restrictions));
  row.AllocBuffer();
  std::vector<std::string> names;
  while (row.NextRecord()) names.push_back(AnsiToUtf8(row.GetFieldValue(3).ToAnsiString()));
  std::sort(names.begin(), names.end());
  return names;
}

// A folder holds a good table u beside a table t whose files cannot be read
// (another program wrote them so, or broke them). Connecting, statements on
// u, CREATE TABLE of a new table and a second connection work; every
// statement that uses t gets t's error; the catalogue lists t, whose file is
// in the folder; DROP TABLE t removes its files without reading them.
TEST_F(DBFDirectTest, AnUnreadableTableFailsOnlyTheStatementsThatUseIt) {
  using TDamage = std::function<void(std::string & table, std::string & memo, std::string & index)>;
  struct Case {
    const char* name;
    TDamage damage;
    // What each statement on t says, in dBase IV and in Visual FoxPro.
    const char* dBaseError;
    const char* foxError;
  } cases[] = {
      {"a field type byte no format knows",
       [](std::string& t, std::string&, std::string&) { t[32 + 11] = 'Z'; },
       "t.DBF: field ID: Field type Z not allowed for table type dfdBaseV (type byte at offset 43)",
       "t.DBF: field ID: Field type Z not allowed for table type dfVisualFoxPro (type byte at "
       "offset 43)"},
      {"the header cut short", [](std::string& t, std::string&, std::string&) { t.resize(20); },
       "t.DBF: Error: FileStream.Size 20, readed 20; the header at offset 0 needs 32 bytes",
       "t.DBF: Error: FileStream.Size 20, readed 20; the header at offset 0 needs 32 bytes"},
      {"an empty file", [](std::string& t, std::string&, std::string&) { t.clear(); },
       "t.DBF: Error: FileStream.Size 0, readed 0; the header at offset 0 needs 32 bytes",
       "t.DBF: Error: FileStream.Size 0, readed 0; the header at offset 0 needs 32 bytes"},
      {"the data offset past the end",
       [](std::string& t, std::string&, std::string&) {
         WriteLE16(ByteSpan(t), 8, uint16_t(t.size() + 100));
       },
       "t.DBF: data offset 254 at offset 8 lies outside 33..154",
       "t.DBF: data offset 545 at offset 8 lies outside 33..445"},
      {"a record length the fields disagree with",
       [](std::string& t, std::string&, std::string&) {
         WriteLE16(ByteSpan(t), 10, uint16_t(ReadLE16(ByteSpan(t), 10) + 3));
       },
       "t.DBF: record length 27 at offset 10, fields need 24",
       "t.DBF: record length 22 at offset 10, fields need 19"},
      // As another program (or an ALTER TABLE that did not check) may write it.
      {"two fields of one name",
       [](std::string& t, std::string&, std::string&) { t.replace(32, 4, "NAME"); },
       "t.DBF: field 2 (NAME) repeats the name of field 1 (NAME)",
       "t.DBF: field 2 (NAME) repeats the name of field 1 (NAME)"},
      {"the memo file cut short", [](std::string&, std::string& m, std::string&) { m.resize(10); },
       "t.DBT: TMemoFile.Open exception: the file of 10 bytes is shorter than its header of 22 "
       "bytes at offset 0",
       "t.FPT: TMemoFile.Open exception: the file of 10 bytes is shorter than its header of 512 "
       "bytes at offset 0"},
      {"the index file cut short",
       [](std::string&, std::string&, std::string& i) { i.resize(100); },
       "t.MDX: at offset 100, file of 100 bytes, the tag area needs 2048",
       "t.CDX: at offset 0, a header of 1024 bytes runs past the end of the 100-byte file "
       "(TCDXFile.Open exception)"},
  };
  const struct {
    const char* option;
    const char* memo;
    const char* index;
    bool fox;
  } formats[] = {{"dfdBaseIV", "t.DBT", "t.MDX", false},
                 {"dfVisualFoxPro", "t.FPT", "t.CDX", true}};
  for (const auto& f : formats) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.option) + ": " + c.name);
      const std::string error = f.fox ? c.foxError : c.dBaseError;
      // The message ends with the expected one (a memo file is named with its folder).
      auto isTheError = [&](const std::string& message) {
        return message.size() >= error.size() &&
               message.compare(message.size() - error.size(), error.size(), error) == 0;
      };
      TTempDir dir;
      auto check = [&] {
        Connection = MakeConnection(f.option, {}, dir.Path());
        Connection->Connect();
        Exec("CREATE TABLE u (K numeric(4))");
        Exec("insert into u values (1)");
        Exec("CREATE TABLE t (ID numeric(5), NAME char(8), NOTE memo)");
        Exec("insert into t values (1, 'one', 'a memo')");
        Exec("CREATE INDEX nm ON t NAME");
        Connection->Disconnect();
        std::string table = ReadFileBytes(dir.File("t.DBF"));
        std::string memo = ReadFileBytes(dir.File(f.memo));
        std::string index = ReadFileBytes(dir.File(f.index));
        c.damage(table, memo, index);
        WriteFileBytes(dir.File("t.DBF"), table);
        WriteFileBytes(dir.File(f.memo), memo);
        WriteFileBytes(dir.File(f.index), index);

        ASSERT_EQ(ErrorOf([&] { Connection->Connect(); }), "(no error)");
        for (const char* sql : {"select count(*) from t", "insert into t (ID) values (2)",
                                "update t set ID = 3", "select * from u, t"}) {
          SCOPED_TRACE(sql);
          const std::string message = ErrorOf([&] { Exec(sql); });
          EXPECT_TRUE(isTheError(message)) << message;
        }
        Exec("insert into u values (2)");
        EXPECT_EQ(Query("select count(*) from u"), std::vector<std::string>{"2"});
        Exec("CREATE TABLE w (A char(2))");
        Exec("insert into w values ('w')");
        EXPECT_EQ(Query("select A from w"), std::vector<std::string>{"w"});
        {
          auto other = MakeConnection(f.option, {}, dir.Path());
          other->Connect();
          other->ExecSQL("insert into u values (3)");
        }
        EXPECT_EQ(CatalogueTables(Dbf()), (std::vector<std::string>{"t", "u", "w"}));
        const std::string message = ErrorOf([&] { Query("select count(*) from t"); });
        EXPECT_TRUE(isTheError(message)) << message;

        Exec("DROP TABLE t");
        for (const std::string name : {"t.DBF", f.memo, f.index})
          EXPECT_FALSE(std::filesystem::exists(dir.File(name))) << name;
        EXPECT_EQ(CatalogueTables(Dbf()), (std::vector<std::string>{"u", "w"}));
        Exec("CREATE TABLE t (B char(1))");
        Exec("insert into t values ('b')");
        EXPECT_EQ(Query("select B from t"), std::vector<std::string>{"b"});
        EXPECT_EQ(Query("select count(*) from u"), std::vector<std::string>{"3"});
      };
      EXPECT_EQ(ErrorOf(check), "(no error)");
      Connection.reset();
    }
  }
}

}  // namespace
}  // namespace vex::test
