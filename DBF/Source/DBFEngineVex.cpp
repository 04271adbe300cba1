#include "DBFEngineVex.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <unordered_map>
#include <unordered_set>

#include "DBFFoxPro.h"
#include "DBFHiPerSix.h"
#include "DBFMdx.h"
#include "DateUtils.h"
#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "SysUtils.h"

namespace vex {

namespace {

bool Accept(int c, TExpressionType operation) {
  switch (operation) {
    case ntEqual:
      return c == 0;
    case ntMore:
      return c > 0;
    case ntLess:
      return c < 0;
    case ntMoreEqual:
      return c >= 0;
    case ntLessEqual:
      return c <= 0;
    case ntNoEqual:
      return c != 0;
    default:
      return false;
  }
}

}  // namespace

namespace {

template <class T>
std::unique_ptr<TDBFDBase> New(const std::string& database, const std::string& tableName,
                               TDBFCodePage codePage, TDBFConnectMode connectMode,
                               TDBFIndexKind indexOnReading) {
  return std::make_unique<T>(database, tableName, codePage, connectMode, indexOnReading);
}

}  // namespace

std::unique_ptr<TDBFDBase> CreateDBFTableObject(TDBFFormat format, const std::string& database,
                                                const std::string& tableName, TDBFCodePage codePage,
                                                TDBFConnectMode connectMode,
                                                TDBFIndexKind indexOnReading) {
  using TMaker = std::unique_ptr<TDBFDBase> (*)(const std::string&, const std::string&,
                                                TDBFCodePage, TDBFConnectMode, TDBFIndexKind);
  static constexpr TMaker kMakers[] = {New<TDBFDBase>,    New<TDBFDBaseV>, New<TDBFDBaseV>,
                                       New<TDBFDBaseVII>, New<TDBFFoxPro>, New<TDBFVisualFoxPro>,
                                       New<TDBFHiPerSix>};
  if (format > dfHiPerSix) throw Exception(Format("Unknown DBFFormat %s", DBFFormatName(format)));
  return kMakers[format](database, tableName, codePage, connectMode, indexOnReading);
}

// ---- Local index ----

namespace {

using TEntry = TVirtualDBFIndex::TEntry;

const TEntry& Entry(void* item) { return *static_cast<const TEntry*>(item); }

// Whether numeric affinity may read the text as a number, and the number
// strtod reads: blanks around characters of numbers only, a digit among
// them. Every text the engine reads as a number passes, with the same
// number or one within the last digits a double keeps; some that the
// engine leaves text ("1-2") pass too, which the engine's own check of the
// row then refuses.
bool MayReadAsNumber(std::string_view text, double& number) {
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  bool digit = false;
  for (const char c : text) {
    if (c >= '0' && c <= '9')
      digit = true;
    else if (c != '+' && c != '-' && c != '.' && c != 'e' && c != 'E')
      return false;
  }
  if (!digit) return false;
  number = std::strtod(std::string(text).c_str(), nullptr);
  return true;
}

// A double that is a whole number its integer holds exactly (at most 2^53
// in magnitude, beyond which doubles are whole and far apart); -0 is 0.
bool WholeKey(double key, int64_t& whole) {
  if (!(std::fabs(key) <= 9007199254740992.0) || key != std::trunc(key)) return false;
  whole = int64_t(key);
  return true;
}

}  // namespace

TVirtualDBFIndex::TVirtualDBFIndex(TDBFData* data) : TVirtualLocalIndex(data, 0), FDBFData(data) {}

int64_t TVirtualDBFIndex::Bytes() const {
  // A text map entry: its key's place and length, its entry's number, the
  // node and the bucket.
  return int64_t(FEntries.capacity()) * kBytesPerRow + int64_t(FTexts.capacity() * 2) +
         int64_t(FFirstOfText.size()) * 48 +
         int64_t(FFirstOfInteger.size() + FFirstOfFloat.size()) * 32 +
         int64_t(FDenseFirsts.First.capacity()) * 4;
}

bool TVirtualDBFIndex::Build(int fieldIndex, int64_t budget, bool asNumbers) {
  const int fieldNo = FDBFData->FieldNo(fieldIndex);
  TDBFDBase& file = *FDBFData->File();
  FFieldType = file.GetFieldDbfType(fieldNo);
  const int32_t count = file.GetRecordCount();
  if (int64_t(count) * kBytesPerRow > budget) return false;
  FAsNumbers = asNumbers && IsWideStringKey();
  if (FAsNumbers) return BuildNumbers(fieldNo, count);
  FEntries.reserve(size_t(count));
  const bool text = IsWideStringKey();
  // A C field's seven-bit text is its characters as they are (the engine's
  // value, GetEngineValue): widened in place, without the conversions.
  const bool charField = text && file.GetFieldType(fieldNo) == 'C';
  for (int32_t recNo = 1; recNo <= count; ++recNo) {
    FDBFData->ReadAt(recNo);
    // Deleted records never come back: not through an index either
    // (DBFDataSourceTest.DeletedRowsNeverComeBack).
    if (file.GetRecordDeleted()) continue;
    TEntry entry{};
    entry.RecNo = recNo;
    entry.Null = file.GetFieldNull(fieldNo);
    if (!entry.Null) {
      if (text) {
        entry.TextAt = int64_t(FTexts.size());
        std::string_view sevenBit;
        if (charField && file.GetFieldAsSevenBitText(fieldNo, sevenBit)) {
          entry.TextLength = uint16_t(std::min<size_t>(sevenBit.size(), UINT16_MAX));
          FTexts.append(sevenBit.begin(), sevenBit.begin() + entry.TextLength);
        } else {
          const std::u16string key = Utf8ToUtf16(file.GetFieldAsString(fieldNo));
          entry.TextLength = uint16_t(std::min<size_t>(key.size(), UINT16_MAX));
          FTexts.append(key, 0, entry.TextLength);
        }
        if (int64_t(FEntries.size() + 1) * kBytesPerRow + int64_t(FTexts.size() * 2) > budget)
          return false;
      } else if (IsIntegerKey()) {
        Variant v;
        file.GetFieldValue(fieldNo, v);
        entry.Int = v.ToInt64();
      } else if (FFieldType == 2513) {
        // A double field's 8 bytes are binary, no digits: read as the
        // engine reads them (DBFMixedKeysTest.EveryIndexedTypeAnswersAsTheEngine).
        Variant v;
        file.GetFieldValue(fieldNo, v);
        entry.Float = v.ToDouble();
      } else if (IsFloatKey()) {
        entry.Float = file.GetFieldAsFloat(fieldNo);
      } else {
        entry.Null = true;  // a key no search of the index takes
      }
      // NaN bytes (another writer's) reach the engine as NULL: a null key,
      // which also keeps the order of the keys a strict one.
      if (!text && !IsIntegerKey() && std::isnan(entry.Float)) entry.Null = true;
    }
    FEntries.push_back(entry);
  }
  // Null keys first, then by key; equal keys keep the records' order.
  auto less = [this, text](const TEntry& a, const TEntry& b) {
    if (a.Null != b.Null) return a.Null;
    if (!a.Null) {
      if (text) {
        const int c = Text(a).compare(Text(b));
        if (c != 0) return c < 0;
      } else if (IsIntegerKey()) {
        if (a.Int != b.Int) return a.Int < b.Int;
      } else if (a.Float != b.Float) {
        return a.Float < b.Float;
      }
    }
    return a.RecNo < b.RecNo;
  };
  std::sort(FEntries.begin(), FEntries.end(), less);
  FItems.clear();
  FItems.reserve(FEntries.size());
  int start = 0;
  for (TEntry& entry : FEntries) {
    FItems.push_back(&entry);
    if (entry.Null) ++start;
  }
  SetStartIndex(start);
  SetFieldPtr(this);
  return true;
}

bool TVirtualDBFIndex::BuildNumbers(int fieldNo, int32_t count) {
  TDBFDBase& file = *FDBFData->File();
  const bool charField = file.GetFieldType(fieldNo) == 'C';
  for (int32_t recNo = 1; recNo <= count; ++recNo) {
    FDBFData->ReadAt(recNo);
    if (file.GetRecordDeleted() || file.GetFieldNull(fieldNo)) continue;
    // The text as the engine gets it (GetEngineValue): a C field's
    // seven-bit text in place; any other text through its UTF-8, where a
    // letter beyond seven bits makes it no number.
    std::string_view sevenBit;
    std::string utf8;
    if (!charField || !file.GetFieldAsSevenBitText(fieldNo, sevenBit)) {
      utf8 = file.GetFieldAsString(fieldNo);
      sevenBit = utf8;
    }
    TEntry entry{};
    if (!MayReadAsNumber(sevenBit, entry.Float)) continue;
    entry.RecNo = recNo;
    FEntries.push_back(entry);
  }
  // By number, NaN never (no text reads as NaN); equal keys in record order.
  std::sort(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) {
    return a.Float != b.Float ? a.Float < b.Float : a.RecNo < b.RecNo;
  });
  FItems.clear();
  FItems.reserve(FEntries.size());
  for (TEntry& entry : FEntries) FItems.push_back(&entry);
  SetStartIndex(0);
  SetFieldPtr(this);
  return true;
}

