// CRVirtualData: the data behind a virtual table. In order: the engine's
// comparison (storage classes and affinity, so that a term the data source
// takes answers as the engine would; see its section note); TFieldAccessor
// and TVirtualLocalIndex, the sorted indexes a plan may use; TVirtualData:
// its index list, describing its fields as columns, names, plans and scans
// (the constraints a plan takes and the rows a scan yields), and the typed
// comparisons the scans and indexes share.
#include "CRVirtualData.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string_view>

#include "CodePages.h"
#include "FMTBcd.h"
#include "LiteClasses.h"
#include "LiteParser.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

int Sign(int value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }

bool IsAnsiTextType(Word t) { return t == dtAStr || t == dtExtAStr || t == dtChar || t == dtMemo; }
bool IsWideTextType(Word t) {
  return t == dtWStr || t == dtExtWStr || t == dtWideChar || t == dtWideMemo;
}

bool IsTextKind(TVirtualType kind) {
  return kind == vrString || kind == vrAnsiString || kind == vrWideString;
}

// The text of a text kind as UTF-8.
std::string TextAsUtf8(const TVirtualValue& value) {
  if (value.ValueType == vrWideString) return Utf16ToUtf8(value.Value.ToUnicodeString());
  return AnsiToUtf8(value.Value.ToAnsiString());
}

std::string BlobBytes(const Variant& value) {
  if (!value.IsArray()) return {};
  const auto* data = static_cast<const char*>(value.Data());
  return std::string(data, value.ElementCount());
}

// The rowid constraint value as a number: an integer, or a float that is
// not a whole number (it equals no bookmark). False for values that name no
// number (NULL, blobs, text that does not read as a number).
bool RowidOperand(const TVirtualValue& value, long double& number) {
  switch (value.ValueType) {
    case vrInteger:
      number = static_cast<long double>(value.IntValue);
      return true;
    case vrFloat:
      number = value.FloatValue;
      return !std::isnan(value.FloatValue);
    case vrString:
    case vrAnsiString:
    case vrWideString: {
      std::string text = Trim(TextAsUtf8(value));
      int64_t i = 0;
      if (TryStrToInt64(text, i)) {
        number = static_cast<long double>(i);
        return true;
      }
      return TryStrToFloat(text, number);
    }
    default:
      return false;
  }
}

// ---------------------------------------------------------------------------
// The engine's comparison
//
// A term the data source takes (column op value) must give the engine's
// answer or pass the row on: the engine checks every row again, but never
// sees a row the source left out. The engine compares storage classes (NULL <
// numbers < text < blob), numbers by value, text and blobs by their bytes,
// after the comparison's affinity converted the operands: numeric affinity
// turns text that reads as a number into that number, text affinity turns
// numbers into text. Which affinity applies depends on the column's declared
// type and on the other operand, which the source does not see (a literal has
// none, another table's column its own): every affinity the operand could
// bring is tried, and only an answer all of them agree on is taken.

// A value as the engine holds it. Text is UTF-8; a blob whose bytes are not
// known here (a memo's encoded text) compares with no other blob.
struct TEngineValue {
  enum TKind : uint8_t { ekNull, ekInteger, ekReal, ekText, ekBlob } Kind = ekNull;
  int64_t Int = 0;
  double Real = 0;
  std::string Bytes;
  bool KnownBytes = true;
};

enum TAffinity : uint8_t { afNone, afText, afNumeric };

// The affinity of a declared column type, by the engine's rules.
TAffinity DeclaredAffinity(const std::string& declaration) {
  const std::string type = UpperCase(declaration);
  auto has = [&](const char* part) { return type.find(part) != std::string::npos; };
  if (has("INT")) return afNumeric;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return afText;
  if (has("BLOB") || type.empty()) return afNone;
  return afNumeric;
}

// The value a field of the data type reaches the engine as (the module's
// column reading, CRVirtualQuery).
TEngineValue EngineValueOf(Word type, const Variant& value) {
  TEngineValue v;
  if (value.IsClear()) return v;
  auto text = [&](std::string utf8) {
    v.Kind = TEngineValue::ekText;
    v.Bytes = std::move(utf8);
  };
  auto integer = [&](int64_t i) {
    v.Kind = TEngineValue::ekInteger;
    v.Int = i;
  };
  switch (type) {
    case dtAStr:
    case dtExtAStr:
    case dtChar:
      if (value.VType() == varString) {
        text(AnsiToUtf8(value.ToAnsiString()));
        break;
      }
      [[fallthrough]];
    case dtWStr:
    case dtExtWStr:
    case dtWideChar:
    case dtGuid:
      text(Utf16ToUtf8(value.ToUnicodeString()));
      break;
    case dtInt8:
    case dtInt16:
      integer(value.ToInt16());
      break;
    case dtInt32:
      integer(value.ToInt32());
      break;
    case dtUInt8:
      integer(value.ToInt64() & 0xFF);
      break;
    case dtUInt16:
      integer(value.ToUInt16());
      break;
    case dtInt64:
    case dtUInt32:
      if (VirtualNotInt64(value)) {
        v.Real = value.ToDouble();
        if (!std::isnan(v.Real)) v.Kind = TEngineValue::ekReal;
        break;
      }
      integer(value.ToInt64());
      break;
    case dtUInt64:
      integer(static_cast<int64_t>(value.ToUInt64()));
      break;
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      // The engine takes a NaN as NULL.
      v.Real = value.ToDouble();
      if (!std::isnan(v.Real)) v.Kind = TEngineValue::ekReal;
      break;
    case dtBCD:
    case dtFMTBCD:
      text(BcdToStr(value.ToBcd()));
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      text(AnsiToUtf8(TSQLiteTypes::ConvertToText(type, value)));
      break;
    case dtBool:
      integer(value.ToBoolean() ? 1 : 0);
      break;
    case dtMemo:
    case dtWideMemo:
      // The module hands a memo to the engine as text.
      if (value.IsStr()) {
        text(Utf16ToUtf8(value.ToUnicodeString()));
        break;
      }
      [[fallthrough]];
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob:
      v.Kind = TEngineValue::ekBlob;
      v.KnownBytes = false;
      break;
    default:
      break;
  }
  return v;
}

