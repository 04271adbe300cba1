// Visual FoxPro, dBase VII and HiPer-Six encodings, and the CDX keys of FoxPro values.
#include "DBFFoxPro.h"

#include <gtest/gtest.h>

#include <cmath>

#include "ByteOrder.h"
#include "DBFCdx.h"
#include "DBFTestSupport.h"
#include "Exceptions.h"

namespace vex::test {
namespace {

// Builds a table whose null flags must be numbered by walking the columns in order. Each of the
// nullable columns takes a bit, and a VARCHAR takes one more for its length, placed before its
// null bit. The record is then checked byte by byte against that numbering.
TEST(DBFVisualFoxPro, NullFlagBitsInFieldOrder) {
  TTempDir dir;
  auto t = CreateAndOpen(dfVisualFoxPro, dir.Path(), "n",
                         Members({Col("A", "CHAR", 2), Col("B", "CHAR", 2), Col("V", "VARCHAR", 4),
                                  Col("C", "CHAR", 2)}));
  auto* vfp = static_cast<TDBFVisualFoxPro*>(t.get());
  // Four columns were declared; the fifth field is the null mask that the table adds behind them.
  // Five bits are in use, so one byte holds it.
  EXPECT_EQ(t->FieldCount(), 5);
  EXPECT_EQ(t->NullMaskFieldIndex(), 4);
  EXPECT_EQ(t->GetFieldLength(4), 1);
  // These positions count from 1, while the bits in the mask byte count from 0: C's position 5 is
  // bit 4, worth 0x10. V takes positions 3 and 4, which pushes C from 4 to 5.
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
  // A VARCHAR shorter than its field keeps its length in the field's last byte, so "abc" in four
  // bytes ends in 3. The has-length bit tells a reader to look there.
  EXPECT_EQ(t->RecordBuffer().substr(t->GetFieldOffset(2), 4), std::string("abc") + '\x03');
}

// With no nullable column and no variable-length one there is no bit to store, so the mask field
// is left out and its index is -1.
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
    // InsertRecord writes the number it assigned back into the caller's row, which is why the row
    // is built anew for each pass.
    EXPECT_EQ(row[5].IntValue, i + 1);
  }
  const std::string& r = t->RecordBuffer();
  EXPECT_EQ(r.substr(1, 10), std::string("abc") + std::string(6, ' ') + '\x03');
  // The day part is a Julian day number: 2024-03-05 is 2460375. Noon is 12 * 3600 * 1000 =
  // 43200000 ms.
  EXPECT_EQ(ReadLE32(ByteSpan(r), 11), 2460375u);
  EXPECT_EQ(ReadLE32(ByteSpan(r), 15), 43200000u);
  // A fraction is rounded on its way into an integer field, not cut: 2.7 becomes 3.
  EXPECT_EQ(ReadLE32(ByteSpan(r), 19), 3u);
  // Currency is a 64-bit count of ten-thousandths: 1.23456 is 12345.6 units, rounded to 12346.
  EXPECT_EQ(ReadLE<int64_t>(ByteSpan(r), 23), 12346);
  EXPECT_EQ(ReadLEDouble(ByteSpan(r), 31), -0.5);
  EXPECT_EQ(ReadLE32(ByteSpan(r), 39), 3u);
  // The descriptor on disk holds the next value.
  const std::string file = ReadFileBytes(dir.File("b.DBF"));
  // The file header takes 32 bytes and each descriptor 32; AI is field 5, and its next value sits
  // at byte 19 of its descriptor. Three rows used 1 to 3, so 4 comes next.
  EXPECT_EQ(ReadLE32(ByteSpan(file), 32 + 5 * 32 + 19), 4u);
  Variant when;
  t->GetFieldValue(1, when);
  EXPECT_EQ(when.ToDateTime(), EncodeDate(2024, 3, 5) + 0.5);
  // Fractions of a second are rounded to the millisecond.
  auto ms = Row({TVirtualValue(), Str("2024-03-05 10:11:12.9995")});
  t->InsertRecord(ms);
  // 10:11:12.9995 is 36672999.5 ms, which rounds up to 36673000, so the carry reaches the seconds
  // and gives 10:11:13.
  EXPECT_EQ(ReadLE32(ByteSpan(t->RecordBuffer()), 15), 36673000u);
  // A date-only text is midnight.
  auto day = Row({TVirtualValue(), Str("2024-03-05")});
  t->InsertRecord(day);
  EXPECT_EQ(ReadLE32(ByteSpan(t->RecordBuffer()), 11), 2460375u);
  EXPECT_EQ(ReadLE32(ByteSpan(t->RecordBuffer()), 15), 0u);
  auto bad = Row({TVirtualValue(), Str("yesterday")});
  EXPECT_THROW(t->InsertRecord(bad), EConvertError);
  // A day number beyond 32 bits, or no number, is refused, not wrapped.
  for (double when : {1e300, -1e12, std::nan("")}) {
    SCOPED_TRACE(when);
    auto far = Row({TVirtualValue(), VirtualFloat(when)});
    EXPECT_THROW(t->InsertRecord(far), EConvertError);
  }
}

