// TMemDataSet: Locate, LocateEx and Lookup over the record storage, and the
// conversion of key values into native value buffers.
//
// One search serves all three. Key values are converted once. When the
// storage is a TMemData sorted by index fields whose leading columns are key
// fields with the same case rule, a binary search over record numbers finds
// the run of records with the key's sorted prefix; the remaining keys (or
// all keys, without such a prefix) are compared record by record.
#include <algorithm>
#include <cstring>

#include "CRSQLTimeStamp.h"
#include "DateUtils.h"
#include "Exceptions.h"
#include "FMTBcd.h"
#include "MemDS.h"
#include "NumText.h"
#include "SqlTimSt.h"
#include "SysUtils.h"

namespace vex {
namespace {

// One key of a search: its descriptor, value and native buffer.
struct TLocateKey {
  TFieldDesc* Desc = nullptr;
  Variant Value;
  THGlobalBuffer Buffer;  // nil: the key is Null (matches null fields only)
  // Type of the data in Buffer, which can differ from the column's type: dates are stored as
  // dtFloat, and unparsed text for a numeric column as dtWStr.
  Word BufferType = 0;
};

// Text of a variant string as UTF-8, for the text parsers.
std::string KeyText(const Variant& Value) { return AnsiToUtf8(Value.ToAnsiString()); }

// A text key for a numeric or date column parsed with the format settings.
Variant ParseKeyText(const Variant& Value, Word DataType) {
  // The parsers throw on text they cannot read; InternalLocateRecord catches that and treats the
  // key as matching nothing.
  const std::string text = KeyText(Value);
  switch (DataType) {
    case dtInt64:
    case dtUInt32:
    case dtUInt64:
      // Goes through 64 bits because a 32-bit unsigned value such as 4294967295 does not fit a
      // signed Int32.
      return Variant(StrToInt64(text));
    case dtSingle:
      return Variant(static_cast<float>(StrToFloat(text)));
    case dtFloat:
    case dtCurrency:
      return Variant(static_cast<double>(StrToFloat(text)));
    // A decimal key is read as the decimal it writes, not through a double,
    // which finds no 18014398509481984 and takes 123456789012345678 for
    // ...680 (DBFDataSetEdits.LocateAndLookupFindAWideNumberByEveryKey).
    case dtBCD:
      return Variant(StrToCurr(text));
    case dtFMTBCD:
      return Variant(StrToBcd(text));
    case dtExtended:
      return Value;  // not parsed
    case dtDate:
      return Variant::FromDateTime(StrToDate(text));
    case dtTime:
      return Variant::FromDateTime(StrToTime(text));
    case dtDateTime:
      return Variant::FromDateTime(StrToDateTime(text));
    case dtSQLTimeStamp:
      return Variant(StrToSQLTimeStamp(text));
    default:
      return Variant(StrToInt(text));
  }
}

// Data types whose text keys stay in their own type when not parsed.
bool TextKeepsType(Word DataType) {
  // For a type not listed here, an unparsed text key is handed over as dtWStr, so the storage is
  // told that it compares a column with text.
  switch (DataType) {
    case dtAStr:
    case dtExtAStr:
    case dtBool:
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtMemo:
    case dtGuid:
      return true;
    default:
      return false;
  }
}

}  // namespace

void TMemDataSet::VariantToNativeBuffer(const Variant& Value, THGlobalBuffer& Buffer,
                                        bool ConvertStrings, Word DataType, Word& BufferType) {
  // A clear value returns with a nil Buffer, which the search reads as a Null key. Otherwise
  // Buffer owns a new zero-filled block, and BufferType tells the comparison how to read it.
  Buffer.reset();
  BufferType = DataType;
  if (Value.IsClear()) return;
  Variant value = Value;
  if (value.IsStr()) {
    if (!ConvertStrings) {
      if (!TextKeepsType(DataType)) BufferType = dtWStr;
    } else if (DataType >= dtInt8 && DataType <= dtSQLTimeStamp) {
      // Depends on the numeric order of the type constants: whatever lies from dtInt8 to
      // dtSQLTimeStamp is parsed, and a type added in between would fall to the integer default of
      // ParseKeyText.
      value = ParseKeyText(value, DataType);
    }
  }
  auto alloc = [&](size_t size) {
    Buffer.reset(Marshal::AllocHGlobal(size));
    std::memset(Buffer.get(), 0, size);
    return Buffer.get();
  };
  auto put = [&](const auto& native) { std::memcpy(alloc(sizeof native), &native, sizeof native); };
  // When the storage treats empty strings as null, an empty text key leaves Buffer nil and so
  // matches null fields. Without a storage, an empty string stays a value.
  const bool emptyIsNull = FData && FData->RequireEmptyStrToNull();
  auto putAnsi = [&] {
    BufferType = dtAStr;
    const AnsiString text = value.ToAnsiString();
    if (text.empty() && emptyIsNull) return;
    std::memcpy(alloc(text.size() + 1), text.c_str(), text.size() + 1);
  };
  auto putWide = [&] {
    BufferType = dtWStr;
    const std::u16string text = value.ToUnicodeString();
    if (text.empty() && emptyIsNull) return;
    // The size counts two bytes per UTF-16 unit plus a two-byte terminator, so "ab" takes 6 bytes.
    std::memcpy(alloc(2 * text.size() + 2), text.c_str(), 2 * text.size() + 2);
  };
  switch (BufferType) {
    case dtAStr:
    case dtExtAStr:
    case dtBlob:
    case dtMemo:
    case dtVariant:
    case dtGuid:
      putAnsi();
      break;
    case dtWStr:
    case dtExtWStr:
    case dtWideMemo:
      putWide();
      break;
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtUInt8:
    case dtUInt16:
      // The narrow integer types share one four-byte form, while BufferType keeps the column's own
      // type.
      put(value.ToInt32());
      break;
    case dtInt64:
      put(value.ToInt64());
      break;
    case dtUInt32:
      put(static_cast<uint32_t>(value.ToInt64()));
      break;
    case dtUInt64:
      put(value.ToUInt64());
      break;
    case dtSingle:
      put(value.ToSingle());
      break;
    case dtFloat:
    case dtCurrency:
      put(value.ToDouble());
      break;
    case dtBCD:
      put(value.ToCurrency().Raw());
      break;
    case dtFMTBCD:
      put(value.ToBcd());
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
      put(static_cast<double>(value.ToDateTime()));
      // The buffer holds a plain double, so the type must change with it; leaving the date type
      // would describe the bytes wrongly to the comparison.
      BufferType = dtFloat;
      break;
    case dtSQLTimeStamp:
      put(value.ToSQLTimeStamp());
      break;
    case dtBool:
      put(static_cast<uint8_t>(value.ToBoolean() ? 1 : 0));
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes: {
      // Binary keys are stored as a two-byte length followed by the data, so 3 bytes make a 5-byte
      // buffer. The length field limits the data to 65535 bytes.
      BufferType = dtVarBytes;
      std::string bytes;
      if (value.IsStr()) {
        bytes = value.ToAnsiString();
      } else {
        VEX_ASSERT(value.VType() == (varArray | varByte));
        bytes.assign(static_cast<const char*>(value.Data()), value.ElementCount());
      }
      const uint16_t length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), 0xFFFF));
      auto* out = static_cast<uint8_t*>(alloc(2 + size_t{length}));
      Marshal::WriteInt16(out, static_cast<int16_t>(length));
      std::memcpy(out + 2, bytes.data(), length);
      break;
    }
    default:
      // Also reached by a key search, where the caught exception turns into "not found".
      throw EConvertError("Cannot convert type");
  }
}