// The same for a value the source read without a variant.
TEngineValue EngineValueOf(const TEngineFieldValue& value) {
  TEngineValue v;
  switch (value.Kind) {
    case TEngineFieldValue::efNull:
      break;
    case TEngineFieldValue::efInteger:
      v.Kind = TEngineValue::ekInteger;
      v.Int = value.Int;
      break;
    case TEngineFieldValue::efFloat:
      if (std::isnan(value.Float)) break;  // NULL to the engine
      v.Kind = TEngineValue::ekReal;
      v.Real = value.Float;
      break;
    case TEngineFieldValue::efText:
      // Seven-bit text: its engine bytes are its UTF-8.
      v.Kind = TEngineValue::ekText;
      v.Bytes.assign(value.Text);
      break;
  }
  return v;
}

TEngineValue EngineValueOf(const TVirtualValue& value) {
  TEngineValue v;
  switch (value.ValueType) {
    case vrInteger:
      v.Kind = TEngineValue::ekInteger;
      v.Int = value.IntValue;
      break;
    case vrFloat:
      v.Kind = TEngineValue::ekReal;
      v.Real = value.FloatValue;
      break;
    case vrString:
    case vrAnsiString:
    case vrWideString:
      v.Kind = TEngineValue::ekText;
      v.Bytes = TextAsUtf8(value);
      break;
    case vrBlob:
      v.Kind = TEngineValue::ekBlob;
      v.Bytes = BlobBytes(value.Value);
      break;
    default:
      break;
  }
  return v;
}

// Numeric affinity on a value; false when the text's reading is not known here.
bool ApplyNumeric(TEngineValue& v) {
  if (v.Kind != TEngineValue::ekText) return true;
  TVirtualValue number;
  switch (VirtualTextAsNumber(v.Bytes, number)) {
    case tnText:
      return true;
    case tnUnknown:
      return false;
    case tnNumber:
      break;
  }
  v.Bytes.clear();
  if (number.ValueType == vrInteger) {
    v.Kind = TEngineValue::ekInteger;
    v.Int = number.IntValue;
  } else {
    v.Kind = TEngineValue::ekReal;
    v.Real = number.FloatValue;
  }
  return true;
}

// Text affinity on a value: an integer becomes its digits; the engine's text
// of a float is not modelled here (false).
bool ApplyText(TEngineValue& v) {
  if (v.Kind == TEngineValue::ekReal) return false;
  if (v.Kind != TEngineValue::ekInteger) return true;
  v.Kind = TEngineValue::ekText;
  v.Bytes = std::to_string(v.Int);
  return true;
}

// -1, 0 or 1 as the collation orders two texts; false when that is not
// known here. Equal or not is known in any encoding; an order decided by a
// byte above 127 is not: the engine may hold the text in the code page.
// The engine's own collations: RTRIM drops trailing blanks (0x20 only) and
// compares bytes; NOCASE folds the ASCII capitals to small letters and, as
// the engine's case-blind compare does, stops at a zero byte both texts hold
// at the same place, their lengths then deciding
// (DBFConditionsTest.EveryCollationGivesTheEnginesRows).
bool TextOrder(std::string_view a, std::string_view b, TVirtualCollation collation, int& order) {
  if (collation == vcRTrim) {
    while (!a.empty() && a.back() == ' ') a.remove_suffix(1);
    while (!b.empty() && b.back() == ' ') b.remove_suffix(1);
  }
  auto fold = [collation](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return collation == vcNoCase && byte >= 'A' && byte <= 'Z' ? byte + ('a' - 'A') : byte;
  };
  const size_t n = std::min(a.size(), b.size());
  size_t i = 0;
  while (i < n && fold(a[i]) == fold(b[i])) {
    if (collation == vcNoCase && a[i] == '\0')
      i = n;
    else
      ++i;
  }
  if (i == n) {
    order = a.size() < b.size() ? -1 : (a.size() > b.size() ? 1 : 0);
    return true;
  }
  const int x = fold(a[i]), y = fold(b[i]);
  if (x > 127 || y > 127) return false;
  order = x < y ? -1 : 1;
  return true;
}

// -1, 0 or 1 as the engine orders a and b (both not NULL), two texts by the
// collation; false when that is not known here.
bool EngineOrder(const TEngineValue& a, const TEngineValue& b, TVirtualCollation collation,
                 int& order) {
  auto rank = [](const TEngineValue& v) {
    return v.Kind == TEngineValue::ekText ? 2 : v.Kind == TEngineValue::ekBlob ? 3 : 1;
  };
  if (rank(a) != rank(b)) {
    order = rank(a) < rank(b) ? -1 : 1;
    return true;
  }
  switch (a.Kind) {
    case TEngineValue::ekInteger:
    case TEngineValue::ekReal: {
      // An integer and a double both convert to long double exactly.
      const long double x = a.Kind == TEngineValue::ekInteger ? static_cast<long double>(a.Int)
                                                              : static_cast<long double>(a.Real);
      const long double y = b.Kind == TEngineValue::ekInteger ? static_cast<long double>(b.Int)
                                                              : static_cast<long double>(b.Real);
      if (std::isnan(x) || std::isnan(y)) return false;
      order = x < y ? -1 : (x > y ? 1 : 0);
      return true;
    }
    case TEngineValue::ekText:
      return TextOrder(a.Bytes, b.Bytes, collation, order);
    default:
      // Blobs compare by their bytes under every collation.
      if (!a.KnownBytes || !b.KnownBytes) return false;
      order = Sign(a.Bytes.compare(b.Bytes));
      return true;
  }
}

bool Accepts(int order, TExpressionType operation) {
  switch (operation) {
    case ntEqual:
      return order == 0;
    case ntMore:
      return order > 0;
    case ntLess:
      return order < 0;
    case ntMoreEqual:
      return order >= 0;
    case ntLessEqual:
      return order <= 0;
    case ntNoEqual:
      return order != 0;
    default:
      return false;
  }
}

