// Damaged index files and dBase VII property areas: an index whose tree
// points outside the file answers an indexed lookup with an error naming the
// file, never with rows missing; property bytes a reader checks raise errors
// naming the file, the offset and what was expected.
#include <gtest/gtest.h>

#include "ByteOrder.h"
#include "DBFCdx.h"
#include "DBFDirectSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

using DBFIndexDamageTest = DBFDirectTest;

// The child pointers of a tag's root, as (file offset, pointer size, big-endian).
struct TPointerPlace {
  size_t At;
  bool BigEndian;
};

std::vector<TPointerPlace> MdxRootPointers(const std::string& mdx) {
  const uint32_t header = ReadLE32(ByteSpan(mdx), 512 + 32);  // the first tag's header page
  const uint32_t root = ReadLE32(ByteSpan(mdx), header * 512);
  const uint32_t keys = ReadLE32(ByteSpan(mdx), root * 512);
  const uint32_t recLen = ReadLE16(ByteSpan(mdx), header * 512 + 18);
  std::vector<TPointerPlace> places;
  for (uint32_t i = 0; i <= keys; ++i) places.push_back({root * 512 + 8 + i * recLen, false});
  return places;
}

std::vector<TPointerPlace> CdxRootPointers(TDBFDBase& table) {
  const TCDXFile& cdx = dynamic_cast<TCDXFile&>(*table.IndexFile());
  const TCDXIndexInfo& info = cdx.Info(0);
  const std::string node = ReadFileBytes(cdx.FileName()).substr(size_t(info.RootNode), 512);
  const size_t recLen = size_t(info.KeyLength) + 8;
  std::vector<TPointerPlace> places;
  for (size_t i = 0; i < ReadLE16(ByteSpan(node), 2); ++i)
    places.push_back({size_t(info.RootNode) + 12 + i * recLen + size_t(info.KeyLength) + 4, true});
  return places;
}

// Every child pointer of the root leads past the end of the file, or into
// its header: the lookup of a row that exists raises an error naming the
// index file.
TEST_F(DBFIndexDamageTest, PointersOutsideTheFileAreDamage) {
  struct Case {
    const char* format;
    const char* ext;
    uint32_t pointer;  // a page of an MDX file, an offset in a CDX file
  } cases[] = {{"dfdBaseIV", "MDX", 100000},     {"dfdBaseIV", "MDX", 1},
               {"dfdBaseIV", "MDX", 0x7FFFFFF0}, {"dfVisualFoxPro", "CDX", 0x01000000},
               {"dfVisualFoxPro", "CDX", 512},   {"dfFoxPro2", "CDX", 0x7FFFFE00}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.pointer));
    Open(c.format);
    Exec("CREATE TABLE t (ID numeric(6), NAME char(8), PRIMARY KEY (ID))");
    for (int i = 0; i < 300; ++i) Exec("insert into t values (" + std::to_string(i) + ", 'n')");
    EXPECT_EQ(Query("select NAME from t where ID = 5"), std::vector<std::string>{"n"});
    Connection->Disconnect();
    const std::string file = Dir.File(std::string("t.") + c.ext);
    std::string bytes = ReadFileBytes(file);
    std::vector<TPointerPlace> places;
    if (std::string(c.ext) == "MDX") {
      places = MdxRootPointers(bytes);
    } else {
      auto table = MakeTable(std::string(c.format) == "dfFoxPro2" ? dfFoxPro2 : dfVisualFoxPro,
                             Dir.Path(), "t");
      table->Open();
      places = CdxRootPointers(*table);
    }
    ASSERT_GT(places.size(), 1u);  // the root is an inner block
    for (const TPointerPlace& p : places) {
      if (p.BigEndian) {
        WriteBE32(ByteSpan(bytes), p.At, c.pointer);
      } else {
        WriteLE32(ByteSpan(bytes), p.At, c.pointer);
      }
    }
    WriteFileBytes(file, bytes);
    Connection->Connect();
    const std::string error = ErrorOf([&] { Query("select NAME from t where ID = 5"); });
    EXPECT_NE(error.find(std::string("t.") + c.ext), std::string::npos) << error;
    // The table itself is sound: a scan without the index finds the row.
    EXPECT_EQ(Query("select NAME from t where ID + 0 = 5"), std::vector<std::string>{"n"});
    Exec("DROP TABLE t");
    Connection->Disconnect();
  }
}

// A dBase VII table with a property area (as dBase writes it) for field 1,
// with one property byte damaged.
TEST(DBFDBase7Properties, DamagedBytesRaiseErrorsNamingTheOffset) {
  const size_t area = 68 + 48 + 1;
  const size_t second = area + 16 + 15;  // the second descriptor
  struct Case {
    const char* name;
    size_t at;
    uint8_t value;
    const char* expected;
  } cases[] = {
      {"kind byte not 2", second + 6, 1, "at offset 154: byte 6 is 1, expected 2"},
      {"value length 0", second + 13, 0, "at offset 161: value length 0, expected at least 1"},
      {"value past the area", second + 11, 0xF0, "value at offset 357 has 0 bytes, expected 6"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TTempDir dir;
    MakeTable(dfdBaseVII, dir.Path(), "p")
        ->CreateTable(dir.Path(), "p", Members({Col("NAME", "CHAR", 6)}));
    std::string b = ReadFileBytes(dir.File("p.DBF"));
    std::string props = Hex("02 00 10 00") + Zeros(12);
    props += Hex("00 00 01 00 01 01 02 00 00 00 00 00 00 00 00");
    props += Hex("00 00 01 00 04 01 02 00 00 00 00") + Hex("2E 00 06 00");
    props += "abc   ";
    b.insert(area, props);
    WriteLE16(ByteSpan(b), 8, uint16_t(area + props.size()));
    b[c.at] = char(c.value);
    WriteFileBytes(dir.File("p.DBF"), b);
    auto t = MakeTable(dfdBaseVII, dir.Path(), "p");
    t->Open();
    int idx = 1;
    TVirtualFieldDesc desc;
    try {
      t->DescribeField(0, idx, desc);
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("p.DBF"), std::string::npos) << e.Message();
      EXPECT_NE(e.Message().find(c.expected), std::string::npos) << e.Message();
    }
  }
}

}  // namespace
}  // namespace vex::test
