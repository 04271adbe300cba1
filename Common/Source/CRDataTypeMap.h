// CRDataTypeMap: data type mapping and the plumbing of value conversion.
//
// - TDBTypeInfos: the process-wide registry of database type codes (created
//   at unit start-up, filled by the provider units' start-up, read-only
//   afterwards; no lock).
// - The error family of the type mapping (EDataTypeMappingError and kin).
// - TMapRule / TCRMapRule and their collections: which fields a record set
//   shows in another internal data type. A collection belongs to one
//   connection or record set and is used on its thread.
// - TConverterManager: per provider, the on-demand converter pairs (by
//   stored and shown data type) and the fetch converters (by database type
//   with length and scale ranges), in open-addressing hash tables. Filled at
//   start-up, read-only afterwards. The built-in on-demand converters are
//   built once per process, on the first manager's construction, and shared
//   by every manager (a manager copies their prebuilt slot table instead of
//   allocating and hashing 647 converters of its own); they never change and
//   are never freed, so a manager destroyed late still finds them.
// - TConverterHelpers: the shared writers and fitters the converters store
//   through, and the copy converters; TSizeConverters: length calculators.
//   The converter families derive from TConverterHelpers, each in a topic
//   file of this unit (CRDataTypeMap_<Family>.h/.cpp), and TDataConverters
//   (CRDataConverters.h) joins them.
//
// Converters never raise for a bad value: they return a TConvertStatus.
// Without IgnoreConvertErrors a failing converter writes nothing; with it it
// writes a cut, clamped or substitute value and still returns the status.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "CRTypes.h"
#include "CodePages.h"
#include "Collections.h"
#include "Exceptions.h"
#include "FMTBcd.h"
#include "FormatSettings.h"
#include "MemData.h"
#include "SqlTimSt.h"

namespace vex {

// ---------------------------------------------------------------------------
// Conversion status and arguments

enum TConvertStatus : uint8_t {
  csSuccess,
  csBinaryTruncated,
  csStringTruncated,
  csDataTruncated,
  csFractionTruncated,
  csInvalidBinaryValue,
  csInvalidBlobValue,
  csInvalidDataMapping,
  csInvalidValueScale,
  csValueOverflow,
  csValueOutOfRange,
  csInvalidBooleanValue,
  csInvalidGUIDValue,
  csInvalidIntervalValue,
  csInvalidDateTimeValue,
  csInvalidSQLTimeStampValue,
  csInvalidIntegerValue,
  csInvalidNumericValue
};

constexpr int kConvertStatusCount = 18;

// Message of each status ("%s" takes the text of the offending value);
// filled at unit start-up, empty before and after.
extern std::array<std::string, kConvertStatusCount> ConvertStatusMessages;

// The argument record of every value converter.
struct TConvertInfo {
  TStringHeap* StringHeap = nullptr;  // heap of the record set, for the Ext types
  void* Source = nullptr;
  int32_t SourceOffset = 0;  // in elements (bytes, or characters of UTF-16 text)
  int32_t SourceLen = 0;     // field length / precision; some converters write the length found
  int32_t SourceScale = 0;
  void* Dest = nullptr;
  int32_t DestOffset = 0;  // writers start here; 0 replaces the whole value
  int32_t DestLen = 0;     // capacity; writers leave the end position reached
  int32_t DestScale = 0;
  bool IgnoreConvertErrors = false;
  std::string Format;  // date/time pattern of the map rule; empty = default
};

using TConvertProcedure = TConvertStatus (*)(TConvertInfo& convertInfo);
using TCalcSizeFunc = int32_t (*)(int32_t value);

// ---------------------------------------------------------------------------
// Errors

class EDataTypeMappingError : public Exception {
 public:
  EDataTypeMappingError() : Exception("Unexpected data type mapping error") {}
  using Exception::Exception;
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }
};