// The engine's answer to "record op operand" for a column of the affinity,
// texts compared by the collation: 1 true, 0 false, -1 not known here.
int EngineMatch(const TEngineValue& record, TAffinity column, TExpressionType operation,
                const TEngineValue& operand, TVirtualCollation collation) {
  if (record.Kind == TEngineValue::ekNull || operand.Kind == TEngineValue::ekNull) return 0;
  // The affinities the comparison may take: a numeric column's always; a
  // text column's for an operand without one, else numeric or none; a
  // column without affinity gets numeric from a numeric operand, else none.
  static constexpr TAffinity kNumeric[] = {afNumeric}, kText[] = {afText, afNumeric, afNone},
                             kNone[] = {afNone, afNumeric};
  std::span<const TAffinity> choices = column == afNumeric ? std::span<const TAffinity>(kNumeric)
                                       : column == afText  ? std::span<const TAffinity>(kText)
                                                           : std::span<const TAffinity>(kNone);
  int answer = -1;
  for (TAffinity affinity : choices) {
    TEngineValue a = record, b = operand;
    bool known = true;
    if (affinity == afNumeric) known = ApplyNumeric(a) && ApplyNumeric(b);
    if (affinity == afText) known = ApplyText(a) && ApplyText(b);
    int order = 0;
    if (!known || !EngineOrder(a, b, collation, order)) return -1;
    const int match = Accepts(order, operation) ? 1 : 0;
    if (answer != -1 && answer != match) return -1;
    answer = match;
  }
  return answer;
}

}  // namespace

bool VirtualNotInt64(const Variant& value) {
  if (value.VType() != varDouble && value.VType() != varSingle) return false;
  const double number = value.ToDouble();
  constexpr double kBeyond = 9223372036854775808.0;  // 2^63
  return !(number >= -kBeyond && number < kBeyond) || number != std::trunc(number);
}

bool VirtualTextToDateTime(Word dataType, const std::string& text, TDateTime& value) {
  std::string fraction;
  value = StrToDateTimeValue(dataType, text, '-', fraction, false, "hh:nn:ss", "yyyy-mm-dd", ':');
  return value != 0;
}

void VirtualAssignNumber(TVirtualValue& value, const TVirtualValue& number) {
  if (number.ValueType == vrInteger)
    VirtualAssignInteger(value, number.IntValue);
  else
    VirtualAssignFloat(value, number.FloatValue);
}

void VirtualAssignInteger(TVirtualValue& value, int64_t number) {
  value.Unchanged = false;
  value.ValueType = vrInteger;
  value.IntValue = number;
  value.FloatValue = 0;
  value.AnsiStrValue.clear();
  value.WideStrValue.clear();
  value.Value.AssignInt64(number);
}

void VirtualAssignFloat(TVirtualValue& value, double number) {
  value.Unchanged = false;
  value.ValueType = vrFloat;
  value.IntValue = 0;
  value.FloatValue = number;
  value.AnsiStrValue.clear();
  value.WideStrValue.clear();
  value.Value.AssignDouble(number);
}

TTextNumber VirtualTextAsNumber(std::string_view text, TVirtualValue& number) {
  // Digits alone, the most frequent form (a code kept as text), in one pass.
  if (!text.empty() && text.size() <= 15) {
    int64_t value = 0;
    size_t i = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
      value = value * 10 + (text[i] - '0');
    if (i == text.size()) {
      number.ValueType = vrInteger;
      number.IntValue = value;
      number.Value.AssignInt64(value);
      return tnNumber;
    }
  }
  auto space = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
  };
  // Certainly text: empty, blank, or a character no number has.
  const bool foreign = std::any_of(text.begin(), text.end(), [&](char c) {
    return !((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.' || c == 'e' || c == 'E' ||
             space(c));
  });
  if (foreign || std::all_of(text.begin(), text.end(), space)) return tnText;
  // Certainly a number: blanks around [sign] digits [. digits] [e [sign]
  // digits], at most 15 digits and a small exponent, which every reading
  // rounds alike.
  size_t first = 0, last = text.size();
  while (space(text[first])) ++first;
  while (space(text[last - 1])) --last;
  // Read in place: an inner loop's search reads one such text per outer row.
  const std::string_view body(text.data() + first, last - first);
  size_t i = 0;
  if (body[i] == '+' || body[i] == '-') ++i;
  // Certainly text too: no digit or point where a number's first digit
  // stands ("E01", a code of letters and digits, or "-e"): the engine's
  // reading of a number begins there.
  if (i == body.size() || !((body[i] >= '0' && body[i] <= '9') || body[i] == '.')) return tnText;
  auto digitsFrom = [&]() {
    size_t n = 0;
    while (i < body.size() && body[i] >= '0' && body[i] <= '9') ++i, ++n;
    return n;
  };
  const size_t whole = digitsFrom();
  size_t digits = whole;
  bool integer = true;
  if (i < body.size() && body[i] == '.') {
    ++i;
    const size_t after = digitsFrom();
    if (whole == 0 || after == 0) return tnUnknown;
    digits += after;
    integer = false;
  }
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) ++i;
    const size_t exponent = digitsFrom();
    if (exponent == 0 || exponent > 2) return tnUnknown;
    integer = false;
  }
  if (i != body.size() || whole == 0 || digits > 15) return tnUnknown;
  if (integer) {
    // At most 15 digits: no overflow.
    int64_t value = 0;
    for (const char c : body)
      if (c >= '0' && c <= '9') value = value * 10 + (c - '0');
    number.ValueType = vrInteger;
    number.IntValue = body[0] == '-' ? -value : value;
    number.Value.AssignInt64(number.IntValue);
  } else {
    number.ValueType = vrFloat;
    number.FloatValue = std::strtod(std::string(body).c_str(), nullptr);
    number.Value.AssignDouble(number.FloatValue);
  }
  return tnNumber;
}

// ---------------------------------------------------------------------------
// TFieldAccessor

int64_t TFieldAccessor::AsInteger(void*, void*) const { return 0; }
double TFieldAccessor::AsFloat(void*, void*) const { return 0; }
AnsiString TFieldAccessor::AsAnsiString(void*, void*) const { return {}; }
std::u16string TFieldAccessor::AsWideString(void*, void*) const { return {}; }

// ---------------------------------------------------------------------------
// TVirtualLocalIndex

