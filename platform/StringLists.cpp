/*
 * Keeps ordered lists of strings, each with an optional attached object, and converts them to and
 * from line-broken text, delimited text, name/value lines and streamed properties. TStrings builds
 * all this on a few overridable primitives such as Get, Insert, Delete and Clear, so a descendant
 * supplies the storage and inherits the rest; TStringList stores items in a vector and can keep
 * them sorted. Bulk operations run between BeginUpdate and EndUpdate, which share a nesting
 * counter, so TStringList's change handlers fire once around the whole batch. The two calls must
 * stay paired, even when an exception passes through.
 */
#include "StringLists.h"

#include <algorithm>

#include "Exceptions.h"
#include "Filer.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {
namespace {

constexpr const char* kListIndexError = "List index out of bounds (%d)";

// The cast matters where char is signed: bytes above 127 would be negative there and count as
// blanks.
bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Doubling each inner quote lets ExtractQuoted tell it from the closing one: with a double quote
// as the quote character, a"b becomes "a""b".
std::string QuotedStr(const std::string& s, char quote) {
  std::string result(1, quote);
  for (char c : s) {
    result += c;
    if (c == quote) result += quote;
  }
  result += quote;
  return result;
}

// Reads a quoted text starting at value[pos] (the opening quote): doubled
// quotes stand for one; stops after the closing quote or at the end.
std::string ExtractQuoted(const std::string& value, size_t& pos, char quote) {
  // On return pos is just past the closing quote, or at value.size() if the quote was never
  // closed; in that case the rest of the text is the result.
  std::string result;
  ++pos;
  while (pos < value.size()) {
    if (value[pos] == quote) {
      if (pos + 1 < value.size() && value[pos + 1] == quote) {
        result += quote;
        pos += 2;
        continue;
      }
      ++pos;
      break;
    }
    result += value[pos++];
  }
  return result;
}

}  // namespace

// ---- TStrings ----

void TStrings::Error(const char* message, int data) const {
  throw EStringListError(Format(message, data));
}

int TStrings::Add(const std::string& s) {
  int result = Count();
  Insert(result, s);
  return result;
}

int TStrings::AddObject(const std::string& s, TObject* object) {
  int result = Add(s);
  PutObject(result, object);
  return result;
}