VEX_DECLARE_EXCEPTION(EInvalidMapRuleExpression, EDataTypeMappingError);
VEX_DECLARE_EXCEPTION(EUnsupportedDataTypeMapping, EDataTypeMappingError);
VEX_DECLARE_EXCEPTION(EInvalidDBTypeMapping, EDataTypeMappingError);
VEX_DECLARE_EXCEPTION(EInvalidFieldTypeMapping, EDataTypeMappingError);
VEX_DECLARE_EXCEPTION(EDataMappingError, EDataTypeMappingError);

// ---------------------------------------------------------------------------
// Database type registry

// Provider part of a database type code: (code div 100) x 100.
inline Word DBProviderOf(Word dbType) { return static_cast<Word>(dbType / 100 * 100); }

class TDBTypeInfo : public TObject {
  VEX_CLASS(TDBTypeInfo, TObject)

 public:
  TDBTypeInfo(Word dbType, std::string name, bool length, bool scale)
      : FDBType(dbType), FName(std::move(name)), FLength(length), FScale(scale) {}

  Word DBType() const { return FDBType; }
  Word DBProvider() const { return DBProviderOf(FDBType); }
  const std::string& Name() const { return FName; }
  // A rule may give a length / a scale range for this type.
  bool Length() const { return FLength; }
  bool Scale() const { return FScale; }

 private:
  Word FDBType;
  std::string FName;
  bool FLength;
  bool FScale;
};

// Entries in registration order; the first registration of a code wins.
class TDBTypeInfos : public TObject {
  VEX_CLASS(TDBTypeInfos, TObject)

 public:
  TDBTypeInfos() = default;
  ~TDBTypeInfos() override;
  TDBTypeInfos(const TDBTypeInfos&) = delete;
  TDBTypeInfos& operator=(const TDBTypeInfos&) = delete;

  // Nothing happens when the code is registered already.
  void Add(Word dbType, const std::string& name, bool length, bool scale);
  void Delete(int index);
  void Clear();
  TDBTypeInfo* GetTypeInfo(int index) const;
  TDBTypeInfo* TypeInfos(int index) const { return GetTypeInfo(index); }
  int Count() const { return FTypeInfos.Count(); }

  // nil when unknown.
  TDBTypeInfo* FindTypeInfo(Word dbType) const;
  // The name trimmed and compared without case (locale upper-casing);
  // dbProvider 0 searches every provider. nil when none.
  TDBTypeInfo* FindTypeInfo(std::string_view name, Word dbProvider) const;

  // Why a rule with these values is not allowed (bounds -1 = not given), or
  // nil. The error is returned, not raised.
  std::unique_ptr<EInvalidDBTypeMapping> Check(Word dbType, int dbLengthMin, int dbLengthMax,
                                               int dbScaleMin, int dbScaleMax,
                                               bool isDBTypeRequired) const;

 private:
  TCRObjectList FTypeInfos;
  // The code of each entry, in list order: FindTypeInfo(Word) scans these
  // instead of the objects (every registration of a provider's types asks).
  std::vector<Word> FCodes;
};

// The process-wide registry (exists between unit start-up and shutdown).
TDBTypeInfos& DBTypeInfos();

// ---------------------------------------------------------------------------
// Map rules

class TConverterManager;

// A rule: the fields it applies to (by name, or by database type with
// length and scale ranges; -1 = open bound) and how they are shown.
class TMapRule : public TCollectionItem {
  VEX_CLASS(TMapRule, TCollectionItem)

 public:
  explicit TMapRule(TCollection* collection) : TCollectionItem(collection) {}