// Currency values at and around both ends of the range ±922337203685477.5807,
// as integers, doubles and text: values inside are stored exactly (read back
// here and by dbfread), values beyond are refused as an overflow.
TEST(DBFVisualFoxPro, CurrencyRange) {
  // The limits follow from a signed 64-bit count of ten-thousandths. 922337203685477 gives
  // 9223372036854770000 units and fits; one more gives 9223372036854780000 and does not. Near the
  // top, doubles are 0.125 apart, so .5 is the last one inside and .625 the first beyond. In text,
  // .58074999 rounds down to .5807, while .58075 rounds up to .5808 and is refused. The bottom
  // mirrors the top: -922337203685477.5808 is refused although 64 bits could hold it.
  struct Case {
    const char* name;
    TVirtualValue value;
    const char* units;  // nullptr: refused
  } cases[] = {
      {"integer top", VirtualInteger(922337203685477), "9223372036854770000"},
      {"integer bottom", VirtualInteger(-922337203685477), "-9223372036854770000"},
      {"integer past the top", VirtualInteger(922337203685478), nullptr},
      {"integer past the bottom", VirtualInteger(-922337203685478), nullptr},
      {"integer 64-bit top", VirtualInteger(INT64_MAX), nullptr},
      {"integer 64-bit bottom", VirtualInteger(INT64_MIN), nullptr},
      {"double with a half", VirtualFloat(921000000000000.5), "9210000000000005000"},
      {"double top", VirtualFloat(922337203685477.5), "9223372036854775000"},
      {"double bottom", VirtualFloat(-922337203685477.5), "-9223372036854775000"},
      {"double past the top", VirtualFloat(922337203685477.625), nullptr},
      {"double past the bottom", VirtualFloat(-922337203685477.625), nullptr},
      {"double rounded to the unit", VirtualFloat(1.23456), "12346"},
      {"double half a unit", VirtualFloat(-0.00005), "-1"},
      {"double infinity", VirtualFloat(HUGE_VAL), nullptr},
      {"double nan", VirtualFloat(std::nan("")), nullptr},
      {"text top", Str("922337203685477.5807"), "9223372036854775807"},
      {"text bottom", Str("-922337203685477.5807"), "-9223372036854775807"},
      {"text past the top", Str("922337203685477.5808"), nullptr},
      {"text past the bottom", Str("-922337203685477.5808"), nullptr},
      {"text rounded to the top", Str("922337203685477.58074999"), "9223372036854775807"},
      {"text rounded past the top", Str("922337203685477.58075"), nullptr},
      {"text with leading zeros", Str(" +000922337203685477.5807 "), "9223372036854775807"},
      {"text of sixteen digits", Str("1000000000000000"), nullptr},
      {"text half a unit", Str("-0.00005"), "-1"},
      {"text in exponent form", Str("1.5E3"), "15000000"},
  };
  TTempDir dir;
  auto t =
      CreateAndOpen(dfVisualFoxPro, dir.Path(), "y", Members({Col("Y", "CURRENCY", -1, -1, true)}));
  // The units of the accepted cases, in order. A refused insert must add no record, or the list
  // read back by dbfread would not match this one.
  std::vector<std::string> stored;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto row = Row({c.value});
    if (!c.units) {
      EXPECT_THROW(t->InsertRecord(row), EConvertError);
      continue;
    }
    t->InsertRecord(row);
    t->ReadRecord();
    Variant v;
    t->GetFieldValue(0, v);
    // Raw is the count of ten-thousandths, compared as an integer because a double cannot hold all
    // 19 digits.
    EXPECT_EQ(v.ToCurrency().Raw(), std::stoll(c.units));
    stored.push_back(c.units);
  }
  // The table is closed before a separate program reads its file.
  t->Close();
  const auto lines = RunPython(
      "import dbfread\n"
      "for r in dbfread.DBF('" +
      dir.File("y.DBF") +
      "'):\n"
      "    print(int(r['Y'] * 10000))\n");
  EXPECT_EQ(lines, stored);
}