TVirtualLocalIndex::TVirtualLocalIndex(TVirtualData* data, int capacity) : FData(data) {
  FItems.reserve(static_cast<size_t>(std::max(capacity, 0)));
}

void TVirtualLocalIndex::DeleteItem(void* item) {
  auto it = std::find(FItems.begin(), FItems.end(), item);
  if (it != FItems.end()) FItems.erase(it);
}

void TVirtualLocalIndex::Sort(int fieldIndex) {
  if (FItems.empty()) return;
  FFieldPtr = GetFieldHandle(fieldIndex);
  int l = 0;
  int r = Count() - 1;
  // Quick sort, smaller part by recursion, larger part by the loop. An item
  // swapped while the pivot side was null moves the start of non-null keys.
  auto sortRange = [this](auto& self, int lo, int hi) -> void {
    while (lo < hi) {
      int i = lo;
      int j = hi;
      void* pivot = FItems[static_cast<size_t>((lo + hi) / 2)];
      do {
        while (CompareItems(FItems[static_cast<size_t>(i)], pivot) < 0) ++i;
        while (CompareItems(FItems[static_cast<size_t>(j)], pivot) > 0) --j;
        if (i <= j) {
          std::swap(FItems[static_cast<size_t>(i)], FItems[static_cast<size_t>(j)]);
          if (FNull2 && FStartIndex < i) FStartIndex = i;
          ++i;
          --j;
        }
      } while (i <= j);
      if (j - lo < hi - i) {
        if (lo < j) self(self, lo, j);
        lo = i;
      } else {
        if (i < hi) self(self, i, hi);
        hi = j;
      }
    }
  };
  sortRange(sortRange, l, r);
  // The swaps above leave FStartIndex short of the last null key (on a null
  // item, or before several): searches would then meet null keys read as 0
  // or "". Null keys sort first, so the first item that is not null starts
  // the searches (CRVirtualData.LocalIndexFindsTheFirstMatchingEntry).
  int first = 0;
  while (first < Count()) {
    void* item = FItems[static_cast<size_t>(first)];
    CompareItems(item, item);
    if (!FNull1) break;
    ++first;
  }
  FStartIndex = first;
}

TVirtualLocalIndex::TKeyKind TVirtualLocalIndex::KeyKind() {
  if (IsIntegerKey()) return kkInteger;
  if (IsFloatKey()) return kkFloat;
  if (IsAnsiStringKey()) return kkAnsiString;
  if (IsWideStringKey()) return kkWideString;
  return kkOther;
}

int TVirtualLocalIndex::CompareEntry(int position, const TVirtualConstraintItem& item, bool convert,
                                     TKeyKind kind) {
  void* buffer = GetItemBuffer(FItems[static_cast<size_t>(position)]);
  if (item.NativeCompare) {
    switch (kind) {
      case kkInteger:
        return FData->CompareInteger(FFieldPtr, buffer, item.Value.IntValue);
      case kkFloat:
        return FData->CompareFloat(FFieldPtr, buffer, item.Value.FloatValue);
      case kkAnsiString:
        if (item.Value.ValueType == vrWideString) {
          // Text the code page cannot hold compares as UTF-16, never through
          // "?" replacements (CRVirtualQueryTest.RandomQueriesAgreeWithANativeTable, local index).
          std::u16string key =
              AnsiToWide(FData->GetFieldAccessorClass().AsAnsiString(FFieldPtr, buffer));
          return Sign(key.compare(item.Value.Value.ToUnicodeString()));
        }
        return FData->CompareAnsiString(FFieldPtr, buffer, item.Value.Value.ToAnsiString());
      case kkWideString:
        return CompareKeyText(buffer, item.TextKey);
      case kkOther:
        return FData->CompareVariant(FFieldPtr, buffer, item.Value.Value);
    }
  }
  if (convert)
    return FData->CompareVariant(FFieldPtr, buffer,
                                 FData->ConvertConstraintValue(item.FieldIndex, item.Value));
  return FData->CompareVariant(FFieldPtr, buffer, item.Value.Value);
}

int TVirtualLocalIndex::CompareKeyText(void* buffer, std::u16string_view value) {
  return Sign(FData->GetFieldAccessorClass().AsWideString(FFieldPtr, buffer).compare(value));
}

int TVirtualLocalIndex::FirstNotBelow(const TVirtualConstraintItem& item, TKeyKind kind,
                                      bool above) {
  int lo = FStartIndex;
  int hi = Count();
  while (lo < hi) {
    const int mid = lo + (hi - lo) / 2;
    const int cmp = CompareEntry(mid, item, true, kind);
    if (above ? cmp > 0 : cmp >= 0)
      hi = mid;
    else
      lo = mid + 1;
  }
  return lo;
}

bool TVirtualLocalIndex::NullKeysSearched(const TVirtualConstraintItem& item) const {
  return item.NullMatches && item.NativeCompare && item.Operation == ntEqual && HoldsNullKeys();
}

int TVirtualLocalIndex::GetItem(PVirtualConstraint constraint) {
  if (constraint->ItemIndex < 0 ||
      constraint->ItemIndex >= static_cast<int>(constraint->Items.size()))
    return -1;
  const TVirtualConstraintItem& item =
      constraint->Items[static_cast<size_t>(constraint->ItemIndex)];
  if (item.FieldIndex < 0) return -1;
  if (item.Value.ValueType == vrNull) {
    // "IS NULL": the null keys, which sort first.
    const int found = NullKeysSearched(item) && FStartIndex > 0 ? 0 : -1;
    constraint->CurrentItem = found;
    return found;
  }
  FFieldPtr = GetFieldHandle(FData->Fields()[static_cast<size_t>(item.FieldIndex)].ActualIndex);
  const TKeyKind kind = KeyKind();
  // The first entry the item takes. Keys ascend: the entries below a bound
  // stand before it, those above after it, and "<" and "<=" take the first
  // entry or none.
  int found = -1;
  if (FStartIndex < Count()) {
    switch (item.Operation) {
      case ntEqual:
      case ntMoreEqual:
      case ntMore: {
        // The first entry not below the value ("=", ">="), or above it (">").
        const int lo = FirstNotBelow(item, kind, item.Operation == ntMore);
        if (lo < Count() && (item.Operation != ntEqual || CompareEntry(lo, item, true, kind) == 0))
          found = lo;
        break;
      }
      case ntLess:
      case ntLessEqual: {
        const int cmp = CompareEntry(FStartIndex, item, true, kind);
        if (item.Operation == ntLess ? cmp < 0 : cmp <= 0) found = FStartIndex;
        break;
      }
      default:
        break;
    }
  }
  constraint->CurrentItem = found;
  return found;
}