// Goes through AddObject rather than Insert, so a descendant's own placement rules, such as
// sorting and duplicate handling in TStringList, apply to each line.
void TStrings::AddStrings(const TStrings& strings) {
  BeginUpdate();
  try {
    for (int i = 0; i < strings.Count(); ++i) AddObject(strings.Get(i), strings.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::InsertObject(int index, const std::string& s, TObject* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::Put(int index, const std::string& s) {
  // The object must be fetched first, because Delete removes it together with the string and
  // InsertObject has to attach it again.
  TObject* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

// By default objects are not stored: reads give null and PutObject does nothing. AddObject and
// Exchange therefore still work on descendants that hold strings only.
TObject* TStrings::GetObject(int) const { return nullptr; }

void TStrings::PutObject(int, TObject*) {}

void TStrings::Exchange(int index1, int index2) {
  BeginUpdate();
  try {
    std::string s = Get(index1);
    TObject* o = GetObject(index1);
    // Both parts of the first item were saved above, since this overwrites them before they are
    // copied to index2.
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s);
    PutObject(index2, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int curIndex, int newIndex) {
  if (curIndex == newIndex) return;
  BeginUpdate();
  try {
    std::string s = Get(curIndex);
    TObject* o = GetObject(curIndex);
    Delete(curIndex);
    // newIndex counts positions after the removal: moving 0 to 2 in a, b, c first leaves b, c and
    // then gives b, c, a.
    InsertObject(newIndex, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::IndexOf(const std::string& s) const {
  for (int i = 0; i < Count(); ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

int TStrings::IndexOfName(const std::string& name) const {
  for (int i = 0; i < Count(); ++i) {
    std::string s = Get(i);
    // The name ends at the first separator, and lines without one can't match. The comparison goes
    // through CompareStrings, so it follows the list's case rule.
    size_t p = s.find(FNameValueSeparator);
    if (p != std::string::npos && CompareStrings(s.substr(0, p), name) == 0) return i;
  }
  return -1;
}

int TStrings::IndexOfObject(const TObject* object) const {
  for (int i = 0; i < Count(); ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

// Compares the strings exactly, unlike IndexOf, which uses CompareStrings. Attached objects are
// not compared.
bool TStrings::Equals(const TStrings& strings) const {
  if (Count() != strings.Count()) return false;
  for (int i = 0; i < Count(); ++i)
    if (Get(i) != strings.Get(i)) return false;
  return true;
}

void TStrings::Assign(const TPersistent* source) {
  if (const auto* strings = dynamic_cast<const TStrings*>(source)) {
    // Without this test, assigning a list to itself would clear the source before it was copied.
    if (strings == this) return;
    BeginUpdate();
    try {
      Clear();
      FNameValueSeparator = strings->FNameValueSeparator;
      FQuoteChar = strings->FQuoteChar;
      FDelimiter = strings->FDelimiter;
      AddStrings(*strings);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

std::string TStrings::GetValue(const std::string& name) const {
  int i = IndexOfName(name);
  if (i < 0) return std::string();
  std::string s = Get(i);
  // IndexOfName only returns lines that hold a separator, so find succeeds here. With = as
  // separator, a=b=c gives the value b=c.
  return s.substr(s.find(FNameValueSeparator) + 1);
}

void TStrings::SetValue(const std::string& name, const std::string& value) {
  int i = IndexOfName(name);
  // An empty value means removal: the line is deleted if it exists, and nothing is added if it
  // doesn't.
  if (!value.empty()) {
    if (i < 0) i = Add(std::string());
    Put(i, name + FNameValueSeparator + value);
  } else if (i >= 0) {
    Delete(i);
  }
}

// A line without a separator has no value (the old framework answered the
// line minus its first character; TStrings.NameValueLines pins the mend).
std::string TStrings::ValueFromIndex(int index) const {
  if (index < 0) return std::string();
  std::string s = Get(index);
  size_t p = s.find(FNameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int index, const std::string& value) {
  if (!value.empty()) {
    // A negative index appends a new line. Its name is empty, so with = as separator and the value
    // x the line becomes =x.
    if (index < 0) index = Add(std::string());
    Put(index, Names(index) + FNameValueSeparator + value);
  } else if (index >= 0) {
    Delete(index);
  }
}

std::string TStrings::Text() const {
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    result += Get(i);
    // The last line gets a break too. SetText adds no extra line for a final break, so a trailing
    // empty line survives the round trip.
    result += "\r\n";
  }
  return result;
}

void TStrings::SetText(const std::string& value) {
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    while (p < value.size()) {
      size_t start = p;
      while (p < value.size() && value[p] != '\r' && value[p] != '\n') ++p;
      Add(value.substr(start, p - start));
      // CR, LF and CR LF each end one line, as the two tests together consume at most one pair.
      // For example, a, LF, LF, b gives three lines, the middle one empty.
      if (p < value.size() && value[p] == '\r') ++p;
      if (p < value.size() && value[p] == '\n') ++p;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::GetDelimitedText(char delimiter, char quote) const {
  // A single empty line is written as a pair of quotes, because an empty result would read back as
  // a list with no lines.
  if (Count() == 1 && Get(0).empty()) return std::string(2, quote);
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    std::string s = Get(i);
    bool needsQuotes = false;
    for (char c : s)
      if (IsBlankOrControl(c) || c == quote || c == delimiter) {
        needsQuotes = true;
        break;
      }
    if (i > 0) result += delimiter;
    result += needsQuotes ? QuotedStr(s, quote) : s;
  }
  return result;
}

void TStrings::SetDelimitedTextWith(const std::string& text, char delimiter, char quote) {
  // A NUL ends the text.
  const std::string value = text.substr(0, text.find('\0'));
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    auto skipBlanks = [&] {
      while (p < value.size() && IsBlankOrControl(value[p])) ++p;
    };
    skipBlanks();
    // Each pass adds one line and moves p forward. An unquoted item ends at a blank or a
    // delimiter, so with a comma "a b,c" gives a, b and c, while "a,,b" gives an empty line in the
    // middle. A quote character is special only at the start of an item.
    while (p < value.size()) {
      std::string s;
      if (value[p] == quote) {
        s = ExtractQuoted(value, p, quote);
      } else {
        size_t start = p;
        while (p < value.size() && !IsBlankOrControl(value[p]) && value[p] != delimiter) ++p;
        s = value.substr(start, p - start);
      }
      Add(s);
      skipBlanks();
      if (p < value.size() && value[p] == delimiter) {
        // A delimiter at the very end stands for one more, empty, line.
        if (p + 1 == value.size()) Add(std::string());
        ++p;
        skipBlanks();
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const { return GetDelimitedText(',', '"'); }
void TStrings::SetCommaText(const std::string& value) { SetDelimitedTextWith(value, ',', '"'); }
std::string TStrings::DelimitedText() const { return GetDelimitedText(FDelimiter, FQuoteChar); }
void TStrings::SetDelimitedText(const std::string& value) {
  SetDelimitedTextWith(value, FDelimiter, FQuoteChar);
}

void TStrings::BeginUpdate() {
  // The state change is announced before the count goes up, because Changing stays silent while an
  // update is running. If a handler throws here, the count is still unchanged, which is why
  // callers place BeginUpdate outside their try block.
  if (FUpdateCount == 0) SetUpdateState(true);
  ++FUpdateCount;
}

void TStrings::EndUpdate() {
  // The count drops first so that Changed sees no update running when the outermost EndUpdate
  // reports the end. Inner calls of nested updates report nothing.
  --FUpdateCount;
  if (FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool) {}

int TStrings::CompareStrings(const std::string& s1, const std::string& s2) const {
  return AnsiCompareText(s1, s2);
}

void TStrings::DefineProperties(TFiler& filer) {
  // Decides whether the lines need to be written. With an ancestor they are written only if they
  // differ from it, so a list emptied against a non-empty ancestor is still written; without one,
  // only a non-empty list is.
  auto doWrite = [&]() {
    if (const TPersistent* ancestor = filer.Ancestor()) {
      const auto* strings = dynamic_cast<const TStrings*>(ancestor);
      return !strings || !Equals(*strings);
    }
    return Count() > 0;
  };
  filer.DefineProperty(
      "Strings", [this](TReader& reader) { ReadData(reader); },
      [this](TWriter& writer) { WriteData(writer); }, doWrite());
}

void TStrings::ReadData(TReader& reader) {
  reader.ReadListBegin();
  BeginUpdate();
  try {
    // Reading replaces the present lines rather than adding to them. Objects are not part of the
    // stream, as WriteData writes strings only.
    Clear();
    while (!reader.EndOfList()) Add(reader.ReadString());
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  reader.ReadListEnd();
}

void TStrings::WriteData(TWriter& writer) const {
  writer.WriteListBegin();
  for (int i = 0; i < Count(); ++i) writer.WriteString(Get(i));
  writer.WriteListEnd();
}

// ---- TStringList ----

TStringList::~TStringList() {
  FOnChange = nullptr;
  FOnChanging = nullptr;
}

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error(kListIndexError, index);
}

void TStringList::SetCapacity(int value) {
  if (value < Count()) Error("List capacity out of bounds (%d)", value);
  // Only reserves room; reserve never shrinks the vector, so a smaller value has no effect.
  FList.reserve(static_cast<size_t>(value));
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && FOnChanging) FOnChanging(this);
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && FOnChange) FOnChange(this);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

int TStringList::Add(const std::string& s) { return AddObject(s, nullptr); }

int TStringList::AddObject(const std::string& s, TObject* object) {
  int index = Count();
  // In a sorted list Find sets index to the place that keeps the order, even when the string is
  // absent. An unsorted list keeps index at Count and appends, without checking for duplicates.
  if (FSorted && Find(s, index)) {
    switch (FDuplicates) {
      case dupIgnore:
        // The existing entry keeps its own object; the one passed in is not stored.
        return index;
      case dupError:
        Error("String list does not allow duplicates", 0);
      case dupAccept:
        break;
    }
  }
  InsertItem(index, s, object);
  return index;
}

void TStringList::Insert(int index, const std::string& s) { InsertObject(index, s, nullptr); }

void TStringList::InsertObject(int index, const std::string& s, TObject* object) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  if (index < 0 || index > Count()) Error(kListIndexError, index);
  InsertItem(index, s, object);
}

// Does no checks of its own: the caller must pass an index from 0 to Count. AddObject relies on
// this to insert into a sorted list, which InsertObject refuses.
void TStringList::InsertItem(int index, const std::string& s, TObject* object) {
  Changing();
  FList.insert(FList.begin() + index, TStringItem{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  FList.erase(FList.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list fires no change events.
  if (FList.empty()) return;
  Changing();
  FList.clear();
  Changed();
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(FList[static_cast<size_t>(index1)], FList[static_cast<size_t>(index2)]);
  Changed();
}

std::string TStringList::Get(int index) const {
  CheckIndex(index);
  return FList[static_cast<size_t>(index)].FString;
}

void TStringList::Put(int index, const std::string& s) {
  if (FSorted) Error("Operation not allowed on sorted list", 0);
  CheckIndex(index);
  Changing();
  FList[static_cast<size_t>(index)].FString = s;
  Changed();
}

TObject* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return FList[static_cast<size_t>(index)].FObject;
}

void TStringList::PutObject(int index, TObject* object) {
  CheckIndex(index);
  Changing();
  FList[static_cast<size_t>(index)].FObject = object;
  Changed();
}

int TStringList::CompareStrings(const std::string& s1, const std::string& s2) const {
  return FCaseSensitive ? AnsiCompareStr(s1, s2) : AnsiCompareText(s1, s2);
}

// Binary search that needs the list ordered by CompareStrings. It sets index to the match, or to
// the insertion point if there is none.
bool TStringList::Find(const std::string& s, int& index) const {
  bool result = false;
  int l = 0, h = Count() - 1;
  while (l <= h) {
    int i = (l + h) >> 1;
    int c = CompareStrings(FList[static_cast<size_t>(i)].FString, s);
    if (c < 0) {
      l = i + 1;
    } else {
      h = i - 1;
      if (c == 0) {
        result = true;
        // Setting l to i ends the search at once, since h is already i - 1. With dupAccept the
        // search goes on to the first equal entry: looking for b in a, b, b, c it tests 1, then 0,
        // and ends with index 1.
        if (FDuplicates != dupAccept) l = i;
      }
    }
  }
  index = l;
  return result;
}

int TStringList::IndexOf(const std::string& s) const {
  if (!FSorted) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

// Sorts the range l to r in place, recursing into the left part and looping over the right. The
// pivot is tracked by its index because compare takes positions, not strings. Equal items may
// change their relative order.
void TStringList::QuickSort(int l, int r, const TStringListSortCompare& compare) {
  int i;
  do {
    i = l;
    int j = r;
    int p = (l + r) >> 1;
    do {
      while (compare(*this, i, p) < 0) ++i;
      while (compare(*this, j, p) > 0) --j;
      if (i <= j) {
        if (i != j) std::swap(FList[static_cast<size_t>(i)], FList[static_cast<size_t>(j)]);
        // The pivot moved with the exchange.
        if (p == i)
          p = j;
        else if (p == j)
          p = i;
        ++i;
        --j;
      }
    } while (i <= j);
    if (l < j) QuickSort(l, j, compare);
    l = i;
  } while (i < r);
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  // A sorted list is left alone, since another order would break the binary search in Find.
  if (FSorted || Count() <= 1) return;
  Changing();
  QuickSort(0, Count() - 1, compare);
  Changed();
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int i, int j) {
    return list.CompareStrings(list.FList[static_cast<size_t>(i)].FString,
                               list.FList[static_cast<size_t>(j)].FString);
  });
}

void TStringList::SetSorted(bool value) {
  if (FSorted == value) return;
  // Must run before FSorted is set, because CustomSort returns early on a sorted list. Duplicates
  // already present stay, whatever FDuplicates says.
  if (value) Sort();
  FSorted = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (FCaseSensitive == value) return;
  FCaseSensitive = value;
  // CompareStrings depends on the case setting, so the old order may no longer suit Find and the
  // list has to be sorted again.
  if (FSorted) {
    // Sort leaves a sorted list alone: sort it as an unsorted one.
    FSorted = false;
    Sort();
    FSorted = true;
  }
}

}  // namespace vex
