// TCRRecordSet: field descriptors, the provider's objects, prepare, open and
// close, filtering and ordering, the record layout with its extra areas, the
// numbered properties and the field setup. Fetching is in
// CRAccess_RecordSet_Fetch.cpp, value mapping in CRAccess_RecordSet_Mapping.cpp,
// field encryption in CRAccess_RecordSet_Encryption.cpp, key fields and the
// origin of fields in CRAccess_RecordSet_Keys.cpp, smart fetch in
// CRAccess_SmartFetch.cpp. See CRAccess_RecordSet.h.
#include "CRAccess_RecordSet.h"
#include "CRAccess_SmartFetch.h"

#include <cstring>
#include <exception>

#include "CodePages.h"
#include "Exceptions.h"
#include "StringLists.h"

namespace vex {

namespace {

// A string property value (UTF-8 in a varString, or UTF-16).
std::string PropText(const Variant& value) {
  if (value.VType() == varUString || value.VType() == varOleStr)
    return Utf16ToUtf8(value.ToUnicodeString());
  return value.ToAnsiString();
}

}  // namespace

// ===========================================================================
// TCRFieldDesc

TCRFieldDesc::TCRFieldDesc(const TDataClass* recordSetClass) : TFieldDesc(recordSetClass) {}

// An on-demand converter decides the type callers see; without one, the stored type is the mapped
// type.
Word TCRFieldDesc::GetMappedDataType() const {
  return FOnDemandConverter != nullptr ? FOnDemandConverter->DestDataType() : FDataType;
}

void TCRFieldDesc::Assign(const TFieldDesc& fieldDesc) {
  // The source is checked before anything is copied, so a plain TFieldDesc fails the assertion
  // rather than leaving a half-filled descriptor. Both descriptors refer to the same converter
  // afterwards.
  const auto* source = dynamic_cast<const TCRFieldDesc*>(&fieldDesc);
  VEX_ASSERT(source != nullptr);
  TFieldDesc::Assign(fieldDesc);
  FDBType = source->FDBType;
  FDBLength = source->FDBLength;
  FDBScale = source->FDBScale;
  FMapRule = source->FMapRule;
  FMapLength = source->FMapLength;
  FMapScale = source->FMapScale;
  FOnDemandConverter = source->FOnDemandConverter;
}

// Caches two spellings of the name: slot 1 is quoted in every case, slot 0 only when sqlInfo says
// quotes are needed. The first call for a slot fixes its text; later calls return it without
// consulting sqlInfo.
std::string TCRFieldDesc::ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames) {
  const int i = quoteNames ? 1 : 0;
  if (!FActualNameQuotedSet[i]) {
    // The condition groups as (quoteNames || QuotesNeeded) ? quoted : plain.
    FActualNameQuoted[i] =
        quoteNames || sqlInfo.QuotesNeeded(FActualName) ? sqlInfo.Quote(FActualName) : FActualName;
    FActualNameQuotedSet[i] = true;
  }
  return FActualNameQuoted[i];
}

// ===========================================================================
// TCRRecordSet: creation and the provider's objects

TCRRecordSet::TCRRecordSet() = default;

// Virtual calls made from here stop at this class, so an override in a derived class no longer
// runs.
TCRRecordSet::~TCRRecordSet() {
  try {
    Close();
  } catch (...) {
    // Destructors never throw.
  }
  // Repeated here because Close may have thrown before reaching the buffer; freeing twice is
  // harmless since the pointer is reset.
  TCRRecordSet::FreeFetchBuffer();
  if (FCommand) {
    FCommand.reset();
    SetCommand(nullptr);
  }
  // Fields refer to the table items; they go first.
  ClearCachedFieldDescs();
  FFields.Clear();
  FTablesInfo.reset();
}

// Creates the command on first use. FCommand keeps ownership and is filled before SetCommand
// receives the plain pointer, so a nested GetCommand finds the same object instead of creating
// another.
TCRCommand* TCRRecordSet::GetCommand() {
  if (!FCommand) {
    FCommand = CreateCommand();
    VEX_ASSERT(FCommand != nullptr);
    SetCommand(FCommand.get());
  }
  return FCommand.get();
}

TCRConnection* TCRRecordSet::GetConnection() { return GetCommand()->GetConnection(); }

// Created on first use with the item class the command names, which may create the command too.
// UnPrepare tests FTablesInfo directly, so it doesn't create a list merely to clear it.
TCRTablesInfo& TCRRecordSet::TablesInfo() {
  if (!FTablesInfo)
    FTablesInfo = std::make_unique<TCRTablesInfo>(GetCommand()->CommandClass().GetTableInfoClass());
  return *FTablesInfo;
}