int TVirtualLocalIndex::GetNextItem(int from, PVirtualConstraint constraint) {
  constraint->CurrentItem = -1;
  if (from < 0 || from >= Count()) return -1;
  if (constraint->ItemIndex < 0 ||
      constraint->ItemIndex >= static_cast<int>(constraint->Items.size()))
    return -1;
  const TVirtualConstraintItem& item =
      constraint->Items[static_cast<size_t>(constraint->ItemIndex)];
  if (item.FieldIndex < 0) return -1;
  if (item.Value.ValueType == vrNull) {
    if (!NullKeysSearched(item) || from >= FStartIndex) return -1;
    constraint->CurrentItem = from;
    return from;
  }
  const TKeyKind kind = KeyKind();
  if (item.NativeCompare && kind == kkOther) return -1;
  FFieldPtr = GetFieldHandle(FData->Fields()[static_cast<size_t>(item.FieldIndex)].ActualIndex);
  int cmp = CompareEntry(from, item, false, kind);
  constraint->CurrentItem = from;
  bool match = false;
  switch (item.Operation) {
    case ntEqual:
      match = cmp == 0;
      break;
    case ntMore:
      match = cmp > 0;
      break;
    case ntLess:
      match = cmp < 0;
      break;
    case ntMoreEqual:
      match = cmp >= 0;
      break;
    case ntLessEqual:
      match = cmp <= 0;
      break;
    default:
      break;
  }
  return match ? from : -1;
}

// ---------------------------------------------------------------------------
// TVirtualData: local index list

TVirtualData::TVirtualData() = default;

TVirtualData::~TVirtualData() { TVirtualData::ClearLocalIndexes(); }

TVirtualLocalIndex* TVirtualData::LocalIndexes(int index) const {
  return FLocalIndexes[static_cast<size_t>(index)].second.get();
}

const std::string& TVirtualData::LocalIndexName(int index) const {
  return FLocalIndexes[static_cast<size_t>(index)].first;
}

int TVirtualData::IndexOfLocalIndex(const std::string& name) const {
  for (size_t i = 0; i < FLocalIndexes.size(); ++i)
    if (FLocalIndexes[i].first == name) return static_cast<int>(i);
  return -1;
}

int TVirtualData::AddLocalIndex(const std::string& name,
                                std::shared_ptr<TVirtualLocalIndex> index) {
  FLocalIndexes.emplace_back(name, std::move(index));
  return static_cast<int>(FLocalIndexes.size()) - 1;
}

TVirtualLocalIndex* TVirtualData::ConstraintLocalIndex(const TVirtualConstraint& constraint) const {
  if (constraint.HeldIndex && ScansKeepTheirIndex()) return constraint.HeldIndex.get();
  if (constraint.LocalIndex < 0 || constraint.LocalIndex >= LocalIndexCount()) return nullptr;
  if (constraint.LocalIndexVersion != FLocalIndexVersion) return nullptr;
  return LocalIndexes(constraint.LocalIndex);
}

int TVirtualData::GetLocalIndex(PVirtualConstraint) { return -1; }

void TVirtualData::DropLocalIndex(const std::string& fieldName) {
  int i = IndexOfLocalIndex(fieldName);
  if (i < 0) return;
  FLocalIndexes[static_cast<size_t>(i)].second->Retire();
  FLocalIndexes.erase(FLocalIndexes.begin() + i);
  ++FLocalIndexVersion;
}

void TVirtualData::DeleteIndexItem(int64_t item) {
  void* pointer = reinterpret_cast<void*>(static_cast<intptr_t>(item));
  for (auto& entry : FLocalIndexes) entry.second->DeleteItem(pointer);
}

void TVirtualData::ClearLocalIndexes() {
  // Without an index no plan's position names one: the version stays (every
  // change clears, most with nothing to clear).
  if (FLocalIndexes.empty()) return;
  // Freed last to first, the reverse of creation; a scan that holds one
  // keeps it (ScansKeepTheirIndex).
  while (!FLocalIndexes.empty()) {
    FLocalIndexes.back().second->Retire();
    FLocalIndexes.pop_back();
  }
  ++FLocalIndexVersion;
}

bool TVirtualData::BookmarkExists(int64_t bookmark) {
  return bookmark >= 1 && bookmark <= GetRecordCount();
}

// ---------------------------------------------------------------------------
// TVirtualData: describing

bool TVirtualData::IsSupportedDataType(Word dataType) { return dataType >= 1 && dataType <= 32; }

Word TVirtualData::GetFieldType(int fieldIndex) {
  return FFields[static_cast<size_t>(fieldIndex)].DataType;
}

void TVirtualData::DescribeFields(TStringList*) {
  if (!Active()) throw EVirtualQueryError(SSourceNotActive);
}

std::string TVirtualData::GetFieldTypeName(const TVirtualFieldDesc& field) {
  static const char* const kNames[] = {nullptr,       "VARCHAR",
                                       "EXTVARCHAR",  "WVARCHAR",
                                       "EXTWVARCHAR", "CHAR",
                                       "WCHAR",       "TINYINT",
                                       "SMALLINT",    "INTEGER",
                                       "BIGINT",      "BYTE",
                                       "WORD",        "LONGWORD",
                                       "UBIGINT",     "REAL",
                                       nullptr,       "EXTENDED",
                                       "MONEY",       "BCD",
                                       "FMTBCD",      "DATE",
                                       "TIME",        "DATETIME",
                                       "TIMESTAMP",   "TIMESTAMPOFFSET",
                                       "BOOLEAN",     "BYTES",
                                       "VARBYTES",    "EXTVARBYTES",
                                       "BLOB",        "TEXT",
                                       "WTEXT",       nullptr,
                                       "OBJECT",      nullptr,
                                       "ARRAY",       "ATABLE",
                                       "GUID",        "CURSOR",
                                       "XML"};
  Word t = field.DataType;
  if (t == dtFloat) return field.Scale != 0 ? "NUMERIC" : "FLOAT";
  if (t < std::size(kNames) && kNames[t]) return kNames[t];
  return "BLOB";
}