// ---- The search ------------------------------------------------------------

bool TMemDataSet::InternalLocateRecord(const std::vector<TFieldDesc*>& KeyFields,
                                       const Variant& KeyValues, bool SavePosition,
                                       TLocateExOptions Options) {
  // Returns before CheckBrowseMode, so a call without usable key fields changes neither the
  // dataset's state nor its position.
  if (KeyFields.empty()) return false;
  CheckBrowseMode();
  CursorPosChanged();
  UpdateCursorPos();
  TCompareOptions options;
  if (Options & lxCaseInsensitive) options = options + coCaseInsensitive;
  if (Options & lxPartialKey) options = options + coPartialKey;
  if (Options & lxPartialCompare) options = options + coPartialCompare;
  VEX_ASSERT(FData);
  TData& data = *FData;
  TRecordBuffer temp = TempBuffer();
  ReleaseBufferRefs(temp, false);
  // While this is set, HandleDataChanged only notes the change, so no resync moves the cursor or
  // refills buffers in the middle of the search. The hold below clears it on early returns and
  // exceptions.
  FDisableResync = true;
  struct TResyncHold {
    TMemDataSet* DataSet;
    ~TResyncHold() { DataSet->FDisableResync = false; }
  } hold{this};

  // Keys with their values; the sorted prefix moves to the front.
  std::vector<TLocateKey> keys(KeyFields.size());
  // With a single key, an array whose high bound is not 0 is the key value itself, such as a byte
  // array with bounds 0..3 for a binary column. An array 0..0 is unpacked to its one element.
  const bool valueArray = KeyValues.IsArray() && !(keys.size() == 1 && KeyValues.HighBound() != 0);
  for (size_t i = 0; i < keys.size(); ++i) {
    keys[i].Desc = KeyFields[i];
    if (!valueArray) {
      // A single value given for several keys belongs to the first; the others become Null and
      // match only null fields.
      keys[i].Value = i == 0 ? KeyValues : Variant::Null();
    } else {
      // Counts from the array's own low bound. An array 0..1 for three keys supplies the first
      // two, and the third becomes Null.
      const int index = KeyValues.LowBound() + static_cast<int>(i);
      keys[i].Value =
          index <= KeyValues.HighBound() ? KeyValues.GetElement({index}) : Variant::Null();
    }
  }
  bool calcKeys = false;
  for (const TLocateKey& key : keys)
    calcKeys = calcKeys || key.Desc->FieldDescKind() == fdkCalculated;
  auto* mem = dynamic_cast<TMemData*>(FData.get());
  size_t prefix = 0;
  // The binary search looks for equality only, so partial and nearest searches keep prefix at 0
  // and take the record-by-record scan.
  if (mem && !(Options & (lxPartialKey | lxPartialCompare | lxNearest))) {
    for (int i = 0; i < mem->IndexFieldCount() && prefix < keys.size(); ++i) {
      const auto* column = static_cast<const TSortColumn*>(mem->IndexFields(i));
      // An order built under the other case rule does not keep the records that are equal under
      // this search's rule in one run, so the prefix ends here.
      if ((column->SortType == stCaseInsensitive) != ((Options & lxCaseInsensitive) != 0)) break;
      auto it = std::find_if(keys.begin() + static_cast<ptrdiff_t>(prefix), keys.end(),
                             [&](const TLocateKey& k) { return k.Desc == column->FieldDesc; });
      if (it == keys.end()) break;
      // With an index on B, A and keys A, C, B, the first swap gives B, C, A and the second B, A,
      // C, with prefix 2. An index column that is not a key ends the prefix, as later columns are
      // sorted only within equal values of it.
      std::swap(keys[prefix], *it);
      ++prefix;
    }
  }
  // A key that cannot be converted matches no record: only Null and
  // unassigned keys stand for null fields (test
  // MemDSLocate.UnconvertibleKeyFindsNothing).
  bool converted = true;
  for (size_t i = 0; i < keys.size() && converted; ++i) {
    try {
      // Text is parsed only for prefix keys, which must compare in the column's own order for the
      // binary search. Later keys need only an equality or nearest test and may stay text.
      VariantToNativeBuffer(keys[i].Value, keys[i].Buffer, i < prefix,
                            keys[i].Desc->MappedDataType(), keys[i].BufferType);
    } catch (const Exception&) {
      converted = false;
    }
  }

  TRecBookmark saved;
  data.GetBookmark(&saved);
  auto restore = [&] {
    // Both Eof and Bof mean there are no records, and so no position to return to.
    if (!(data.Eof() && data.Bof())) data.SetToBookmark(&saved);
  };
  if (!converted) {
    restore();
    return false;
  }
  // Moves and reads the record into the temporary buffer.
  auto step = [&](TGetMode mode) {
    switch (mode) {
      case gmCurrent:
        data.GetRecord(temp);
        break;
      case gmNext:
        data.GetNextRecord(temp);
        break;
      case gmPrior:
        data.GetPriorRecord(temp);
        break;
    }
    // Calculated fields are not part of the stored record, so they are computed into the buffer
    // after each read, unless the move ran off an end and read no record.
    if (calcKeys && !data.Eof() && !data.Bof()) GetCalcFields(temp);
  };

  int from = 1;
  int to = data.GetRecordCount();
  // Excludes the current record: from record 5 the range starts at 6. Without a prefix this is not
  // needed, because the scan below steps before it compares.
  if ((Options & lxNext) && prefix > 0) {
    step(gmNext);
    if (data.Eof()) {
      if (!data.Bof()) data.SetToBookmark(&saved);
      return false;
    }
    from = data.GetRecordNo();
  }
  if ((Options & lxUp) && prefix > 0) {
    step(gmPrior);
    to = data.GetRecordNo();
  }

  // Sign of (key − record) over the sorted prefix, in the index order.
  auto comparePrefix = [&] {
    for (size_t i = 0; i < prefix; ++i) {
      const auto* column = static_cast<const TSortColumn*>(mem->IndexFields(static_cast<int>(i)));
      const TLocateKey& key = keys[i];
      // By default nulls sort before values, so a non-null key against a null record gives 1,
      // meaning the key lies further on; coInvertNullOrder flips that. This must agree with the
      // storage's sort, or the halving goes the wrong way.
      const bool inverted = data.GetSortOptions(*column).Contains(coInvertNullOrder);
      const bool recordNull = data.GetNull(key.Desc, temp);
      int result;
      if (recordNull && key.Buffer)
        result = inverted ? -1 : 1;
      else if (!key.Buffer && !recordNull)
        result = inverted ? 1 : -1;
      else if (recordNull)
        result = 0;
      else
        result = data.CompareFieldValue(
            key.Buffer.get(), key.BufferType, key.Desc, temp,
            column->SortType == stBinary ? options + coOrdinalCompare : options, true);
      // Applied to null results as well, so the sign means "further on in the index" for
      // descending columns too.
      if (column->DescendingOrder) result = -result;
      if (result != 0) return result;
    }
    return 0;
  };

  bool found = false;
  bool prefixMatch = false;
  if (prefix > 0) {
    to = std::min(to, mem->PrepareRecNoCache());
    auto compareAt = [&](int recNo) {
      data.SetRecordNo(recNo);
      step(gmCurrent);
      return comparePrefix();
    };
    // An empty range, for instance when no record precedes the current one, skips the search and
    // leaves prefixMatch false.
    if (to >= from) {
      int result = compareAt(from);
      if (result == 0) {
        prefixMatch = true;
      } else if (result > 0) {
        result = compareAt(to);
        if (result == 0) {
          prefixMatch = true;
        } else if (result < 0) {
          // Both ends were compared first, so the key lies strictly between the records at from
          // and to, and each step keeps that true. With 1 and 10, mid is 5; a larger key makes
          // from 5 and the next mid 7. Neighbouring ends mean that no record matches.
          while (to - from > 1) {
            const int mid = (from + to) / 2;
            result = compareAt(mid);
            if (result == 0) {
              prefixMatch = true;
              break;
            }
            if (result > 0)
              from = mid;
            else
              to = mid;
          }
        }
      }
    }
    if (prefixMatch) {
      // To the edge of the run of records with the same prefix; a walk that
      // stepped off the run steps back onto its last record.
      bool off = false;
      if (!(Options & lxUp)) {
        // The hit may lie anywhere in the run. If records 4 to 7 match and the hit is 5, the walk
        // reads 4, fails on 3 and steps back to 4. Stopping at from also keeps an lxNext search
        // from sliding back to or before its starting record.
        while (data.GetRecordNo() > from) {
          step(gmPrior);
          if (data.Bof() || comparePrefix() != 0) {
            off = true;
            break;
          }
        }
        if (off) step(gmNext);
      } else {
        // The mirror case for an upward search: in the same run it reads 6 and 7, fails on 8 and
        // returns to 7, the first match met when going up.
        while (data.GetRecordNo() < to) {
          step(gmNext);
          if (data.Eof() || comparePrefix() != 0) {
            off = true;
            break;
          }
        }
        if (off) step(gmPrior);
      }
      // With all keys in the prefix, the edge of the run is the answer; otherwise the scan goes on
      // from there.
      found = prefix == keys.size();
    }
  }

  // Record by record: without a sorted prefix, or for the keys after it.
  if (prefix == 0 || (prefixMatch && !found)) {
    // Stands before the first record, so that the first gmNext reads it. With lxNext or lxUp the
    // scan continues from the current position instead.
    if (!(Options & (lxNext | lxUp)) && prefix == 0) data.SetToBegin();
    const TCompareOptions scanOptions = options - coOrdinalCompare;
    // After a prefix match the temporary buffer already holds the edge record of the run; stepping
    // first would skip it.
    bool lookAtCurrent = prefixMatch;
    for (;;) {
      if (!lookAtCurrent) step((Options & lxUp) ? gmPrior : gmNext);
      lookAtCurrent = false;
      if (data.Eof() || data.Bof()) {
        // Running off the end counts as found for lxNearest, with no current record;
        // LocateAndScroll checks Eof and Bof for this case.
        found = (Options & lxNearest) != 0;
        break;
      }
      bool match = true;
      bool nearest = false;
      // Compares the prefix keys again too, so a record past the end of the run cannot match on
      // its remaining keys alone.
      for (const TLocateKey& key : keys) {
        const bool recordNull = data.GetNull(key.Desc, temp);
        if (!key.Buffer || recordNull) {
          // Null equals null and nothing else; a null on one side only rejects the record, even
          // for lxNearest.
          match = !key.Buffer && recordNull;
        } else {
          const int result = data.CompareFieldValue(key.Buffer.get(), key.BufferType, key.Desc,
                                                    temp, scanOptions, true);
          // Takes the first record met that lies above the key: for key 15 over 10, 20, 30 it
          // stops at 20. A later key is looked at only when the earlier ones are equal, so the
          // result is nearest only if the records are in ascending key order.
          nearest = (Options & lxNearest) && result < 0;
          match = result == 0;
        }
        if (!match || nearest) break;
      }
      if (match || nearest) {
        found = true;
        break;
      }
    }
  }

  // Lookup asks for the old position even on success and then reads the found record from the
  // temporary buffer.
  if (SavePosition || !found) restore();
  // Must be cleared before the call below, which would otherwise only set FDataWasChanged again;
  // the hold's destructor runs too late for that.
  FDisableResync = false;
  if (FDataWasChanged) HandleDataChanged();
  return found;
}