TCRMapRules& TCRRecordSet::DataTypeMap() {
  if (!FDataTypeMap) {
    std::unique_ptr<TObject> rules = GetCommand()->CommandClass().GetMapRulesClass()->Create();
    auto* mapRules = dynamic_cast<TCRMapRules*>(rules.get());
    VEX_ASSERT_MSG(mapRules != nullptr, "The map-rules class is not a TCRMapRules");
    // Ownership moves only after the cast is checked; until then the rules pointer still owns the
    // object.
    rules.release();
    FDataTypeMap.reset(mapRules);
  }
  return *FDataTypeMap;
}

// The buffer must come from the malloc family, as it is released with std::free. Null is accepted,
// and resetting pointer and size allows repeated calls.
void TCRRecordSet::FreeFetchBuffer() {
  std::free(FFetchBuffer);
  FFetchBuffer = nullptr;
  FFetchBufferSize = 0;
}

bool TCRRecordSet::CommandIsCursor() { return GetCommand()->CommandType() == ctCursor; }

bool TCRRecordSet::RowsReturn() { return GetCommand()->CommandType() == ctCursor; }

// True when the cursor is inactive or fully fetched, so no rows are still to come from it. The
// command must already exist; it is not created here.
bool TCRRecordSet::CanDisconnect() {
  VEX_ASSERT(FCommand != nullptr);
  const TCursorState state = FCommand->GetCursorState();
  return state == csInactive || state == csFetched;
}

void TCRRecordSet::CloseCommand() {
  TCRCommand* command = GetCommand();
  command->SetCursorState(csInactive);
  // With the type unknown, CommandIsCursor answers false until the command's type is determined
  // again.
  command->SetCommandType(ctUnknown);
}

void TCRRecordSet::SetConnection(TCRConnection* value) { GetCommand()->SetConnection(value); }

void TCRRecordSet::SetTransaction(TCRTransaction* value) { GetCommand()->SetTransaction(value); }

void TCRRecordSet::SetSQL(const std::string& value) { GetCommand()->SetSQL(value); }

void TCRRecordSet::SetTrimFixedChar(bool value) {
  TMemData::SetTrimFixedChar(value);
  GetCommand()->SetTrimFixedChar(value);
}

bool TCRRecordSet::NeedConvertEOL() const {
  // Reads FCommand directly because this const method must not create a command; without a command
  // or connection no conversion is asked for.
  if (!FCommand || FCommand->GetConnection() == nullptr) return false;
  return FCommand->GetConnection()->ConvertEOL();
}

// ===========================================================================
// Prepare, open, close

void TCRRecordSet::InternalPrepare() { GetCommand()->Prepare(); }

void TCRRecordSet::InternalUnPrepare() { GetCommand()->Unprepare(); }

void TCRRecordSet::Prepare() {
  if (FPrepared) return;
  TMemData::Prepare();
  // Field descriptors are built only for a command that is a cursor; others are done once the base
  // has prepared them.
  if (!CommandIsCursor()) return;
  try {
    InitFields();
  } catch (...) {
    // Undoes the preparation when the fields can't be built; were FPrepared left set, the next
    // Prepare would return at once without fields.
    FPrepared = false;
    GetCommand()->Unprepare();
    throw;
  }
}

void TCRRecordSet::UnPrepare() {
  // A failure in the base is held back until the table links are cleared, then rethrown.
  std::exception_ptr error;
  try {
    TMemData::UnPrepare();
  } catch (...) {
    error = std::current_exception();
  }
  if (FTablesInfo) {
    // Fields point at the table items, so they are detached before the items are cleared.
    for (int i = 0; i < FFields.Count(); ++i) CR(FFields[i])->SetTableInfo(nullptr);
    ClearCachedFieldDescs();
    FTablesInfo->Clear();
  }
  if (error) std::rethrow_exception(error);
}

// Drops the command's preparation but, unlike UnPrepare, leaves the field descriptors and table
// information in place.
void TCRRecordSet::Disconnect() {
  GetCommand()->Unprepare();
  FPrepared = false;
}

