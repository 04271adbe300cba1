// Files written through the Direct road that no reader on this system
// understands (dBase VII tables, their version-3 MDX files and HiPer-Six
// memo files), checked by their bytes after CREATE TABLE, INSERT, UPDATE and
// DELETE sent through TVexConnection.ExecSQL, and read back through the
// connection field by field.
#include <gtest/gtest.h>

#include "ByteOrder.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

using DBFProviderBytesTest = DBFDirectTest;

uint32_t LE32At(const std::string& bytes, size_t at) { return ReadLE32(ByteSpan(bytes), at); }
uint16_t LE16At(const std::string& bytes, size_t at) { return ReadLE16(ByteSpan(bytes), at); }

// The bytes of record `recno` (from 1) of a table file, deletion flag first.
std::string RecordBytes(const std::string& table, int recno) {
  const size_t headerLength = LE16At(table, 8);
  const size_t recordLength = LE16At(table, 10);
  return table.substr(headerLength + size_t(recno - 1) * recordLength, recordLength);
}

// A text field's bytes: the text, blank-filled to the field length.
std::string Blanked(const std::string& text, size_t length) {
  std::string field = text;
  field.resize(length, ' ');
  return field;
}

// A dBase VII "I" field: the integer plus 2^31, big-endian.
std::string IntBytes(int32_t value) {
  std::string bytes(4, '\0');
  WriteBE32(ByteSpan(bytes), 0, uint32_t(value) ^ 0x80000000u);
  return bytes;
}

// One tag of a version-3 MDX file, found by its 43-byte slot.
struct TMdxTag {
  std::string Name;
  char KeyType = 0;
  // The root page's entries in key order: "recno:key bytes in hex".
  std::vector<std::string> Entries;
};

std::vector<TMdxTag> ReadMdx3Tags(const std::string& mdx) {
  std::vector<TMdxTag> tags;
  const int used = LE16At(mdx, 28);
  for (int i = 1; i <= used; ++i) {
    const std::string slot = mdx.substr(512 + size_t(i) * 43, 43);
    TMdxTag tag;
    tag.Name = slot.substr(4, 32).c_str();
    tag.KeyType = slot[42];
    const std::string header = mdx.substr(size_t(LE32At(slot, 0)) * 512, 512);
    const size_t keyLength = LE16At(header, 12);
    const size_t entryLength = LE16At(header, 18);
    const std::string root = mdx.substr(size_t(LE32At(header, 0)) * 512, 1024);
    const uint32_t keys = LE32At(root, 0);
    for (uint32_t k = 0; k < keys; ++k) {
      const size_t at = 8 + k * entryLength;
      tag.Entries.push_back(std::to_string(LE32At(root, at)) + ":" +
                            ToHex(root.substr(at + 4, keyLength)));
    }
    tags.push_back(tag);
  }
  return tags;
}