// Checks the descriptors of a dBase VII table and then the record, where numbers are stored high
// byte first with the sign bit flipped. In the record the integer is at 1, the double at 5, the
// timestamp at 13 and the autoincrement at 21.
TEST(DBFDBaseVII, BinaryFieldsAndAutoincrement) {
  TTempDir dir;
  auto t =
      CreateAndOpen(dfdBaseVII, dir.Path(), "seven",
                    Members({Col("A_VERY_LONG_FIELD_NAME_OF_32_CHR", "INTEGER"), Col("O", "DOUBLE"),
                             Col("TS", "TIMESTAMP"), Col("AI", "AUTOINC")}));
  // The name has exactly 32 characters and fills its place in the descriptor, leaving no room for
  // a terminating zero.
  EXPECT_EQ(t->GetFieldName(0), "A_VERY_LONG_FIELD_NAME_OF_32_CHR");
  // The 48-byte descriptors, by bytes: name (32), type, length, decimals, ...,
  // the autoincrement's next value at 42.
  const std::string file = ReadFileBytes(dir.File("seven.DBF"));
  EXPECT_EQ(file.substr(68, 32), "A_VERY_LONG_FIELD_NAME_OF_32_CHR");
  EXPECT_EQ(ToHex(file.substr(100, 16)), "49 04 00 00 00 00 00 00 00 00 00 00 00 00 00 00");
  // Descriptor 3 starts at 68 + 3 * 48, and the text begins at its byte 32. The next value at byte
  // 42 is therefore the eleventh byte shown, already 1 before the first insert.
  EXPECT_EQ(ToHex(file.substr(68 + 3 * 48 + 32, 16)),
            "2B 04 00 00 00 00 00 00 00 00 01 00 00 00 00 00");
  EXPECT_EQ(file[68 + 4 * 48], '\x0D');
  auto* seven = static_cast<TDBFDBaseVII*>(t.get());
  EXPECT_TRUE(seven->Constraints().empty());
  auto row =
      Row({VirtualInteger(0), VirtualFloat(1.0), Str("2024-03-05 10:11:12"), TVirtualValue()});
  t->InsertRecord(row);
  const std::string& r = t->RecordBuffer();
  EXPECT_EQ(ToHex(r.substr(1, 4)), "00 00 00 00");
  // 1.0 is 3F F0 in its highest bytes; flipping the sign bit makes that BF F0.
  EXPECT_EQ(ToHex(r.substr(5, 8)), "BF F0 00 00 00 00 00 00");
  EXPECT_EQ(ToHex(r.substr(21, 4)), "80 00 00 01");
  EXPECT_EQ(row[3].IntValue, 1);
  Variant ts;
  t->GetFieldValue(2, ts);
  // The tolerance is a part of a day: 1e-9 is under a tenth of a millisecond.
  EXPECT_NEAR(ts.ToDateTime(), EncodeDate(2024, 3, 5) + EncodeTime(10, 11, 12, 0), 1e-9);
  // With its sign bit flipped, INT32_MIN would become four zero bytes, the same bytes as the 0
  // stored above, and the insert must throw.
  auto bad = Row({VirtualInteger(INT32_MIN)});
  EXPECT_THROW(t->InsertRecord(bad), Exception);
}