void TCRRecordSet::ExecCommand(int iters, int offset) {
  TCRCommand* command = GetCommand();
  try {
    TParamDescs& params = command->Params();
    // The plain path needs one iteration from offset 0 and no array parameter. With iters 1 but a
    // first parameter of array size 5, the call still goes to ExecuteBatch.
    if (iters == 1 && offset == 0 && (params.Count() == 0 || params[0]->GetArraySize() <= 1)) {
      command->SetProp(prBatchIters, Variant(1));
      command->SetProp(prBatchOffset, Variant(0));
      command->Execute();
    } else {
      command->ExecuteBatch(iters, offset);
    }
  } catch (...) {
    FWaitForFetchBreak = false;
    throw;
  }
  FWaitForFetchBreak = false;
}

void TCRRecordSet::ExecFetch(bool disableInitFields) {
  TParamDescs& params = GetCommand()->Params();
  // The first parameter's array size stands for all of them: size 5 gives ExecCommand(5, 0), and
  // no parameters give one iteration.
  ExecCommand(params.Count() > 0 ? params[0]->GetArraySize() : 1, 0);
  // Fields already built by Prepare are kept unless NeedInitFieldsOnFetch asks for them again.
  // Reopen passes true for disableInitFields to keep the existing ones, which
  // IgnoreDisableInitFields can override.
  if ((!disableInitFields || IgnoreDisableInitFields()) && (!FPrepared || NeedInitFieldsOnFetch()))
    InitFields();
  // AfterExecFetch reports the outcome of the fetch only; an exception from ExecCommand or
  // InitFields leaves before it is called.
  try {
    if (FFetchAll)
      FetchAll();
    else
      Fetch(false);
  } catch (...) {
    if (AfterExecFetch) AfterExecFetch(false);
    throw;
  }
  if (AfterExecFetch) AfterExecFetch(true);
}

void TCRRecordSet::InternalOpen(bool disableInitFields) {
  FWaitForFetchBreak = false;
  FNoCountData = false;
  TMemData::InternalOpen(disableInitFields);
  FEOF = false;
  try {
    if (FSmartFetchState != sfNone)
      SmartFetchOpen();
    else
      ExecFetch(disableInitFields);
  } catch (...) {
    // A failed open returns the command to where it started: a prepared one stays prepared,
    // another is unprepared. The comparison relies on the order of the TCursorState values, with
    // states past csExecuting being reset.
    TCRCommand* command = GetCommand();
    if (!FPrepared) command->Unprepare();
    if (command->GetCursorState() > csExecuting)
      command->SetCursorState(FPrepared ? csPrepared : csInactive);
    throw;
  }
}

void TCRRecordSet::InternalClose() {
  FNoCountData = false;
  FExtFieldsInfoInited = false;
  FreeFetchBuffer();
  if (FSmartFetchState != sfNone) SmartFetchClose();
}

void TCRRecordSet::Reopen() {
  // The short path keeps the field descriptors: it steps the cursor back to prepared, empties the
  // data and executes again. OnReopen runs after the old rows are gone and before the new
  // execution.
  if (IsFullReopen()) {
    TMemData::Reopen();
    return;
  }
  TCRCommand* command = GetCommand();
  if (command->GetCursorState() > csPrepared) command->SetCursorState(csPrepared);
  FreeData();
  InitData();
  if (OnReopen) OnReopen();
  InternalOpen(true);
  if (HasOmitFilter()) FilterUpdated();
}

// ===========================================================================
// Filtering and ordering

void TCRRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  if (FCommand) {
    const TCursorState state = FCommand->GetCursorState();
    // While the cursor still has rows to give, some may pass the new filter, so the end mark is
    // lifted. An inactive or fully fetched cursor keeps it.
    if (state != csInactive && state != csFetched) FEOF = false;
  }
}

void TCRRecordSet::InitSortColumn(TSortColumn& sortColumn) {
  TMemData::InitSortColumn(sortColumn);
  TCRConnection* connection = FCommand ? FCommand->GetConnection() : nullptr;
  if (connection != nullptr)
    sortColumn.SortType = static_cast<TSortType>(connection->DefaultSortType());
}

void TCRRecordSet::SortItems() {
  // Sorting needs the complete set; rows fetched later would otherwise not be in order.
  if (IndexFieldCount() > 0 || FOrderSaved) FetchAll();
  TMemData::SortItems();
}

// ===========================================================================
// Records and layout