void TMemDataSet::HandleDataChanged() {
  // The change is remembered, not lost: InternalLocateRecord calls again when its search has
  // finished.
  if (FDisableResync) {
    FDataWasChanged = true;
    return;
  }
  FDataWasChanged = false;
  if (!Active()) return;
  UpdateCursorPos();
  CursorPosChanged();
  Resync(0);
}

// ---- Locate, LocateEx, Lookup ----------------------------------------------

std::vector<TFieldDesc*> TMemDataSet::KeyFieldDescs(const std::string& KeyFields) {
  CheckActive();
  VEX_ASSERT(FData);
  std::vector<TFieldDesc*> result;
  for (size_t pos = 0; pos < KeyFields.size();) {
    // Advances pos past the name it returns; the loop has no other step.
    const std::string name = ExtractFieldName(KeyFields, pos);
    if (name.empty()) continue;
    if (TFieldDesc* desc = FData->FieldByName(name)) result.push_back(desc);
  }
  return result;
}

std::vector<TFieldDesc*> TMemDataSet::KeyFieldDescs(const std::vector<TField*>& KeyFields) {
  CheckActive();
  std::vector<TFieldDesc*> result;
  for (TField* field : KeyFields)
    if (field)
      if (TFieldDesc* desc = GetFieldDesc(field)) result.push_back(desc);
  return result;
}

