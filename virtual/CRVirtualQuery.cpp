// CRVirtualQuery: the engine's virtual-table module over TVirtualData. In
// order: the constraint operators the module takes; the module's entry
// points (x...), which call the classes below and turn any exception into the
// engine's error result; the cursor (TSQLiteVirtualTableCursor: filter, next,
// column values); the table (TSQLiteVirtualTable: best-index plans and row
// writes); the registry of a connection's tables; TSQLiteModule.
#include "CRVirtualQuery.h"

#include <algorithm>
#include <cmath>
#include <memory>
#include <new>

#include "CodePages.h"
#include "Format.h"
#include "LiteParser.h"
#include "SysUtils.h"
#include "VirtualDataTypeMap.h"

namespace vex {

namespace {

// Engine constraint operators the module takes (the engine offers more).
constexpr unsigned char kOpEQ = SQLITE_INDEX_CONSTRAINT_EQ;
constexpr unsigned char kOpGT = SQLITE_INDEX_CONSTRAINT_GT;
constexpr unsigned char kOpLE = SQLITE_INDEX_CONSTRAINT_LE;
constexpr unsigned char kOpLT = SQLITE_INDEX_CONSTRAINT_LT;
constexpr unsigned char kOpGE = SQLITE_INDEX_CONSTRAINT_GE;
// "x IS y" and "x IS NULL" (whose right operand the engine hands over as NULL).
constexpr unsigned char kOpIS = SQLITE_INDEX_CONSTRAINT_IS;
constexpr unsigned char kOpISNULL = SQLITE_INDEX_CONSTRAINT_ISNULL;

// The operation of an engine operator; nullMatches for the two IS forms,
// which are "=" where a NULL equals a NULL.
bool TakeOperator(unsigned char op, TExpressionType& operation, bool& nullMatches) {
  nullMatches = op == kOpIS || op == kOpISNULL;
  switch (op) {
    case kOpEQ:
    case kOpIS:
    case kOpISNULL:
      operation = ntEqual;
      return true;
    case kOpGT:
      operation = ntMore;
      return true;
    case kOpLE:
      operation = ntLessEqual;
      return true;
    case kOpLT:
      operation = ntLess;
      return true;
    case kOpGE:
      operation = ntMoreEqual;
      return true;
    default:
      return false;
  }
}

// The collation of a collating sequence's name; false for one the data
// source cannot answer as the engine does (one the program registered, or
// none when the engine does not tell).
bool CollationOfName(const char* name, TVirtualCollation& collation) {
  if (!name) return false;
  if (SameText(name, "BINARY")) {
    collation = vcBinary;
  } else if (SameText(name, "NOCASE")) {
    collation = vcNoCase;
  } else if (SameText(name, "RTRIM")) {
    collation = vcRTrim;
  } else {
    return false;
  }
  return true;
}

TSQLiteVirtualTable* TableOf(sqlite3_vtab* vtab) {
  return reinterpret_cast<TVirtualTableRecord*>(vtab)->pSQLiteVirtualTable;
}

// Every member as a new null has it; the strings keep their buffers, the
// variant is emptied in place.
inline void ResetToNull(TVirtualValue& value) {
  value.Unchanged = false;
  value.ValueType = vrNull;
  value.IntValue = 0;
  value.FloatValue = 0;
  value.AnsiStrValue.clear();
  value.WideStrValue.clear();
  if (!value.Value.IsEmpty()) value.Value.Clear();
}

// A filter's copy of a plan's item, all but its value, which the filter
// sets (an inner loop's search copies it once per outer row: the copy's
// buffers are kept).
void CopyPlanItem(const TVirtualConstraintItem& item, TVirtualConstraintItem& target) {
  target.FieldIndex = item.FieldIndex;
  target.ArgIndex = item.ArgIndex;
  target.Operation = item.Operation;
  target.SimpleCompare = item.SimpleCompare;
  target.Collation = item.Collation;
  target.NativeCompare = item.NativeCompare;
  if (item.TextKey.empty())
    target.TextKey.clear();
  else
    target.TextKey = item.TextKey;
  target.NumberKey = item.NumberKey;
  target.InList = item.InList;
  target.NullMatches = item.NullMatches;
  target.Omitted = item.Omitted;
}

TSQLiteVirtualTableCursor* CursorOf(sqlite3_vtab_cursor* cursor) {
  return reinterpret_cast<TVirtualCursorRecord*>(cursor)->pSQLiteVirtualTableCursor;
}

// The message of whatever was thrown (the callbacks catch everything).
std::string CurrentErrorMessage() {
  try {
    throw;
  } catch (const std::exception& e) {
    std::string message = e.what();
    return message.empty() ? std::string("Unknown error") : message;
  } catch (...) {
    return "Unknown error";
  }
}

// The error as the table's message; result code 1.
int ReportTableError(sqlite3_vtab* vtab) {
  std::string message = CurrentErrorMessage();
  try {
    TableOf(vtab)->SetErrorMessage(message);
  } catch (...) {
  }
  return SQLITE_ERROR;
}

// ---- The callbacks ----

int ConnectTable(sqlite3* db, void* pAux, int argc, const char* const* argv, sqlite3_vtab** ppVTab,
                 char** pzErr) {
  (void)db;
  *ppVTab = nullptr;
  *pzErr = nullptr;
  auto* module = static_cast<TSQLiteModule*>(pAux);
  try {
    TCRVirtualConnection& connection = *module->Connection();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i) args.push_back(connection.DecodeString(argv[i]));
    if (args.size() < 3) return SQLITE_ERROR;
    TSQLiteVirtualTable* table = module->FindTable(args[1], args[2]);
    if (!table) return SQLITE_ERROR;
    table->InternalTable().pSQLiteVirtualTable = table;
    table->DeclareTable();
    *ppVTab = &table->InternalTable().Base;
    return SQLITE_OK;
  } catch (const ESQLiteError& e) {
    return e.ErrorCode();
  } catch (...) {
    std::string message = CurrentErrorMessage();
    try {
      AnsiString bytes = module->Connection()->EncodeString(message);
      auto* text =
          static_cast<char*>(module->Connection()->API().sqlite3_malloc(int(bytes.size()) + 1));
      if (text) {
        std::copy(bytes.begin(), bytes.end(), text);
        text[bytes.size()] = '\0';
        *pzErr = text;
      }
    } catch (...) {
    }
    return SQLITE_ERROR;
  }
}

int xBestIndex(sqlite3_vtab* vtab, sqlite3_index_info* info) {
  try {
    TableOf(vtab)->BestIndex(info);
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xDisconnect(sqlite3_vtab*) { return SQLITE_OK; }

int xDestroy(sqlite3_vtab* vtab) {
  try {
    TableOf(vtab)->Data()->Close();
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xOpen(sqlite3_vtab* vtab, sqlite3_vtab_cursor** ppCursor) {
  *ppCursor = nullptr;
  try {
    TSQLiteVirtualTableCursor* cursor = TableOf(vtab)->OpenCursor();
    *ppCursor = &cursor->InternalCursor().Base;
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xClose(sqlite3_vtab_cursor* pCursor) {
  sqlite3_vtab* vtab = pCursor->pVtab;
  try {
    TSQLiteVirtualTableCursor* cursor = CursorOf(pCursor);
    cursor->Close();
    TableOf(vtab)->CloseCursor(cursor);
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xFilter(sqlite3_vtab_cursor* pCursor, int idxNum, const char* idxStr, int argc,
            sqlite3_value** argv) {
  TSQLiteVirtualTableCursor* cursor = CursorOf(pCursor);
  try {
    return cursor->Filter(idxNum, idxStr, argc, argv);
  } catch (const EVariantTypeCastError&) {
    cursor->SetEof();
    ReportTableError(pCursor->pVtab);
    return SQLITE_CONSTRAINT;
  } catch (...) {
    cursor->SetEof();
    return ReportTableError(pCursor->pVtab);
  }
}

int xNext(sqlite3_vtab_cursor* pCursor) {
  TSQLiteVirtualTableCursor* cursor = CursorOf(pCursor);
  try {
    cursor->Next();
    return SQLITE_OK;
  } catch (...) {
    // The scan ends here: xEof answers end of data from now on.
    cursor->SetEof();
    return ReportTableError(pCursor->pVtab);
  }
}

int xEof(sqlite3_vtab_cursor* pCursor) {
  try {
    return CursorOf(pCursor)->Eof() ? 1 : 0;
  } catch (...) {
    return 1;
  }
}

int xColumn(sqlite3_vtab_cursor* pCursor, sqlite3_context* context, int index) {
  try {
    return CursorOf(pCursor)->GetFieldValue(context, index);
  } catch (...) {
    std::string message = CurrentErrorMessage();
    try {
      TCRVirtualConnection& connection = *TableOf(pCursor->pVtab)->Module()->Connection();
      AnsiString bytes = connection.EncodeString(message);
      connection.API().sqlite3_result_error(context, bytes.c_str(), int(bytes.size()));
    } catch (...) {
      try {
        TableOf(pCursor->pVtab)
            ->Module()
            ->Connection()
            ->API()
            .sqlite3_result_error(context, "Unknown error", -1);
      } catch (...) {
      }
    }
    return SQLITE_ERROR;
  }
}

int xRowid(sqlite3_vtab_cursor* pCursor, sqlite3_int64* pRowid) {
  return CursorOf(pCursor)->GetRowId(pRowid);
}

int xUpdate(sqlite3_vtab* vtab, int argc, sqlite3_value** argv, sqlite3_int64* pRowid) {
  try {
    return TableOf(vtab)->UpdateRow(argc, argv, pRowid);
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xBegin(sqlite3_vtab* vtab) {
  try {
    TSQLiteVirtualTable& table = *TableOf(vtab);
    table.Data()->SetStatementInsertsOneRow(table.Module()->Connection()->StepsOneRowInsert());
    table.Data()->StartTransaction();
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xCommit(sqlite3_vtab* vtab) {
  try {
    TableOf(vtab)->Data()->Commit();
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xRollback(sqlite3_vtab* vtab) {
  try {
    TableOf(vtab)->Data()->Rollback();
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xSync(sqlite3_vtab* vtab) {
  try {
    TableOf(vtab)->Data()->Sync();
    return SQLITE_OK;
  } catch (...) {
    return ReportTableError(vtab);
  }
}

int xFindFunction(sqlite3_vtab*, int, const char*,
                  void (**)(sqlite3_context*, int, sqlite3_value**), void**) {
  return 0;  // no function is overloaded
}

int xRename(sqlite3_vtab*, const char*) { return SQLITE_OK; }
int xSavepoint(sqlite3_vtab*, int) { return SQLITE_OK; }
int xRelease(sqlite3_vtab*, int) { return SQLITE_OK; }
int xRollbackTo(sqlite3_vtab*, int) { return SQLITE_OK; }

}  // namespace

// ---------------------------------------------------------------------------
// TSQLiteVirtualTableCursor

TSQLiteVirtualTableCursor::TSQLiteVirtualTableCursor(TSQLiteVirtualTable* table)
    : FTable(table), FAPI(&table->API()) {
  FInternalCursor.Base.pVtab = &table->InternalTable().Base;
  FInternalCursor.pSQLiteVirtualTableCursor = this;
}

int TSQLiteVirtualTableCursor::Filter(int idxNum, const char*, int argc, sqlite3_value** argv) {
  FBookmark = -1;
  FInItem = -1;
  FInValues.clear();
  FInBytes.clear();
  FInNext = 0;
  FInGivenBits.clear();
  FInGiven.clear();
  FHasOmitted = false;
  TVirtualData& data = *FTable->Data();
  // The items keep their buffers from one filter to the next (an inner
  // loop's search runs once per outer row); each taken one is set below.
  FFilter.Items.resize(static_cast<size_t>(std::max(argc, 0)));
  FFilter.CurrentItem = -1;
  FFilter.ItemIndex = -1;
  FFilter.LocalIndexVersion = 0;
  FFilter.OneRow = false;
  FFilter.LocalIndexWanted = false;
  FFilter.HeldIndex.reset();  // a new walk takes the index as it stands now
  ++FFilter.ScanStarts;
  FPlan = -1;
  if (idxNum < 1 || idxNum > FTable->ConstraintCount()) {
    FFilter.LocalIndex = -1;
    FFilter.Items.clear();
  } else {
    FPlan = idxNum - 1;
    TVirtualConstraint& plan = FTable->Constraints(idxNum - 1);
    // The engine opens a new cursor for each run of a correlated subquery:
    // the plan counts the starts of all its cursors, so that a scan started
    // again and again is known as such whichever cursor starts it.
    ++plan.ScanStarts;
    FFilter.ScanStarts = std::max(FFilter.ScanStarts, plan.ScanStarts);
    FFilter.LocalIndex = plan.LocalIndex;
    FFilter.LocalIndexVersion = plan.LocalIndexVersion;
    FFilter.OneRow = plan.OneRow;
    FFilter.LocalIndexWanted = plan.LocalIndexWanted;
    int copied = 0;
    for (size_t i = 0; i < plan.Items.size() && copied < argc; ++i) {
      const TVirtualConstraintItem& item = plan.Items[i];
      if (item.ArgIndex != copied + 1) continue;
      // The driving item's position among the copied items (the plan counts
      // every engine constraint, the filter only the taken ones).
      if (static_cast<int>(i) == plan.ItemIndex) FFilter.ItemIndex = copied;
      TVirtualConstraintItem& target = FFilter.Items[static_cast<size_t>(copied)];
      CopyPlanItem(item, target);
      if (item.InList) {
        // Every value of the IN at once: the item takes each in turn.
        FInItem = copied;
        sqlite3_value* value = nullptr;
        int rc = sqlite3_vtab_in_first(argv[copied], &value);
        for (; rc == SQLITE_OK && value; rc = sqlite3_vtab_in_next(argv[copied], &value))
          KeepInValue(value);
        if (rc != SQLITE_OK && rc != SQLITE_DONE) return rc;
        // No value: a NULL, which finds no row.
        if (FInValues.empty())
          ResetToNull(target.Value);
        else
          TakeNextInValue();
      } else if (target.Omitted) {
        FTable->ReadNumericValueInto(argv[copied], target.Value);
        FHasOmitted = true;
      } else {
        FTable->ReadValueInto(argv[copied], target.Value);
      }
      ++copied;
    }
    FFilter.Items.resize(static_cast<size_t>(copied));
  }
  if (!data.Active()) return SQLITE_EMPTY;
  Open();
  SettleInList();
  if (FFilter.OneRow && !Eof()) {
    // The engine was told one row at most: a second one refuses the
    // search before anything changed, and the engine, answered "schema
    // changed", plans the statement again, without the claim.
    const int64_t first = FBookmark;
    if (!TVirtualData::Eof(PassOmittedItems(data.Next(first, &FFilter)))) {
      SetEof();
      data.OneRowRefused(FFilter);
      return SQLITE_SCHEMA;
    }
    FBookmark = first;
  }
  return SQLITE_OK;
}

void TSQLiteVirtualTableCursor::Open() {
  TVirtualData& data = *FTable->Data();
  // A comparison with a NULL operand is false for every row: no row is read
  // (a LEFT JOIN's outer rows without a key cost nothing;
  // DBFJoinTest.ANullKeyFindsNoRowAtOnce). "IS NULL" takes the rows whose
  // field is NULL instead.
  // An omitted item's value that stayed text (or a blob) equals no number:
  // no row either.
  for (const TVirtualConstraintItem& item : FFilter.Items) {
    if (item.FieldIndex != kUnusedFieldIndex &&
        ((item.Value.ValueType == vrNull && !item.NullMatches) ||
         (item.Omitted && item.Value.ValueType != vrInteger &&
          (item.Value.ValueType != vrFloat || std::isnan(item.Value.FloatValue))))) {
      FFilter.LocalIndex = -1;
      FBookmark = -1;
      return;
    }
  }
  struct TScanStart {
    TVirtualData& Data;
    explicit TScanStart(TVirtualData& data) : Data(data) { Data.BeginScanStart(); }
    ~TScanStart() { Data.EndScanStart(); }
    TScanStart(const TScanStart&) = delete;
    TScanStart& operator=(const TScanStart&) = delete;
  } scanStart(data);
  // An index built before another connection changed the rows names them
  // as they were: cleared here, it is built anew below.
  data.CheckLocalIndexes();
  auto takeIndex = [&] {
    FFilter.LocalIndex = FFilter.ItemIndex >= 0 ? data.GetLocalIndex(&FFilter) : -1;
    FFilter.LocalIndexVersion = data.LocalIndexVersion();
    if (FFilter.LocalIndex >= 0 && FPlan >= 0 && FPlan < FTable->ConstraintCount()) {
      // The plan's next filter finds it there while the list keeps it
      // (ConstraintLocalIndex checks the version).
      TVirtualConstraint& plan = FTable->Constraints(FPlan);
      plan.LocalIndex = FFilter.LocalIndex;
      plan.LocalIndexVersion = FFilter.LocalIndexVersion;
    }
  };
  if ((FFilter.LocalIndexWanted && FFilter.LocalIndex < 0) ||
      (FFilter.LocalIndex >= 0 && !data.ConstraintLocalIndex(FFilter))) {
    // The plan's index is built when a scan needs it, and anew when a
    // change cleared it since planning.
    takeIndex();
  }
  if (FFilter.LocalIndex >= 0) {
    // The walk holds its index to its end, whatever clears the list meanwhile
    // (DBFRunningScanTest.ARunningScanKeepsItsIndex).
    FFilter.HeldIndex = data.SharedLocalIndex(FFilter.LocalIndex);
    data.PrepareFilter(&FFilter);
    // A source may key one field in more than one way (a text field by its
    // characters, or by the number each text reads as): a value the plan's
    // last index does not take asks for the index that takes it.
    if (FFilter.LocalIndexWanted && FFilter.ItemIndex >= 0 &&
        !FFilter.Items[static_cast<size_t>(FFilter.ItemIndex)].NativeCompare) {
      const int last = FFilter.LocalIndex;
      takeIndex();
      if (FFilter.LocalIndex >= 0 && FFilter.LocalIndex != last) {
        FFilter.HeldIndex = data.SharedLocalIndex(FFilter.LocalIndex);
        data.PrepareFilter(&FFilter);
      }
    }
    // The index searches only by native comparisons (the variant comparison
    // answers nothing): a value of another kind, such as 2.5 against an
    // integer key, is scanned instead (LocalIndexTest.AFloatBoundOnAnIntegerColumnFindsItsRows).
    if (FFilter.ItemIndex < 0 ||
        !FFilter.Items[static_cast<size_t>(FFilter.ItemIndex)].NativeCompare) {
      FFilter.LocalIndex = -1;
      FFilter.HeldIndex.reset();
    }
  }
  FBookmark = PassOmittedItems(data.Open(&FFilter));
}

bool TSQLiteVirtualTableCursor::PassesOmittedItems() {
  TVirtualData& data = *FTable->Data();
  for (const TVirtualConstraintItem& item : FFilter.Items)
    if (item.Omitted && !data.MatchesOmittedItem(item)) return false;
  return true;
}

int64_t TSQLiteVirtualTableCursor::PassOmittedItems(int64_t bookmark) {
  if (!FHasOmitted) return bookmark;
  // Every road of the source (a local index whose float keys compare within
  // a tolerance, a tag, a scan) may pass rows the engine would refuse; the
  // engine checks no row against an omitted item, so each is checked here,
  // by the engine's comparison of the value the row's field reaches it as.
  TVirtualData& data = *FTable->Data();
  while (!TVirtualData::Eof(bookmark)) {
    if (data.GetBookmark() != bookmark) data.GotoBookmark(bookmark);
    if (PassesOmittedItems()) break;
    bookmark = data.Next(bookmark, &FFilter);
  }
  return bookmark;
}

void TSQLiteVirtualTableCursor::Next() {
  Step();
  SettleInList();
}

void TSQLiteVirtualTableCursor::KeepInValue(sqlite3_value* value) {
  TSQLite3API& api = *FAPI;
  TInValue& kept = FInValues.emplace_back();
  kept.Type = api.sqlite3_value_type(value);
  switch (kept.Type) {
    case SQLITE_INTEGER:
      kept.Int = api.sqlite3_value_int64(value);
      break;
    case SQLITE_FLOAT:
      kept.Float = api.sqlite3_value_double(value);
      break;
    case SQLITE_TEXT:
    case SQLITE_BLOB: {
      const void* data =
          kept.Type == SQLITE_TEXT ? api.sqlite3_value_text(value) : api.sqlite3_value_blob(value);
      kept.Size = static_cast<uint32_t>(api.sqlite3_value_bytes(value));
      kept.At = FInBytes.size();
      if (data)
        FInBytes.append(static_cast<const char*>(data), kept.Size);
      else
        kept.Size = 0;
      break;
    }
    default:
      kept.Type = SQLITE_NULL;
      break;
  }
}

void TSQLiteVirtualTableCursor::TakeNextInValue() {
  const TInValue& kept = FInValues[FInNext++];
  TVirtualValue& target = FFilter.Items[static_cast<size_t>(FInItem)].Value;
  switch (kept.Type) {
    case SQLITE_INTEGER:
      VirtualAssignInteger(target, kept.Int);
      break;
    case SQLITE_FLOAT:
      VirtualAssignFloat(target, kept.Float);
      break;
    case SQLITE_TEXT:
      FTable->ReadTextInto(std::string_view(FInBytes).substr(kept.At, kept.Size), target);
      break;
    case SQLITE_BLOB:
      TSQLiteVirtualTable::ReadBlobInto(std::string_view(FInBytes).substr(kept.At, kept.Size),
                                        target);
      break;
    default:
      ResetToNull(target);
      break;
  }
}

bool TSQLiteVirtualTableCursor::MarkGiven(int64_t bookmark) {
  if (bookmark < 0 || bookmark >= kGivenBitLimit) return FInGiven.insert(bookmark).second;
  const auto word = static_cast<size_t>(bookmark >> 6);
  if (word >= FInGivenBits.size())
    FInGivenBits.resize(std::max(word + 1, 2 * FInGivenBits.size()), 0);
  const uint64_t bit = uint64_t{1} << (bookmark & 63);
  if (FInGivenBits[word] & bit) return false;
  FInGivenBits[word] |= bit;
  return true;
}

void TSQLiteVirtualTableCursor::SettleInList() {
  if (FInItem < 0) return;
  for (;;) {
    while (!Eof() && !MarkGiven(FBookmark)) Step();
    if (!Eof() || FInNext >= FInValues.size()) return;
    TakeNextInValue();
    // Each value's walk is a scan start of its own (an index pays from the second).
    ++FFilter.ScanStarts;
    Open();
  }
}

void TSQLiteVirtualTableCursor::Step() {
  TVirtualData& data = *FTable->Data();
  if (FFilter.LocalIndex >= 0 && !data.ConstraintLocalIndex(FFilter)) {
    // A change cleared the index under this scan of a source whose scans
    // cannot keep it (ScansKeepTheirIndex): go on without it.
    FFilter.LocalIndex = -1;
    FFilter.CurrentItem = -1;
    FFilter.HeldIndex.reset();
  }
  FBookmark = PassOmittedItems(data.Next(FBookmark, &FFilter));
}

bool TSQLiteVirtualTableCursor::Eof() const { return TVirtualData::Eof(FBookmark); }

int TSQLiteVirtualTableCursor::GetRowId(sqlite3_int64* pRowid) const {
  *pRowid = FBookmark;
  return SQLITE_OK;
}

int TSQLiteVirtualTableCursor::GetFieldValue(sqlite3_context* context, int index) {
  TSQLite3API& api = *FAPI;
  // An UPDATE asks for the columns it does not set only to hand them back to
  // UpdateRow: they go without a value, and the source keeps them as stored
  // (no row is read for them).
  if (api.sqlite3_vtab_nochange(context)) return SQLITE_OK;
  TVirtualData& data = *FTable->Data();
  // Another scan of the same source (a self-join) may have moved it: read
  // this scan's row (CRVirtualQueryTest.RandomQueriesAgreeWithANativeTable, the self-join).
  if (FBookmark != -1 && data.GetBookmark() != FBookmark) data.GotoBookmark(FBookmark);
  TEngineFieldValue direct;
  if (data.GetEngineValue(index, direct)) {
    switch (direct.Kind) {
      case TEngineFieldValue::efNull:
        api.sqlite3_result_null(context);
        break;
      case TEngineFieldValue::efInteger:
        api.sqlite3_result_int64(context, direct.Int);
        break;
      case TEngineFieldValue::efFloat:
        api.sqlite3_result_double(context, direct.Float);
        break;
      case TEngineFieldValue::efText:
        if (direct.Text.find('\0') == std::string_view::npos) {
          // Handed over with its terminator, which the engine then keeps:
          // a search that takes the value as its argument reads it as text
          // without the engine terminating a copy of its own.
          FText.assign(direct.Text);
          api.sqlite3_result_text(context, FText.c_str(), -1, SQLITE_TRANSIENT);
        } else {
          api.sqlite3_result_text(context, direct.Text.data(), static_cast<int>(direct.Text.size()),
                                  SQLITE_TRANSIENT);
        }
        break;
    }
    return SQLITE_OK;
  }
  TCRVirtualConnection& connection = *FTable->Module()->Connection();
  Variant value = data.GetFieldValue(index);
  if (value.IsClear()) {
    api.sqlite3_result_null(context);
    return SQLITE_OK;
  }
  auto resultText = [&](const AnsiString& bytes) {
    api.sqlite3_result_text(context, bytes.data(), static_cast<int>(bytes.size()),
                            SQLITE_TRANSIENT);
  };
  Word type = data.GetFieldType(index);
  switch (type) {
    case dtAStr:
    case dtExtAStr:
    case dtChar:
      // ANSI text goes to the engine's encoding directly (seven-bit text
      // unchanged), not through UTF-16 first.
      if (value.VType() == varString) {
        resultText(connection.EncodeAnsi(value.ToAnsiString()));
        break;
      }
      [[fallthrough]];
    case dtWStr:
    case dtExtWStr:
    case dtWideChar:
    case dtGuid:
      resultText(connection.EncodeString(value.ToUnicodeString()));
      break;
    case dtInt8:
    case dtInt16:
      api.sqlite3_result_int(context, value.ToInt16());
      break;
    case dtInt32:
      api.sqlite3_result_int(context, value.ToInt32());
      break;
    case dtUInt8:
      api.sqlite3_result_int(context, static_cast<int>(value.ToInt64() & 0xFF));
      break;
    case dtUInt16:
      api.sqlite3_result_int(context, value.ToUInt16());
      break;
    case dtInt64:
    case dtUInt32:
      if (VirtualNotInt64(value)) {
        api.sqlite3_result_double(context, value.ToDouble());
        break;
      }
      api.sqlite3_result_int64(context, value.ToInt64());
      break;
    case dtUInt64:
      api.sqlite3_result_int64(context, static_cast<sqlite3_int64>(value.ToUInt64()));
      break;
    case dtSingle:
    case dtFloat:
    case dtExtended:
    case dtCurrency:
      api.sqlite3_result_double(context, value.ToDouble());
      break;
    case dtBCD:
    case dtFMTBCD:
      resultText(connection.EncodeString(BcdToStr(value.ToBcd())));
      break;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      resultText(connection.EncodeAnsi(TSQLiteTypes::ConvertToText(type, value)));
      break;
    case dtBool:
      api.sqlite3_result_int64(context, value.ToBoolean() ? 1 : 0);
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: {
      TLiteBytes bytes = TSQLiteTypes::ConvertBlob(value);
      const void* start = bytes.Data ? bytes.Data : bytes.Bytes.data();
      int size = bytes.Data ? bytes.Size : static_cast<int>(bytes.Bytes.size());
      api.sqlite3_result_blob(context, start, size, SQLITE_TRANSIENT);
      data.FreeFieldValue(value);
      break;
    }
    case dtMemo:
    case dtWideMemo: {
      // A memo is text: as a blob it equalled no text of the statement
      // (DBFTwoScansTest.EveryRoadReadsAValueAlike).
      resultText(connection.GetTypes().ConvertMemo(value));
      data.FreeFieldValue(value);
      break;
    }
    default:
      api.sqlite3_result_null(context);
  }
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------
// TSQLiteVirtualTable

TSQLiteVirtualTable::TSQLiteVirtualTable(TSQLiteModule* module, const std::string& schemaName,
                                         const std::string& tableName,
                                         std::unique_ptr<TVirtualData> data)
    : FModule(module),
      FAPI(&module->Connection()->API()),
      FSchemaName(schemaName),
      FTableName(tableName),
      FData(std::move(data)) {
  FInternalTable.pSQLiteVirtualTable = this;
}

TSQLiteVirtualTable::~TSQLiteVirtualTable() {
  if (FModule) FModule->ForgetStatementTable(this);
  FCursors.clear();
  // The message came from the engine's allocator: the same engine frees it.
  if (FInternalTable.Base.zErrMsg && FModule && FModule->Connection()) {
    try {
      FModule->Connection()->API().sqlite3_free(FInternalTable.Base.zErrMsg);
    } catch (...) {
    }
    FInternalTable.Base.zErrMsg = nullptr;
  }
  FData.reset();
}

TSQLiteVirtualTableCursor* TSQLiteVirtualTable::OpenCursor() {
  FCursors.push_back(std::make_unique<TSQLiteVirtualTableCursor>(this));
  return FCursors.back().get();
}

void TSQLiteVirtualTable::CloseCursor(TSQLiteVirtualTableCursor* cursor) {
  auto it = std::find_if(FCursors.begin(), FCursors.end(),
                         [cursor](const auto& c) { return c.get() == cursor; });
  if (it != FCursors.end()) FCursors.erase(it);
}

void TSQLiteVirtualTable::SetErrorMessage(const std::string& message) {
  TCRVirtualConnection& connection = *FModule->Connection();
  AnsiString bytes = connection.EncodeString(message);
  auto* text = static_cast<char*>(connection.API().sqlite3_malloc(int(bytes.size()) + 1));
  if (!text) return;
  std::copy(bytes.begin(), bytes.end(), text);
  text[bytes.size()] = '\0';
  if (FInternalTable.Base.zErrMsg) connection.API().sqlite3_free(FInternalTable.Base.zErrMsg);
  FInternalTable.Base.zErrMsg = text;
}

void TSQLiteVirtualTable::DeclareTable() {
  TCRVirtualConnection& connection = *FModule->Connection();
  FData->DescribeFields(&connection.SpecificTypes());
  if (FData->Fields().empty()) {
    TVirtualFieldDesc id;
    id.Name = "_id";
    id.DataType = dtWStr;
    id.Length = 24;
    id.IsKey = true;
    id.ActualIndex = 0;
    FData->Fields().push_back(id);
  }
  std::string sql = FData->GetCreateSQL();
  if (sql.empty()) return;
  AnsiString bytes = connection.EncodeString(sql);
  connection.Check(connection.API().sqlite3_declare_vtab(connection.Handle(), bytes.c_str()));
  connection.Check(connection.API().sqlite3_vtab_config(connection.Handle(), 1, 1));
}

void TSQLiteVirtualTable::BestIndex(sqlite3_index_info* info, const TCollationOf& collationOf) {
  int position = FConstraintCount;
  if (static_cast<int>(FConstraints.size()) <= position)
    FConstraints.resize(static_cast<size_t>(position) + 1);
  TVirtualConstraint& plan = FConstraints[static_cast<size_t>(position)];
  plan = TVirtualConstraint{};
  plan.Items.resize(static_cast<size_t>(std::max(info->nConstraint, 0)));
  ++FConstraintCount;  // the plan counts whatever happens below

  TSQLite3API& api = FModule->Connection()->API();
  auto collationName = [&](int i) -> const char* {
    if (collationOf) return collationOf(i);
    if (TSQLite3API::IsNotLinked(api.sqlite3_vtab_collation)) return nullptr;
    return api.sqlite3_vtab_collation(info, i);
  };
  int taken = 0;
  // The engine tells an IN from an "=" only through the engine linked into
  // the program, and only in its own planning calls.
  const bool inKnown = !collationOf && api.sqlite3_vtab_collation == &::sqlite3_vtab_collation;
  bool inTaken = false;
  for (int i = 0; i < info->nConstraint; ++i) {
    const auto& c = info->aConstraint[i];
    TVirtualConstraintItem& item = plan.Items[static_cast<size_t>(i)];
    TExpressionType operation = ntEqual;
    bool nullMatches = false;
    TVirtualCollation collation = vcBinary;
    // An IN on a column without numeric affinity: handed over one value at
    // a time, the engine checks each row again by "column = value" under
    // the column's own affinity, where the IN compares under the affinity
    // its values brought ('02' IN (SELECT 2) is true, '02' = 2 under text
    // affinity is not), and drops rows the IN takes. With all its values at
    // once the engine checks the IN itself (DBFMixedKeysTest.NumbersMeetTexts);
    // a second such IN of the plan is left to the engine whole.
    const bool in = inKnown && c.usable && c.iColumn >= 0 && c.op == kOpEQ &&
                    !FData->FieldHasNumericAffinity(c.iColumn) && sqlite3_vtab_in(info, i, -1);
    // A term under another collation than the engine's own three is left
    // to the engine: the source would leave out rows the collation takes
    // (DBFConditionsTest.EveryCollationGivesTheEnginesRows).
    if (c.usable && !(in && inTaken) && TakeOperator(c.op, operation, nullMatches) &&
        CollationOfName(collationName(i), collation)) {
      item.FieldIndex = c.iColumn < 0 ? kRowidFieldIndex : c.iColumn;
      item.ArgIndex = ++taken;
      item.Operation = operation;
      item.SimpleCompare = item.FieldIndex >= 0 && FData->IsSimpleFieldType(item.FieldIndex);
      item.Collation = collation;
      item.Value = TVirtualValue{};
      item.InList = in;
      item.NullMatches = nullMatches;
      // An "=" (no IN, which the engine may walk value by value, and no IS)
      // on a column of numbers with numeric affinity: the comparison is
      // numeric whatever the other operand, which the source then answers
      // exactly, and the engine need not read the row's columns again to
      // check it (an inner loop's search saves a read of its own column
      // and of the outer row's).
      item.Omitted = inKnown && i < 16 && c.op == kOpEQ && !nullMatches && !in &&
                     !sqlite3_vtab_in(info, i, -1) && item.FieldIndex >= 0 &&
                     FData->FieldReachesEngineAsNumber(item.FieldIndex);
      if (in) {
        sqlite3_vtab_in(info, i, 1);
        inTaken = true;
      }
    } else {
      item.FieldIndex = kUnusedFieldIndex;
      item.ArgIndex = 0;
    }
  }
  double estimatedCost = 0, estimatedRows = 0;
  FModule->NotePlanning();
  double smallest = -1, largest = -1;
  FModule->StatementPeers(this, smallest, largest);
  FData->SetStatementPeers(smallest, largest);
  if (taken == 0) {
    // A scan of the whole table, idxNum 0: the engine keeps its own
    // estimate unless the source knows its row count.
    if (FData->EstimatePlan(plan, estimatedCost, estimatedRows)) {
      info->estimatedCost = estimatedCost;
      info->estimatedRows = static_cast<sqlite3_int64>(estimatedRows);
    }
    return;
  }

  // The driving item of a local index: an equality before a range.
  auto chooseDriving = [&](TVirtualConstraint& p) {
    p.ItemIndex = -1;
    if (!FData->CanUseLocalIndex()) return;
    for (size_t i = 0; i < p.Items.size(); ++i) {
      const TVirtualConstraintItem& item = p.Items[i];
      if (item.FieldIndex != kUnusedFieldIndex && item.SimpleCompare &&
          item.Operation < ntNoEqual && item.Collation == vcBinary &&
          (p.ItemIndex < 0 || (item.Operation == ntEqual &&
                               p.Items[static_cast<size_t>(p.ItemIndex)].Operation != ntEqual))) {
        p.ItemIndex = static_cast<int>(i);
      }
    }
  };
  chooseDriving(plan);
  bool estimated = FData->EstimatePlan(plan, estimatedCost, estimatedRows);
  if (estimated && inTaken) {
    // The engine weighs no plan without an IN it hands over whole: the
    // source weighs it here, and a scan that the engine checks against the
    // IN's values wins where a walk for each value costs more (a large
    // table's text IN the numbers of a subquery).
    TVirtualConstraint without = plan;
    int dropped = 0;
    for (TVirtualConstraintItem& item : without.Items) {
      if (item.InList) {
        dropped = item.ArgIndex;
        item.FieldIndex = kUnusedFieldIndex;
        item.ArgIndex = 0;
        item.InList = false;
      }
    }
    for (TVirtualConstraintItem& item : without.Items)
      if (item.ArgIndex > dropped) --item.ArgIndex;
    chooseDriving(without);
    double cost = 0, rows = 0;
    if (FData->EstimatePlan(without, cost, rows) && cost < estimatedCost) {
      plan = std::move(without);
      estimatedCost = cost;
      estimatedRows = rows;
      inTaken = false;
    }
  }
  int cost = 0;
  if (estimated) {
    plan.LocalIndex = -1;
  } else {
    FData->PrepareConstraints(&plan, cost);
    plan.LocalIndex = plan.ItemIndex < 0 ? -1 : FData->GetLocalIndex(&plan);
  }
  plan.LocalIndexVersion = FData->LocalIndexVersion();
  for (int i = 0; i < info->nConstraint; ++i) {
    const TVirtualConstraintItem& item = plan.Items[static_cast<size_t>(i)];
    info->aConstraintUsage[i].argvIndex = item.ArgIndex;
    // The engine checks taken terms again: which affinity the comparison
    // takes depends on the other operand, which the data source does not
    // see; the source only leaves out rows the engine would certainly refuse
    // (TVirtualData::CheckConstraintItem), except an item the source
    // answers exactly (TVirtualConstraintItem::Omitted).
    info->aConstraintUsage[i].omit = item.ArgIndex > 0 && item.Omitted ? 1 : 0;
  }
  if (estimated) {
    info->estimatedCost = estimatedCost;
    info->estimatedRows = static_cast<sqlite3_int64>(estimatedRows);
  } else {
    if (plan.LocalIndex == -1) cost *= 100;
    info->estimatedCost = cost;
  }
  info->idxNum = position + 1;
  // A walk for each value of an IN finds a row for each: no claim of one.
  if (!inTaken && FData->ClaimsOneRow(plan)) {
    plan.OneRow = true;
    info->idxFlags |= SQLITE_INDEX_SCAN_UNIQUE;
  }
}

TVirtualValue TSQLiteVirtualTable::ReadValue(sqlite3_value* value) const {
  TVirtualValue result;
  ReadValueInto(value, result);
  return result;
}

void TSQLiteVirtualTable::ReadNumericValueInto(sqlite3_value* value, TVirtualValue& result) const {
  TSQLite3API& api = *FAPI;
  if (!value || api.sqlite3_value_type(value) != SQLITE_TEXT) {
    ReadValueInto(value, result);
    return;
  }
  // The engine's bytes, read in place (an inner loop's search reads one such
  // value per outer row): a number is seven-bit text in every encoding, and
  // a byte above 127 makes the text no number in either reading.
  const auto* z = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
  const std::string_view bytes(z ? z : "", static_cast<size_t>(api.sqlite3_value_bytes(value)));
  TVirtualValue& number = FNumber;
  switch (VirtualTextAsNumber(bytes, number)) {
    case tnNumber:
      break;
    case tnText:
      ReadValueInto(value, result);
      return;
    case tnUnknown: {
      // A form the source's reading is not certain of ("1.", ".5", many
      // digits, a large exponent): the engine's own reading of a copy.
      sqlite3_value* copy = sqlite3_value_dup(value);
      if (!copy) throw std::bad_alloc();
      const int type = sqlite3_value_numeric_type(copy);
      number.ValueType = type == SQLITE_INTEGER ? vrInteger : vrFloat;
      number.IntValue = sqlite3_value_int64(copy);
      number.FloatValue = sqlite3_value_double(copy);
      sqlite3_value_free(copy);
      if (type != SQLITE_INTEGER && type != SQLITE_FLOAT) {
        ReadValueInto(value, result);
        return;
      }
      break;
    }
  }
  VirtualAssignNumber(result, number);
}

void TSQLiteVirtualTable::ReadValueInto(sqlite3_value* value, TVirtualValue& result) const {
  TSQLite3API& api = *FAPI;
  ResetToNull(result);
  if (!value) return;  // no value at all: a null
  switch (api.sqlite3_value_type(value)) {
    // A number's variant is set in its place (AssignInt64, AssignDouble).
    case SQLITE_INTEGER:
      VirtualAssignInteger(result, api.sqlite3_value_int64(value));
      return;
    case SQLITE_FLOAT:
      VirtualAssignFloat(result, api.sqlite3_value_double(value));
      return;
    case SQLITE_TEXT: {
      const auto* text = reinterpret_cast<const char*>(api.sqlite3_value_text(value));
      ReadTextInto(
          std::string_view(text ? text : "", static_cast<size_t>(api.sqlite3_value_bytes(value))),
          result);
      return;
    }
    case SQLITE_BLOB: {
      const auto* data = static_cast<const char*>(api.sqlite3_value_blob(value));
      ReadBlobInto(std::string_view(data ? data : "",
                                    data ? static_cast<size_t>(api.sqlite3_value_bytes(value)) : 0),
                   result);
      return;
    }
    default:
      result.Value = Variant();
      return;
  }
}

void TSQLiteVirtualTable::ReadTextInto(std::string_view bytes, TVirtualValue& result) const {
  ResetToNull(result);
  TCRVirtualConnection& connection = *FModule->Connection();
  // Engine bytes become text of the data source's kinds: UTF-16 with
  // UseUnicode; else ANSI code-page bytes (never UTF-8 posing as ANSI),
  // or UTF-16 when the code page cannot hold the text, so that nothing
  // is lost on the way to a wide column
  // (CRVirtualQueryTest.RandomQueriesAgreeWithANativeTable).
  if (!connection.UseUnicode() && IsAscii(bytes)) {
    result.ValueType = vrAnsiString;
    result.AnsiStrValue.assign(bytes);
    result.Value.AssignAnsiText(bytes);
    return;
  }
  std::u16string wide = connection.DecodeStringW(bytes);
  if (!connection.UseUnicode()) {
    AnsiString ansi = WideToAnsi(wide);
    if (AnsiToWide(ansi) == wide) {
      result.ValueType = vrAnsiString;
      result.AnsiStrValue = std::move(ansi);
      result.Value.AssignAnsiText(result.AnsiStrValue);
      return;
    }
  }
  result.ValueType = vrWideString;
  result.WideStrValue = std::move(wide);
  result.Value.AssignWideText(result.WideStrValue);
}

void TSQLiteVirtualTable::ReadBlobInto(std::string_view bytes, TVirtualValue& result) {
  ResetToNull(result);
  result.ValueType = vrBlob;
  result.Value = VarByteArrayOf(bytes.data(), bytes.size());
}

int64_t TSQLiteVirtualTable::ReadRowid(sqlite3_value* value) const {
  TSQLite3API& api = *FAPI;
  if (api.sqlite3_value_type(value) == SQLITE_INTEGER) return api.sqlite3_value_int64(value);
  return ReadValue(value).Value.ToInt64();
}

int TSQLiteVirtualTable::UpdateRow(int argc, sqlite3_value** argv, sqlite3_int64* pRowid) {
  if (argc <= 0) return SQLITE_MISUSE;
  TSQLite3API& api = *FAPI;
  const bool hasOld = api.sqlite3_value_type(argv[0]) != SQLITE_NULL;
  if (hasOld) FData->GotoBookmark(ReadRowid(argv[0]));
  if (argc == 1) {
    FData->DeleteRecord();
    // Every change clears the local indexes: their entries name rows by
    // buffers that a change moves or frees (VirtualQueryTest.LocalIndex*).
    FData->ClearLocalIndexes();
    *pRowid = FData->GetBookmark();
    return SQLITE_OK;
  }
  // argv[1], the new rowid, is not used. The values of the last change are
  // reused, their buffers with them; taken out for the call, so that a
  // change the source makes through the engine meanwhile uses its own.
  TVirtualValues values = std::move(FChangeValues);
  values.resize(static_cast<size_t>(argc - 2));
  for (int i = 2; i < argc; ++i) {
    TVirtualValue& value = values[static_cast<size_t>(i - 2)];
    // A column the UPDATE does not set came without a value (GetFieldValue):
    // the source keeps what it stores, which is neither read nor rewritten.
    if (hasOld && api.sqlite3_value_nochange(argv[i])) {
      // Inline: most columns of an UPDATE come so.
      ResetToNull(value);
      value.Unchanged = true;
    } else {
      ReadValueInto(argv[i], value);
    }
  }
  if (hasOld) {
    FData->EditRecord(values);
    FData->ClearLocalIndexes();
  } else {
    FData->InsertRecord(values);
    FData->ClearLocalIndexes();
    *pRowid = FData->GetBookmark();
  }
  FChangeValues = std::move(values);
  return SQLITE_OK;
}

// ---------------------------------------------------------------------------
// TSQLiteVirtualTables

void TSQLiteVirtualTables::Remove(TSQLiteVirtualTable* table) {
  auto it = std::find_if(FItems.begin(), FItems.end(),
                         [table](const auto& t) { return t.get() == table; });
  // Before and after: no lookup meanwhile is answered from before, and none
  // made while the table went is answered after.
  ++FVersion;
  if (it != FItems.end()) FItems.erase(it);
  ++FVersion;
}

void TSQLiteVirtualTables::Clear() {
  ++FVersion;
  while (!FItems.empty()) FItems.pop_back();
  ++FVersion;
}

TSQLiteVirtualTable* TSQLiteVirtualTables::Find(const std::string& schemaName,
                                                const std::string& tableName) const {
  for (const auto& t : FItems)
    if (SameText(t->SchemaName(), schemaName) && SameText(t->TableName(), tableName))
      return t.get();
  return nullptr;
}

// ---------------------------------------------------------------------------
// TSQLiteModule

TSQLiteModule::TSQLiteModule(TCRVirtualConnection* connection, const std::string& moduleName)
    : FConnection(connection), FName(moduleName) {}

TSQLiteModule::~TSQLiteModule() { FTables.Clear(); }

void TSQLiteModule::RegisterModule() {
  FInternalModule = sqlite3_module{};
  FInternalModule.iVersion = 0;  // no savepoints
  FInternalModule.xCreate = &ConnectTable;
  FInternalModule.xConnect = &ConnectTable;
  FInternalModule.xBestIndex = &xBestIndex;
  FInternalModule.xDisconnect = &xDisconnect;
  FInternalModule.xDestroy = &xDestroy;
  FInternalModule.xOpen = &xOpen;
  FInternalModule.xClose = &xClose;
  FInternalModule.xFilter = &xFilter;
  FInternalModule.xNext = &xNext;
  FInternalModule.xEof = &xEof;
  FInternalModule.xColumn = &xColumn;
  FInternalModule.xRowid = &xRowid;
  FInternalModule.xUpdate = &xUpdate;
  FInternalModule.xBegin = &xBegin;
  FInternalModule.xSync = &xSync;
  FInternalModule.xCommit = &xCommit;
  FInternalModule.xRollback = &xRollback;
  FInternalModule.xFindFunction = &xFindFunction;
  FInternalModule.xRename = &xRename;
  FInternalModule.xSavepoint = &xSavepoint;
  FInternalModule.xRelease = &xRelease;
  FInternalModule.xRollbackTo = &xRollbackTo;
  AnsiString name = FConnection->EncodeString(FName);
  FConnection->Check(FConnection->API().sqlite3_create_module(FConnection->Handle(), name.c_str(),
                                                              &FInternalModule, this));
}

TSQLiteVirtualTable* TSQLiteModule::FindTable(const std::string& schemaName,
                                              const std::string& tableName) {
  if (FFound.Valid && FFound.Version == FTables.Version() && FFound.Schema == schemaName &&
      FFound.Table == tableName)
    return FFound.Result;
  std::string schema =
      SameText(schemaName, "main") ? std::string() : FConnection->NormalizeTableName(schemaName);
  TSQLiteVirtualTable* result = FTables.Find(schema, FConnection->NormalizeTableName(tableName));
  FFound.Valid = false;  // stays so if an assignment below fails
  FFound.Schema = schemaName;
  FFound.Table = tableName;
  FFound.Version = FTables.Version();
  FFound.Result = result;
  FFound.Valid = true;
  return result;
}

void TSQLiteModule::NoteStatementTable(TSQLiteVirtualTable* table) {
  if (FStatementPlanning) {
    FStatementTables.clear();
    FStatementPlanning = false;
  }
  if (std::find(FStatementTables.begin(), FStatementTables.end(), table) == FStatementTables.end())
    FStatementTables.push_back(table);
}

void TSQLiteModule::ForgetStatementTable(const TSQLiteVirtualTable* table) {
  std::erase(FStatementTables, table);
}

void TSQLiteModule::StatementPeers(const TSQLiteVirtualTable* table, double& smallest,
                                   double& largest) {
  smallest = largest = -1;
  for (TSQLiteVirtualTable* other : FStatementTables) {
    // A self-join's other side is the same source.
    if (other == table || !other->Data() || other->Data() == table->Data()) continue;
    double rows = -1;
    try {
      if (other->Data()->Active()) rows = std::max(other->Data()->GetRecordCount(), 1);
    } catch (const Exception&) {
      // A source that cannot count now weighs nothing here.
    }
    if (rows < 0) continue;
    smallest = smallest < 0 ? rows : std::min(smallest, rows);
    largest = std::max(largest, rows);
  }
}

}  // namespace vex