// A HiPer-Six memo field holds a ten-byte binary reference, with the text's length in it (5 for
// "hello"), and the text itself goes to the .SMT file. A null memo is ten blanks.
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
  // The buffer still holds the second, blank row. Record numbers start at 0 here, so this goes
  // back to the first.
  t->SetRecno(0);
  t->ReadRecord();
  Variant v;
  t->GetFieldValue(0, v);
  EXPECT_EQ(std::string(static_cast<const char*>(v.Data()), v.ElementCount()), "hello");
  // Comparing everything from byte 512 to the end also shows that the null memo added nothing to
  // the memo file.
  EXPECT_EQ(ReadFileBytes(dir.File("six.SMT")).substr(512), "hello");
}

// dBase IV and V tables accept B, G and O fields: a null leaves them blank, a value is refused.
// The CDX key of one value of every key type, as stored by an insert and as
// built for a search, for plain and function tags and nullable fields.
TEST(DBFFoxProKeys, KeysOfEveryType) {
  // One case is a one-column table, one value and the key expected for it. Keys are compared as
  // bytes, so every encoding must sort by bytes as its values sort. In the nullable Visual FoxPro
  // cases a leading byte is added, 80 for a value and 00 for null, which puts nulls first.
  struct TCase {
    const char* Name;
    TDBFFormat Format;
    TColumnInfo Column;
    TDBFExpressionValue Function;  // deNONE: the primary key's tag
    TVirtualValue Value;
    const char* Key;
  };
  const TDBFExpressionValue plain;
  // The two numbers are the function's arguments, such as start and length for SUBSTR: (2, 2)
  // takes "bc" from "abcd". They stay 0 for functions without arguments.
  auto fn = [](TDBFExpression f, int a = 0, int b = 0) {
    return TDBFExpressionValue{f, 0, {a, b}};
  };
  // Integers and currency flip the sign bit: -1 is FF FF FF FF and becomes 7F FF FF FF. Doubles
  // flip it when not negative and invert all their bits when negative, so -1 (BF F0 ...) becomes
  // 40 0F FF .... Currency is keyed from its 64-bit units: 900719925474.0993 is 2^53 + 1 units,
  // whose last 1 a double would lose. INT rounds down, so -1.5 is keyed as -20000 units. CHAR keys
  // are padded with blanks and VARCHAR keys with zeros, and a SUBSTR key keeps the field's full
  // width.
  const TCase cases[] = {
      {"I 1", dfVisualFoxPro, Col("F", "INTEGER", -1, -1, true), plain, VirtualInteger(1),
       "80 00 00 01"},
      {"I -1", dfVisualFoxPro, Col("F", "INTEGER", -1, -1, true), plain, VirtualInteger(-1),
       "7F FF FF FF"},
      {"I ABS", dfVisualFoxPro, Col("F", "INTEGER", -1, -1, true), fn(deABS), VirtualInteger(-5),
       "80 00 00 05"},
      {"I null", dfVisualFoxPro, Col("F", "INTEGER"), plain, TVirtualValue(), "00 00 00 00 00"},
      {"I nullable", dfVisualFoxPro, Col("F", "INTEGER"), plain, VirtualInteger(1),
       "80 80 00 00 01"},
      {"N 0", dfFoxPro2, Col("F", "NUMERIC", 8, 2), plain, VirtualFloat(0),
       "80 00 00 00 00 00 00 00"},
      {"N -1", dfFoxPro2, Col("F", "NUMERIC", 8, 2), plain, VirtualFloat(-1),
       "40 0F FF FF FF FF FF FF"},
      {"N ROUND", dfFoxPro2, Col("F", "NUMERIC", 8, 2), fn(deROUND), VirtualFloat(2.5),
       "C0 08 00 00 00 00 00 00"},
      {"F", dfVisualFoxPro, Col("F", "FLOAT", 10, 2, true), plain, Str("12.25"),
       "C0 28 80 00 00 00 00 00"},
      {"B", dfVisualFoxPro, Col("F", "DOUBLE", -1, -1, true), plain, VirtualFloat(1),
       "BF F0 00 00 00 00 00 00"},
      {"C", dfFoxPro2, Col("F", "CHAR", 5), plain, Str("ab"), "61 62 20 20 20"},
      {"C UPPER", dfFoxPro2, Col("F", "CHAR", 5), fn(deUPPER), Str("ab"), "41 42 20 20 20"},
      {"C SUBSTR", dfFoxPro2, Col("F", "CHAR", 5), fn(deSUBSTR, 2, 2), Str("abcd"),
       "62 63 20 20 20"},
      {"C nullable", dfVisualFoxPro, Col("F", "CHAR", 10), plain, Str("abc"),
       "80 61 62 63 20 20 20 20 20 20 20"},
      {"V", dfVisualFoxPro, Col("F", "VARCHAR", 6, -1, true), plain, Str("ab"),
       "61 62 00 00 00 00"},
      {"D", dfFoxPro2, Col("F", "DATE"), plain, Str("2024-03-05"), "C1 42 C5 6B 80 00 00 00"},
      {"D missing", dfFoxPro2, Col("F", "DATE"), plain, TVirtualValue(), "00 00 00 00 00 00 00 00"},
      {"T", dfVisualFoxPro, Col("F", "DATETIME", -1, -1, true), plain, Str("2024-03-05 12:00:00"),
       "C1 42 C5 6B C0 00 00 00"},
      {"Y", dfVisualFoxPro, Col("F", "CURRENCY", -1, -1, true), plain, Str("1.5"),
       "80 00 00 00 00 00 3A 98"},
      {"Y tiny negative", dfVisualFoxPro, Col("F", "CURRENCY", -1, -1, true), plain, Str("-0.0001"),
       "7F FF FF FF FF FF FF FF"},
      {"Y huge", dfVisualFoxPro, Col("F", "CURRENCY", -1, -1, true), plain,
       Str("900719925474.0993"), "80 20 00 00 00 00 00 01"},
      {"Y INT", dfVisualFoxPro, Col("F", "CURRENCY", -1, -1, true), fn(deINT), Str("-1.5"),
       "7F FF FF FF FF FF B1 E0"},
      // Whole values next to the ends of the range lie beyond 64 bits: held at the ends.
      {"Y ROUND of the top", dfVisualFoxPro, Col("F", "CURRENCY", -1, -1, true), fn(deROUND),
       Str("922337203685477.5807"), "FF FF FF FF FF FF FF FF"},
      {"Y FLOOR of the bottom", dfVisualFoxPro, Col("F", "CURRENCY", -1, -1, true), fn(deFLOOR),
       Str("-922337203685477.5807"), "00 00 00 00 00 00 00 00"},
      {"Y ABS of the bottom", dfVisualFoxPro, Col("F", "CURRENCY", -1, -1, true), fn(deABS),
       Str("-922337203685477.5807"), "FF FF FF FF FF FF FF FF"},
      {"Q", dfVisualFoxPro, Col("F", "VARBINARY", 4, -1, true), plain,
       VirtualBlob(std::string("\x01\x02", 2)), "01 02 00 00"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TTempDir dir;
    TTableMembers members = Members({c.Column});
    members.Constraints.push_back({ctPrimaryKey, "PK", {{0, false}}});
    auto t = CreateAndOpen(c.Format, dir.Path(), "k", members);
    if (c.Function.DbfExpression != deNONE) {
      // The primary key's tag gives way to the function's, so the tag under test is number 0 in
      // both kinds of case. The table is then reopened with the new tag in place.
      t->IndexFile()->DeleteIndex("PK");
      t->IndexFile()->AddIndex(0, "FN", c.Function);
      t->Close();
      t->Open();
    }
    auto* cdx = dynamic_cast<TCDXFile*>(t->IndexFile());
    ASSERT_NE(cdx, nullptr);
    ASSERT_EQ(cdx->GetIndexCount(), 1);
    auto row = Row({c.Value});
    t->InsertRecord(row);
    const TCDXNode root = cdx->ReadNode(0, cdx->Info(0).RootNode);
    // One row fits in a single node, so the root itself holds the key.
    ASSERT_EQ(root.Records.size(), 1u);
    const std::string stored = CdxRecordKey(root.Records[0], cdx->GetIndexKeyLength(0));
    EXPECT_EQ(ToHex(stored), c.Key);
    // The key built for a search must equal the stored one byte for byte, or a lookup would miss
    // the row that the insert indexed.
    EXPECT_EQ(ToHex(t->GetIndexKeyData(c.Value, 0, 0)), c.Key);
  }
}

TEST(DBFDBaseV, BinaryLettersHoldNoValue) {
  TTempDir dir;
  auto t = CreateAndOpen(dfdBaseV, dir.Path(), "five",
                         Members({Col("C", "CHAR", 2), Col("G", "GENERAL"), Col("O", "DOUBLE")}));
  auto row = Row({Str("ok"), TVirtualValue()});
  t->InsertRecord(row);
  // The deletion flag and "ok" come first; the 18 blanks are the G and O fields together. The row
  // gave no value for O, and it is left blank like the null G.
  EXPECT_EQ(t->RecordBuffer(), " ok" + std::string(18, ' '));
  auto bad = Row({Str("no"), Str("x")});
  EXPECT_THROW(t->InsertRecord(bad), Exception);
}

}  // namespace
}  // namespace vex::test

