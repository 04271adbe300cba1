// Visual FoxPro, dBase VII and HiPer-Six encodings.
#include "DBFFoxPro.h"

#include <gtest/gtest.h>

#include "ByteOrder.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

std::vector<TVirtualValue> Row(std::vector<TVirtualValue> v) { return v; }

TEST(DBFVisualFoxPro, NullFlagBitsInFieldOrder) {
  TTempDir dir;
  auto t = CreateAndOpen(dfVisualFoxPro, dir.Path(), "n",
                         Members({Col("A", "CHAR", 2), Col("B", "CHAR", 2), Col("V", "VARCHAR", 4),
                                  Col("C", "CHAR", 2)}));
  auto* vfp = static_cast<TDBFVisualFoxPro*>(t.get());
  EXPECT_EQ(t->FieldCount(), 5);
  EXPECT_EQ(t->NullMaskFieldIndex(), 4);
  EXPECT_EQ(t->GetFieldLength(4), 1);
  EXPECT_EQ(vfp->NullBit(0), 1);
  EXPECT_EQ(vfp->NullBit(1), 2);
  EXPECT_EQ(vfp->HasLengthBit(2), 3);
  EXPECT_EQ(vfp->NullBit(2), 4);
  EXPECT_EQ(vfp->NullBit(3), 5);
  auto row = Row({TVirtualValue(), Str("x"), Str("abc"), TVirtualValue()});
  t->InsertRecord(row);
  // Bits 0 (A null), 2 (V has a length) and 4 (C null).
  EXPECT_EQ(uint8_t(t->RecordBuffer()[t->GetFieldOffset(4)]), 0x15);
  EXPECT_TRUE(t->GetFieldNull(0));
  EXPECT_FALSE(t->GetFieldNull(1));
  EXPECT_TRUE(t->GetFieldNull(3));
  EXPECT_EQ(t->RecordBuffer().substr(t->GetFieldOffset(2), 4), std::string("abc") + '\x03');
}

TEST(DBFVisualFoxPro, NoNullFlagsWhenAllColumnsAreNotNull) {
  TTempDir dir;
  auto t =
      CreateAndOpen(dfVisualFoxPro, dir.Path(), "n",
                    Members({Col("A", "CHAR", 2, -1, true), Col("I", "INTEGER", -1, -1, true)}));
  EXPECT_EQ(t->FieldCount(), 2);
  EXPECT_EQ(t->NullMaskFieldIndex(), -1);
}

TEST(DBFVisualFoxPro, BinaryEncodings) {
  TTempDir dir;
  auto t =
      CreateAndOpen(dfVisualFoxPro, dir.Path(), "b",
                    Members({Col("V", "VARCHAR", 10), Col("T", "DATETIME"), Col("I", "INTEGER"),
                             Col("Y", "CURRENCY"), Col("B", "DOUBLE"), Col("AI", "AUTOINC")}));
  for (int i = 0; i < 3; ++i) {
    auto row = Row({Str("abc"), Str("2024-03-05 12:00:00"), VirtualFloat(2.7),
                    VirtualFloat(1.23456), VirtualFloat(-0.5), TVirtualValue()});
    t->InsertRecord(row);
    EXPECT_EQ(row[5].IntValue, i + 1);
  }
  const std::string& r = t->RecordBuffer();
  EXPECT_EQ(r.substr(1, 10), std::string("abc") + std::string(6, ' ') + '\x03');
  EXPECT_EQ(ReadLE32(ByteSpan(r), 11), 2460375u);
  EXPECT_EQ(ReadLE32(ByteSpan(r), 15), 43200000u);
  EXPECT_EQ(ReadLE32(ByteSpan(r), 19), 3u);
  EXPECT_EQ(ReadLE<int64_t>(ByteSpan(r), 23), 12346);
  EXPECT_EQ(ReadLEDouble(ByteSpan(r), 31), -0.5);
  EXPECT_EQ(ReadLE32(ByteSpan(r), 39), 3u);
  // The descriptor on disk holds the next value.
  const std::string file = ReadFileBytes(dir.File("b.DBF"));
  EXPECT_EQ(ReadLE32(ByteSpan(file), 32 + 5 * 32 + 19), 4u);
  Variant when;
  t->GetFieldValue(1, when);
  EXPECT_EQ(when.ToDateTime(), EncodeDate(2024, 3, 5) + 0.5);
  // Fractions of a second are rounded to the millisecond.
  auto ms = Row({TVirtualValue(), Str("2024-03-05 10:11:12.9995")});
  t->InsertRecord(ms);
  EXPECT_EQ(ReadLE32(ByteSpan(t->RecordBuffer()), 15), 36673000u);
}