// A dBase VII table of every value type the connection creates, with a
// primary key and an index on an integer field: header, 48-byte field
// descriptors, the records of each value type (inserted, updated, deleted,
// blank), the memo blocks and both MDX tags.
TEST_F(DBFProviderBytesTest, DBase7TableMemoAndMdx) {
  TFixedClock clock;
  Open("dfdBaseVII");
  Exec(
      "CREATE TABLE t (ID autoinc, NAME char(8), I integer, O double, TS timestamp, "
      "N numeric(6,2), L logical, D date, NOTE memo, PRIMARY KEY (NAME))");
  Exec("CREATE INDEX BYI ON t I");
  Exec(
      "insert into t (NAME, I, O, TS, N, L, D, NOTE) values ('bob', 7, 2.5, "
      "'2026-12-10 12:30:45', 12.5, 'T', '2026-12-10', 'memo of bob')");
  Exec(
      "insert into t (NAME, I, O, TS, N, L, D, NOTE) "
      "values ('amy', -2, -1, null, -3, 'F', null, null)");
  Exec("insert into t (NAME, I, O) values ('cid', 100, 1)");
  // The update leaves the record's blank fields blank.
  Exec("update t set I = 5, NOTE = 'amy memo' where NAME = 'amy'");
  Exec("update t set I = 6 where NAME = 'cid'");
  Exec("delete from t where NAME = 'cid'");
  EXPECT_EQ(Query("select ID, NAME, I, O, N, L, NOTE from t order by ID"),
            (std::vector<std::string>{"1|bob|7|2.5|12.5|True|memo of bob",
                                      "2|amy|5|-1|-3|False|amy memo"}));
  EXPECT_EQ(Query("select TS, D from t where NAME = 'bob'"),
            std::vector<std::string>{"2026-12-10 12:30:45|2026-12-10"});
  EXPECT_EQ(Query("select count(*) from t where NAME = 'amy' and D is null and TS is null"),
            std::vector<std::string>{"1"});
  Connection->Disconnect();

  const std::string table = ReadFileBytes(Dir.File("t.DBF"));
  const size_t fields = 9;
  EXPECT_EQ(ToHex(table.substr(0, 12)),
            ToHex(Hex("8C 7E 0C 0A 03 00 00 00") + Hex("F5 01 3A 00")));  // 501, 58
  EXPECT_EQ(LE16At(table, 8), 68 + fields * 48 + 1);
  EXPECT_EQ(table[28], 1);  // production index
  EXPECT_EQ(table.substr(32, 9), std::string("DBWINUS0") + '\0');
  EXPECT_EQ(table[68 + fields * 48], '\x0D');
  struct {
    const char* name;
    char type;
    uint8_t length;
    uint8_t decimals;
    uint8_t keyFlag;
    uint32_t nextValue;
  } descriptors[] = {
      {"ID", '+', 4, 0, 0, 4}, {"NAME", 'C', 8, 0, 1, 0}, {"I", 'I', 4, 0, 1, 0},
      {"O", 'O', 8, 0, 0, 0},  {"TS", '@', 8, 0, 0, 0},   {"N", 'N', 6, 2, 0, 0},
      {"L", 'L', 1, 0, 0, 0},  {"D", 'D', 8, 0, 0, 0},    {"NOTE", 'M', 10, 0, 0, 0}};
  size_t recordLength = 1;
  for (size_t i = 0; i < fields; ++i) {
    const auto& d = descriptors[i];
    SCOPED_TRACE(d.name);
    const std::string field = table.substr(68 + i * 48, 48);
    std::string name = d.name;
    name.resize(32, '\0');
    EXPECT_EQ(field.substr(0, 32), name);
    EXPECT_EQ(field[32], d.type);
    EXPECT_EQ(uint8_t(field[33]), d.length);
    EXPECT_EQ(uint8_t(field[34]), d.decimals);
    EXPECT_EQ(uint8_t(field[37]), d.keyFlag);
    EXPECT_EQ(LE32At(field, 42), d.nextValue);
    EXPECT_EQ(field.substr(35, 2) + field.substr(38, 4) + field.substr(46, 2), Zeros(8));
    recordLength += d.length;
  }
  EXPECT_EQ(LE16At(table, 10), recordLength);

  // "@": days since 1 January 0001 (that day 1) times 86400000 plus the
  // milliseconds of the day, a big-endian double; "O": the double's bits with
  // the sign bit set (or all inverted below zero); "+": big-endian, top bit set.
  const std::string timestamp = Hex("42 CD 12 BB A1 3A 84 00");
  EXPECT_EQ(ToHex(RecordBytes(table, 1)),
            ToHex(" " + Hex("80 00 00 01") + Blanked("bob", 8) + IntBytes(7) +
                  Hex("C0 04 00 00 00 00 00 00") + timestamp + "  12.5" + "T" + "20261210" +
                  "         1"));
  EXPECT_EQ(ToHex(RecordBytes(table, 2)),
            ToHex(" " + Hex("80 00 00 02") + Blanked("amy", 8) + IntBytes(5) +
                  Hex("40 0F FF FF FF FF FF FF") + Zeros(8) + "    -3" + "F" + Blanked("", 8) +
                  "         2"));
  EXPECT_EQ(ToHex(RecordBytes(table, 3)),
            ToHex("*" + Hex("80 00 00 03") + Blanked("cid", 8) + IntBytes(6) +
                  Hex("BF F0 00 00 00 00 00 00") + Zeros(8) + Blanked("", 6 + 1 + 8 + 10)));
  EXPECT_EQ(table.substr(LE16At(table, 8) + 3 * recordLength), "\x1A");

  // Memo blocks of 1024 bytes: FF FF 08 00, the length plus 8, the text.
  const std::string memo = ReadFileBytes(Dir.File("t.DBT"));
  EXPECT_EQ(LE32At(memo, 0), 3u);  // next free block
  EXPECT_EQ(LE16At(memo, 20), 1024);
  EXPECT_EQ(ToHex(memo.substr(1024, 19)), ToHex(Hex("FF FF 08 00 13 00 00 00") + "memo of bob"));
  EXPECT_EQ(ToHex(memo.substr(2048, 16)), ToHex(Hex("FF FF 08 00 10 00 00 00") + "amy memo"));

  // The MDX of version 3: both tags by their slots, their keys in order; the
  // deleted record keeps its keys, as dBase keeps them until PACK.
  const std::string mdx = ReadFileBytes(Dir.File("t.MDX"));
  EXPECT_EQ(mdx[0], 3);
  EXPECT_EQ(mdx.substr(4, 2), std::string("t\0", 2));
  const std::vector<TMdxTag> tags = ReadMdx3Tags(mdx);
  ASSERT_EQ(tags.size(), 2u);
  EXPECT_EQ(tags[0].Name, "PK_T");
  EXPECT_EQ(tags[0].KeyType, 'C');
  EXPECT_EQ(tags[0].Entries, (std::vector<std::string>{"2:" + ToHex(Blanked("amy", 8)),
                                                       "1:" + ToHex(Blanked("bob", 8)),
                                                       "3:" + ToHex(Blanked("cid", 8))}));
  EXPECT_EQ(tags[1].Name, "BYI");
  EXPECT_EQ(tags[1].KeyType, 'I');
  EXPECT_EQ(tags[1].Entries,
            (std::vector<std::string>{"2:" + ToHex(IntBytes(5)), "3:" + ToHex(IntBytes(6)),
                                      "1:" + ToHex(IntBytes(7))}));
}