namespace vex::test {
namespace {

// Describes every column of a table with one column per type, plus the null mask field that the
// table adds. NUMERIC appears twice because its decimals decide the type: (9, 2) is a float, (9) a
// 64-bit integer.
TEST(DBFDescribeField, TypesOfEveryLetter) {
  TTempDir dir;
  auto t = CreateAndOpen(
      dfVisualFoxPro, dir.Path(), "d",
      Members({Col("C", "CHAR", 7), Col("N", "NUMERIC", 9, 2), Col("NI", "NUMERIC", 9),
               Col("M", "MEMO"), Col("D", "DATE"), Col("T", "DATETIME"), Col("L", "LOGICAL"),
               Col("I", "INTEGER", -1, -1, true), Col("AI", "AUTOINC"), Col("Y", "CURRENCY"),
               Col("B", "DOUBLE"), Col("V", "VARCHAR", 5), Col("Q", "VARBINARY", 5)}));
  struct Case {
    Word dbType, dataType, length;
    bool required, autoinc;
  } cases[] = {{2501, dtAStr, 7, false, false},  {2515, dtFloat, 9, false, false},
               {2515, dtInt64, 9, false, false}, {2505, dtMemo, 0, false, false},
               {2517, dtDate, 0, false, false},  {2518, dtDateTime, 0, false, false},
               {2520, dtBool, 0, false, false},  {2509, dtInt32, 0, true, false},
               {552, dtInt32, 0, true, true},    {551, dtCurrency, 0, false, false},
               {2513, dtFloat, 0, false, false}, {2503, dtAStr, 5, false, false},
               {2523, dtBlob, 5, false, false},  {2522, dtVarBytes, 0, true, false}};
  // Thirteen columns and the null mask make fourteen; the last case is the mask, which is required
  // and hidden.
  ASSERT_EQ(t->FieldCount(), int(std::size(cases)));
  int idx = 1;
  for (int i = 0; i < t->FieldCount(); ++i) {
    SCOPED_TRACE(t->GetFieldName(i));
    TVirtualFieldDesc desc;
    t->DescribeField(i, idx, desc);
    EXPECT_EQ(desc.DBType, cases[i].dbType);
    EXPECT_EQ(desc.DataType, cases[i].dataType);
    EXPECT_EQ(desc.Length, cases[i].length);
    EXPECT_EQ(desc.Required, cases[i].required);
    EXPECT_EQ(desc.IsAutoIncrement, cases[i].autoinc);
    EXPECT_EQ(desc.Hidden, i == t->NullMaskFieldIndex());
    EXPECT_EQ(desc.ActualIndex, i);
  }
  // Two has-length bits and eleven nullable fields.
  EXPECT_EQ(idx, 1 + 2 + 11);
}

// A dBase VII table with a property area (as dBase writes it): a required
// flag and a default value for field 1.
TEST(DBFDescribeField, DBase7PropertyArea) {
  TTempDir dir;
  // The table object is a temporary and is destroyed at the end of this statement, before the
  // file's bytes are read and changed.
  MakeTable(dfdBaseVII, dir.Path(), "p")
      ->CreateTable(dir.Path(), "p", Members({Col("NAME", "CHAR", 6)}));
  std::string b = ReadFileBytes(dir.File("p.DBF"));
  // The area starts behind the 68-byte header, the single 48-byte descriptor and its one-byte
  // terminator, at byte 117.
  const size_t area = 68 + 48 + 1;
  // The first two bytes count the properties (2), and the next two say where their entries start,
  // 16 bytes into the area, right after this block.
  std::string props = Hex("02 00 10 00") + Zeros(12);
  // GenNum, Offset (field 1), Prop, FieldType 1 ("C"), IsConstraint 2, reserved, data.
  props += Hex("00 00 01 00 01 01 02 00 00 00 00 00 00 00 00");
  // Each entry takes 15 bytes, so the data follows at 16 + 2 * 15 = 46, the 2E here, and is 6
  // bytes long, the width of NAME.
  props += Hex("00 00 01 00 04 01 02 00 00 00 00") + Hex("2E 00 06 00");
  props += "abc   ";
  b.insert(area, props);
  // The header's length, kept at byte 8, must grow with the area, because the records start where
  // it ends: 117 + 52 = 169.
  WriteLE16(ByteSpan(b), 8, uint16_t(area + props.size()));
  WriteFileBytes(dir.File("p.DBF"), b);
  auto t = MakeTable(dfdBaseVII, dir.Path(), "p");
  t->Open();
  ASSERT_EQ(static_cast<TDBFDBaseVII*>(t.get())->Constraints().size(), 2u);
  int idx = 1;
  TVirtualFieldDesc desc;
  t->DescribeField(0, idx, desc);
  EXPECT_TRUE(desc.Required);
  // The default is stored padded to the field's width and comes back without the trailing blanks.
  EXPECT_EQ(Utf16ToUtf8(desc.Default.ToUnicodeString()), "abc");
  // The area cut short cannot be opened.
  b.resize(area + 20);
  // The header's length is made to agree with the shortened file, so only the area is at odds with
  // itself: it announces two entries, but its 20 bytes end 4 bytes into the first.
  WriteLE16(ByteSpan(b), 8, uint16_t(area + 20));
  WriteFileBytes(dir.File("q.DBF"), b);
  EXPECT_THROW(MakeTable(dfdBaseVII, dir.Path(), "q")->Open(), Exception);
}

}  // namespace
}  // namespace vex::test