std::string TVirtualData::GetFieldTypeDefinition(const TVirtualFieldDesc& field) {
  Word t = field.DataType;
  std::string name = GetFieldTypeName(field);
  if ((t >= dtAStr && t <= dtWideChar) || (t >= dtBytes && t <= dtExtVarBytes) || t == dtGuid)
    return name + "(" + std::to_string(field.Length) + ")";
  if (t == dtFloat || t == dtBCD || t == dtFMTBCD)
    return name + "(" + std::to_string(field.Length) + ", " + std::to_string(field.Scale) + ")";
  return name;
}

std::string TVirtualData::GetCreateSQL() {
  if (FFields.empty()) return {};
  std::vector<std::string> keys;
  for (const TVirtualFieldDesc& f : FFields)
    if (f.IsKey && std::find(keys.begin(), keys.end(), f.Name) == keys.end())
      keys.push_back(f.Name);
  std::string sql = "CREATE TABLE VT(";
  for (size_t i = 0; i < FFields.size(); ++i) {
    const TVirtualFieldDesc& f = FFields[i];
    if (i > 0) sql += ", ";
    sql += QuoteIfNeeded(UnquoteName(f.Name));
    sql += ' ';
    if (f.Hidden) sql += "HIDDEN ";
    sql += GetFieldTypeDefinition(f);
    if (f.IsKey && keys.size() == 1) sql += " PRIMARY KEY";
    if (f.NotNull && (!f.IsKey || keys.size() > 1 || f.DataType != dtInt32)) sql += " NOT NULL";
  }
  if (keys.size() > 1) {
    sql += ", PRIMARY KEY(";
    for (size_t i = 0; i < keys.size(); ++i) {
      if (i > 0) sql += ", ";
      sql += QuoteIfNeeded(UnquoteName(keys[i]));
    }
    sql += ")";
  }
  return sql + ")";
}

// ---------------------------------------------------------------------------
// TVirtualData: names

bool TVirtualData::IsQuoted(const std::string& name) {
  auto isQuote = [](char c) { return c == '"' || c == '\'' || c == '[' || c == '`'; };
  return name.size() > 1 && isQuote(name.front()) && isQuote(name.back());
}

std::string TVirtualData::UnquoteName(const std::string& name) {
  return IsQuoted(name) ? name.substr(1, name.size() - 2) : name;
}

bool TVirtualData::IsInvalidFirstChar(char c) {
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'));
}

bool TVirtualData::IsInvalidNameChar(char c) {
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '$');
}

bool TVirtualData::ClaimsOneRow(const TVirtualConstraint&) { return false; }

void TVirtualData::OneRowRefused(const TVirtualConstraint&) {}

bool TVirtualData::IsQuoteNeeded(const std::string& name) {
  if (name.empty()) return false;
  if (IsInvalidFirstChar(name[0])) return true;
  if (std::any_of(name.begin() + 1, name.end(), [](char c) { return IsInvalidNameChar(c); }))
    return true;
  // Seven-bit letters, digits, "_" and "$" only: the keyword list, which
  // compares without regard to case, needs no upper-case copy.
  return TLiteParser::LiteKeywordLexems().IndexOf(name) >= 0;
}

std::string TVirtualData::QuoteName(const std::string& name) { return "[" + name + "]"; }

std::string TVirtualData::QuoteIfNeeded(const std::string& name) {
  return IsQuoteNeeded(name) ? QuoteName(name) : name;
}

// ---------------------------------------------------------------------------
// TVirtualData: plans and scans

void TVirtualData::PrepareConstraints(PVirtualConstraint filter, int& cost) {
  cost = 0;
  for (const TVirtualConstraintItem& item : filter->Items) {
    if (item.FieldIndex == kUnusedFieldIndex) continue;
    if (item.FieldIndex == kRowidFieldIndex) {
      cost += 1;
      continue;
    }
    const TVirtualFieldDesc& f = FFields[static_cast<size_t>(item.FieldIndex)];
    cost += (f.IsKey || f.IsAutoIncrement) ? 5 : 10;
  }
  if (cost == 0) cost = 10 * static_cast<int>(FFields.size());
}

Variant TVirtualData::ConvertConstraintValue(int fieldIndex, const TVirtualValue& value) {
  Word t = GetFieldType(fieldIndex);
  TVirtualType kind = value.ValueType;
  const Variant& v = value.Value;
  if (IsAnsiTextType(t) || IsWideTextType(t)) {
    bool wide = IsWideTextType(t);
    if (kind == vrInteger || kind == vrFloat || IsTextKind(kind))
      return wide ? Variant(v.ToUnicodeString()) : Variant::FromAnsi(v.ToAnsiString());
    if (kind == vrBlob) {
      std::string utf8 = BlobBytes(v);
      return wide ? Variant(Utf8ToUtf16(utf8)) : Variant::FromAnsi(Utf8ToAnsi(utf8));
    }
    return {};
  }
  switch (t) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
      if (kind == vrInteger) return Variant(value.IntValue);
      if (kind == vrFloat) return Variant(value.FloatValue);
      if (IsTextKind(kind)) return Variant(v.ToInt64());
      return {};
    case dtSingle:
    case dtFloat:
    case dtExtended:
      if (kind == vrInteger) return Variant(value.IntValue);
      if (kind == vrFloat) return Variant(value.FloatValue);
      if (IsTextKind(kind)) return Variant(v.ToDouble());
      return {};
    case dtCurrency:
      if (kind == vrInteger) return Variant(value.IntValue);
      if (kind == vrFloat || IsTextKind(kind)) return Variant(v.ToCurrency());
      return {};
    case dtBCD:
    case dtFMTBCD:
      return Variant(v.ToDouble());
    case dtDate:
    case dtTime:
    case dtDateTime:
      if (kind == vrInteger || kind == vrFloat) return Variant::FromDateTime(v.ToDouble());
      if (IsTextKind(kind)) {
        TDateTime dt = 0;
        VirtualTextToDateTime(t, TextAsUtf8(value), dt);
        return Variant::FromDateTime(dt);
      }
      return {};
    case dtBool:
      if (kind == vrInteger || kind == vrFloat) return Variant(v.ToBoolean());
      if (IsTextKind(kind)) return Variant(StrToBool(TextAsUtf8(value)));
      return {};
    case dtBytes:
    case dtBlob:
      if (IsTextKind(kind)) {
        std::string utf8 = TextAsUtf8(value);
        return VarByteArrayOf(utf8.data(), utf8.size());
      }
      if (kind == vrBlob) return v;
      return {};
    default:
      return {};
  }
}