// HiPer-Six: the record holds a 10-byte reference (marker 1, size, first
// block, little-endian) to value bytes in 64-byte blocks of the SMT file; an
// update writes the new value to fresh blocks, a missing value is 10 blanks.
TEST_F(DBFProviderBytesTest, HiPerSixMemoBlocks) {
  Open("dfHiPerSix");
  Exec("CREATE TABLE h (NAME char(4), NOTE memo)");
  const std::string longer(70, 'x');
  Exec("insert into h values ('a', 'first memo')");
  Exec("insert into h values ('b', null)");
  Exec("insert into h values ('c', 'third')");
  Exec("update h set NOTE = '" + longer + "' where NAME = 'a'");
  Exec("delete from h where NAME = 'c'");
  EXPECT_EQ(Query("select NAME, NOTE from h order by NAME"),
            (std::vector<std::string>{"a|" + longer, "b|NULL"}));
  Connection->Disconnect();

  const std::string table = ReadFileBytes(Dir.File("h.DBF"));
  EXPECT_EQ(uint8_t(table[0]), 0xE5);
  EXPECT_EQ(LE32At(table, 4), 3u);
  EXPECT_EQ(ToHex(table.substr(32 + 32, 32).substr(0, 18)),
            ToHex(std::string("NOTE") + Zeros(7) + "M" + Zeros(4) + Hex("0A 00")));
  // Blocks 8 ("first memo"), 9 ("third"), 10 and 11 (the 70-byte update).
  EXPECT_EQ(ToHex(RecordBytes(table, 1)), ToHex(" a   " + Hex("01 00 46 00 00 00 0A 00 00 00")));
  EXPECT_EQ(ToHex(RecordBytes(table, 2)), ToHex(" b   " + Blanked("", 10)));
  EXPECT_EQ(ToHex(RecordBytes(table, 3)), ToHex("*c   " + Hex("01 00 05 00 00 00 09 00 00 00")));

  const std::string memo = ReadFileBytes(Dir.File("h.SMT"));
  EXPECT_EQ(ToHex(memo.substr(0, 16)),
            ToHex(Hex("0C 00 00 00 40 00 00 00") + "SIxMemo" + Zeros(1)));
  EXPECT_EQ(memo.substr(8 * 64, 10), "first memo");
  EXPECT_EQ(memo.substr(9 * 64, 5), "third");
  EXPECT_EQ(memo.substr(10 * 64, 70), longer);
  EXPECT_EQ(memo.size(), 10u * 64 + 70);  // the last value is not padded
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// An UPDATE of one field keeps the record's blank fields blank on every
// format dbfread reads: it sees them as None, not as 0 or 30 December 1899.
TEST_F(DBFProviderBytesTest, UpdateKeepsBlankFieldsBlank) {
  for (const char* format : {"dfdBaseIII", "dfdBaseIV", "dfFoxPro2", "dfVisualFoxPro"}) {
    SCOPED_TRACE(format);
    Open(format);
    Exec("CREATE TABLE t (A char(3), N numeric(5,1), D date, L logical)");
    Exec("insert into t values ('x', null, null, null)");
    Exec("update t set A = 'y'");
    EXPECT_EQ(Query("select A, N, D, L from t"), std::vector<std::string>{"y|NULL|NULL|NULL"});
    Connection->Disconnect();
    const auto lines = RunPython(
        "import dbfread\n"
        "for r in dbfread.DBF('" +
        Dir.File("t.DBF") +
        "'):\n"
        "    print(r['A'], r['N'], r['D'], r['L'])\n");
    EXPECT_EQ(lines, std::vector<std::string>{"y None None None"});
    Connection->Connect();
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

}  // namespace
}  // namespace vex::test