  const std::string& FieldName() const { return FFieldName; }
  void SetFieldName(const std::string& value) { FFieldName = value; }
  Word DBType() const { return FDBType; }
  void SetDBType(Word value) { FDBType = value; }
  Word DBProvider() const { return DBProviderOf(FDBType); }
  int DBLengthMin() const { return FDBLengthMin; }
  void SetDBLengthMin(int value) { FDBLengthMin = value; }
  int DBLengthMax() const { return FDBLengthMax; }
  void SetDBLengthMax(int value) { FDBLengthMax = value; }
  int DBScaleMin() const { return FDBScaleMin; }
  void SetDBScaleMin(int value) { FDBScaleMin = value; }
  int DBScaleMax() const { return FDBScaleMax; }
  void SetDBScaleMax(int value) { FDBScaleMax = value; }
  int FieldLength() const { return FFieldLength; }
  void SetFieldLength(int value) { FFieldLength = value; }
  int FieldScale() const { return FFieldScale; }
  void SetFieldScale(int value) { FFieldScale = value; }
  const std::string& Format() const { return FFormat; }
  void SetFormat(const std::string& value) { FFormat = value; }
  bool IgnoreErrors() const { return FIgnoreErrors; }
  void SetIgnoreErrors(bool value) { FIgnoreErrors = value; }

  // The rule's database type is that of the field, and its length and scale
  // (-1 = unknown, not tested) lie in the rule's ranges.
  bool MatchesDBType(Word dbType, int dbLength, int dbScale) const;

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  // To another TMapRule: every field of this class.
  void AssignTo(TPersistent* dest) const override;

  std::string FFieldName;
  Word FDBType = 0;
  int FDBLengthMin = -1;
  int FDBLengthMax = -1;
  int FDBScaleMin = -1;
  int FDBScaleMax = -1;
  int FFieldLength = -1;
  int FFieldScale = -1;
  std::string FFormat;
  bool FIgnoreErrors = false;
};

// Provider-level rule: shows matching fields as the internal type DataType.
class TCRMapRule : public TMapRule {
  VEX_CLASS(TCRMapRule, TMapRule)

 public:
  explicit TCRMapRule(TCollection* collection) : TMapRule(collection) {}

  Word DataType() const { return FDataType; }
  void SetDataType(Word value) { FDataType = value; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* dest) const override;

  Word FDataType = 0;
};

class TMapRules : public TCollection {
  VEX_CLASS(TMapRules, TCollection)

 public:
  explicit TMapRules(TCollectionItemClass itemClass) : TCollection(itemClass) {}

  TMapRule* Items(int index) const { return static_cast<TMapRule*>(TCollection::Items(index)); }
  TMapRule* GetItem(int index) const { return Items(index); }
  void SetItem(int index, const TMapRule* value) { SetItems(index, value); }
};

// Rules of a provider connection or a record set. Providers derive it to
// name their converter manager.
class TCRMapRules : public TMapRules {
  VEX_CLASS(TCRMapRules, TMapRules)

 public:
  // itemClass: the item class (GetMapRuleClass), TCRMapRule or a descendant.
  explicit TCRMapRules(TCollectionItemClass itemClass = &TCRMapRule::StaticClass())
      : TMapRules(itemClass) {}

  TCRMapRule* Items(int index) const { return static_cast<TCRMapRule*>(TCollection::Items(index)); }

  virtual TCollectionItemClass GetMapRuleClass() const { return ItemClass(); }
  // The provider's manager; the base has none (internal error).
  virtual TConverterManager* GetConverterManager() const;

  // A record set applies its rules only while enabled.
  bool Enabled() const { return FEnabled; }
  void SetEnabled(bool value) { FEnabled = value; }
  // AddRule drops an invalid rule instead of raising.
  bool IgnoreInvalidRules() const { return FIgnoreInvalidRules; }
  void SetIgnoreInvalidRules(bool value) { FIgnoreInvalidRules = value; }

  // Checks the values against the registry and appends a rule. An empty
  // format takes the manager's default for dtDate, dtTime, dtDateTime and
  // dtSQLTimeStamp. nil when the rule was invalid and IgnoreInvalidRules is set.
  TCRMapRule* AddRule(const std::string& fieldName, Word dbType, int dbLengthMin, int dbLengthMax,
                      int dbScaleMin, int dbScaleMax, Word dataType, int fieldLength,
                      int fieldScale, bool ignoreErrors, const std::string& format);
  // The first rule naming the field (case-insensitive) that has no database
  // type or whose range test passes; nil when none.
  TCRMapRule* DetectFieldNameMapRule(std::string_view fieldName, Word dbType, int dbLength,
                                     int dbScale) const;
  // The first rule with a database type whose range test passes (field
  // names are not compared); nil when none.
  TCRMapRule* DetectDBTypeMapRule(Word dbType, int dbLength, int dbScale) const;