bool TVirtualData::FieldHasNumericAffinity(int fieldIndex) {
  return FieldAffinity(fieldIndex) == afNumeric;
}

bool TVirtualData::FieldReachesEngineAsNumber(int fieldIndex) {
  if (fieldIndex < 0 || fieldIndex >= static_cast<int>(FFields.size())) return false;
  // The module's column reading hands these types over as numbers (a NaN
  // as NULL); a BCD goes as its text, a date as text too.
  switch (GetFieldType(fieldIndex)) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtUInt64:
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
    case dtBool:
      return FieldAffinity(fieldIndex) == afNumeric;
    default:
      return false;
  }
}

uint8_t TVirtualData::FieldAffinity(int fieldIndex) {
  const TVirtualFieldDesc& field = FFields[static_cast<size_t>(fieldIndex)];
  if (FKnownAffinities.size() < FFields.size()) FKnownAffinities.resize(FFields.size());
  TKnownAffinity& known = FKnownAffinities[static_cast<size_t>(fieldIndex)];
  if (!known.Known || known.DBType != field.DBType || known.DataType != field.DataType ||
      known.Length != field.Length || known.Scale != field.Scale) {
    known.DBType = field.DBType;
    known.DataType = field.DataType;
    known.Length = field.Length;
    known.Scale = field.Scale;
    known.Affinity = DeclaredAffinity(GetFieldTypeDefinition(field));
    known.Known = true;
  }
  return known.Affinity;
}

int TVirtualData::EngineMatchItem(const TVirtualConstraintItem& item) {
  if (item.FieldIndex == kUnusedFieldIndex) return 1;
  const TEngineValue operand = EngineValueOf(item.Value);
  if (item.FieldIndex == kRowidFieldIndex) {
    TEngineValue bookmark;
    bookmark.Kind = TEngineValue::ekInteger;
    bookmark.Int = GetBookmark();
    return EngineMatch(bookmark, afNumeric, item.Operation, operand, vcBinary);
  }
  // "IS NULL" is true of a null field alone; every other comparison with
  // NULL is false ("IS" with a value is "=", false for a null field).
  const bool isNull = item.NullMatches && operand.Kind == TEngineValue::ekNull;
  if (operand.Kind == TEngineValue::ekNull && !isNull) return 0;
  TEngineValue record;
  TEngineFieldValue direct;
  if (GetEngineValue(item.FieldIndex, direct)) {
    record = EngineValueOf(direct);
  } else {
    Variant value = GetFieldValue(item.FieldIndex);
    record = EngineValueOf(GetFieldType(item.FieldIndex), value);
    FreeFieldValue(value);
  }
  if (isNull) return record.Kind == TEngineValue::ekNull ? 1 : 0;
  return EngineMatch(record, TAffinity(FieldAffinity(item.FieldIndex)), item.Operation, operand,
                     item.Collation);
}

bool TVirtualData::MatchesOmittedItem(const TVirtualConstraintItem& item) {
  // The row's number as the engine gets it, read once per row an inner
  // loop's search finds; any other reading takes the general road.
  TEngineFieldValue direct;
  if (item.Operation != ntEqual || !GetEngineValue(item.FieldIndex, direct))
    return EngineMatchItem(item) == 1;
  long double record = 0;
  switch (direct.Kind) {
    case TEngineFieldValue::efNull:
      return false;
    case TEngineFieldValue::efInteger:
      record = static_cast<long double>(direct.Int);
      break;
    case TEngineFieldValue::efFloat:
      if (std::isnan(direct.Float)) return false;  // NULL to the engine
      record = static_cast<long double>(direct.Float);
      break;
    default:
      return EngineMatchItem(item) == 1;
  }
  // An integer and a double both convert to long double exactly.
  switch (item.Value.ValueType) {
    case vrInteger:
      return record == static_cast<long double>(item.Value.IntValue);
    case vrFloat:
      return record == static_cast<long double>(item.Value.FloatValue);
    default:
      return EngineMatchItem(item) == 1;
  }
}

// The source's own comparisons (MatchFieldValue and the typed ones) follow
// its rules, not the engine's: a memo compared as text where the engine sees
// a blob left rows out (DBFConditionsTest). A row passes unless the engine
// would certainly refuse it.
bool TVirtualData::CheckConstraintItem(const TVirtualConstraintItem& item) {
  return EngineMatchItem(item) != 0;
}

bool TVirtualData::OmitRecord(PVirtualConstraint constraint, int skipItem) {
  for (size_t i = 0; i < constraint->Items.size(); ++i) {
    if (static_cast<int>(i) == skipItem) continue;
    if (!CheckConstraintItem(constraint->Items[i])) return true;
  }
  return false;
}

bool TVirtualData::MoveToNextMatch(PVirtualConstraint constraint) {
  for (;;) {
    if (IsEof(constraint)) return false;
    MoveNext();
    if (IsEof(constraint)) return false;
    if (!OmitRecord(constraint, -1)) break;
  }
  AfterMove();
  return true;
}