bool TMemDataSet::LocateAndScroll(const std::vector<TFieldDesc*>& KeyFields,
                                  const Variant& KeyValues, TLocateExOptions Options,
                                  bool PlainResyncAllowed) {
  // Fires even when the search then fails, whereas DoAfterScroll follows only a successful one.
  DoBeforeScroll();
  if (!InternalLocateRecord(KeyFields, KeyValues, false, Options)) return false;
  // An lxNearest search that ran off the end stands after the last record,
  // which only the plain resync shows.
  if (PlainResyncAllowed && (LocateExPlainResync || FData->Eof() || FData->Bof()))
    Resync(0);
  else
    Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

bool TMemDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues, unsigned Options) {
  // The mask drops the other search flags, so lxNext, lxUp and lxNearest take effect only through
  // LocateEx.
  return LocateAndScroll(KeyFieldDescs(KeyFields), KeyValues,
                         Options & (lxCaseInsensitive | lxPartialKey), false);
}

bool TMemDataSet::Locate(const std::vector<TField*>& KeyFields, const Variant& KeyValues,
                         unsigned Options) {
  return LocateAndScroll(KeyFieldDescs(KeyFields), KeyValues,
                         Options & (lxCaseInsensitive | lxPartialKey), false);
}

bool TMemDataSet::LocateEx(const std::string& KeyFields, const Variant& KeyValues,
                           TLocateExOptions Options) {
  return LocateAndScroll(KeyFieldDescs(KeyFields), KeyValues, Options, true);
}