 private:
  bool FEnabled = true;
  bool FIgnoreInvalidRules = false;
};

// ---------------------------------------------------------------------------
// Converters and their dictionaries

class TOnDemandConverter : public TObject {
  VEX_CLASS(TOnDemandConverter, TObject)

 public:
  TOnDemandConverter(Word sourceDataType, Word destDataType, TConvertProcedure getDataConverter,
                     TConvertProcedure putDataConverter, TCalcSizeFunc calcLength,
                     TCalcSizeFunc calcScale)
      : FSourceDataType(sourceDataType),
        FDestDataType(destDataType),
        FCalcLength(calcLength),
        FCalcScale(calcScale),
        FGetDataConverter(getDataConverter),
        FPutDataConverter(putDataConverter) {}

  Word SourceDataType() const { return FSourceDataType; }
  // For a copy not yet stored: a stored converter is keyed by its types, and
  // the built-in ones are shared by every manager.
  void SetSourceDataType(Word value) { FSourceDataType = value; }
  Word DestDataType() const { return FDestDataType; }
  TCalcSizeFunc CalcLength() const { return FCalcLength; }
  TCalcSizeFunc CalcScale() const { return FCalcScale; }
  TConvertProcedure GetDataConverter() const { return FGetDataConverter; }
  TConvertProcedure PutDataConverter() const { return FPutDataConverter; }

  std::unique_ptr<TOnDemandConverter> Clone() const;

 private:
  Word FSourceDataType;
  Word FDestDataType;
  TCalcSizeFunc FCalcLength;
  TCalcSizeFunc FCalcScale;
  TConvertProcedure FGetDataConverter;
  TConvertProcedure FPutDataConverter;
};

class TFetchConverter : public TObject {
  VEX_CLASS(TFetchConverter, TObject)

 public:
  TFetchConverter(Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin, int dbScaleMax,
                  Word destDataType, Word internalDataType, TCalcSizeFunc calcLength,
                  TCalcSizeFunc calcScale)
      : FDBType(dbType),
        FDBLengthMin(dbLengthMin),
        FDBLengthMax(dbLengthMax),
        FDBScaleMin(dbScaleMin),
        FDBScaleMax(dbScaleMax),
        FDestDataType(destDataType),
        FInternalDataType(internalDataType),
        FCalcLength(calcLength),
        FCalcScale(calcScale) {}

  Word DBType() const { return FDBType; }
  int DBLengthMin() const { return FDBLengthMin; }
  int DBLengthMax() const { return FDBLengthMax; }
  int DBScaleMin() const { return FDBScaleMin; }
  int DBScaleMax() const { return FDBScaleMax; }
  // The type a map rule asks for.
  Word DestDataType() const { return FDestDataType; }
  // The type the provider fetches the value in.
  Word InternalDataType() const { return FInternalDataType; }
  TCalcSizeFunc CalcLength() const { return FCalcLength; }
  TCalcSizeFunc CalcScale() const { return FCalcScale; }

  // Length and scale (-1 = unknown) inside the ranges (-1 bound = open).
  bool Matches(int dbLength, int dbScale) const;

 private:
  Word FDBType;
  int FDBLengthMin;
  int FDBLengthMax;
  int FDBScaleMin;
  int FDBScaleMax;
  Word FDestDataType;
  Word FInternalDataType;
  TCalcSizeFunc FCalcLength;
  TCalcSizeFunc FCalcScale;
};

struct TConverterDictionaryItem {
  uint32_t HashCode = 0;     // 0 = empty slot, else the stored hash (1 or more)
  bool Shared = false;       // Value is one of the process's shared built-ins
  TObject* Value = nullptr;  // owned unless Shared
};