void TCRRecordSet::InitDataSize() {
  TMemData::InitDataSize();
  // Extra areas follow the data and null indicators. With 40 data bytes, 2 indicator bytes, 10
  // fields and 3 encrypted ones, changed bits start at 42 (2 bytes) and encryption bits at 44 (1
  // byte), ending at 45. Smart fetch would add its state byte at 45 and the item pointer at 46.
  int end = FDataSize + GetIndicatorSize();
  if (FInsertAllSetFields) {
    FChangedIndicatorOffset = end;
    end += (FFields.Count() + 7) / 8;
  }
  FEncryptStateOffset = end;
  end += (FEncryptedFieldCount + 7) / 8;
  if (FSmartFetchState != sfNone) {
    // Fetch state and the record's own item.
    FFetchStateOffset = end;
    end += 1;
    FItemPtrOffset = end;
    end += static_cast<int>(sizeof(void*));
  }
  // Rounds the size up to an even number, such as 45 to 46.
  end += end % 2;
  // Calculated fields lie behind these areas, so they move by the growth: a record size going from
  // 42 to 46 shifts each by 4.
  const int delta = end - FRecordSize;
  if (delta == 0) return;
  for (int i = 0; i < FFields.Count(); ++i)
    if (FFields[i]->FieldDescKind() == fdkCalculated)
      FFields[i]->SetOffset(FFields[i]->Offset() + delta);
  FRecordSize = end;
}

void TCRRecordSet::ClearFields() {
  // The cached lists and the key generator pointer refer to field descriptors, so they are dropped
  // before the base clears the fields.
  ClearCachedFieldDescs();
  FKeyGeneratorField = nullptr;
  TMemData::ClearFields();
}

void TCRRecordSet::InitRecord(void* recBuf) {
  TMemData::InitRecord(recBuf);
  ClearChangedIndicators(recBuf);
  if (FEncryptedFieldCount > 0)
    std::memset(static_cast<char*>(recBuf) + FEncryptStateOffset, 0,
                static_cast<size_t>((FEncryptedFieldCount + 7) / 8));
  if (FSmartFetchState != sfNone) {
    // A record entered by the user counts as fetched.
    SetFetchState(recBuf, 1);
    SetRecordItem(recBuf, nullptr);
  }
}

void TCRRecordSet::ClearChangedIndicators(void* recBuf) {
  // Without FInsertAllSetFields, InitDataSize reserves no changed bits, so the offset must not be
  // used.
  if (!FInsertAllSetFields) return;
  std::memset(static_cast<char*>(recBuf) + FChangedIndicatorOffset, 0,
              static_cast<size_t>((FFields.Count() + 7) / 8));
}

bool TCRRecordSet::GetChanged(TFieldDesc* field, void* recBuf) {
  if (!FInsertAllSetFields) return false;
  // One bit per field, lowest bit first: field 10 is bit 9, which is byte 1 with mask 2. The field
  // number must lie between 1 and the field count.
  const int bit = field->FieldNo() - 1;
  const auto* area = static_cast<const uint8_t*>(recBuf) + FChangedIndicatorOffset;
  return (area[bit / 8] & (1u << (bit % 8))) != 0;
}

void TCRRecordSet::SetChanged(TFieldDesc* field, void* recBuf, bool value) {
  if (!FInsertAllSetFields) return;
  const int bit = field->FieldNo() - 1;
  // Numbers outside the field list are ignored; field number 0, for instance, gives bit -1.
  if (bit < 0 || bit >= FFields.Count()) return;
  auto* area = static_cast<uint8_t*>(recBuf) + FChangedIndicatorOffset;
  if (value)
    area[bit / 8] = static_cast<uint8_t>(area[bit / 8] | (1u << (bit % 8)));
  else
    area[bit / 8] = static_cast<uint8_t>(area[bit / 8] & ~(1u << (bit % 8)));
}

bool TCRRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
  // Outside fetching, the record and then the field are brought in first, as the null flag may not
  // be loaded yet. During fetching this is skipped, since the buffer is just being filled.
  if (!FInFetching) {
    EnsureRecordFetched(recBuf, false);
    EnsureFieldFetched(recBuf, field);
  }
  return TMemData::GetNull(field, recBuf);
}

void TCRRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  TMemData::SetNull(field, recBuf, value);
  // The encryption mark follows the value: setting null clears it, setting non-null sets it.
  SetEncrypted(field, recBuf, !value);
}

void TCRRecordSet::AddRef(void* recBuf) { AddRefComplexFields(recBuf, true); }

void TCRRecordSet::ReleaseRef(void* recBuf, bool isResync, bool withBlob) {
  (void)isResync;
  FreeComplexFields(recBuf, withBlob);
}

// ===========================================================================
// Properties