TEST(DBFDBaseVII, BinaryFieldsAndAutoincrement) {
  TTempDir dir;
  auto t =
      CreateAndOpen(dfdBaseVII, dir.Path(), "seven",
                    Members({Col("A_VERY_LONG_FIELD_NAME_OF_32_CHR", "INTEGER"), Col("O", "DOUBLE"),
                             Col("TS", "TIMESTAMP"), Col("AI", "AUTOINC")}));
  EXPECT_EQ(t->GetFieldName(0), "A_VERY_LONG_FIELD_NAME_OF_32_CHR");
  auto* seven = static_cast<TDBFDBaseVII*>(t.get());
  EXPECT_TRUE(seven->Constraints().empty());
  auto row =
      Row({VirtualInteger(0), VirtualFloat(1.0), Str("2024-03-05 10:11:12"), TVirtualValue()});
  t->InsertRecord(row);
  const std::string& r = t->RecordBuffer();
  EXPECT_EQ(ToHex(r.substr(1, 4)), "00 00 00 00");
  EXPECT_EQ(ToHex(r.substr(5, 8)), "BF F0 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(r.substr(21, 4)), "80 00 00 01");
  EXPECT_EQ(row[3].IntValue, 1);
  Variant ts;
  t->GetFieldValue(2, ts);
  EXPECT_NEAR(ts.ToDateTime(), EncodeDate(2024, 3, 5) + EncodeTime(10, 11, 12, 0), 1e-9);
  auto bad = Row({VirtualInteger(INT32_MIN)});
  EXPECT_THROW(t->InsertRecord(bad), Exception);
}

TEST(DBFHiPerSix, TenByteMemoReferences) {
  TTempDir dir;
  auto t = CreateAndOpen(dfHiPerSix, dir.Path(), "six", Members({Col("M", "MEMO")}));
  EXPECT_EQ(t->GetFieldLength(0), 10);
  auto row = Row({Str("hello")});
  t->InsertRecord(row);
  EXPECT_EQ(ToHex(t->RecordBuffer().substr(1)), "01 00 05 00 00 00 08 00 00 00");
  auto none = Row({TVirtualValue()});
  t->InsertRecord(none);
  EXPECT_EQ(t->RecordBuffer().substr(1), std::string(10, ' '));
  EXPECT_TRUE(t->GetFieldNull(0));
  t->SetRecno(0);
  t->ReadRecord();
  Variant v;
  t->GetFieldValue(0, v);
  EXPECT_EQ(std::string(static_cast<const char*>(v.Data()), v.ElementCount()), "hello");
  EXPECT_EQ(ReadFileBytes(dir.File("six.SMT")).substr(512), "hello");
}

// dBase IV and V tables accept B, G and O fields: a null leaves them blank, a value is refused.
TEST(DBFDBaseV, BinaryLettersHoldNoValue) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseV, dir.Path(), "five",
                         Members({Col("C", "CHAR", 2), Col("G", "GENERAL"), Col("O", "DOUBLE")}));
  auto row = Row({Str("ok"), TVirtualValue()});
  t->InsertRecord(row);
  EXPECT_EQ(t->RecordBuffer(), " ok" + std::string(18, ' '));
  auto bad = Row({Str("no"), Str("x")});
  EXPECT_THROW(t->InsertRecord(bad), Exception);
}

}  // namespace
}  // namespace vex::test