// Open-addressing hash table (linear probing) that owns its values, except
// shared ones (the built-in converters, which outlive every dictionary and
// never change). The slot count is 0 or a power of two, at least 4; the
// table grows (doubles) when an insertion finds it half full.
// A dictionary that took the built-ins' table (ShareSlots) reads it in place
// until its first change, which copies it: a manager that adds nothing of
// its own costs no copy of the 2,048 slots.
class TConverterDictionary : public TObject {
  VEX_CLASS(TConverterDictionary, TObject)

 public:
  TConverterDictionary() = default;
  // See SetCapacity.
  explicit TConverterDictionary(int capacity);
  ~TConverterDictionary() override;
  TConverterDictionary(const TConverterDictionary&) = delete;
  TConverterDictionary& operator=(const TConverterDictionary&) = delete;

  // Hash of a key of two 16-bit numbers: 42 for (0, 0).
  static uint32_t PairHash(Word a, Word b);
  // The hash as stored in a slot: never 0.
  static uint32_t StoredHash(Word a, Word b) { return (PairHash(a, b) + 1) & 0x7FFFFFFF; }

  int Count() const { return FCount; }
  int SlotCount() const { return static_cast<int>(Slots().size()); }
  int GrowThreshold() const { return FGrowThreshold; }
  // The value in a slot (nil for an empty one).
  TObject* SlotValue(int index) const { return Slots()[static_cast<size_t>(index)].Value; }

  // Raises EDataTypeMappingError "List capacity out of bounds" below 0 or
  // below Count. Equal to the slot count: nothing; 0: no slots; otherwise
  // the smallest power of two >= 4 and >= capacity, doubled when capacity
  // is above three quarters of it.
  void SetCapacity(int capacity);
  // Frees every value it owns and releases the slots.
  void Clear();

 protected:
  // Rebuilds the table with slotCount slots (values keep their stored hash).
  virtual void Rehash(int slotCount);

  // Slot index of the first slot from the hash's home on (stored hash
  // equal and equal(value) true), or the one's complement of the empty
  // slot that ends the search; INT32_MIN when there are no slots.
  template <class TEqual>
  int FindSlot(uint32_t storedHash, TEqual equal) const {
    const std::vector<TConverterDictionaryItem>& table = Slots();
    if (table.empty()) return INT32_MIN;
    const size_t mask = table.size() - 1;
    size_t i = storedHash & mask;
    for (;;) {
      const TConverterDictionaryItem& item = table[i];
      if (item.HashCode == 0) return ~static_cast<int>(i);
      if (item.HashCode == storedHash && equal(item.Value)) return static_cast<int>(i);
      i = (i + 1) & mask;
    }
  }
  // Grows when needed, refuses a duplicate ("List does not allow
  // duplicates"), then stores the value (the dictionary owns it from here).
  template <class T, class TEqual>
  void Insert(uint32_t storedHash, std::unique_ptr<T> value, TEqual equal) {
    TConverterDictionaryItem& item = FreeSlotFor(storedHash, equal);
    item.Value = value.release();
    ++FCount;
  }
  // The same for a shared value, which the dictionary does not free.
  template <class TEqual>
  void InsertShared(uint32_t storedHash, TObject* value, TEqual equal) {
    TConverterDictionaryItem& item = FreeSlotFor(storedHash, equal);
    item.Shared = true;
    item.Value = value;
    ++FCount;
  }
  // Takes the slot table of source, which holds shared values only, never
  // changes and outlives this dictionary; this dictionary holds nothing yet.
  // The result is the table that adding the same values in the same order
  // would have built.
  void ShareSlots(const TConverterDictionary& source);
  // The slots as they stand: this dictionary's own, or the shared table.
  const std::vector<TConverterDictionaryItem>& Slots() const {
    return FSharedSlots ? *FSharedSlots : FItems;
  }