bool TVirtualDBFIndex::NumberOf(const TVirtualValue& value, double& number) {
  switch (value.ValueType) {
    case vrInteger:
      number = double(value.IntValue);
      return true;
    case vrFloat:
      number = value.FloatValue;
      return !std::isnan(number);
    case vrString:
    case vrAnsiString:
    case vrWideString: {
      // A text the engine reads as text under every affinity equals its
      // own characters only; any other equals its characters, which read
      // as the number MayReadAsNumber gives them, or a text that reads as
      // the number the engine makes of it, within the keys' spread of that.
      const std::string text =
          value.ValueType == vrAnsiString && !value.AnsiStrValue.empty() ? value.AnsiStrValue
          : value.ValueType == vrWideString ? Utf16ToUtf8(value.WideStrValue)
                                            : AnsiToUtf8(value.Value.ToAnsiString());
      TVirtualValue read;
      return VirtualTextAsNumber(text, read) != tnText && MayReadAsNumber(text, number);
    }
    default:
      return false;
  }
}

void TVirtualDBFIndex::NumberRange(const TVirtualConstraint& constraint, double& low,
                                   double& high) const {
  const double number = constraint.Items[size_t(constraint.ItemIndex)].NumberKey;
  if (std::isinf(number)) {
    // The texts that read as infinite, and those beyond the largest double
    // by less than the engine's reading may differ.
    const double edge = std::copysign(DBL_MAX * (1 - 1e-12), number);
    low = std::min(edge, number);
    high = std::max(edge, number);
    return;
  }
  const double spread = std::max(std::fabs(number) * 1e-12, 1e-300);
  low = number - spread;
  high = number + spread;
}

int TVirtualDBFIndex::NumberItem(PVirtualConstraint constraint) {
  constraint->CurrentItem = -1;
  if (constraint->ItemIndex < 0 || constraint->ItemIndex >= int(constraint->Items.size()) ||
      !constraint->Items[size_t(constraint->ItemIndex)].NativeCompare)
    return -1;
  double low = 0, high = 0;
  NumberRange(*constraint, low, high);
  const auto first =
      std::lower_bound(FEntries.begin(), FEntries.end(), low,
                       [](const TEntry& entry, double key) { return entry.Float < key; });
  if (first == FEntries.end() || first->Float > high) return -1;
  constraint->CurrentItem = int(first - FEntries.begin());
  return constraint->CurrentItem;
}

int TVirtualDBFIndex::NextNumberItem(int from, PVirtualConstraint constraint) {
  constraint->CurrentItem = -1;
  if (from < 0 || from >= Count() || constraint->ItemIndex < 0 ||
      constraint->ItemIndex >= int(constraint->Items.size()) ||
      !constraint->Items[size_t(constraint->ItemIndex)].NativeCompare)
    return -1;
  double low = 0, high = 0;
  NumberRange(*constraint, low, high);
  constraint->CurrentItem = from;
  const double key = FEntries[size_t(from)].Float;
  return key >= low && key <= high ? from : -1;
}

bool TVirtualDBFIndex::ItemsAreEntries(const TVirtualConstraintItem& item, TKeyKind kind) const {
  // The items are the entries in their order (Build).
  return item.NativeCompare && Count() == int(FEntries.size()) &&
         (kind == kkWideString || kind == kkFloat || kind == kkInteger);
}

const TVirtualConstraintItem* TVirtualDBFIndex::EqualityInPlace(PVirtualConstraint constraint,
                                                                TKeyKind& kind) {
  if (constraint->ItemIndex < 0 || constraint->ItemIndex >= int(constraint->Items.size()))
    return nullptr;
  const TVirtualConstraintItem& item = constraint->Items[size_t(constraint->ItemIndex)];
  if (item.Operation != ntEqual || item.FieldIndex < 0 || item.Value.ValueType == vrNull)
    return nullptr;
  kind = KeyKind();
  return ItemsAreEntries(item, kind) ? &item : nullptr;
}

int TVirtualDBFIndex::GetItem(PVirtualConstraint constraint) {
  if (FAsNumbers) return NumberItem(constraint);
  // An "=" whose key a lookup table holds: its first entry, equal to the
  // value as CompareEntry finds it (the tables hold the entries' own keys),
  // taken without the search and the check that follows it.
  TKeyKind kind = kkOther;
  if (const TVirtualConstraintItem* item = EqualityInPlace(constraint, kind);
      item && StartIndex() < Count()) {
    if (const int first = MappedFirst(*item, kind); first >= 0) {
      constraint->CurrentItem = first;
      return first;
    }
  }
  return TVirtualLocalIndex::GetItem(constraint);
}

int TVirtualDBFIndex::GetNextItem(int from, PVirtualConstraint constraint) {
  if (FAsNumbers) return NextNumberItem(from, constraint);
  // The entry after an "=" match, read in place: its key against the value
  // as CompareEntry compares them.
  TKeyKind kind = kkOther;
  if (const TVirtualConstraintItem* item = EqualityInPlace(constraint, kind);
      item && kind != kkWideString && from >= 0 && from < Count()) {
    const TEntry& entry = FEntries[size_t(from)];
    constraint->CurrentItem = from;
    const bool equal = kind == kkInteger
                           ? entry.Int == item->Value.IntValue
                           : TVirtualData::FloatOrder(entry.Float, item->Value.FloatValue) == 0;
    return equal ? from : -1;
  }
  return TVirtualLocalIndex::GetNextItem(from, constraint);
}

int TVirtualDBFIndex::FirstNotBelow(const TVirtualConstraintItem& item, TKeyKind kind, bool above) {
  if (!ItemsAreEntries(item, kind)) return TVirtualLocalIndex::FirstNotBelow(item, kind, above);
  if (!above) {
    if (const int first = MappedFirst(item, kind); first >= 0) return first;
  }
  return SearchEntries(item, kind, above);
}

int TVirtualDBFIndex::MappedFirst(const TVirtualConstraintItem& item, TKeyKind kind) {
  const std::u16string_view text = item.TextKey;
  if (kind == kkWideString && FEntries.size() <= kTextMapEntries) {
    if (!FTextMapMade) {
      for (size_t i = size_t(StartIndex()); i < FEntries.size(); ++i)
        if (i == size_t(StartIndex()) || Text(FEntries[i]) != Text(FEntries[i - 1]))
          FFirstOfText.emplace(Text(FEntries[i]), int32_t(i));
      FTextMapMade = true;
    }
    // A key the index holds: its first entry. Else the search below finds
    // where it would stand.
    if (const auto found = FFirstOfText.find(text); found != FFirstOfText.end())
      return found->second;
  }
  if (kind == kkInteger && FEntries.size() <= kTextMapEntries) {
    if (!FIntegerMapMade) {
      auto eachFirst = [this](auto take) {
        for (size_t i = size_t(StartIndex()); i < FEntries.size(); ++i)
          if (i == size_t(StartIndex()) || FEntries[i].Int != FEntries[i - 1].Int)
            take(FEntries[i].Int, int32_t(i));
      };
      FDenseMade = FDenseFirsts.Make(eachFirst);
      if (!FDenseMade)
        eachFirst([this](int64_t key, int32_t entry) { FFirstOfInteger.emplace(key, entry); });
      FIntegerMapMade = true;
    }
    if (FDenseMade) {
      if (const int32_t first = FDenseFirsts.Find(item.Value.IntValue); first >= 0) return first;
    } else if (const auto found = FFirstOfInteger.find(item.Value.IntValue);
               found != FFirstOfInteger.end()) {
      return found->second;
    }
  }
  if (kind == kkFloat && FEntries.size() <= kTextMapEntries) {
    // A key that the comparison's tolerance does not join to the key before
    // it is the first entry its own value takes; the others are searched
    // below. Made under the tolerance in force then.
    if (!FFloatMapMade || FFloatMapTolerance != FloatCompareTolerance) {
      FFirstOfFloat.clear();
      // The first entries of whole keys (wholes) or of the others.
      auto eachFirst = [this](bool wholes, auto take) {
        for (size_t i = size_t(StartIndex()); i < FEntries.size(); ++i) {
          const double key = FEntries[i].Float;
          if (std::isnan(key)) continue;
          int64_t whole = 0;
          if ((i == size_t(StartIndex()) ||
               TVirtualData::FloatOrder(FEntries[i - 1].Float, key) < 0) &&
              WholeKey(key, whole) == wholes)
            take(key, whole, int32_t(i));
        }
      };
      FDenseMade = FDenseFirsts.Make([&](auto take) {
        eachFirst(true, [&](double, int64_t whole, int32_t entry) { take(whole, entry); });
      });
      auto toMap = [this](double key, int64_t, int32_t entry) {
        FFirstOfFloat.emplace(key, entry);
      };
      eachFirst(false, toMap);
      if (!FDenseMade) eachFirst(true, toMap);
      FFloatMapTolerance = FloatCompareTolerance;
      FFloatMapMade = true;
    }
    // A whole value's key is in the dense table when there is one (a key
    // the table lacks is searched below, as one the hash map lacks).
    int64_t whole = 0;
    if (FDenseMade && WholeKey(item.Value.FloatValue, whole)) {
      if (const int32_t first = FDenseFirsts.Find(whole); first >= 0) return first;
    } else if (const auto found = FFirstOfFloat.find(item.Value.FloatValue);
               found != FFirstOfFloat.end()) {
      return found->second;
    }
  }
  return -1;
}

