// Record ordering of the in-memory record list (TMemData): the
// IndexFieldNames text, the sort key comparison of two records, sorting and
// restoring the arrival order, and moving one changed record to its place.
#include <algorithm>
#include <cstring>

#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "SysUtils.h"

namespace vex {

namespace {

[[noreturn]] void RaiseIndexFormat() { throw Exception("Invalid IndexFieldNames format!"); }

bool IsSeparator(int code, const std::string& lexem) {
  return code == lcSymbol && (lexem == ";" || lexem == ",");
}

// Symbol codes of the filter lexer used here.
constexpr int kOpenBracket = 11;
constexpr int kCloseBracket = 12;

}  // namespace

void TMemData::InitSortColumn(TSortColumn& sortColumn) {
  sortColumn.DescendingOrder = false;
  sortColumn.SortType = stCaseSensitive;
}

void TMemData::ParseIndexFieldNames() {
  std::vector<std::unique_ptr<TSortColumn>> columns;
  ParseIndexFieldNames(FIndexFieldNames, columns);
  for (auto& column : columns) FIndexFields.Add(column.release());
}

// Entries are field names, each followed by option words, separated by ";"
// or ","; empty entries are skipped.
void TMemData::ParseIndexFieldNames(const std::string& text,
                                    std::vector<std::unique_ptr<TSortColumn>>& columns) {
  const std::string trimmed = Trim(text);
  if (trimmed.empty()) return;
  TBoolParser parser(trimmed);
  parser.SetQuotedString(true);
  std::string lexem;
  int code = parser.GetNext(lexem);
  while (code != lcEnd) {
    if (IsSeparator(code, lexem)) {
      code = parser.GetNext(lexem);
      continue;
    }
    std::string name;
    if (code == lcIdent || code == lcNumber || code == lcString) {
      name = lexem;
    } else if (code == kOpenBracket) {
      parser.SetOmitBlank(false);
      code = parser.GetNext(lexem);
      while (code != lcEnd && code != kCloseBracket) {
        name += lexem;
        code = parser.GetNext(lexem);
      }
      parser.SetOmitBlank(true);
    } else {
      RaiseIndexFormat();
    }
    TFieldDesc* field = FindField(name);
    if (field == nullptr && name.size() > 2 &&
        ((name.front() == '\'' && name.back() == '\'') ||
         (name.front() == '"' && name.back() == '"')))
      field = FindField(std::string_view(name).substr(1, name.size() - 2));
    if (field == nullptr) throw Exception(Format("Field %s not found", {name}));
    auto column = std::make_unique<TSortColumn>();
    column->FieldDesc = field;
    InitSortColumn(*column);
    bool orderSet = false;
    bool typeSet = false;
    code = parser.GetNext(lexem);
    while (code != lcEnd && !IsSeparator(code, lexem)) {
      if (code != lcIdent) RaiseIndexFormat();
      const std::string word = UpperCase(lexem);
      if (word == "DESC" || word == "ASC") {
        if (orderSet) RaiseIndexFormat();
        orderSet = true;
        column->DescendingOrder = word == "DESC";
      } else if (word == "CIS" || word == "CS" || word == "BIN") {
        if (typeSet) RaiseIndexFormat();
        typeSet = true;
        column->SortType = word == "CIS"  ? stCaseInsensitive
                           : word == "CS" ? stCaseSensitive
                                          : stBinary;
      } else {
        RaiseIndexFormat();
      }
      code = parser.GetNext(lexem);
    }
    columns.push_back(std::move(column));
  }
}

int TMemData::CompareRecordsBySortKey(const void* record1, const void* record2) {
  void* r1 = const_cast<void*>(record1);
  void* r2 = const_cast<void*>(record2);
  bool expanded = false;
  for (int i = 0; i < FIndexFields.Count(); ++i) {
    const auto* column = static_cast<const TSortColumn*>(FIndexFields.Items(i));
    TFieldDesc* field = column->FieldDesc;
    if (field->FieldDescKind() == fdkCalculated && !expanded) {
      const size_t size = static_cast<size_t>(FRecordSize + FCalcRecordSize);
      if (!FCalcRecBuf2) FCalcRecBuf2 = std::make_unique<char[]>(size);
      void* calc1 = CalcRecBuf();
      void* calc2 = FCalcRecBuf2.get();
      if (OnGetCachedBuffer) {
        OnGetCachedBuffer(calc1, r1);
        OnGetCachedBuffer(calc2, r2);
      } else {
        std::memcpy(calc1, r1, static_cast<size_t>(FRecordSize));
        std::memcpy(calc2, r2, static_cast<size_t>(FRecordSize));
      }
      r1 = calc1;
      r2 = calc2;
      expanded = true;
    }
    const int result = CompareFields(r1, r2, field, GetSortOptions(*column), false);
    if (result != 0) return column->DescendingOrder ? -result : result;
  }
  return 0;
}

void TMemData::ExchangeItems(PItemHeader a, PItemHeader b) {
  if (a == b) return;
  if (b->Next == a) std::swap(a, b);
  if (a->Next == b) {
    PItemHeader before = a->Prev;
    PItemHeader after = b->Next;
    b->Prev = before;
    b->Next = a;
    a->Prev = b;
    a->Next = after;
    if (before != nullptr)
      before->Next = b;
    else
      FirstItem = b;
    if (after != nullptr)
      after->Prev = a;
    else
      LastItem = a;
  } else {
    PItemHeader aPrev = a->Prev, aNext = a->Next, bPrev = b->Prev, bNext = b->Next;
    a->Prev = bPrev;
    a->Next = bNext;
    b->Prev = aPrev;
    b->Next = aNext;
    if (aPrev != nullptr)
      aPrev->Next = b;
    else
      FirstItem = b;
    aNext->Prev = b;
    bPrev->Next = a;
    if (bNext != nullptr)
      bNext->Prev = a;
    else
      LastItem = a;
  }
  DropRecNoCache();
}

// The sign says which way to look first; when the item does not move that
// way, the other way is tried, so that an item added at either end of the
// list still reaches its place.
bool TMemData::MoveItemToSortedPlace(PItemHeader item, int sign) {
  if (sign == 0 || IndexFieldCount() == 0) return false;
  auto towardsStart = [&] {
    bool moved = false;
    while (item->Prev != nullptr &&
           CompareRecordsBySortKey(BlockMan.GetRecordPtr(item), BlockMan.GetRecordPtr(item->Prev)) <
               0) {
      ExchangeItems(item->Prev, item);
      moved = true;
    }
    return moved;
  };
  auto towardsEnd = [&] {
    bool moved = false;
    while (item->Next != nullptr &&
           CompareRecordsBySortKey(BlockMan.GetRecordPtr(item), BlockMan.GetRecordPtr(item->Next)) >
               0) {
      ExchangeItems(item, item->Next);
      moved = true;
    }
    return moved;
  };
  if (sign < 0) return towardsStart() || towardsEnd();
  return towardsEnd() || towardsStart();
}

void TMemData::CheckPlacing(void* recBuf) {
  if (CurrentItem == nullptr) return;
  if (IndexFieldCount() > 0) {
    for (PItemHeader other : {CurrentItem, CurrentItem->Prev, CurrentItem->Next}) {
      if (other == nullptr) continue;
      void* stored = BlockMan.GetRecordPtr(other);
      // Field by field: a difference in the first field would leave the
      // later ones uncompared here, and a neighbour may compare them.
      for (int i = 0; i < FIndexFields.Count(); ++i) {
        const auto* column = static_cast<const TSortColumn*>(FIndexFields.Items(i));
        if (column->FieldDesc->FieldDescKind() == fdkCalculated) {
          (void)CompareRecordsBySortKey(recBuf, stored);
          break;
        }
        (void)CompareFields(recBuf, stored, column->FieldDesc, GetSortOptions(*column), false);
      }
    }
  }
  (void)FilterOmits(recBuf);
}

// The items are ordered through a vector of their addresses and relinked;
// records are never copied. A merge sort is used because it stays within
// bounds even when the comparison is not a strict order (variant fields of
// mixed kinds compare numbers by value and texts by text, which can cycle).
void TMemData::SortItems() {
  if (FirstItem == nullptr) return;
  const bool byColumns = IndexFieldCount() > 0;
  if (!byColumns && !FOrderSaved) return;
  std::vector<PItemHeader> items;
  for (PItemHeader item = FirstItem; item != nullptr; item = item->Next) items.push_back(item);
  if (byColumns) {
    std::stable_sort(items.begin(), items.end(), [this](PItemHeader a, PItemHeader b) {
      return CompareRecordsBySortKey(BlockMan.GetRecordPtr(a), BlockMan.GetRecordPtr(b)) < 0;
    });
  } else {
    // Records added after the order was saved (SavedOrder 0) go last.
    std::stable_sort(items.begin(), items.end(), [](PItemHeader a, PItemHeader b) {
      if (a->SavedOrder == 0 || b->SavedOrder == 0) return a->SavedOrder != 0 && b->SavedOrder == 0;
      return a->SavedOrder < b->SavedOrder;
    });
  }
  for (size_t i = 0; i < items.size(); ++i) {
    items[i]->Prev = i > 0 ? items[i - 1] : nullptr;
    items[i]->Next = i + 1 < items.size() ? items[i + 1] : nullptr;
  }
  FirstItem = items.front();
  LastItem = items.back();
  RenumberItems(nullptr, 2);
  if (!byColumns) FOrderSaved = false;
}

}  // namespace vex