 private:
  // Grows when needed, refuses a duplicate ("List does not allow
  // duplicates"), then returns the empty slot that takes the key, its hash set.
  template <class TEqual>
  TConverterDictionaryItem& FreeSlotFor(uint32_t storedHash, TEqual equal) {
    if (FCount >= FGrowThreshold) Rehash(SlotCount() == 0 ? 4 : 2 * SlotCount());
    const int slot = FindSlot(storedHash, equal);
    if (slot >= 0) throw EDataTypeMappingError("List does not allow duplicates");
    if (FSharedSlots) {
      FItems = *FSharedSlots;
      FSharedSlots = nullptr;
    }
    TConverterDictionaryItem& item = FItems[static_cast<size_t>(~slot)];
    item.HashCode = storedHash;
    return item;
  }

  std::vector<TConverterDictionaryItem> FItems;
  const std::vector<TConverterDictionaryItem>* FSharedSlots = nullptr;  // see ShareSlots
  int FCount = 0;
  int FGrowThreshold = 0;
};

class TFetchConverterDictionary : public TConverterDictionary {
  VEX_CLASS(TFetchConverterDictionary, TConverterDictionary)

 public:
  using TConverterDictionary::TConverterDictionary;

  // Keyed by database type, destination type and the four bounds.
  void Add(std::unique_ptr<TFetchConverter> converter);
  // The first converter along the probe sequence of (dbType, destDataType)
  // whose ranges hold the length and scale; nil when none.
  TFetchConverter* FindItem(Word dbType, int dbLength, int dbScale, Word destDataType) const;
};

class TOnDemandConverterDictionary : public TConverterDictionary {
  VEX_CLASS(TOnDemandConverterDictionary, TConverterDictionary)

 public:
  using TConverterDictionary::TConverterDictionary;

  // Keyed by source and destination type.
  void Add(std::unique_ptr<TOnDemandConverter> converter);
  TOnDemandConverter* FindItem(Word sourceDataType, Word destDataType) const;
  // A dictionary of the same slot count holding copies of every converter.
  std::unique_ptr<TOnDemandConverterDictionary> Clone() const;
  // Capacity 1024 holding the built-in pairs, in registration order: the
  // process's shared converters. This dictionary holds nothing yet.
  void AddBuiltInPairs();
};

// One row of the built-in on-demand registration.
struct TOnDemandConverterPair {
  Word SourceDataType;
  Word DestDataType;
  TConvertProcedure GetDataConverter;
  TConvertProcedure PutDataConverter;
  TCalcSizeFunc CalcLength;
  TCalcSizeFunc CalcScale;
};

// The built-in pairs every manager registers, in registration order.
std::span<const TOnDemandConverterPair> BuiltInOnDemandConverterPairs();

class TConverterManager : public TObject {
  VEX_CLASS(TConverterManager, TObject)

 public:
  // Fetch capacity 256, on-demand capacity 1024, then the built-in pairs.
  TConverterManager();
  ~TConverterManager() override;
  TConverterManager(const TConverterManager&) = delete;
  TConverterManager& operator=(const TConverterManager&) = delete;

  // Default conversion formats of dtDate / dtTime / dtDateTime and
  // dtSQLTimeStamp rules (empty here).
  virtual std::string GetDateFormat() const { return std::string(); }
  virtual std::string GetTimeFormat() const { return std::string(); }
  virtual std::string GetDateTimeFormat() const { return std::string(); }
  // Base code of the provider's database types (0 here).
  virtual Word GetDBProvider() const { return 0; }

  void AddFetchConverter(std::unique_ptr<TFetchConverter> fetchConverter);
  void AddFetchConverter(Word dbType, Word requiredDataType);
  // The converter's DestDataType is requiredDataType, its InternalDataType destDataType.
  void AddFetchConverter(Word dbType, Word requiredDataType, Word destDataType,
                         TCalcSizeFunc calcLength, TCalcSizeFunc calcScale);
  void AddFetchConverter(Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin,
                         int dbScaleMax, Word requiredDataType);
  void AddFetchConverter(Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin,
                         int dbScaleMax, Word requiredDataType, Word destDataType,
                         TCalcSizeFunc calcLength, TCalcSizeFunc calcScale);
  void ClearFetchMappers();