int TVirtualDBFIndex::SearchEntries(const TVirtualConstraintItem& item, TKeyKind kind, bool above) {
  const std::u16string_view text = item.TextKey;
  // The first entry the test does not put below the value, by one binary search.
  auto search = [&](auto below) {
    size_t lo = size_t(StartIndex());
    size_t hi = FEntries.size();
    while (lo < hi) {
      const size_t mid = lo + (hi - lo) / 2;
      if (below(FEntries[mid]))
        lo = mid + 1;
      else
        hi = mid;
    }
    return int(lo);
  };
  switch (kind) {
    case kkWideString:
      return search([&](const TEntry& entry) {
        const int c = Text(entry).compare(text);
        return above ? c <= 0 : c < 0;
      });
    case kkFloat: {
      const double real = item.Value.FloatValue;
      // No key further than this from the value is within the comparison's
      // tolerance (FloatOrder): such keys order as plain doubles.
      const double beyond = FloatCompareTolerance != 0 ? FloatCompareTolerance
                                                       : std::max(std::fabs(real) * 1e-12, 1e-12);
      return search([&](const TEntry& entry) {
        if (entry.Float < real - beyond) return true;
        if (entry.Float > real + beyond) return false;
        const int c = TVirtualData::FloatOrder(entry.Float, real);
        return above ? c <= 0 : c < 0;
      });
    }
    default: {
      const int64_t whole = item.Value.IntValue;
      return search(
          [&](const TEntry& entry) { return above ? entry.Int <= whole : entry.Int < whole; });
    }
  }
}