void TVirtualData::PrepareFilter(PVirtualConstraint filter) {
  TVirtualLocalIndex* index = ConstraintLocalIndex(*filter);
  if (!index) return;
  for (TVirtualConstraintItem& item : filter->Items) {
    item.NativeCompare = false;
    // The index orders texts by their characters: NOCASE and RTRIM terms
    // are left to the row check.
    if (item.FieldIndex < 0 || item.Collation != vcBinary) continue;
    if (index->ReadsTextAsNumbers()) {
      item.NativeCompare =
          item.Operation == ntEqual && index->TakesNumberOf(item.Value, item.NumberKey);
      continue;
    }
    if (item.Value.ValueType == vrNull) {
      // "IS NULL" walks the null keys of an index that holds them all.
      item.NativeCompare = item.NullMatches && item.Operation == ntEqual && index->HoldsNullKeys();
      continue;
    }
    index->SetFieldPtr(
        index->GetFieldHandle(FFields[static_cast<size_t>(item.FieldIndex)].ActualIndex));
    TVirtualValue& v = item.Value;
    const bool text = IsTextKind(v.ValueType);
    const TAffinity affinity = TAffinity(FieldAffinity(item.FieldIndex));
    if (index->IsIntegerKey() || (index->IsFloatKey() && !index->IsDateTimeKey())) {
      // Number keys order as the engine only where the comparison is
      // numeric; text reads as the number numeric affinity makes of it.
      if (affinity != afNumeric) continue;
      if (text) {
        // Seven-bit text is its own UTF-8: read in place (an inner loop's
        // search meets one such value per outer row). The value becomes the
        // number in place, its buffers kept for the next search.
        TVirtualValue& number = FTextNumber;
        std::string utf8;
        const bool sevenBit =
            v.ValueType == vrAnsiString && !v.AnsiStrValue.empty() && IsAscii(v.AnsiStrValue);
        if (VirtualTextAsNumber(sevenBit ? v.AnsiStrValue : (utf8 = TextAsUtf8(v)), number) !=
            tnNumber)
          continue;
        VirtualAssignNumber(v, number);
      }
      if (index->IsIntegerKey()) {
        item.NativeCompare = v.ValueType == vrInteger;
        continue;
      }
      constexpr int64_t kExactInDouble = int64_t{1} << 53;
      if (v.ValueType == vrInteger && v.IntValue >= -kExactInDouble &&
          v.IntValue <= kExactInDouble) {
        v.ValueType = vrFloat;
        v.FloatValue = static_cast<double>(v.IntValue);
        v.Value.AssignDouble(v.FloatValue);
      }
      // Float keys compare within a tolerance, which only widens "=",
      // ">=" and "<=": "<" and ">" would miss keys just beyond the bound.
      item.NativeCompare =
          v.ValueType == vrFloat && (item.Operation == ntEqual || item.Operation == ntMoreEqual ||
                                     item.Operation == ntLessEqual);
    } else if (index->IsAnsiStringKey() || index->IsWideStringKey()) {
      // Equal text is equal characters under every affinity when the text
      // reads as no number; the index's character order is not the
      // engine's byte order, so it serves equality only.
      if (!text || item.Operation != ntEqual) continue;
      TVirtualValue number;
      if (v.ValueType == vrAnsiString && !v.AnsiStrValue.empty() && IsAscii(v.AnsiStrValue)) {
        // Seven-bit text is its own UTF-8 and its own characters: no conversion.
        item.NativeCompare = VirtualTextAsNumber(v.AnsiStrValue, number) == tnText;
        if (item.NativeCompare) item.TextKey.assign(v.AnsiStrValue.begin(), v.AnsiStrValue.end());
      } else {
        item.NativeCompare = VirtualTextAsNumber(TextAsUtf8(v), number) == tnText;
        if (item.NativeCompare) item.TextKey = v.Value.ToUnicodeString();
      }
    }
  }
}

namespace {

// The position of the plan's "rowid = value" item, -1 when it has none.
int RowidEquality(const TVirtualConstraint& filter) {
  for (size_t i = 0; i < filter.Items.size(); ++i)
    if (filter.Items[i].FieldIndex == kRowidFieldIndex && filter.Items[i].Operation == ntEqual)
      return static_cast<int>(i);
  return -1;
}

}  // namespace

int64_t TVirtualData::Open(PVirtualConstraint filter) {
  if (const int rowid = RowidEquality(*filter); rowid >= 0) {
    // One row at most, read where its bookmark says, the other items
    // checked on it. The engine does not re-check the rowid term ("omit"):
    // a bookmark that names no row now gives no row
    // (VirtualDataTest.RowidEqualMissingRow).
    const TVirtualValue& value = filter->Items[static_cast<size_t>(rowid)].Value;
    long double operand = 0;
    if (value.ValueType == vrNull || !RowidOperand(value, operand)) return -1;
    if (operand != std::floor(operand) || operand < -9.2e18L || operand > 9.2e18L) return -1;
    auto bookmark = static_cast<int64_t>(operand);
    if (!BookmarkExists(bookmark)) return -1;
    GotoBookmark(bookmark);
    AfterMove();
    if (OmitRecord(filter, rowid)) return -1;
    return bookmark;
  }
  return MoveToNextMatch(filter) ? GetBookmark() : -1;
}

int64_t TVirtualData::Next(int64_t bookmark, PVirtualConstraint filter) {
  if (bookmark == -1) return -1;
  // No second row has the bookmark of the first: the walk ends there, where
  // it read every row after it.
  if (RowidEquality(*filter) >= 0) return -1;
  GotoBookmark(bookmark);
  return MoveToNextMatch(filter) ? GetBookmark() : -1;
}

// ---------------------------------------------------------------------------
// TVirtualData: typed comparisons

int TVirtualData::CompareInteger(void* field, void* buffer, int64_t value) {
  int64_t a = GetFieldAccessorClass().AsInteger(field, buffer);
  return a > value ? 1 : (a < value ? -1 : 0);
}

int TVirtualData::CompareFloat(void* field, void* buffer, double value) {
  return FloatOrder(GetFieldAccessorClass().AsFloat(field, buffer), value);
}

int TVirtualData::CompareAnsiString(void* field, void* buffer, const AnsiString& value) {
  std::u16string a = AnsiToWide(GetFieldAccessorClass().AsAnsiString(field, buffer));
  return Sign(a.compare(AnsiToWide(value)));
}

int TVirtualData::CompareWideString(void* field, void* buffer, const std::u16string& value) {
  return Sign(GetFieldAccessorClass().AsWideString(field, buffer).compare(value));
}

int TVirtualData::CompareVariant(void*, void*, const Variant&) { return -2; }

}  // namespace vex