  void AddOnDemandConverter(std::unique_ptr<TOnDemandConverter> onDemandConverter);
  void AddOnDemandConverter(Word sourceType, Word destType, TConvertProcedure getDataConverter,
                            TConvertProcedure putDataConverter, TCalcSizeFunc calcLength = nullptr,
                            TCalcSizeFunc calcScale = nullptr);
  void ClearOnDemandConverters();
  // Gives toDataType a copy of every pair whose source is fromDataType.
  void CloneOnDemandConverters(Word fromDataType, Word toDataType);

  TFetchConverter* DetectFetchConverter(Word dbType, int dbLength, int dbScale,
                                        Word destDataType) const;
  TOnDemandConverter* DetectOnDemandConverter(Word sourceDataType, Word destDataType) const;

  const TFetchConverterDictionary& FetchConverters() const { return *FFetchConverters; }
  const TOnDemandConverterDictionary& OnDemandConverters() const { return *FOnDemandConverters; }

 private:
  std::unique_ptr<TFetchConverterDictionary> FFetchConverters;
  std::unique_ptr<TOnDemandConverterDictionary> FOnDemandConverters;
};

// ---------------------------------------------------------------------------
// Length and scale calculators

class TSizeConverters {
 public:
  TSizeConverters() = delete;
  static int32_t CopySize(int32_t value) { return value; }
  static int32_t SizeX2(int32_t value) { return 2 * value; }
  static int32_t SizeDiv2(int32_t value) { return value / 2; }  // toward zero
  static int32_t Size0(int32_t) { return 0; }
  static int32_t Size20(int32_t) { return 20; }
  static int32_t Size32(int32_t) { return 32; }
  static int32_t GuidSize(int32_t) { return 38; }
};

// ---------------------------------------------------------------------------
// Shared writers and fitters of the converters

// Writers: the room is destLen - destOffset; sourceLen receives the source
// length minus the source offset. A source longer than the room gives the
// writer's truncation status and, without ignoreErrors, nothing is written
// (destination and destLen unchanged); with it as much as fits is written.
// After a write destLen is destOffset plus the elements written.
class TConverterHelpers {
 public:
  TConverterHelpers() = delete;

  // ---- Text ----

  // An in-record ANSI string: the text from sourceOffset, then a zero byte.
  static TConvertStatus WriteAStr(const char* text, int sourceOffset, int& sourceLen, void* dest,
                                  int destOffset, int& destLen, bool ignoreErrors);
  // An in-record UTF-16 string, then a zero character.
  static TConvertStatus WriteWStr(const char16_t* text, int sourceOffset, int& sourceLen,
                                  void* dest, int destOffset, int& destLen, bool ignoreErrors);
  // dest is the record slot holding the heap buffer's address: a new buffer
  // of destOffset + count + 1 characters keeps the first destOffset
  // characters of the old one (released), then the text and a terminator.
  static TConvertStatus WriteExtAStr(TStringHeap* stringHeap, const char* text, int sourceOffset,
                                     int& sourceLen, void* dest, int destOffset, int& destLen,
                                     bool ignoreErrors);
  static TConvertStatus WriteExtWStr(TStringHeap* stringHeap, const char16_t* text,
                                     int sourceOffset, int& sourceLen, void* dest, int destOffset,
                                     int& destLen, bool ignoreErrors);
  // The whole string (zero bytes included) at offset 0.
  static TConvertStatus WriteStringToAStr(const AnsiString& value, int& sourceLen, void* dest,
                                          int& destLen, bool ignoreErrors);

  // ---- Bytes (sourceLen in: the buffer's length; the source is the buffer
  // from bufOffset on) ----