bool TCRRecordSet::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prUniDirectional:
      FUniDirectional = value.ToBoolean();
      // A unidirectional set can't hold all rows, so fetch-all is switched off even when locked.
      // Turning the property off later does not restore it.
      if (FUniDirectional) FFetchAll = false;
      return true;
    case prFetchRows: {
      const int rows = value.ToInt32();
      if (rows != FFetchRows) {
        // The buffer is dropped only when the row count really changes, so setting the same value
        // again costs nothing.
        FreeFetchBuffer();
        FFetchRows = rows;
      }
      return true;
    }
    case prFetchAll:
      // A locked setting is left unchanged, yet the call still returns true.
      if (!FLockFetchAll) FFetchAll = value.ToBoolean() && !FUniDirectional;
      return true;
    case prLongStrings:
      FLongStrings = value.ToBoolean();
      return true;
    case prFlatBuffers:
      FFlatBuffers = value.ToBoolean();
      return true;
    case prIndexFieldNames:
      SetIndexFieldNames(PropText(value));
      return true;
    case prCompressBlobMode:
      return GetCommand()->SetProp(prCompressBlobMode, value);
    case prReadOnly:
      FReadOnly = value.ToBoolean();
      return true;
    case prLockFetchAll:
      FLockFetchAll = value.ToBoolean();
      return true;
    case prExtendedFieldsInfo:
      FExtendedFieldsInfo = value.ToBoolean();
      return true;
    case prDefaultValues:
      FDefaultValues = value.ToBoolean();
      return true;
    case prFieldsOrigin:
      FFieldsOrigin = value.ToBoolean();
      return true;
    case prRoAfterUpdate:
      // Accepted without storing anything.
      return true;
    case prEncryptedFields:
      FEncryptedFields = PropText(value);
      return true;
    case prFullRefresh:
      FFullRefresh = value.ToBoolean();
      return true;
    case prSetFieldsReadOnly:
      FSetFieldsReadOnly = value.ToBoolean();
      return true;
    case prKeyFields:
      FKeyFields = PropText(value);
      // Both cached key lists were worked out from the old names and must be built again.
      for (int i = 0; i < 2; ++i) {
        FCachedKeyFieldDescs[i].clear();
        FKeyFieldDescsIsCached[i] = false;
      }
      return true;
    case prUpdatingTable:
      FUpdatingTable = PropText(value);
      ClearCachedFieldDescs();
      // An open set resolves its updating table and identity field at once; a closed one only
      // stores the name and drops the caches.
      if (FActive) {
        InitUpdatingTableIdx();
        DetectIdentityField();
      }
      return true;
    case prPrefetchedFields:
      FPrefetchedFields = PropText(value);
      return true;
    case prLiveBlockOnSmartFetch:
      FLiveBlockOnSmartFetch = value.ToBoolean();
      return true;
    case prInsertAllSetFields:
      // InitDataSize reads this flag to reserve the changed bits, so it must be set before the
      // record layout is computed.
      FInsertAllSetFields = value.ToBoolean();
      return true;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
}

bool TCRRecordSet::GetProp(int prop, Variant& value) {
  // Cleared first, so no earlier content survives. Fewer properties can be read than set:
  // prFetchRows, for one, ends in the default branch.
  value.Clear();
  switch (prop) {
    case prFetchAll:
      value = FFetchAll;
      return true;
    case prReadOnly:
      value = FReadOnly;
      return true;
    case prExtendedFieldsInfo:
      value = FExtendedFieldsInfo;
      return true;
    case prDefaultValues:
      value = FDefaultValues;
      return true;
    case prFieldsOrigin:
      value = FFieldsOrigin;
      return true;
    case prFullRefresh:
      value = FFullRefresh;
      return true;
    case prSetFieldsReadOnly:
      value = FSetFieldsReadOnly;
      return true;
    case prKeyFields:
      value = Variant(FKeyFields);
      return true;
    case prInsertAllSetFields:
      value = FInsertAllSetFields;
      return true;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
}

// ===========================================================================
// Field setup

std::vector<std::string> TCRRecordSet::SplitFieldNames(const std::string& names) {
  TStringList list;
  GetCommand()->SQLInfo()->NamesToList(names, list, true);
  std::vector<std::string> result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

void TCRRecordSet::InternalInitFieldDescs() {
  // The base runs first, then mapping, then encryption, so encryption setup sees the fields with
  // their mapping in place.
  TMemData::InternalInitFieldDescs();
  InitFieldMapping();
  InitFieldEncryption();
}

}  // namespace vex