bool TMemDataSet::LocateEx(const std::vector<TField*>& KeyFields, const Variant& KeyValues,
                           TLocateExOptions Options) {
  return LocateAndScroll(KeyFieldDescs(KeyFields), KeyValues, Options, true);
}

Variant TMemDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                            const std::string& ResultFields) {
  if (Active() && Filtered()) {
    // A filter result may be stale: filter again, keeping the position.
    const TBookmark bookmark = Bookmark();
    CheckBrowseMode();
    UpdateCursorPos();
    FData->FilterUpdated();
    Resync(0);
    bool back = false;
    // The record may no longer pass the filter after the refresh; then the bookmark is invalid or
    // the jump throws, and the dataset goes to its first record.
    if (!bookmark.empty() && BookmarkValid(bookmark)) {
      try {
        GotoBookmark(bookmark);
        back = true;
      } catch (const Exception&) {
      }
    }
    if (!back) First();
  }
  // Without options this is an exact, case-sensitive search for the first match from the
  // beginning, and the cursor returns to where it stood.
  if (!InternalLocateRecord(KeyFieldDescs(KeyFields), KeyValues, true, 0)) return Variant::Null();
  // In this state field values come from the calculation buffer, which is set to the temporary
  // buffer below, so FieldValues reads the found record and not the current one.
  const TDataSetState saved = EnterTempState(dsCalcFields);
  Variant result;
  try {
    if (CalcFieldsSize() > 0)
      CalculateFields(TempBuffer());
    else
      SetCalcBuffer(TempBuffer());
    result = FieldValues(ResultFields);
  } catch (...) {
    // The temporary state has to end on this path too, or the dataset would stay in dsCalcFields
    // after a failed field read.
    LeaveTempState(saved);
    throw;
  }
  LeaveTempState(saved);
  return result;
}

}  // namespace vex