  // Fixed binary: the bytes at destOffset, the rest of the room zero-filled.
  static TConvertStatus WriteBufToBytes(const void* buf, int bufOffset, int& sourceLen, void* dest,
                                        int destOffset, int& destLen, bool ignoreErrors);
  // Variable binary: 16-bit length (destOffset + count), then the bytes at destOffset.
  static TConvertStatus WriteBufToVarBytes(const void* buf, int bufOffset, int& sourceLen,
                                           void* dest, int destOffset, int& destLen,
                                           bool ignoreErrors);
  // Heap variable binary: a new buffer of destOffset + count + 2 bytes laid
  // out as variable binary, keeping the first destOffset data bytes.
  static TConvertStatus WriteBufToExtVarBytes(TStringHeap* stringHeap, const void* buf,
                                              int bufOffset, int& sourceLen, void* dest,
                                              int destOffset, int& destLen, bool ignoreErrors);

  // ---- Numbers ----

  // Out of range: csValueOutOfRange; with ignoreErrors the nearest limit.
  static TConvertStatus FitInt64ToInt8(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus FitInt64ToInt16(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus FitInt64ToInt32(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus FitInt64ToUInt8(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus FitInt64ToUInt16(int64_t value, void* dest, bool ignoreErrors);
  static TConvertStatus FitInt64ToUInt32(int64_t value, void* dest, bool ignoreErrors);
  // A float into the BCD storage (int64, value x 10000), then FitBCDToScale.
  static TConvertStatus ExtendedToBCDValue(long double value, void* dest, int destLen,
                                           int destScale, bool ignoreErrors);
  // A BCD storage value cut to destScale places (0..3; 4 or more, or no
  // length and no scale: unchanged).
  static TConvertStatus FitBCDToScale(int64_t value, void* dest, int destLen, int destScale,
                                      bool ignoreErrors);
  // A decimal fitted to destLen digits of precision and destScale places.
  static TConvertStatus FitFMTBCD(const TBcd& value, void* dest, int destLen, int destScale,
                                  bool ignoreErrors);
  // The first "." or "," replaced by the separator (the run-time one).
  static std::string ChangeDecimalSeparator(std::string_view value, char decimalSeparator);
  static std::string ChangeDecimalSeparator(std::string_view value);

  // ---- Booleans and dates ----

  static std::string BoolToString(int16_t value);
  // dest: 16-bit boolean, -1 or 0.
  static TConvertStatus StringToBool(std::string_view value, void* dest, bool ignoreErrors);
  // Day number (0001-01-01 = 1); csDataTruncated when the text has a time of day.
  static TConvertStatus StringToDate(std::string_view value, std::string_view format,
                                     int32_t& dayNumber, bool ignoreErrors);
  // Milliseconds of the day.
  static TConvertStatus StringToTime(std::string_view value, std::string_view format,
                                     int32_t& milliseconds, bool ignoreErrors);
  // Format: date pattern, a blank, time pattern.
  static bool StringToDateTime(std::string_view value, std::string_view format, TDateTime& result);
  // The pattern to use for a date/time text of at most destLen characters;
  // empty means the caller's default.
  static std::string ShortenDateTimeFormat(std::string_view format, int destLen);
  // Copies the timestamp and checks its date and time (fractions are not
  // checked); an invalid one becomes 1899-12-30 00:00:00 with
  // csInvalidSQLTimeStampValue.
  static TConvertStatus ValidateSQLTimeStamp(const TSQLTimeStamp& source, TSQLTimeStamp* dest);

  // ---- Variants ----

  // The variant object whose address a dtVariant record slot holds (asserted
  // present).
  static TVariantObject* VariantObjectInSlot(const void* slot);

  // ---- Copy converters (Source to Dest unchanged, csSuccess) ----

  static TConvertStatus CopyByte(TConvertInfo& convertInfo);
  static TConvertStatus CopyInt16(TConvertInfo& convertInfo);
  static TConvertStatus CopyInt32(TConvertInfo& convertInfo);
  static TConvertStatus CopyInt64(TConvertInfo& convertInfo);
  // An object address: the two slots then share one object.
  static TConvertStatus CopyPtr(TConvertInfo& convertInfo);
};

// The unit's own format record for the text-to-date helpers, as copied from
// the run-time settings at unit start-up. Each parse works on a copy.
const TFormatSettings& DataConverterFormatSettings();

}  // namespace vex