int TVirtualDBFIndex::CompareItems(void* item1, void* item2) {
  const TEntry& a = Entry(item1);
  const TEntry& b = Entry(item2);
  FNull1 = a.Null;
  FNull2 = b.Null;
  if (a.Null) return b.Null ? 0 : -1;
  if (b.Null) return 1;
  if (IsWideStringKey()) {
    const int c = Text(a).compare(Text(b));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (IsIntegerKey()) return a.Int < b.Int ? -1 : a.Int > b.Int ? 1 : 0;
  if (IsFloatKey()) return a.Float < b.Float ? -1 : a.Float > b.Float ? 1 : 0;
  return 0;
}

int64_t TDBFFieldAccessor::AsInteger(void*, void* buffer) const { return Entry(buffer).Int; }
double TDBFFieldAccessor::AsFloat(void*, void* buffer) const { return Entry(buffer).Float; }
AnsiString TDBFFieldAccessor::AsAnsiString(void* field, void* buffer) const {
  return WideToAnsi(AsWideString(field, buffer));
}
std::u16string TDBFFieldAccessor::AsWideString(void* field, void* buffer) const {
  return std::u16string(static_cast<TVirtualDBFIndex*>(field)->Text(Entry(buffer)));
}

// ---- Data source ----

TDBFData::TDBFData(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
                   TDBFFormat dbfFormat, TDBFConnectMode connectMode, TDBFIndexKind indexOnReading)
    : FDatabase(database),
      FTableName(tableName),
      FConnectMode(connectMode),
      FIndexOnReading(indexOnReading) {
  SetCanUseLocalIndex(true);
  // A file too short to name its format is served in the requested one: its
  // Open reports the damage to the statements that use the table, while the
  // connect (or the DROP TABLE) that only registers it goes on.
  TDBFFormat format = dbfFormat;
  try {
    format = GetDBFFormat(dbfFormat);
  } catch (const Exception&) {
  }
  FFile = CreateDBFTableObject(format, database, tableName, codePage, connectMode, indexOnReading);
}

TDBFData::~TDBFData() { ClearLocalIndexes(); }

TDBFFormat TDBFData::GetDBFFormat(TDBFFormat dbfFormat) const {
  if (FFile) return FFile->DBFFormat();
  return RecognizeDBFFormat(TablePath(FDatabase, FTableName), dbfFormat);
}

const TFieldAccessor& TDBFData::GetFieldAccessorClass() {
  static const TDBFFieldAccessor accessor;
  return accessor;
}

int TDBFData::FieldNo(int fieldIndex) const { return Fields().at(size_t(fieldIndex)).ActualIndex; }

void TDBFData::ReadAt(int64_t bookmark) {
  UseFile();
  // Records an open transaction gathered are read from the file.
  FFile->WritePendingRecords();
  FFile->SetRecno(int32_t(bookmark - 1));
  FFile->ReadRecord();
  // The engine may ask a memo column long after the record (a join's outer
  // row, across fetches): a record a transaction of this thread may still
  // roll back brings its memos with it, whose blocks the rollback may cut
  // off and an append take. A committed record's memos stand still
  // (DBFMemos.h).
  if (FFile->RecordUncommitted()) FFile->ReadRecordMemos();
  FLoadedRecNo = FFile->RecNo();
}

void TDBFData::AfterMove() {
  if (FFile->RecNo() != FLoadedRecNo) ReadAt(GetBookmark());
}

void TDBFData::GotoBookmark(int64_t bookmark) {
  if (bookmark != -1) FFile->SetRecno(int32_t(bookmark - 1));
}

std::string TDBFData::GetFieldTypeDefinition(const TVirtualFieldDesc& field) {
  if (field.DataType == dtInt64 && field.Length > 0)
    return "BIGINT(" + std::to_string(field.Length) + ")";
  return TVirtualData::GetFieldTypeDefinition(field);
}

void TDBFData::DescribeFields(TStringList* specificTypes) {
  const bool wasOpen = FFile->Active();
  if (!wasOpen) FFile->Open();
  try {
    TVirtualData::DescribeFields(specificTypes);
    FFields.clear();
    FEqualRows.clear();  // kept by field position
    int idx = 1;
    for (int i = 0; i < FFile->FieldCount(); ++i) {
      TVirtualFieldDesc desc;
      FFile->DescribeField(i, idx, desc);
      // The engine takes no two columns of one name (compared without
      // regard to case); another program's file may hold them.
      for (size_t j = 0; j < FFields.size(); ++j) {
        if (SameText(FFields[j].Name, desc.Name)) {
          throw Exception(Format(
              "%s: field %d (%s) repeats the name of field %d (%s)",
              {ExtractFileName(FFile->FileName()), i + 1, desc.Name, int(j) + 1, FFields[j].Name}));
        }
      }
      FFields.push_back(std::move(desc));
    }
    FDeclaredFields = FieldsSignature();
  } catch (const Exception&) {
    // A table the engine cannot take holds none of its files.
    FFields.clear();
    if (!wasOpen) Close();
    throw;
  }
  // Declaring a table does not hold it: the first statement that uses it does.
  if (!wasOpen) Close();
}

std::string TDBFData::FieldsSignature() {
  std::string signature;
  int idx = 1;
  for (int i = 0; i < FFile->FieldCount(); ++i) {
    TVirtualFieldDesc desc;
    FFile->DescribeField(i, idx, desc);
    signature += UpperCase(desc.Name) + '\0' + std::to_string(desc.DataType) + ',' +
                 std::to_string(desc.Length) + ',' + std::to_string(desc.Scale) + ',' +
                 std::to_string(desc.ActualIndex) + '\0';
  }
  return signature;
}

void TDBFData::OpenFile() {
  FFile->Open();
  if (FDeclaredFields.empty() || FieldsSignature() == FDeclaredFields) return;
  Close();
  throw Exception(
      Format("%s: the table's fields were changed by another connection or process "
             "since this connection declared the table; connect again to use it",
             {ExtractFileName(FFile->FileName())}));
}

int64_t TDBFData::Open(PVirtualConstraint filter) {
  // A scan reads the records as the file holds them when it starts, not as
  // an earlier scan read them ahead under a holding that was broken since
  // (another opener may have changed them:
  // DBFSharingTest.AStatementReadsWhatAnotherOpenerChangedSinceTheLastOne;
  // under the same holding nobody has, and they serve: TDBFDBase::BeginRead),
  // and counts the records other openers appended since the last statement
  // (DBFConcurrentWritersTest.TagsGrownByAnotherOpenerAreSearchedWhole).
  // Inside a scan start (BeginScanStart) its holding did so a moment ago:
  // an inner loop's search starts once per outer row.
  UseFile();
  if (!FScanStartHold) {
    TDBFReadLock hold(*FFile);
  }
  FFile->SetRecno(-1);
  FLoadedRecNo = -1;
  filter->Scan.Reset();  // a new walk
  if (filter->LocalIndex >= 0) {
    TVirtualLocalIndex* index = ConstraintLocalIndex(*filter);
    if (!index) return -1;
    return LocalIndexStep(filter, index->GetItem(filter)) ? GetBookmark() : -1;
  }
  return TVirtualData::Open(filter);
}

// From entry p of the plan's local index on, the first entry whose record is
// live and passes the other items becomes current. The local index holds
// every record, deleted ones too: they are skipped here as the scan skips
// them (DBFDataSourceTest.DeletedRowsNeverComeBack).
// An index the table let go of meanwhile (a broken holding, a change) still
// names the records of its scan: each is read as it stands now, and checked
// against every item, the driving one too, since its key may have changed
// (DBFRunningScanTest.ARunningScanKeepsItsIndex); a record beyond the table's end
// now is skipped.
bool TDBFData::LocalIndexStep(PVirtualConstraint constraint, int p) {
  TVirtualLocalIndex* index = ConstraintLocalIndex(*constraint);
  if (!index) return false;
  const bool retired = index->Retired();
  while (p >= 0) {
    const int32_t recNo = static_cast<TVirtualDBFIndex*>(index)->RecNo(p);
    if (!retired || recNo <= GetRecordCount()) {
      ReadAt(recNo);
      if (!FFile->GetRecordDeleted() &&
          (retired
               ? !OmitRecord(constraint, -1)
               : constraint->Items.size() <= 1 || !OmitRecord(constraint, constraint->ItemIndex))) {
        return true;
      }
    }
    p = index->GetNextItem(p + 1, constraint);
  }
  return false;
}

bool TDBFData::MoveToNextMatch(PVirtualConstraint constraint) {
  if (constraint->LocalIndex >= 0) {
    TVirtualLocalIndex* index = ConstraintLocalIndex(*constraint);
    if (!index) return false;
    return LocalIndexStep(constraint, index->GetNextItem(constraint->CurrentItem + 1, constraint));
  }
  if (FUseIndexedSearch && FFile->IndexFile() &&
      (FFile->IndexFileType() == itMDX || FFile->IndexFileType() == itCDX) &&
      !constraint->Items.empty()) {
    TIndexedSearch& search = constraint->Scan.Get<TIndexedSearch>();
    if (!search.Initialized) {
      // From the tags' roots as they stand, under the table's update lock:
      // no other opener's page split is met halfway.
      TDBFReadLock hold(*FFile);
      InitIndexedSearch(constraint, search);
    }
    if (search.ValidKeysFound) return IndexedSearchStep(constraint, search);
  }
  // Sequential scan over the live records.
  for (;;) {
    FFile->Next();
    if (FFile->Eof()) return false;
    ReadAt(GetBookmark());
    if (FFile->GetRecordDeleted()) continue;
    if (!OmitRecord(constraint, -1)) return true;
  }
}

int TDBFData::SearchTag(int fieldNo) {
  TDBFIndexFile& index = *FFile->IndexFile();
  for (int tag = 0; tag < index.GetIndexCount(); ++tag) {
    // A tag is chosen by what it holds, not by its name: a tag named like
    // one field may be keyed on another or on an expression, a unique tag
    // keeps only the first of equal keys and a filtered one some records
    // (DBFDataSourceTest.OnlyTagsOfTheBareFieldServeSearches).
    const TDBFExpressionValue& key = index.GetIndexExpression(tag);
    if (key.DbfExpression != deNONE || key.FieldNo != fieldNo) continue;
    if (!index.GetIndexIsValid(tag) || index.GetIndexIsUnique(tag) || index.GetIndexHasFilter(tag))
      continue;
    return tag;
  }
  return -1;
}

namespace {

// "yyyy-mm-dd": the engine's text of a date field, which orders as the dates.
bool IsDateText(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (size_t i : {0, 1, 2, 3, 5, 6, 8, 9})
    if (text[i] < '0' || text[i] > '9') return false;
  return true;
}

}  // namespace

// Whether a tag's key range for the value holds every record the engine takes
// for the term; value becomes the value to build the key from. The tag is a
// narrowing only (the engine checks every row it gets): it must never leave
// out a record the engine would take (DBFConditionsTest).
//   key type  serves
//   C         "=" with a text that reads as no number: the engine's equal
//             texts are then equal characters whatever affinity it applies;
//             keys are ordered by code-page bytes, not as the engine orders
//   N F B     numbers, and texts the engine reads as numbers; a double
//             beyond 2^53 (a whole number) becomes that integer, whose
//             dBase key is exact; doubles the dBase key cannot hold (its
//             exponent byte) and numbers beyond 64 bits are not served
//   I +       integers (the key rounds a fraction)
//   D         texts "yyyy-mm-dd", which order as the dates the keys hold
bool TDBFData::TagAnswersAsTheEngine(char keyType, TExpressionType operation,
                                     TVirtualValue& value) {
  const bool text = value.ValueType == vrString || value.ValueType == vrAnsiString ||
                    value.ValueType == vrWideString;
  const std::string utf8 = !text ? std::string()
                           : value.ValueType == vrWideString
                               ? Utf16ToUtf8(value.WideStrValue)
                               : AnsiToUtf8(value.Value.ToAnsiString());
  TVirtualValue number;
  switch (keyType) {
    case 'C':
      return text && operation == ntEqual && VirtualTextAsNumber(utf8, number) == tnText;
    case 'N':
    case 'F':
    case 'B':
    case 'I':
    case '+':
      if (text) {
        if (VirtualTextAsNumber(utf8, number) != tnNumber) return false;
        value = number;
      }
      if (keyType == 'I' || keyType == '+')
        return value.ValueType == vrInteger && value.IntValue >= INT32_MIN &&
               value.IntValue <= INT32_MAX;
      if (value.ValueType == vrFloat) {
        // The dBase key of a double holds its shortest digits, which differ
        // from a whole number's own beyond 2^53; the engine compares an
        // integer field's values with the double exactly
        // (DBFConditionsTest.WholeNumbersOfSixtyFourBitsAreExact).
        const double v = value.FloatValue;
        const double magnitude = std::fabs(v);
        constexpr double kExactInDouble = 9007199254740992.0, kBeyondInt64 = 9223372036854775808.0;
        if (std::isnan(v) || magnitude >= kBeyondInt64 || (v != 0 && magnitude < 1e-30))
          return false;
        if (magnitude >= kExactInDouble) value = VirtualInteger(static_cast<int64_t>(v));
      }
      return value.ValueType == vrInteger || value.ValueType == vrFloat;
    case 'D':
      return text && IsDateText(utf8);
    default:
      return false;
  }
}

bool TDBFData::InitIndexedSearch(PVirtualConstraint constraint, TIndexedSearch& search) {
  search.Initialized = true;
  search.Index = 0;
  search.ValidKeysFound = false;
  search.FirstValidKey = -1;
  search.Lists.assign(constraint->Items.size(), TSearchRecList());
  TDBFIndexFile& index = *FFile->IndexFile();
  for (size_t i = 0; i < constraint->Items.size(); ++i) {
    const TVirtualConstraintItem& item = constraint->Items[i];
    // Keys are in byte order: a NOCASE or RTRIM term is left to the row check.
    if (item.FieldIndex < 0 || item.Collation != vcBinary || !VirtualContainsValue(item.Value))
      continue;
    const int fieldNo = FieldNo(item.FieldIndex);
    const int tag = SearchTag(fieldNo);
    if (tag < 0) continue;
    TVirtualValue value = item.Value;
    const char keyType = index.GetIndexKeyType(tag);
    if (!TagAnswersAsTheEngine(keyType, item.Operation, value)) continue;
    const std::string key = FFile->GetIndexKeyData(value, fieldNo, tag);
    if (key.empty()) continue;
    TExpressionType operation = item.Operation;
    // A CDX number key is a double: integers beyond 2^53 that differ share
    // one key, so a bound excludes its own key only where the engine would
    // (DBFConditionsTest.WholeNumbersOfSixtyFourBitsAreExact).
    if (FFile->IndexFileType() == itCDX && (keyType == 'N' || keyType == 'F' || keyType == 'B')) {
      if (operation == ntMore) operation = ntMoreEqual;
      if (operation == ntLess) operation = ntLessEqual;
    }
    TSearchRecList& list = search.Lists[i];
    list.Valid = true;
    if (!search.ValidKeysFound) {
      search.ValidKeysFound = true;
      search.FirstValidKey = int(i);
    }
    // Equal, after and before ranges of the key (see the table below).
    auto fill = [&](const TDBFSearchPath& first, const TDBFSearchPath& last) {
      if (first && last) index.FillListByEntries(first, last, tag, list.List);
    };
    auto equalRange = [&] {
      bool found = false;
      const TDBFSearchPath first = index.FindFirstEntry(tag, key, found);
      if (found) {
        bool more = false;
        fill(first, index.GetEqualRightEntry(first, tag, key, more));
      }
    };
    // The keys from low to high in the tag's order, and at most the one
    // after them.
    const bool descending = FFile->IndexFileType() == itMDX && index.GetIndexIsDescending(tag);
    auto keysBetween = [&](const std::string& low, const std::string& high) {
      bool found = false;
      const TDBFSearchPath first = index.FindFirstEntry(tag, descending ? high : low, found);
      fill(first, index.FindLastEntry(tag, descending ? low : high, found));
    };
    auto afterRange = [&](const std::string& bound = std::string()) {
      const std::string& k = bound.empty() ? key : bound;
      bool found = false;
      TDBFSearchPath first = index.FindLastEntry(tag, k, found);
      bool any = true;
      if (found) any = index.IncEntryNo(first, tag);
      if (any) fill(first, index.GetRightmostEntry(tag));
    };
    auto beforeRange = [&](const std::string& bound = std::string()) {
      const std::string& k = bound.empty() ? key : bound;
      bool found = false;
      TDBFSearchPath last = index.FindFirstEntry(tag, k, found);
      bool any = true;
      if (found) any = index.DecEntryNo(last, tag);
      if (any) fill(index.GetLeftmostEntry(tag), last);
    };
    // A dBase N key holds a field's decimal digits, the engine the double
    // they round to: a text of more digits than a double keeps (another
    // program's) has a key on either side of the operand's for a value the
    // engine takes as equal. In a field with decimals the bounds are the
    // keys of the doubles next to the operand, which lie beyond every text
    // that rounds to it (DBFConditionsTest.DecimalsBeyondADoubleAreFoundThroughTags).
    if (FFile->IndexFileType() == itMDX && keyType == 'N' && operation != ntNoEqual &&
        Fields()[size_t(item.FieldIndex)].DataType == dtFloat) {
      const double w = value.ValueType == vrInteger ? double(value.IntValue) : value.FloatValue;
      // Zero has no such texts: a field's digits hold no number that
      // rounds to it.
      if (std::fabs(w) >= 1e-30) {
        const std::string below =
            FFile->GetIndexKeyData(VirtualFloat(std::nextafter(w, -HUGE_VAL)), fieldNo, tag);
        const std::string above =
            FFile->GetIndexKeyData(VirtualFloat(std::nextafter(w, HUGE_VAL)), fieldNo, tag);
        if (operation == ntEqual) {
          keysBetween(below, above);
        } else if (operation == ntMore || operation == ntMoreEqual) {
          descending ? beforeRange(below) : afterRange(below);
        } else {
          descending ? afterRange(above) : beforeRange(above);
        }
        continue;
      }
    }
    switch (operation) {
      case ntEqual:
        if (keyType == 'C') {
          // The engine sees a character field without the bytes at or
          // below the blank that end it (a tab, the zero bytes some writers
          // pad with); its key holds them. Equal values are the keys of the
          // text followed by such bytes only: from the text padded with zero
          // bytes to the text padded with blanks
          // (DBFConditionsTest.TrailingBytesBelowTheBlankAreFoundThroughTags).
          std::string low = key;
          for (size_t j = low.size(); j > 0 && low[j - 1] == ' '; --j) low[j - 1] = '\0';
          keysBetween(low, key);
        } else {
          equalRange();
        }
        break;
      case ntMore:
        descending ? beforeRange() : afterRange();
        break;
      case ntLess:
        descending ? afterRange() : beforeRange();
        break;
      case ntMoreEqual:
        if (descending) {
          beforeRange();
          equalRange();
        } else {
          equalRange();
          afterRange();
        }
        break;
      case ntLessEqual:
        if (descending) {
          equalRange();
          afterRange();
        } else {
          beforeRange();
          equalRange();
        }
        break;
      case ntNoEqual:
        beforeRange();
        afterRange();
        break;
      default:
        throw Exception(Format("Unknown operation %d", int(operation)));
    }
  }
  // A record whose edit was cut short between adding its new keys and
  // removing its old ones stands under both: it is a candidate once
  // (DBFIndexUpkeepTest.StaleKeysGiveEachRowOnce).
  if (search.ValidKeysFound) {
    std::vector<int32_t>& driving = search.Lists[size_t(search.FirstValidKey)].List;
    std::unordered_set<int32_t> seen;
    driving.erase(std::remove_if(driving.begin(), driving.end(),
                                 [&](int32_t recNo) { return !seen.insert(recNo).second; }),
                  driving.end());
  }
  // The other lists are looked up by value.
  for (size_t i = 0; i < search.Lists.size(); ++i) {
    if (int(i) != search.FirstValidKey && search.Lists[i].Valid)
      std::sort(search.Lists[i].List.begin(), search.Lists[i].List.end());
  }
  return search.ValidKeysFound;
}

bool TDBFData::IndexedSearchStep(PVirtualConstraint constraint, TIndexedSearch& search) {
  const std::vector<int32_t>& driving = search.Lists[size_t(search.FirstValidKey)].List;
  while (search.Index < driving.size()) {
    const int32_t recNo = driving[search.Index++];
    // An insert stopped after adding its keys leaves numbers beyond the
    // records (DBFDataSourceTest.IndexEntriesBeyondTheRecordsAreSkipped).
    if (recNo < 1 || recNo > FFile->GetRecordCount()) continue;
    bool inAll = true;
    for (size_t i = 0; i < search.Lists.size() && inAll; ++i) {
      const TSearchRecList& other = search.Lists[i];
      if (int(i) == search.FirstValidKey || !other.Valid) continue;
      inAll = std::binary_search(other.List.begin(), other.List.end(), recNo);
    }
    if (!inAll) continue;
    ReadAt(recNo);
    if (FFile->GetRecordDeleted()) continue;
    if (!OmitRecord(constraint, -1)) return true;
  }
  // The scan is over until the next Open: the lists are emptied, not unbuilt.
  for (TSearchRecList& list : search.Lists) std::vector<int32_t>().swap(list.List);
  return false;
}

bool TDBFData::BookmarkExists(int64_t bookmark) {
  if (bookmark < 1 || bookmark > GetRecordCount()) return false;
  // A number read before the table was packed or zapped names another
  // record now (DBFDataSetOneRow.ARecordNumberFromBeforeARewriteFindsNoRow).
  if (FRowIdCheck && !FRowIdCheck(*this)) return false;
  // The record is read for the check: a deleted one is no row
  // (DBFDataSourceTest.DeletedRowsNeverComeBack).
  ReadAt(bookmark);
  return !FFile->GetRecordDeleted();
}

void TDBFData::Close() {
  FFile->Close();
  FLoadedRecNo = -1;
}

bool TDBFData::GetFieldNull(int fieldIndex) {
  AfterMove();
  return FFile->GetFieldNull(FieldNo(fieldIndex));
}

Variant TDBFData::GetFieldValue(int fieldIndex) {
  AfterMove();
  Variant value;
  // A blank field is no value: the file's reading of it (0, 30 December
  // 1899) would come back to the engine and be written by an UPDATE.
  if (FFile->GetFieldNull(FieldNo(fieldIndex))) return value;
  FFile->GetFieldValue(FieldNo(fieldIndex), value);
  // A memo's bytes are text in the table's code page: the engine takes it as text.
  if (Fields()[size_t(fieldIndex)].DataType == dtMemo && value.IsArray()) {
    const std::string bytes(static_cast<const char*>(value.Data()), value.ElementCount());
    const unsigned page = FFile->TextCodePage();
    value = Variant(AnsiToWide(bytes, page ? page : GetACP()));
  }
  return value;
}

bool TDBFData::GetEngineValue(int fieldIndex, TEngineFieldValue& value) {
  AfterMove();
  const TVirtualFieldDesc& field = Fields()[size_t(fieldIndex)];
  const int fieldNo = field.ActualIndex;
  // Every format reads these letters with the shared encodings
  // (GetCommonFieldValue); only their null test is the format's own.
  const char letter = FFile->GetFieldType(fieldNo);
  if ((letter == 'T' || letter == '@') && field.DataType == dtDateTime)
    return GetDateTimeForEngine(fieldNo, value);
  const bool number = letter == 'N' || letter == 'F';
  if (!number && letter != 'D' && letter != 'C') return false;
  // A number column is read for every row of a scan: its null test and its
  // value from one look at the bytes.
  if (number && (field.DataType == dtInt64 || field.DataType == dtFloat) &&
      FFile->CommonNumberNull()) {
    return FFile->GetCommonNumberForEngine(fieldNo, field.DataType == dtInt64, value);
  }
  if (FFile->GetFieldNull(fieldNo)) {
    value.Kind = TEngineFieldValue::efNull;
    return true;
  }
  switch (field.DataType) {
    case dtInt64:
      // GetFieldValue's whole number of 64 bits.
      if (!number || !FFile->GetFieldAsExactInteger(fieldNo, value.Int)) return false;
      value.Kind = TEngineFieldValue::efInteger;
      return true;
    case dtFloat:
      if (!number) return false;
      value.Float = FFile->GetFieldAsFloat(fieldNo);
      value.Kind = TEngineFieldValue::efFloat;
      return true;
    case dtDate: {
      char text[10];
      if (letter != 'D' || !FFile->GetFieldAsDateText(fieldNo, text)) return false;
      std::copy(std::begin(text), std::end(text), value.Buffer);
      value.Text = std::string_view(value.Buffer, sizeof text);
      value.Kind = TEngineFieldValue::efText;
      return true;
    }
    case dtAStr:
      if (letter != 'C' || !FFile->GetFieldAsSevenBitText(fieldNo, value.Text)) return false;
      value.Kind = TEngineFieldValue::efText;
      return true;
    default:
      return false;
  }
}

bool TDBFData::GetDateTimeForEngine(int fieldNo, TEngineFieldValue& value) {
  if (FFile->GetFieldNull(fieldNo)) {
    value.Kind = TEngineFieldValue::efNull;
    return true;
  }
  Variant stored;
  FFile->GetFieldValue(fieldNo, stored);
  const TDateTime when = stored.ToDateTime();
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, msec = 0;
  DecodeDateTime(when, year, month, day, hour, minute, second, msec);
  // Whole seconds take the engine's own text of a date-time.
  if (msec == 0 || year < 1 || year > 9999) return false;
  const int length =
      std::snprintf(FDateTimeText, sizeof FDateTimeText, "%04d-%02d-%02d %02d:%02d:%02d.%03d", year,
                    month, day, hour, minute, second, msec);
  value.Text = std::string_view(FDateTimeText, size_t(length));
  value.Kind = TEngineFieldValue::efText;
  return true;
}

bool TDBFData::MatchFieldValue(int fieldIndex, TExpressionType operation, const Variant& value) {
  const int fieldNo = FieldNo(fieldIndex);
  AfterMove();
  Variant record;
  if (!FFile->GetFieldNull(fieldNo)) FFile->GetFieldValue(fieldNo, record);
  if (record.IsEmpty()) record = Variant::Null();
  Variant operand = value.IsEmpty() ? Variant::Null() : value;
  const Word dataType = Fields()[size_t(fieldIndex)].DataType;
  // A varchar's trailing blanks are its own, a char field's are filling.
  if (dataType == dtAStr && record.IsStr() && FFile->GetFieldType(fieldNo) == 'C') {
    record = Variant(Utf8ToUtf16(Trim(Utf16ToUtf8(record.ToUnicodeString()))));
  }
  if (dataType == dtFloat && !record.IsNull() && !operand.IsNull()) {
    const double a = record.ToDouble(), b = operand.ToDouble();
    return Accept(a < b ? -1 : a > b ? 1 : 0, operation);
  }
  switch (VarCompareValue(record, operand)) {
    case TVariantRelationship::vrEqual:
      return operation == ntEqual || operation == ntMoreEqual || operation == ntLessEqual;
    case TVariantRelationship::vrGreaterThan:
      return operation == ntMore || operation == ntMoreEqual || operation == ntNoEqual;
    case TVariantRelationship::vrLessThan:
      return operation == ntLess || operation == ntLessEqual || operation == ntNoEqual;
    default:
      return operation == ntNoEqual && !record.IsNull() && !operand.IsNull();
  }
}

bool TDBFData::MatchFieldValueInt64(int fieldIndex, TExpressionType operation, int64_t value) {
  return MatchFieldValue(fieldIndex, operation, Variant(value));
}

bool TDBFData::MatchFieldValueFloat(int fieldIndex, TExpressionType operation, double value) {
  return MatchFieldValue(fieldIndex, operation, Variant(value));
}

void TDBFData::EditRecord(TVirtualValues& values) {
  UseFile();
  // A change starts from the record as the file holds it now: the table
  // reads it again under the update lock unless that lock was held without
  // a break since the records were read ahead, when nobody else changed them.
  FFile->EditRecord(values);
  FLoadedRecNo = FFile->RecNo();
  ++FChangedRows;
  if (FOnRowChanged) FOnRowChanged(GetBookmark());
}

void TDBFData::InsertRecord(TVirtualValues& values) {
  UseFile();
  FFile->InsertRecord(values);
  FLoadedRecNo = FFile->RecNo();
  if (FOnRowChanged) FOnRowChanged(GetBookmark());
  if (!FOnInserted) return;
  // The table file wrote each generated number back into its value; the
  // engine's row id is the record number, which is no such number.
  std::optional<int64_t> generated;
  for (size_t i = 0; i < values.size() && i < Fields().size(); ++i)
    if (Fields()[i].IsAutoIncrement && values[i].ValueType == vrInteger)
      generated = values[i].IntValue;
  FOnInserted(generated);
}

void TDBFData::DeleteRecord() {
  UseFile();
  FFile->InvalidateReadCache();
  FFile->SetRecordDeleted(true);
  FLoadedRecNo = FFile->RecNo();
  ++FChangedRows;
}

uint64_t TDBFData::LocalIndexStamp() const {
  if (FFile->HeldExclusively()) return kLocalIndexesHeldExclusively;
  return FFile->UpdateLockHeld();
}

void TDBFData::BeginScanStart() {
  UseFile();
  FScanStartHold.emplace(*FFile);
}

void TDBFData::CheckLocalIndexes() {
  if (LocalIndexCount() == 0) return;
  UseFile();
  uint64_t stamp = 0;
  {
    // The scan start's holding, else one of its own.
    std::optional<TDBFReadLock> hold;
    if (!FScanStartHold) hold.emplace(*FFile);
    stamp = LocalIndexStamp();
  }
  // Without a holding now, indexes built under one cannot be vouched for;
  // indexes built without one serve the statement they were built in.
  if (stamp != FLocalIndexesUnder) ClearLocalIndexes();
}

int TDBFData::GetLocalIndex(PVirtualConstraint constraint) {
  if (constraint->ItemIndex < 0 || constraint->ItemIndex >= int(constraint->Items.size()))
    return -1;
  const TVirtualConstraintItem& item = constraint->Items[size_t(constraint->ItemIndex)];
  if (item.FieldIndex < 0 || !LocalIndexServes(item)) return -1;
  // A number, or a text that may read as one, searches a text field
  // through the numbers its texts read as.
  double number = 0;
  const bool asNumbers =
      IsTextKeyField(item.FieldIndex) && TVirtualDBFIndex::NumberOf(item.Value, number);
  const std::string& fieldName = Fields()[size_t(item.FieldIndex)].Name;
  const std::string name = asNumbers ? TVirtualDBFIndex::NumbersIndexName(fieldName) : fieldName;
  const int refusal = asNumbers ? -1 - item.FieldIndex : item.FieldIndex;
  const int existing = IndexOfLocalIndex(name);
  if (existing >= 0) return existing;
  if (FIndexOnReading == ikNative) {
    // A scan that runs once reads the table once, which an index would too:
    // built for a scan that starts again, where no tag searches the plan.
    // A text field's tag keys its characters, which a number does not
    // search: the number goes through the index of the numbers the texts
    // read as (DBFMixedKeysTest.NumbersSearchTextsThroughTheNumbersTheyReadAs).
    if (constraint->ScanStarts < 2 || (!asNumbers && TagServes(item))) return -1;
    for (const TVirtualConstraintItem& other : constraint->Items)
      if (TagServesValue(other)) return -1;
  }
  if (FLocalIndexRefused.contains(refusal)) return -1;
  // Built from the records as they stand under one holding of the lock,
  // which then stamps it (CheckLocalIndexes).
  UseFile();
  TDBFReadLock hold(*FFile);
  const uint64_t stamp = LocalIndexStamp();
  if (LocalIndexCount() > 0 && stamp != FLocalIndexesUnder) ClearLocalIndexes();
  int64_t held = 0;
  for (int i = 0; i < LocalIndexCount(); ++i)
    held += static_cast<TVirtualDBFIndex*>(LocalIndexes(i))->Bytes();
  auto index = std::make_unique<TVirtualDBFIndex>(this);
  if (!index->Build(item.FieldIndex, kLocalIndexBudget - held, asNumbers)) {
    // Past the budget the field is scanned: the plan's road without an index.
    FLocalIndexRefused.insert(refusal);
    return -1;
  }
  FLocalIndexesUnder = stamp;
  return AddLocalIndex(name, std::move(index));
}

void TDBFData::ClearLocalIndexes() {
  TVirtualData::ClearLocalIndexes();
  FLocalIndexRefused.clear();
}

bool TDBFData::TagServes(const TVirtualConstraintItem& item) {
  // A tag's key of a null field is no null to the search ("IS" may search
  // for NULL): an IS searches through a local index, which holds its nulls.
  if (FIndexOnReading != ikNative || item.FieldIndex < 0 || item.Collation != vcBinary ||
      item.NullMatches || item.Operation >= ntNoEqual || !FFile->IndexFile() ||
      (FFile->IndexFileType() != itMDX && FFile->IndexFileType() != itCDX))
    return false;
  const int tag = SearchTag(FieldNo(item.FieldIndex));
  if (tag < 0) return false;
  return item.Operation == ntEqual || FFile->IndexFile()->GetIndexKeyType(tag) != 'C';
}

bool TDBFData::TagServesValue(const TVirtualConstraintItem& item) {
  if (!TagServes(item)) return false;
  TVirtualValue value = item.Value;
  const char keyType = FFile->IndexFile()->GetIndexKeyType(SearchTag(FieldNo(item.FieldIndex)));
  return TagAnswersAsTheEngine(keyType, item.Operation, value);
}

bool TDBFData::IsTextKeyField(int fieldIndex) {
  try {
    const int type = FFile->GetFieldDbfType(FieldNo(fieldIndex));
    return type == 2501 || type == 2503;
  } catch (const Exception&) {
    return false;
  }
}

bool TDBFData::LocalIndexServes(const TVirtualConstraintItem& item) {
  if (item.FieldIndex < 0 || item.Collation != vcBinary || item.Operation >= ntNoEqual ||
      !IsSimpleFieldType(item.FieldIndex))
    return false;
  const char letter = FFile->GetFieldType(FieldNo(item.FieldIndex));
  int type = 0;
  try {
    type = FFile->GetFieldDbfType(FieldNo(item.FieldIndex));
  } catch (const Exception&) {
    return false;  // a field type the index does not order
  }
  if (!TVirtualDBFIndex::OrdersType(type)) return false;
  // Text keys order by characters, not as the engine orders bytes: equality only.
  return item.Operation == ntEqual || (letter != 'C' && type != 2501 && type != 2503);
}

double TDBFData::GuessedEqualRows(int fieldIndex, double count) {
  const TVirtualFieldDesc& field = Fields()[size_t(fieldIndex)];
  if (field.IsKey) return 1;
  // A field a tag keys (a PRIMARY KEY's, or CREATE INDEX's) is taken as a
  // key of the rows, as the tagged column of a join usually is: a join of
  // many small keyed tables then searches from key to key, where ten rows
  // an equality made a search of a table of ten cost more than its scan.
  try {
    if (FFile->GetFieldIsKey(FieldNo(fieldIndex))) return 1;
  } catch (const std::exception&) {
    // No field of the file: the plain guess.
  }
  return std::min(count, 10.0);
}

double TDBFData::EqualRows(int fieldIndex, double count) {
  const int32_t records = FFile->GetRecordCount();
  auto known = FEqualRows.find(fieldIndex);
  if (known != FEqualRows.end() && records <= 2 * int64_t(known->second.Count) &&
      2 * int64_t(records) >= known->second.Count)
    return std::min(known->second.Rows, count);
  // Up to kSample records at places spread over the table (not evenly: a
  // table sorted by the field would show a distinct key at each step). The
  // distinct keys of the whole table are estimated from how often the sample
  // met each one (Chao's estimator), and an equality finds count / distinct.
  constexpr int32_t kSample = 512;
  double rows = GuessedEqualRows(fieldIndex, count);
  if (records < kWeighedRows) return rows;
  try {
    TDBFReadLock hold(*FFile);
    struct TSampling {
      TDBFDBase& File;
      explicit TSampling(TDBFDBase& file) : File(file) { File.SetSampling(true); }
      ~TSampling() { File.SetSampling(false); }
      TSampling(const TSampling&) = delete;
      TSampling& operator=(const TSampling&) = delete;
    } sampling(*FFile);
    const int32_t n = std::min(records, kSample);
    const int fieldNo = FieldNo(fieldIndex);
    const int32_t offset = FFile->GetFieldOffset(fieldNo);
    const int length = FFile->GetFieldLength(fieldNo);
    std::unordered_map<std::string, int> seen;
    uint64_t state = 0x9E3779B97F4A7C15u;
    int taken = 0;
    for (int32_t i = 0; i < n; ++i) {
      // One record at a random place of each of n equal stretches: the
      // reads go forward through the file.
      state = state * 6364136223846793005u + 1442695040888963407u;
      const int32_t recNo =
          int32_t(int64_t(records) * i / n + int64_t((state >> 33) % uint64_t(records / n)) + 1);
      ReadAt(recNo);
      if (FFile->GetRecordDeleted()) continue;
      ++taken;
      if (FFile->GetFieldNull(fieldNo)) {
        ++seen[std::string()];
      } else {
        ++seen["k" + FFile->RecordBuffer().substr(size_t(offset), size_t(length))];
      }
    }
    if (taken > 0) {
      double once = 0, twice = 0;
      for (const auto& [key, times] : seen) {
        once += times == 1;
        twice += times == 2;
      }
      const double distinct = double(seen.size());
      // Every key seen once: as many keys as records, as far as the sample tells.
      double estimate =
          distinct >= taken ? count : distinct + once * (once - 1) / (2 * (twice + 1));
      estimate = std::clamp(estimate, std::max(distinct, 1.0), count);
      rows = std::max(count / estimate, 1.0);
    }
  } catch (const Exception&) {
    // A table another holds: the plain guess.
  }
  FEqualRows[fieldIndex] = TEqualRows{records, rows};
  return rows;
}

bool TDBFData::EstimatePlan(TVirtualConstraint& plan, double& cost, double& rows) {
  UseFile();
  const double count = std::max(GetRecordCount(), 1);
  const double lookup = std::log2(count + 1) + 1;
  // The searches an index built now would serve (SetStatementPeers).
  const double searches = PeerLargest() < 0        ? count
                          : count >= PeerLargest() ? PeerSmallest()
                                                   : PeerLargest();
  rows = count;
  cost = count;          // a scan
  double searched = -1;  // the rows a search through a tag or an index reads
  int localItem = -1;
  // An "=" on a text field that a tag searches: the tag takes a text, and
  // a number goes through the index of the numbers the texts read as.
  int numbersItem = -1;
  bool tagged = false;
  bool byRecordNumber = false;
  for (size_t i = 0; i < plan.Items.size(); ++i) {
    const TVirtualConstraintItem& item = plan.Items[i];
    if (item.FieldIndex == kUnusedFieldIndex) continue;
    if (item.FieldIndex == kRowidFieldIndex) {
      if (item.Operation == ntEqual) {
        rows = 1;
        searched = 1;
        byRecordNumber = true;
      }
      continue;
    }
    const TVirtualFieldDesc& field = Fields()[size_t(item.FieldIndex)];
    const double found = item.Operation == ntEqual
                             ? (field.IsKey         ? 1
                                : PeerLargest() < 0 ? GuessedEqualRows(item.FieldIndex, count)
                                                    : EqualRows(item.FieldIndex, count))
                         : item.Operation == ntNoEqual ? count
                                                       : count / 4;
    // An IN whose values come all at once walks once for each of them, in
    // one filter: on a large table, about as many as the statement's other
    // side has rows, as a join's searches are guessed. A scan that the
    // engine checks against the IN's values then costs less than a walk
    // through the index for each of them.
    const double walks =
        item.InList && count >= kWeighedRows && PeerLargest() >= 0 ? std::max(searches, 1.0) : 1;
    rows = std::min(rows, rows * std::min(found * walks, count) / count);
    const bool tag = TagServes(item);
    const bool local = !tag && (FIndexOnReading == ikLocal || !tagged) && LocalIndexServes(item) &&
                       !FLocalIndexRefused.contains(item.FieldIndex) &&
                       count * TVirtualDBFIndex::kBytesPerRow <= kLocalIndexBudget;
    tagged = tagged || tag;
    if (tag && numbersItem < 0 && item.Operation == ntEqual && IsTextKeyField(item.FieldIndex) &&
        LocalIndexServes(item) && !FLocalIndexRefused.contains(-1 - item.FieldIndex) &&
        count * TVirtualDBFIndex::kBytesPerRow <= kLocalIndexBudget)
      numbersItem = int(i);
    if (!tag && !local) continue;
    double build = 0;
    if (local && count >= kWeighedRows && IndexOfLocalIndex(field.Name) < 0)
      build =
          std::min(kBuildCost * count * std::log2(count + 1) / std::max(searches, 1.0), count / 2);
    const double walked = walks * (lookup + found + build);
    if (searched < 0 || walked < searched) searched = walked;
    if (local && (localItem < 0 || (item.Operation == ntEqual &&
                                    plan.Items[size_t(localItem)].Operation != ntEqual)))
      localItem = int(i);
  }
  rows = std::max(rows, 1.0);
  if (searched >= 0) cost = searched;
  // With ikNative a tag searches the plan: no local index beside it. A
  // record number finds its row by itself (TVirtualData::Open).
  plan.LocalIndexWanted =
      localItem >= 0 && (FIndexOnReading == ikLocal || !tagged) && !byRecordNumber;
  if (plan.LocalIndexWanted) {
    plan.ItemIndex = localItem;
  } else if (numbersItem >= 0 && !byRecordNumber) {
    // Asked for at each scan start, the index is built only for a number
    // (GetLocalIndex): a text, or a value another tag answers, searches
    // through the tags.
    plan.LocalIndexWanted = true;
    plan.ItemIndex = numbersItem;
  }
  return true;
}

int TDBFData::EqualityField(const TVirtualConstraintItem& item) const {
  if (item.FieldIndex < 0 || item.Operation != ntEqual || item.Collation != vcBinary ||
      item.NullMatches)
    return -1;
  return FieldNo(item.FieldIndex);
}

bool TDBFData::ClaimsOneRow(const TVirtualConstraint& plan) {
  if (!FOneRowWanted || FIndexOnReading != ikNative || !FFile->Active() || !FFile->IndexFile())
    return false;
  for (const TVirtualConstraintItem& item : plan.Items) {
    const int fieldNo = EqualityField(item);
    if (fieldNo < 0 || FOneRowRefused.contains(fieldNo)) continue;
    if (SearchTag(fieldNo) >= 0) return true;
  }
  return false;
}

void TDBFData::OneRowRefused(const TVirtualConstraint& plan) {
  for (const TVirtualConstraintItem& item : plan.Items)
    if (const int fieldNo = EqualityField(item); fieldNo >= 0) FOneRowRefused.insert(fieldNo);
}

void TDBFData::ReopenIfReplaced() {
  // Indexes no holding vouches for served the last statement only.
  if (FLocalIndexesUnder == 0) ClearLocalIndexes();
  // An exclusive holder's files cannot be replaced under it.
  if (FConnectMode == cmExclusive || !FFile->Active() || !FFile->FilesReplaced()) return;
  if (FFile->InTransaction() && FFile->TransactionChanges() > 0) {
    throw Exception(
        Format("%s: the table's files were replaced by another connection or process "
               "during a transaction",
               {ExtractFileName(FFile->FileName())}));
  }
  Close();
  FFile->Open();
}

void TDBFData::PlannedChange(TPlannedChange change) {
  if (change == pcUpdate || change == pcDelete) FOneRowWanted = true;
}

void TDBFData::StartTransaction() {
  // One inserted row stands whole by itself, as outside a statement (the
  // rules of TDBFDBase::InsertRecord): it needs no transaction of its own,
  // and holds the update lock only while it is written. Sync, Commit and
  // Rollback then find nothing to do either (OneRowInsertTakesNoTransaction).
  FChangedRows = 0;
  if (StatementInsertsOneRow()) return;
  UseFile();
  FStatementHold.emplace(*FFile);
  if (FFile->InTransaction()) {
    // Part of the connection's transaction, and undone alone when it fails.
    try {
      FFile->BeginStatement();
    } catch (...) {
      // A begin that fails (the records gathered before it could not be
      // written) is followed by no Commit or Rollback: the hold goes now.
      FStatementHold.reset();
      throw;
    }
    FStatementInTransaction = true;
    return;
  }
  try {
    // Its changes wait in memory until its end: one row changed is then
    // written without a journal file, more rows commit as a transaction.
    FFile->SetStatementAlone(true);
    StartTransactionNoSQLite();
  } catch (...) {
    FFile->SetStatementAlone(false);
    FStatementHold.reset();
    throw;
  }
  FStatementAlone = true;
}

void TDBFData::Sync() {
  // Past its row limit the statement ends in Rollback, which the engine
  // calls, inside the connection's transaction too.
  if (FChangedRows > 1 && FRowLimit && FRowLimit(FChangedRows)) {
    throw Exception(
        Format("%s: the statement changed %d rows where it may change one; it changes "
               "none",
               {ExtractFileName(FFile->FileName()), FChangedRows}));
  }
  if (!FStatementAlone) return;
  // A failure leaves the statement to Rollback, which the engine calls.
  CommitNoSQLite();
  FStatementAlone = false;
}

void TDBFData::Commit() {
  if (FStatementInTransaction) FFile->EndStatement();
  FStatementInTransaction = false;
  FStatementAlone = false;
  FStatementHold.reset();
}

void TDBFData::Rollback() {
  if (FStatementAlone) {
    FStatementAlone = false;
    FPutBackFailure = UndoStatementAlone();
  }
  if (FStatementInTransaction) {
    FStatementInTransaction = false;
    try {
      FFile->RollbackStatement();
    } catch (const std::exception& e) {
      // The transaction is Broken: only its rollback goes on.
      FStatementUndoFailure = e.what();
    }
    // The rows went back under the local indexes built on them.
    ClearLocalIndexes();
  }
  FStatementHold.reset();
}

std::string TDBFData::UndoStatementAlone() {
  TDBFDBase& file = *FFile;
  if (!file.ChangedInTransaction()) {
    // Nothing was changed, or the commit point passed and a flush after it
    // failed: the statement committed. Either way its transaction ends; an
    // unconfirmed commit is confirmed again on the way (CommitTransaction),
    // and one that still fails ends all the same.
    try {
      file.SetInTransaction(false);
    } catch (const std::exception&) {
      try {
        file.RollbackTransaction();
      } catch (const std::exception&) {
        // it ended the transaction, saying that it committed
      }
    }
    return {};
  }
  try {
    RollbackNoSQLite();
  } catch (const std::exception& e) {
    return e.what();
  }
  // The rows went back under the local indexes built on them.
  ClearLocalIndexes();
  return {};
}

void TDBFData::StartTransactionNoSQLite() {
  FFile->ClearTransactionData();
  FFile->SetInTransaction(true);
}

void TDBFData::CommitNoSQLite() { FFile->CommitTransaction(); }

void TDBFData::LetGoOfFile() {
  ClearLocalIndexes();
  FLoadedRecNo = -1;
  FFile = CreateDBFTableObject(FFile->DBFFormat(), FDatabase, FTableName, FFile->CodePage(),
                               FConnectMode, FIndexOnReading);
}

void TDBFData::RollbackNoSQLite() {
  FFile->InvalidateReadCache();
  if (FFile->InTransaction()) FFile->RollbackTransaction();
  FFile->ClearTransactionData();
  FFile->SetInTransaction(false);
  FLoadedRecNo = -1;
}

}  // namespace vex
