/*
 * Checks how SQLite column types are looked up, registered and converted, without opening a
 * database. A declared type name or a storage class gives a lite type code; that code, with a
 * length, a scale and the wanted data type, then selects a fetch converter, which tells the type a
 * value is held in. On-demand converters work on values in memory: their get and put functions
 * read from Source and write to Dest of a TConvertInfo, so the caller owns both buffers.
 */
#include "LiteDataTypeMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <latch>
#include <thread>
#include <tuple>
#include <vector>

#include "DateUtils.h"
#include "MemData.h"

namespace vex {
namespace {

TEST(LiteDataTypeMap, DeclaredTypeNamesGiveTheirDatabaseTypes) {
  // The less obvious rows: INT8 and INT64 give the unsigned 64-bit type and not liteBigInt, and
  // POINT gives liteInt, while GEOMETRY and an empty name fall through to liteUnknown.
  const struct {
    const char* Name;
    Word Expected;
  } cases[] = {
      {"NULL", liteUnknown},
      {"INT2", liteSmallInt},
      {"SMALLINT", liteSmallInt},
      {"SMALL INT", liteSmallInt},
      {"TINYINT", liteTinyInt},
      {"BIGINT", liteBigInt},
      {"UNSIGNED BIG INT", liteUBigInt},
      {"INT8", liteUBigInt},
      {"INT64", liteUBigInt},
      {"INTEGER", liteInteger},
      {"INT", liteInt},
      {"MEDIUMINT", liteMediumInt},
      {"POINT", liteInt},
      {"NVARCHAR", liteVarChar},
      {"CHARACTER", liteChar},
      {"TEXT", liteText},
      {"CLOB", liteCLOB},
      {"BLOB", liteBLOB},
      {"FLOAT", liteFloat},
      {"REAL", liteReal},
      {"DOUBLE PRECISION", liteDouble},
      {"NUMERIC", liteNumeric},
      {"DECIMAL", liteDecimal},
      {"NUMBER", liteNumber},
      {"MONEY", liteMoney},
      {"CURRENCY", liteMoney},
      {"BOOLEAN", liteBool},
      {"BINARY", liteBinary},
      {"VARBINARY", liteVarBinary},
      {"DATE", liteDate},
      {"TIME", liteTime},
      {"DATETIME", liteDateTime},
      {"TIMESTAMP", liteTimestamp},
      {"BIT", liteBit},
      {"GEOMETRY", liteUnknown},
      {"", liteUnknown},
  };
  for (const auto& c : cases) {
    // Adds the type name to a failure message, since all the cases share one EXPECT_EQ line.
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(TLiteConverterManager::GetDBType(c.Name), c.Expected);
  }
}

TEST(LiteDataTypeMap, StorageClassesGiveTheirDatabaseTypes) {
  EXPECT_EQ(TLiteConverterManager::GetDBType(liteStorageInteger), liteInteger);
  EXPECT_EQ(TLiteConverterManager::GetDBType(liteStorageFloat), liteFloat);
  EXPECT_EQ(TLiteConverterManager::GetDBType(liteStorageText), liteText);
  EXPECT_EQ(TLiteConverterManager::GetDBType(liteStorageBlob), liteBLOB);
  // The null storage class has the same answer as the declared name "NULL" in the test above.
  EXPECT_EQ(TLiteConverterManager::GetDBType(liteStorageNull), liteUnknown);
}

TEST(LiteDataTypeMap, TypesAreRegisteredWithLengthAndScaleFlags) {
  // The codes must form one unbroken range, as the loop tries each number from 601 to 631 and a
  // single gap fails.
  for (Word code = 601; code <= 631; ++code) EXPECT_NE(DBTypeInfos().FindTypeInfo(code), nullptr);
  const TDBTypeInfo* numeric = DBTypeInfos().FindTypeInfo(liteNumeric);
  EXPECT_EQ(numeric->Name(), "Numeric");
  EXPECT_TRUE(numeric->Length());
  EXPECT_TRUE(numeric->Scale());
  EXPECT_TRUE(DBTypeInfos().FindTypeInfo(liteVarChar)->Length());
  EXPECT_FALSE(DBTypeInfos().FindTypeInfo(liteVarChar)->Scale());
  EXPECT_EQ(DBTypeInfos().FindTypeInfo(liteUBigInt)->Name(), "Unsigned BigInt");
  TLiteMapRules rules;
  EXPECT_EQ(rules.GetConverterManager()->GetDBProvider(), 600);
}

// The shared manager is built on its first use, which may come from several
// connecting threads at once: they all get the one manager.
TEST(LiteDataTypeMap, ThreadsUsingTheSharedManagerAtOnceGetOneManager) {
  constexpr int kThreads = 8;
  // The latch holds each thread until all eight have arrived, so that their first calls overlap as
  // far as possible.
  std::latch start(kThreads);
  // Sized before the threads start: each thread writes its own element and the vector never grows,
  // so no lock is needed.
  std::vector<const TLiteConverterManager*> seen(kThreads);
  std::vector<std::thread> threads;
  // The index is captured by value because the loop changes it while earlier threads may still be
  // running.
  for (int i = 0; i < kThreads; ++i)
    threads.emplace_back([&, i] {
      start.arrive_and_wait();
      seen[static_cast<size_t>(i)] = &LiteConverterManager();
    });
  // The joins must come before the reads: they make the threads' writes visible here and keep the
  // captured locals alive until the last thread is done.
  for (std::thread& t : threads) t.join();
  for (const TLiteConverterManager* m : seen) EXPECT_EQ(m, seen[0]);
  // The shared manager must also be filled, not just unique, so one converter of each kind is
  // looked up.
  EXPECT_NE(seen[0]->DetectOnDemandConverter(dtFloat, dtDateTime), nullptr);
  EXPECT_NE(seen[0]->DetectFetchConverter(liteNumeric, 3, 0, dtInt16), nullptr);
}

TEST(LiteDataTypeMap, FetchConvertersPickTheStoredType) {
  const TLiteConverterManager& m = LiteConverterManager();
  // Rows for types without a declared length and scale pass -1 for both. For numeric with scale 0
  // the length sets the smallest stored type: 3 digits (999) fit dtInt16, 7 digits (9999999) need
  // dtInt32 and 12 digits need dtInt64, even when dtInt16 is wanted. A wider wanted type widens
  // the stored one, as numeric(3,0) as int32 shows. With scale 2 there is no converter to an
  // integer.
  const struct {
    const char* Name;
    Word DBType;
    int Length, Scale;
    Word Required;
    Word Stored;  // 0: no converter
  } cases[] = {
      {"numeric(3,0) as int8", liteNumeric, 3, 0, dtInt8, dtInt16},
      {"numeric(3,0) as int16", liteNumeric, 3, 0, dtInt16, dtInt16},
      {"numeric(3,0) as uint16", liteNumeric, 3, 0, dtUInt16, dtInt16},
      {"numeric(3,0) as int32", liteNumeric, 3, 0, dtInt32, dtInt32},
      {"numeric(7,0) as int16", liteNumeric, 7, 0, dtInt16, dtInt32},
      {"numeric(12,0) as int16", liteNumeric, 12, 0, dtInt16, dtInt64},
      {"numeric(10,2) as int32", liteNumeric, 10, 2, dtInt32, 0},
      {"numeric(10,2) as bcd", liteNumeric, 10, 2, dtBCD, dtBCD},
      {"integer as int16", liteInteger, -1, -1, dtInt16, dtInt64},
      {"integer as currency", liteInteger, -1, -1, dtCurrency, dtFloat},
      {"smallint as uint32", liteSmallInt, -1, -1, dtUInt32, dtInt32},
      {"int as int8", liteInt, -1, -1, dtInt8, dtInt32},
      {"text as bool", liteText, -1, -1, dtBool, dtMemo},
      {"text as astr", liteText, -1, -1, dtAStr, dtMemo},
      {"blob as wstr", liteBLOB, -1, -1, dtWStr, dtWideMemo},
      {"unknown as bool", liteUnknown, -1, -1, dtBool, dtUInt16},
      {"timestamp as float", liteTimestamp, -1, -1, dtFloat, dtFloat},
      {"date as datetime", liteDate, -1, -1, dtDateTime, dtDateTime},
      {"date as float", liteDate, -1, -1, dtFloat, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TFetchConverter* f = m.DetectFetchConverter(c.DBType, c.Length, c.Scale, c.Required);
    if (c.Stored == 0) {
      EXPECT_EQ(f, nullptr);
    } else {
      // Must be an ASSERT, as the next line dereferences the converter.
      ASSERT_NE(f, nullptr);
      EXPECT_EQ(f->InternalDataType(), c.Stored);
    }
  }
}

TEST(LiteDataTypeMap, JulianDayNumberReadsAsItsDate) {
  const TOnDemandConverter* c = LiteConverterManager().DetectOnDemandConverter(dtFloat, dtDateTime);
  ASSERT_NE(c, nullptr);
  // 2451545.0 is 2000-01-01 12:00 (the engine's julianday('2000-01-01 12:00')).
  double julian = 2451545.0;
  double record = 0;
  TConvertInfo info;
  info.Source = &julian;
  info.Dest = &record;
  ASSERT_EQ(c->GetDataConverter()(info), csSuccess);
  // The record is a count of milliseconds that splits into a day number and the milliseconds since
  // midnight. Julian days begin at noon, so the whole number 2451545.0 must give 43200000 ms and
  // not 0.
  const TTimeStamp stamp = MSecsToTimeStamp(record);
  EXPECT_EQ(stamp.Date, DayNumber(2000, 1, 1));
  EXPECT_EQ(stamp.Time, 12 * 3600 * 1000);

  double back = 0;
  // The put function runs the other way, so the record becomes the source and a Julian day number
  // comes out.
  info.Source = &record;
  info.Dest = &back;
  ASSERT_EQ(c->PutDataConverter()(info), csSuccess);
  // A tolerance of 1e-8 day is about 0.9 ms, so the round trip must be right to the millisecond.
  EXPECT_NEAR(back, julian, 1e-8);

  double bad = 0;  // no valid date-time record
  info.Source = &bad;
  EXPECT_EQ(c->PutDataConverter()(info), csInvalidDateTimeValue);
}

TEST(LiteDataTypeMap, UnixSecondsReadAsTheirDateTime) {
  const TOnDemandConverter* c = LiteConverterManager().DetectOnDemandConverter(dtInt32, dtDateTime);
  ASSERT_NE(c, nullptr);
  // 86400 is one full day and 3661 is 1 h 1 min 1 s, so the date and the time parts are both
  // tested by one value, 90061.
  int32_t seconds = 86400 + 3661;  // 1970-01-02 01:01:01 UTC
  double record = 0;
  TConvertInfo info;
  info.Source = &seconds;
  info.Dest = &record;
  ASSERT_EQ(c->GetDataConverter()(info), csSuccess);
  const TTimeStamp stamp = MSecsToTimeStamp(record);
  EXPECT_EQ(stamp.Date, DayNumber(1970, 1, 2));
  EXPECT_EQ(stamp.Time, 3661 * 1000);
  int32_t back = 0;
  info.Source = &record;
  info.Dest = &back;
  ASSERT_EQ(c->PutDataConverter()(info), csSuccess);
  // Whole seconds are compared exactly; integers need no tolerance here.
  EXPECT_EQ(back, seconds);
}

TEST(LiteDataTypeMap, MemoAndBooleanConvertBothWays) {
  const TOnDemandConverter* c = LiteConverterManager().DetectOnDemandConverter(dtMemo, dtBool);
  ASSERT_NE(c, nullptr);
  // Spaces around the word and its letter case are ignored, and true is stored as -1. The value
  // starts at 7, so the "maybe" row also proves that a failed conversion leaves the destination
  // alone.
  for (const auto& [text, expected, status] :
       {std::tuple{" true ", int16_t(-1), csSuccess}, std::tuple{"False", int16_t(0), csSuccess},
        std::tuple{"maybe", int16_t(7), csInvalidBooleanValue}}) {
    SCOPED_TRACE(text);
    TBlob* blob = new TBlob(false);
    blob->Write(0, static_cast<int>(std::strlen(text)), text);
    // A memo value is passed as the address of a pointer to its blob, hence the extra variable.
    void* slot = blob;
    int16_t value = 7;
    TConvertInfo info;
    info.Source = &slot;
    info.Dest = &value;
    EXPECT_EQ(c->GetDataConverter()(info), status);
    EXPECT_EQ(value, expected);
    // Reached even after a failed check, because the EXPECT macros do not leave the loop.
    blob->Release();
  }
  // The put function fills the blob that the slot already points to, so an empty one has to exist
  // before the call.
  TBlob* blob = new TBlob(false);
  void* slot = blob;
  int16_t value = -1;
  TConvertInfo info;
  info.Source = &value;
  info.Dest = &slot;
  ASSERT_EQ(c->PutDataConverter()(info), csSuccess);
  // The buffer can be sized only now, after the conversion has set the blob's length.
  std::string text(static_cast<size_t>(blob->Size()), '\0');
  blob->Read(0, blob->Size(), text.data());
  EXPECT_EQ(text, "True");
  blob->Release();
}

}  // namespace
}  // namespace vex
