#include "CRAccess_RecordSet.h"
#include "CRAccess_SmartFetch.h"

#include <algorithm>
#include <cstring>

#include "CLRClasses.h"
#include "CRSQLTimeStamp.h"
#include "CodePages.h"
#include "Exceptions.h"
#include "Format.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {

namespace {

bool IsStringOrBytesType(Word type) {
  return (type >= dtAStr && type <= dtExtWStr) || (type >= dtBytes && type <= dtExtVarBytes);
}

// Text of a variant as UTF-8.
std::string VariantText(const Variant& value) {
  switch (value.VType()) {
    case varEmpty:
    case varNull:
      return std::string();
    case varUString:
    case varOleStr:
      return Utf16ToUtf8(value.ToUnicodeString());
    case varString:
      return AnsiToUtf8(value.ToAnsiString());
    default:
      return AnsiToUtf8(value.ToAnsiString());
  }
}

// A string property value (UTF-8 in a varString, or UTF-16).
std::string PropText(const Variant& value) {
  if (value.VType() == varUString || value.VType() == varOleStr)
    return Utf16ToUtf8(value.ToUnicodeString());
  return value.ToAnsiString();
}

bool IsDateType(Word type, TDateFormat& format) {
  switch (type) {
    case dtDate:
      format = dfDate;
      return true;
    case dtTime:
      format = dfTime;
      return true;
    case dtDateTime:
      format = dfMSecs;
      return true;
    default:
      return false;
  }
}

// The caller-side form of a mapped type (heap types are handed over as
// plain values).
Word CallerFormOf(Word type) {
  switch (type) {
    case dtExtAStr:
      return dtAStr;
    case dtExtWStr:
      return dtWStr;
    case dtExtVarBytes:
      return dtVarBytes;
    default:
      return type;
  }
}

}  // namespace

// ===========================================================================
// TCRFieldDesc

TCRFieldDesc::TCRFieldDesc(const TDataClass* recordSetClass) : TFieldDesc(recordSetClass) {}

Word TCRFieldDesc::GetMappedDataType() const {
  return FOnDemandConverter != nullptr ? FOnDemandConverter->DestDataType() : FDataType;
}

void TCRFieldDesc::Assign(const TFieldDesc& fieldDesc) {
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

std::string TCRFieldDesc::ActualNameQuoted(const TSQLInfo& sqlInfo, bool quoteNames) {
  const int i = quoteNames ? 1 : 0;
  if (!FActualNameQuotedSet[i]) {
    FActualNameQuoted[i] =
        quoteNames || sqlInfo.QuotesNeeded(FActualName) ? sqlInfo.Quote(FActualName) : FActualName;
    FActualNameQuotedSet[i] = true;
  }
  return FActualNameQuoted[i];
}

// ===========================================================================
// TCRRecordSet: creation and the provider's objects

TCRRecordSet::TCRRecordSet() = default;

TCRRecordSet::~TCRRecordSet() {
  try {
    Close();
  } catch (...) {
    // Destructors never throw.
  }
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

TCRCommand* TCRRecordSet::GetCommand() {
  if (!FCommand) {
    FCommand = CreateCommand();
    VEX_ASSERT(FCommand != nullptr);
    SetCommand(FCommand.get());
  }
  return FCommand.get();
}

TCRConnection* TCRRecordSet::GetConnection() { return GetCommand()->GetConnection(); }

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
    rules.release();
    FDataTypeMap.reset(mapRules);
  }
  return *FDataTypeMap;
}

void TCRRecordSet::FreeFetchBuffer() {
  std::free(FFetchBuffer);
  FFetchBuffer = nullptr;
  FFetchBufferSize = 0;
}

bool TCRRecordSet::CommandIsCursor() { return GetCommand()->CommandType() == ctCursor; }

bool TCRRecordSet::RowsReturn() { return GetCommand()->CommandType() == ctCursor; }

bool TCRRecordSet::CanDisconnect() {
  VEX_ASSERT(FCommand != nullptr);
  const TCursorState state = FCommand->GetCursorState();
  return state == csInactive || state == csFetched;
}

void TCRRecordSet::CloseCommand() {
  TCRCommand* command = GetCommand();
  command->SetCursorState(csInactive);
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
  if (!CommandIsCursor()) return;
  try {
    InitFields();
  } catch (...) {
    FPrepared = false;
    GetCommand()->Unprepare();
    throw;
  }
}

void TCRRecordSet::UnPrepare() {
  std::exception_ptr error;
  try {
    TMemData::UnPrepare();
  } catch (...) {
    error = std::current_exception();
  }
  if (FTablesInfo) {
    for (int i = 0; i < FFields.Count(); ++i) CR(FFields[i])->SetTableInfo(nullptr);
    ClearCachedFieldDescs();
    FTablesInfo->Clear();
  }
  if (error) std::rethrow_exception(error);
}

void TCRRecordSet::Disconnect() {
  GetCommand()->Unprepare();
  FPrepared = false;
}

void TCRRecordSet::ExecCommand(int iters, int offset) {
  TCRCommand* command = GetCommand();
  try {
    TParamDescs& params = command->Params();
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
  ExecCommand(params.Count() > 0 ? params[0]->GetArraySize() : 1, 0);
  if ((!disableInitFields || IgnoreDisableInitFields()) && (!FPrepared || NeedInitFieldsOnFetch()))
    InitFields();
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

void TCRRecordSet::FetchAll() {
  while (Fetch(false)) {
  }
}

// ===========================================================================
// Fetching

void* TCRRecordSet::RecordOfBlock(PBlockHeader block, int index) const {
  return BlockMan.GetRecordPtr(ItemOfBlock(block, index));
}

PItemHeader TCRRecordSet::ItemOfBlock(PBlockHeader block, int index) const {
  return BlockMan.ItemOfBlock(block, index);
}

void TCRRecordSet::DoBeforeFetch(bool& cancel) {
  if (FWaitForFetchBreak) throw Exception("Query opening was canceled during data fetching");
  if (OnBeforeFetch) OnBeforeFetch(cancel);
  if (cancel) {
    TCRCommand* command = GetCommand();
    const TCursorState state = command->GetCursorState();
    if (state == csFetching || state == csFetchingAll) command->SetCursorState(csFetched);
  }
}

void TCRRecordSet::DoAfterFetch() {
  if (OnAfterFetch) OnAfterFetch();
}

bool TCRRecordSet::Fetch(bool fetchBack) {
  TCRCommand* command = GetCommand();
  const TCursorState state = command->GetCursorState();
  if (state == csInactive || state == csFetched) return false;
  bool cancel = false;
  DoBeforeFetch(cancel);
  if (cancel) return false;
  bool result;
  try {
    result = InternalFetch(fetchBack);
  } catch (...) {
    if (fetchBack)
      FBOF = true;
    else
      FEOF = true;
    DoAfterFetch();
    throw;
  }
  DoAfterFetch();
  if (command->GetCursorState() == csFetched && NeedUnPrepareAfterFetch()) {
    const TCommandType commandType = command->CommandType();
    command->Unprepare();
    command->SetCommandType(commandType);
    FPrepared = false;
  }
  return result;
}

void TCRRecordSet::InitBlock(PBlockHeader block) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < block->ItemCount; ++i) {
    char* rec = static_cast<char*>(RecordOfBlock(block, i));
    for (int f = 0; f < FFields.Count(); ++f) {
      TFieldDesc* field = FFields[f];
      if (field->IsComplex() && !field->HasParent() && field->FieldDescKind() != fdkCalculated)
        Marshal::WriteIntPtr(FieldSlot(field, rec), nullptr);
    }
  }
}

void TCRRecordSet::LinkFetchedRows(PBlockHeader block, int rows, bool fetchBack, bool reused,
                                   int savedFirstOrder, int savedLastOrder) {
  const int capacity = block->ItemCount;
  // The rows become used items; the unused tail goes back to the free list at once.
  BlockMan.AttachBlock(block, rows);
  for (int i = 0; i < rows; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    InitItem(item);
    RegisterItem(item);
  }
  for (int i = rows; i < capacity; ++i) {
    PItemHeader item = ItemOfBlock(block, i);
    item->Rollback = nullptr;
    item->Status = isUnmodified;
    item->UpdateResult = urNone;
    FreeComplexFields(BlockMan.GetRecordPtr(item), true);
  }

  if (!fetchBack) {
    PItemHeader prev = reused ? nullptr : LastItem;
    int order = reused ? savedLastOrder : (LastItem != nullptr ? LastItem->Order : 0);
    if (FUniDirectional || FirstItem == nullptr || reused) FirstItem = ItemOfBlock(block, 0);
    for (int i = 0; i < rows; ++i) {
      PItemHeader item = ItemOfBlock(block, i);
      item->Prev = prev;
      item->Next = nullptr;
      if (prev != nullptr) prev->Next = item;
      item->Order = ++order;
      prev = item;
    }
    LastItem = prev;
  } else {
    PItemHeader next = reused ? nullptr : FirstItem;
    int order =
        reused ? savedFirstOrder : (FirstItem != nullptr ? FirstItem->Order : FRecordCount + 1);
    if (LastItem == nullptr || reused) LastItem = ItemOfBlock(block, rows - 1);
    for (int i = rows - 1; i >= 0; --i) {
      PItemHeader item = ItemOfBlock(block, i);
      item->Next = next;
      item->Prev = nullptr;
      if (next != nullptr) next->Prev = item;
      item->Order = --order;
      next = item;
    }
    FirstItem = next;
  }
  FirstItem->Prev = nullptr;
  LastItem->Next = nullptr;
}

void TCRRecordSet::ProcessFetchedRows(PBlockHeader block, int rows, bool fetchBack) {
  if (HasOmitFilter() && !FFetchAll) {
    PItemHeader from = fetchBack ? ItemOfBlock(block, rows - 1) : ItemOfBlock(block, 0);
    NumberItemsFrom(from, FNoCountData, fetchBack);
  } else if (!fetchBack && !FNoCountData) {
    FRecordCount += rows;
  }
}

bool TCRRecordSet::InternalFetch(bool fetchBack) {
  TCRCommand* command = GetCommand();
  if (command->GetCursorState() < csFetching) command->SetCursorState(csFetching);
  if (!CanFetchRows(fetchBack)) return false;

  // The block: the forward-only one again, or a new one.
  PBlockHeader block = nullptr;
  // reused: the rows of the list lived in the first block, which this step
  // takes over (forward-only record sets keep one block).
  const bool reused = (FUniDirectional || ReuseFetchBlock()) && BlockMan.FirstBlock() != nullptr;
  const int savedFirstOrder = FirstItem != nullptr ? FirstItem->Order : FRecordCount + 1;
  const int savedLastOrder = LastItem != nullptr ? LastItem->Order : 0;
  PItemHeader savedFirst = FirstItem;
  PItemHeader savedLast = LastItem;
  if (reused) {
    block = BlockMan.FirstBlock();
    // Its rows leave the list; the block manager detaches every item, the
    // free ones of a short earlier block included.
    for (int i = 0; i < block->ItemCount; ++i) {
      PItemHeader item = ItemOfBlock(block, i);
      if (item->Flag != kItemUsed) continue;
      FreeComplexFields(BlockMan.GetRecordPtr(item), true);
      if (item->Serial != 0) UnregisterItem(item);
    }
    BlockMan.DetachBlock(block);
    FirstItem = LastItem = CurrentItem = nullptr;
    // FetchRows changed since the block was made: a block of the new size.
    if (block->ItemCount != std::max(FFetchRows, 1)) {
      BlockMan.ReleaseBlock(block);
      block = nullptr;
    }
  }
  if (block == nullptr)
    BlockMan.AllocDetachedBlock(block, static_cast<uint16_t>(std::max(FFetchRows, 1)));
  if (FFetchBuffer == nullptr) AllocFetchBuffer();
  InitBlock(block);

  int rows = 0;
  try {
    FInFetching = true;
    FetchBlock(block, fetchBack, FLastRowsObtained);
    FInFetching = false;
    rows = std::clamp(FLastRowsObtained, 0, static_cast<int>(block->ItemCount));

    if (rows == 0) {
      for (int i = 0; i < block->ItemCount; ++i) FreeComplexFields(RecordOfBlock(block, i), true);
      BlockMan.ReleaseBlock(block);
      FreeFetchBuffer();
      AfterFetchEnd(fetchBack);
      if (BlockMan.FirstBlock() == nullptr) InitData();
      return false;
    }

    // Values are decrypted before anybody can see the rows.
    if (FEncryptor != nullptr && FEncryptedFieldCount > 0)
      for (int i = 0; i < rows; ++i) DecryptRecord(RecordOfBlock(block, i));
    LinkFetchedRows(block, rows, fetchBack, reused, savedFirstOrder, savedLastOrder);
  } catch (...) {
    FInFetching = false;
    // Rows linked before the failure are unregistered; the block goes with
    // whatever of it reached the free list.
    for (int i = 0; i < block->ItemCount; ++i) {
      PItemHeader item = ItemOfBlock(block, i);
      if (item->Flag == kItemUsed && item->Serial != 0) UnregisterItem(item);
      FreeComplexFields(BlockMan.GetRecordPtr(item), true);
    }
    BlockMan.ReleaseBlock(block);
    if (reused) {
      // The earlier rows lived in the reused block: nothing is left to
      // restore, and the list must not point into the freed block.
      InitData();
    } else {
      FirstItem = savedFirst;
      LastItem = savedLast;
      if (FirstItem != nullptr) FirstItem->Prev = nullptr;
      if (LastItem != nullptr) LastItem->Next = nullptr;
    }
    std::exception_ptr error = std::current_exception();
    try {
      throw;
    } catch (const std::exception& e) {
      if (HandleFetchError(e)) return false;
    }
    std::rethrow_exception(error);
  }

  PItemHeader firstNew = ItemOfBlock(block, 0);
  PItemHeader lastNew = ItemOfBlock(block, rows - 1);
  UpdateCachedBuffer(firstNew, lastNew);
  ProcessFetchedRows(block, rows, fetchBack);
  if (!fetchBack && !FNoCountData) {
    FRowsFetched += rows;
    if (rows < block->ItemCount) FNoCountData = true;
  }
  AfterFetchBlock(block, fetchBack);
  const TCursorState state = command->GetCursorState();
  if (state == csInactive || state == csFetched) FreeFetchBuffer();
  return true;
}

// ===========================================================================
// Navigation

void TCRRecordSet::GetNextRecord(void* recBuf) {
  if (GetEof()) return;
  if (FirstItem == nullptr && !Fetch(false)) {
    CurrentItem = nullptr;
    FEOF = true;
    return;
  }
  PItemHeader item;
  if (GetBof() || CurrentItem == nullptr) {
    FBOF = false;
    item = FirstItem;
  } else {
    item = CurrentItem->Next;
  }
  for (;;) {
    while (item != nullptr && OmitRecord(item)) item = item->Next;
    if (item != nullptr) break;
    PItemHeader previousLast = LastItem;
    const bool reuses = FUniDirectional || ReuseFetchBlock();
    if (reuses) {
      if (FirstItem != nullptr) FirstItem->Prev = nullptr;
      if (LastItem != nullptr) LastItem->Next = nullptr;
    }
    if (!Fetch(false)) {
      CurrentItem = nullptr;
      FEOF = true;
      if (FirstItem != nullptr) FBOF = false;
      return;
    }
    item = reuses || previousLast == nullptr ? FirstItem : previousLast->Next;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (recBuf != nullptr) BlockMan.GetRecord(item, recBuf);
}

void TCRRecordSet::GetPriorRecord(void* recBuf) {
  if (FUniDirectional) {
    CurrentItem = nullptr;
    FBOF = true;
    return;
  }
  if (!ReuseFetchBlock()) {
    TMemData::GetPriorRecord(recBuf);
    return;
  }
  if (GetBof()) return;
  PItemHeader item = GetEof() || CurrentItem == nullptr ? LastItem : CurrentItem->Prev;
  for (;;) {
    while (item != nullptr && OmitRecord(item)) item = item->Prev;
    if (item != nullptr) break;
    if (FirstItem != nullptr) FirstItem->Prev = nullptr;
    if (LastItem != nullptr) LastItem->Next = nullptr;
    if (!Fetch(true)) {
      CurrentItem = nullptr;
      FBOF = true;
      return;
    }
    item = LastItem;
  }
  CurrentItem = item;
  FBOF = false;
  FEOF = false;
  if (recBuf != nullptr) BlockMan.GetRecord(item, recBuf);
}

void TCRRecordSet::DeleteRecord() {
  if (!FUniDirectional) {
    TMemData::DeleteRecord();
    return;
  }
  VEX_ASSERT(CurrentItem != nullptr);
  DoDelete();
  PItemHeader item = CurrentItem;
  if (item->Next != nullptr) {
    const int order = item->Order;
    RemoveRecord();
    if (FirstItem != nullptr && FirstItem == LastItem) FirstItem->Order = order;
    return;
  }
  // The last row of the block: the next block takes its place and number.
  const uint64_t serial = item->Serial;
  --item->Order;
  if (Fetch(false)) {
    --FRecordCount;
    CurrentItem = FirstItem;
    FBOF = false;
    FEOF = false;
  } else if (FindItem(serial) == item) {
    ++item->Order;
    CurrentItem = item;
    RemoveRecord();
  }
}

void TCRRecordSet::FilterUpdated() {
  TMemData::FilterUpdated();
  if (FCommand) {
    const TCursorState state = FCommand->GetCursorState();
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
  if (IndexFieldCount() > 0 || FOrderSaved) FetchAll();
  TMemData::SortItems();
}

// ===========================================================================
// Records and layout

void TCRRecordSet::InitDataSize() {
  TMemData::InitDataSize();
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
  end += end % 2;
  const int delta = end - FRecordSize;
  if (delta == 0) return;
  for (int i = 0; i < FFields.Count(); ++i)
    if (FFields[i]->FieldDescKind() == fdkCalculated)
      FFields[i]->SetOffset(FFields[i]->Offset() + delta);
  FRecordSize = end;
}

void TCRRecordSet::ClearFields() {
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
  if (!FInsertAllSetFields) return;
  std::memset(static_cast<char*>(recBuf) + FChangedIndicatorOffset, 0,
              static_cast<size_t>((FFields.Count() + 7) / 8));
}

bool TCRRecordSet::GetChanged(TFieldDesc* field, void* recBuf) {
  if (!FInsertAllSetFields) return false;
  const int bit = field->FieldNo() - 1;
  const auto* area = static_cast<const uint8_t*>(recBuf) + FChangedIndicatorOffset;
  return (area[bit / 8] & (1u << (bit % 8))) != 0;
}

void TCRRecordSet::SetChanged(TFieldDesc* field, void* recBuf, bool value) {
  if (!FInsertAllSetFields) return;
  const int bit = field->FieldNo() - 1;
  if (bit < 0 || bit >= FFields.Count()) return;
  auto* area = static_cast<uint8_t*>(recBuf) + FChangedIndicatorOffset;
  if (value)
    area[bit / 8] = static_cast<uint8_t>(area[bit / 8] | (1u << (bit % 8)));
  else
    area[bit / 8] = static_cast<uint8_t>(area[bit / 8] & ~(1u << (bit % 8)));
}

bool TCRRecordSet::GetNull(TFieldDesc* field, void* recBuf) {
  if (!FInFetching) {
    EnsureRecordFetched(recBuf, false);
    EnsureFieldFetched(recBuf, field);
  }
  return TMemData::GetNull(field, recBuf);
}

void TCRRecordSet::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  TMemData::SetNull(field, recBuf, value);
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
      if (FUniDirectional) FFetchAll = false;
      return true;
    case prFetchRows: {
      const int rows = value.ToInt32();
      if (rows != FFetchRows) {
        FreeFetchBuffer();
        FFetchRows = rows;
      }
      return true;
    }
    case prFetchAll:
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
      for (int i = 0; i < 2; ++i) {
        FCachedKeyFieldDescs[i].clear();
        FKeyFieldDescsIsCached[i] = false;
      }
      return true;
    case prUpdatingTable:
      FUpdatingTable = PropText(value);
      ClearCachedFieldDescs();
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
      FInsertAllSetFields = value.ToBoolean();
      return true;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
}

bool TCRRecordSet::GetProp(int prop, Variant& value) {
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
      value = Variant(AnsiString(FKeyFields));
      return true;
    case prInsertAllSetFields:
      value = FInsertAllSetFields;
      return true;
    default:
      VEX_UNKNOWN_PROP(prop);
  }
}

// ===========================================================================
// Value mapping

TCRMapRule* TCRRecordSet::GetMapRule(TCRFieldDesc* field) {
  return GetMapRule(&field->Name(), field->DBType(), field->DBScale(), field->DBLength());
}

TCRMapRule* TCRRecordSet::GetMapRule(const std::string* fieldName, Word dbType, int dbScale,
                                     int dbLength) {
  TCRMapRules& own = DataTypeMap();
  TCRConnection* connection = GetConnection();
  TCRMapRules* shared = connection != nullptr ? connection->DataTypeMap() : nullptr;
  if (fieldName != nullptr) {
    if (TCRMapRule* rule = own.DetectFieldNameMapRule(*fieldName, dbType, dbLength, dbScale))
      return rule;
    if (shared != nullptr)
      if (TCRMapRule* rule = shared->DetectFieldNameMapRule(*fieldName, dbType, dbLength, dbScale))
        return rule;
  }
  if (TCRMapRule* rule = own.DetectDBTypeMapRule(dbType, dbLength, dbScale)) return rule;
  if (shared != nullptr) return shared->DetectDBTypeMapRule(dbType, dbLength, dbScale);
  return nullptr;
}

bool TCRRecordSet::IsEqualDataTypes(TCRFieldDesc* field, TCRMapRule* mapRule) {
  if (field->DataType() != mapRule->DataType()) return false;
  const Word type = field->DataType();
  if (IsStringOrBytesType(type))
    return mapRule->FieldLength() == -1 || mapRule->FieldLength() == field->Length();
  if (type == dtBCD || type == dtFMTBCD)
    return (mapRule->FieldLength() == -1 || mapRule->FieldLength() == field->Length()) &&
           (mapRule->FieldScale() == -1 || mapRule->FieldScale() == field->Scale());
  return true;
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(TCRFieldDesc* field,
                                                          TCRMapRule*& mapRule) {
  return GetMapOnDemandConverter(&field->Name(), field->DataType(), mapRule, field->DBScale(),
                                 field->DBLength(), field->DBType());
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(Word dataType, Word dbType,
                                                          TCRMapRule*& mapRule, int dbScale,
                                                          int dbLength) {
  return GetMapOnDemandConverter(nullptr, dataType, mapRule, dbScale, dbLength, dbType);
}

TOnDemandConverter* TCRRecordSet::GetMapOnDemandConverter(const std::string* fieldName,
                                                          Word dataType, TCRMapRule*& mapRule,
                                                          int dbScale, int dbLength, Word dbType) {
  mapRule = GetMapRule(fieldName, dbType, dbScale, dbLength);
  if (mapRule == nullptr) return nullptr;
  const Word ruleType = mapRule->DataType();
  const bool compatible = ruleType == dtAStr   ? (dataType == dtAStr || dataType == dtExtAStr)
                          : ruleType == dtWStr ? (dataType == dtWStr || dataType == dtExtWStr)
                                               : ruleType == dataType;
  if (compatible && (mapRule->FieldLength() == -1 || mapRule->FieldLength() == dbLength) &&
      (mapRule->FieldScale() == -1 || mapRule->FieldScale() == dbScale)) {
    mapRule = nullptr;
    return nullptr;
  }
  return DataTypeMap().GetConverterManager()->DetectOnDemandConverter(dataType, ruleType);
}

TFetchConverter* TCRRecordSet::GetMapFetchConverter(Word dbType, int dbLength, int dbScale) {
  return GetMapFetchConverter(nullptr, dbType, dbScale, dbLength);
}

TFetchConverter* TCRRecordSet::GetMapFetchConverter(const std::string* fieldName, Word dbType,
                                                    int dbScale, int dbLength) {
  if (fieldName != nullptr && FEncryptor != nullptr && !FEncryptedFields.empty()) {
    for (const std::string& name : SplitFieldNames(FEncryptedFields))
      if (AnsiSameText(name, *fieldName)) return nullptr;
  }
  TCRMapRule* rule = GetMapRule(fieldName, dbType, dbScale, dbLength);
  if (rule == nullptr) return nullptr;
  return DataTypeMap().GetConverterManager()->DetectFetchConverter(dbType, dbLength, dbScale,
                                                                   rule->DataType());
}

void TCRRecordSet::ConvertMappedValue(TCRFieldDesc* field, void* fieldBuf, void* value,
                                      bool reading) {
  TOnDemandConverter* converter = field->OnDemandConverter();
  TCRMapRule* rule = field->MapRule();
  const bool ignoreErrors = rule != nullptr && rule->IgnoreErrors();
  TDateFormat dateFormat = dfDateTime;
  const bool storedAsDate = IsDateType(field->DataType(), dateFormat);
  alignas(8) char temp[8] = {};

  FConvertInfo = TConvertInfo();
  FConvertInfo.StringHeap = FStringHeap.get();
  FConvertInfo.IgnoreConvertErrors = ignoreErrors;
  FConvertInfo.Format = rule != nullptr ? rule->Format() : std::string();
  TConvertStatus status;
  if (reading) {
    void* source = fieldBuf;
    if (storedAsDate) {
      GetDateFromBuf(fieldBuf, temp, field->HasParent(), dateFormat);
      source = temp;
    }
    FConvertInfo.Source = source;
    FConvertInfo.SourceLen = field->Length();
    FConvertInfo.SourceScale = field->Scale();
    FConvertInfo.Dest = value;
    FConvertInfo.DestLen = field->MapLength();
    FConvertInfo.DestScale = field->MapScale();
    status = converter->GetDataConverter()(FConvertInfo);
  } else {
    void* dest = fieldBuf;
    if (storedAsDate) {
      GetDateFromBuf(fieldBuf, temp, field->HasParent(), dateFormat);
      dest = temp;
    }
    FConvertInfo.Source = value;
    FConvertInfo.SourceLen = field->MapLength();
    FConvertInfo.SourceScale = field->MapScale();
    FConvertInfo.Dest = dest;
    FConvertInfo.DestLen = field->Length();
    FConvertInfo.DestScale = field->Scale();
    status = converter->PutDataConverter()(FConvertInfo);
    if (storedAsDate && (status == csSuccess || ignoreErrors))
      PutDateToBuf(fieldBuf, temp, field->HasParent(), dateFormat);
  }
  if (status == csSuccess || ignoreErrors) return;

  // The message names the stored value when reading and the caller's value
  // when writing.
  std::string text;
  try {
    Variant shown;
    if (reading) {
      if (field->DataType() == dtSQLTimeStamp) {
        TSQLTimeStamp stamp;
        std::memcpy(&stamp, fieldBuf, sizeof stamp);
        SQLTimeStampToString(text, FConvertInfo.Format, stamp, FormatSettings());
      } else {
        GetDataAsVariant(fieldBuf, field->DataType(), field->SubDataType(), field->Length(),
                         field->HasParent(), field->Fixed(), shown, false);
        text = VariantText(shown);
      }
    } else {
      const Word callerType = CallerFormOf(field->GetMappedDataType());
      TDateFormat callerFormat = dfDateTime;
      if (IsDateType(callerType, callerFormat)) {
        alignas(8) char slot[8] = {};
        PutDateToBuf(slot, value, false, callerFormat);
        GetDataAsVariant(slot, callerType, 0, field->MapLength(), false, false, shown, false);
      } else {
        GetDataAsVariant(value, callerType, 0, field->MapLength(), false, false, shown, false);
      }
      text = VariantText(shown);
    }
  } catch (const std::exception&) {
    text.clear();
  }
  throw EDataMappingError("Field: " + field->Name() + "\r\n" +
                          Format(ConvertStatusMessages[status], text));
}

void TCRRecordSet::GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert) {
  TCRFieldDesc* crField = CR(field);
  if (needConvert && crField->OnDemandConverter() != nullptr) {
    ConvertMappedValue(crField, fieldBuf, dest, true);
    return;
  }
  TMemData::GetFieldData(field, fieldBuf, dest, needConvert);
}

void TCRRecordSet::PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source,
                                bool needConvert, bool isDatabaseValue) {
  TCRFieldDesc* crField = CR(field);
  if (needConvert && crField->OnDemandConverter() != nullptr) {
    ConvertMappedValue(crField, fieldBuf, const_cast<void*>(source), false);
    return;
  }
  TMemData::PutFieldData(field, fieldBuf, source, needConvert, isDatabaseValue);
}

void TCRRecordSet::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf,
                                     Word& dataType, int& dataLen, bool& isBlank, bool& hasParent,
                                     bool& isFixed, bool& nativeBuffer) {
  TCRFieldDesc* crField = CR(field);
  dataType = crField->GetMappedDataType();
  dataLen = crField->Length();
  hasParent = crField->HasParent();
  isFixed = crField->Fixed();
  nativeBuffer = true;
  if (crField->HasParent()) {
    GetChildFieldBuf(recBuf, field, fieldBuf, isBlank, nativeBuffer);
    return;
  }
  isBlank = GetNull(field, recBuf);
  const Word stored = crField->DataType();
  if (isBlank && (!crField->IsComplex() || stored == dtExtAStr || stored == dtExtWStr)) {
    fieldBuf = nullptr;
    return;
  }
  if (crField->OnDemandConverter() == nullptr) {
    fieldBuf = FieldSlot(field, recBuf);
    return;
  }
  const int size = DataClass().GetBufferSize(dataType, crField->MapLength());
  void* buffer = Marshal::AllocHGlobal(static_cast<size_t>(std::max(size, 8)));
  std::memset(buffer, 0, static_cast<size_t>(std::max(size, 8)));
  try {
    ConvertMappedValue(crField, FieldSlot(field, recBuf), buffer, true);
  } catch (...) {
    Marshal::FreeHGlobal(buffer);
    throw;
  }
  fieldBuf = buffer;
  dataLen = crField->MapLength();
  nativeBuffer = false;
  isFixed = false;
  hasParent = false;
}

// ===========================================================================
// Field setup: map rules and encryption

bool TCRRecordSet::IsEncryptableDataType(Word dataType) {
  return (dataType >= dtAStr && dataType <= dtExtWStr) ||
         (dataType >= dtVarBytes && dataType <= dtWideMemo);
}

void TCRRecordSet::RaiseNotEncryptable(TCRFieldDesc* field) {
  std::string typeName;
  if (TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(field->DBType()))
    typeName = info->Name();
  else
    typeName = IntToStr(field->DataType());
  throw Exception(Format(SDataTypeNotEncryptable, typeName));
}

std::vector<std::string> TCRRecordSet::SplitFieldNames(const std::string& names) {
  TStringList list;
  GetCommand()->SQLInfo()->NamesToList(names, list, true);
  std::vector<std::string> result;
  for (int i = 0; i < list.Count(); ++i) result.push_back(list[i]);
  return result;
}

void TCRRecordSet::InternalInitFieldDescs() {
  TMemData::InternalInitFieldDescs();

  // Map rules: resolved once per field.
  TCRMapRules& rules = DataTypeMap();
  TCRConnection* connection = GetConnection();
  TCRMapRules* shared = connection != nullptr ? connection->DataTypeMap() : nullptr;
  if (rules.Enabled() && (rules.Count() > 0 || (shared != nullptr && shared->Count() > 0))) {
    for (int i = 0; i < FFields.Count(); ++i) {
      TCRFieldDesc* field = CR(FFields[i]);
      field->SetMapRule(nullptr);
      field->SetOnDemandConverter(nullptr);
      TCRMapRule* rule = nullptr;
      TOnDemandConverter* converter = GetMapOnDemandConverter(field, rule);
      if (rule == nullptr || IsEqualDataTypes(field, rule)) continue;
      field->SetMapRule(rule);
      if (converter == nullptr) continue;
      field->SetOnDemandConverter(converter);
      const Word dest = converter->DestDataType();
      if (rule->FieldLength() >= 0)
        field->SetMapLength(rule->FieldLength());
      else if (converter->CalcLength() != nullptr)
        field->SetMapLength(converter->CalcLength()(field->Length()));
      else if (IsStringOrBytesType(dest))
        field->SetMapLength(20);
      else
        field->SetMapLength(field->Length());
      if (rule->FieldScale() >= 0)
        field->SetMapScale(rule->FieldScale());
      else if (converter->CalcScale() != nullptr)
        field->SetMapScale(converter->CalcScale()(field->Scale()));
      else
        field->SetMapScale(field->Scale());
    }
  }

  // Encrypted fields: each gets the encryptor's methods and the next bit.
  FEncryptedFieldCount = 0;
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    field->SetEncryptState(-1);
    field->SetEncryptor(nullptr);
    field->SetDecryptor(nullptr);
  }
  if (FEncryptor == nullptr || FEncryptedFields.empty()) return;
  const std::vector<std::string> names = SplitFieldNames(FEncryptedFields);
  auto listed = [&names](const std::string& name) {
    return !name.empty() && std::any_of(names.begin(), names.end(), [&name](const std::string& n) {
      return AnsiSameText(n, name);
    });
  };
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if (!listed(field->Name()) && !listed(field->ActualName())) continue;
    if (field->FieldDescKind() != fdkData || field->HasParent() ||
        !IsEncryptableDataType(field->DataType()))
      RaiseNotEncryptable(field);
    field->SetEncryptor(TCREncryptorUtils::Encryptor(FEncryptor));
    field->SetDecryptor(TCREncryptorUtils::Decryptor(FEncryptor));
    const int n = FEncryptedFieldCount++;
    field->SetEncryptState(((n / 8) << 8) | (1 << (n % 8)));
  }
}

bool TCRRecordSet::GetEncrypted(TFieldDesc* field, void* recBuf) {
  const int state = CR(field)->EncryptState();
  if (state == -1) return false;
  const auto* area = static_cast<const uint8_t*>(recBuf) + FEncryptStateOffset;
  return (area[state >> 8] & (state & 0xFF)) != 0;
}

void TCRRecordSet::SetEncrypted(TFieldDesc* field, void* recBuf, bool value) {
  const int state = CR(field)->EncryptState();
  if (state == -1) return;
  auto* area = static_cast<uint8_t*>(recBuf) + FEncryptStateOffset;
  if (value)
    area[state >> 8] = static_cast<uint8_t>(area[state >> 8] | (state & 0xFF));
  else
    area[state >> 8] = static_cast<uint8_t>(area[state >> 8] & ~(state & 0xFF));
}

void TCRRecordSet::DecryptRecord(void* recBuf) {
  std::memset(static_cast<char*>(recBuf) + FEncryptStateOffset, 0,
              static_cast<size_t>((FEncryptedFieldCount + 7) / 8));
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if (!field->Decryptor() || TMemData::GetNull(field, recBuf)) continue;
    char* slot = FieldSlot(field, recBuf);
    void* data = nullptr;
    uint32_t length = 0;
    Word code = 0;
    TBlob* blob = nullptr;
    TBytes memo;
    char* lengthPrefix = nullptr;
    const Word type = GetDecryptDataType(field->DataType());
    switch (type) {
      case dtAStr:
      case dtExtAStr:
        data = type == dtAStr ? slot : static_cast<char*>(Marshal::ReadIntPtr(slot));
        if (data == nullptr) continue;
        length = static_cast<uint32_t>(std::strlen(static_cast<char*>(data)));
        code = dtAStr;
        break;
      case dtWStr:
      case dtExtWStr: {
        data = type == dtWStr ? slot : static_cast<char*>(Marshal::ReadIntPtr(slot));
        if (data == nullptr) continue;
        const auto* text = static_cast<const char16_t*>(data);
        while (text[length] != 0) ++length;
        code = dtWStr;
        break;
      }
      case dtBytes:
        data = slot;
        length = field->Length();
        code = dtBytes;
        break;
      case dtVarBytes:
      case dtExtVarBytes:
        lengthPrefix = type == dtVarBytes ? slot : static_cast<char*>(Marshal::ReadIntPtr(slot));
        if (lengthPrefix == nullptr) continue;
        data = lengthPrefix + 2;
        length = static_cast<uint16_t>(Marshal::ReadInt16(lengthPrefix));
        code = dtBytes;
        break;
      case dtBlob:
        blob = static_cast<TBlob*>(SlotObject(slot));
        if (blob == nullptr) continue;
        data = blob;
        length = static_cast<uint32_t>(blob->Size());
        code = dtBlob;
        break;
      case dtMemo:
      case dtWideMemo:
        blob = static_cast<TBlob*>(SlotObject(slot));
        if (blob == nullptr) continue;
        memo = blob->AsBytes();
        data = memo.data();
        length = static_cast<uint32_t>(memo.size());
        code = type;
        break;
      default:
        RaiseNotEncryptable(field);
    }

    TCRDecryptedDataType decrypted = ddtNonEncrypted;
    field->Decryptor()(data, code, length, decrypted);
    if (decrypted != ddtNonEncrypted) {
      switch (type) {
        case dtAStr:
        case dtExtAStr:
          static_cast<char*>(data)[length] = 0;
          break;
        case dtWStr:
        case dtExtWStr:
          // The decrypted length counts bytes (test
          // RecordSetEncryption.WideTextIsDecryptedToItsOwnLength).
          static_cast<char16_t*>(data)[length / 2] = 0;
          break;
        case dtVarBytes:
        case dtExtVarBytes:
          Marshal::WriteInt16(lengthPrefix, static_cast<int16_t>(length));
          break;
        case dtBlob:
          if (length == 0) blob->GetData()->Clear();
          break;
        case dtMemo:
        case dtWideMemo: {
          // Written past the blob's rollback: the fetched value is the original.
          TCRBlobData* content = blob->GetData();
          content->Clear();
          if (length > 0) content->Write(0, static_cast<int>(length), memo.data());
          break;
        }
        default:
          break;
      }
    }
    if (decrypted == ddtError && length == 0)
      TMemData::SetNull(field, recBuf, true);
    else
      SetEncrypted(field, recBuf, decrypted == ddtDecrypted);
  }
}

// ===========================================================================
// Key fields, updating table and the origin of fields

void TCRRecordSet::InitUpdatingTableIdx() {
  TSQLInfo& info = *GetCommand()->SQLInfo();
  const std::string name = info.NormalizeName(FUpdatingTable, false, false);
  FUpdTableIsArtificial = false;
  TCRTablesInfo& tables = TablesInfo();
  if (tables.Count() > 0) {
    if (name.empty()) {
      FUpdatingTableInfoIdx = 0;
      return;
    }
    int index = tables.IndexByName(name);
    if (index < 0) index = tables.IndexByAlias(name);
    if (index < 0) index = FindTableInfoIndex(name);
    if (index < 0) throw Exception(Format("Wrong UpdatingTable value - table %s is unknown", name));
    FUpdatingTableInfoIdx = index;
  } else if (!name.empty()) {
    TCRTableInfo* table = tables.Add();
    table->SetTableName(name);
    FUpdatingTableInfoIdx = table->Index();
    FUpdTableIsArtificial = true;
  } else {
    FUpdatingTableInfoIdx = -1;
  }
}

TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() {
  if (!FTablesInfo || FUpdatingTableInfoIdx < 0 || FUpdatingTableInfoIdx >= FTablesInfo->Count())
    return nullptr;
  return FTablesInfo->Items(FUpdatingTableInfoIdx);
}

void TCRRecordSet::InitExtFieldsInfo() {
  if (FExtFieldsInfoInited) return;
  TCRTablesInfo& tables = TablesInfo();
  if (tables.Count() == 0 && !GetCommand()->SQL().empty())
    GetCommand()->SQLInfo()->ParseTablesInfo(GetCommand()->SQL(), tables);
  InitUpdatingTableIdx();
  GetExtFieldsInfo(
      [this](const std::vector<TSQLObjectInfo>& t, TCRColumnsInfo& c) { RequestFieldsInfo(t, c); });
  DetectIdentityField();
  FExtFieldsInfoInited = true;
}

void TCRRecordSet::GetExtFieldsInfo(const TRequestFieldsInfoProc& requestFieldsInfo) {
  if (ExtFieldsInfoIsInternal()) return;
  TCRTablesInfo& tables = TablesInfo();
  if (tables.Count() == 0) return;
  TSQLInfo& info = *GetCommand()->SQLInfo();

  std::vector<TSQLObjectInfo> names(static_cast<size_t>(tables.Count()));
  for (int i = 0; i < tables.Count(); ++i) {
    TSQLObjectInfo& parts = names[static_cast<size_t>(i)];
    info.SplitObjectName(tables[i]->TableName(), parts);
    parts.Name = info.NormalizeName(parts.Name, false, true);
    parts.Schema = info.NormalizeName(parts.Schema, false, true);
    parts.Catalog = info.NormalizeName(parts.Catalog, false, true);
  }

  TCRColumnsInfo columns;
  info.ParseColumnsInfo(GetCommand()->SQL(), columns);

  const bool caseInsensitive = info.IdentCase() != icMixedCaseSensitive;
  auto same = [caseInsensitive](const std::string& a, const std::string& b) {
    return caseInsensitive ? AnsiSameText(a, b) : a == b;
  };
  std::unique_ptr<TParser> lexer;
  TSQLParser* sqlLexer = nullptr;
  if (info.ParserClass() != nullptr) {
    lexer = info.ParserClass()->Create(std::string_view());
    sqlLexer = dynamic_cast<TSQLParser*>(lexer.get());
  }

  bool readFieldsFromServer = false;
  int asteriskCount = 0;
  int starTable = -1;
  int firstStarTableIndex = -1;
  for (int i = 0; i < columns.Count(); ++i) {
    TCRColumnInfo* column = columns[i];
    if (!column->Table.empty() && !FUpdTableIsArtificial) {
      for (int t = 0; t < tables.Count(); ++t) {
        TCRTableInfo* table = tables[t];
        const bool match =
            !table->TableAlias().empty()
                ? same(info.NormalizeName(table->TableAlias(), false, true), column->Table)
                : same(info.NormalizeName(table->TableName(), false, true), column->Table) ||
                      same(names[static_cast<size_t>(t)].Name, column->Table);
        if (match) {
          column->TableIndex = t;
          break;
        }
      }
    }
    column->Expr = AnsiUpperCase(column->Expr);
    if (column->Name != "*" && column->Alias.empty())
      column->Alias = !column->Name.empty() ? column->Name : column->Expr;

    if (column->Name == "*") {
      if (column->Table.empty() || (asteriskCount > 0 && column->TableIndex != firstStarTableIndex))
        readFieldsFromServer = true;
      if (asteriskCount == 0) {
        firstStarTableIndex = column->TableIndex;
        starTable = column->Table.empty() || FUpdTableIsArtificial ? 0 : column->TableIndex;
      }
      ++asteriskCount;
    } else if (!column->Name.empty() && sqlLexer != nullptr &&
               sqlLexer->IsQuasiColumn(UpperCase(column->Name))) {
      if (column->Table.empty()) column->TableIndex = 0;
    } else if (!column->Name.empty() && column->Table.empty()) {
      readFieldsFromServer = true;
    }
  }

  if (((readFieldsFromServer && (FExtendedFieldsInfo || FFieldsOrigin)) || FDefaultValues) &&
      requestFieldsInfo)
    requestFieldsInfo(names, columns);
  ApplyColumnsInfo(columns, readFieldsFromServer, starTable, asteriskCount);
}

void TCRRecordSet::ApplyColumnsInfo(TCRColumnsInfo& columns, bool readFieldsFromServer,
                                    int defaultTable, int asteriskCount) {
  TCRTablesInfo& tables = TablesInfo();
  const TSQLInfo& info = *GetCommand()->SQLInfo();
  const bool caseInsensitive = info.IdentCase() == icMixed;
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if (field->FieldDescKind() != fdkData || field->HasParent()) continue;
    const std::string& actual = field->ActualName().empty() ? field->Name() : field->ActualName();
    bool matched = false;
    for (int c = 0; c < columns.Count(); ++c) {
      TCRColumnInfo* column = columns[c];
      if (column->Used) continue;
      if (!(caseInsensitive ? AnsiSameText(column->Alias, actual) : column->Alias == actual))
        continue;
      if (readFieldsFromServer && column->TableIndex < 0) continue;
      matched = true;
      // An expression names no table column: its field gets neither a table
      // nor a default (it stays read-only; test
      // RecordSetKeys.FirstTableUpdatesByDefaultAndAnAliasNamesAnother).
      if (column->Name.empty()) {
        column->Used = true;
        break;
      }
      column->Used = true;
      if (column->TableIndex >= 0 && column->TableIndex < tables.Count())
        field->SetTableInfo(tables[column->TableIndex]);
      else if (!readFieldsFromServer && column->Table.empty() && field->TableInfo() == nullptr &&
               tables.Count() > 0)
        field->SetTableInfo(tables[0]);
      if (!column->Alias.empty() && column->Name != "*") field->SetActualName(column->Name);
      field->SetDefaultExpr(column->Expr);
      break;
    }
    if (!matched && !readFieldsFromServer && asteriskCount > 0 && defaultTable >= 0 &&
        defaultTable < tables.Count() && field->TableInfo() == nullptr)
      field->SetTableInfo(tables[defaultTable]);
  }
}

void TCRRecordSet::DetectIdentityField() {
  FIdentityField = nullptr;
  TCRTableInfo* updating = GetUpdatingTableInfo();
  if (updating == nullptr) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if (field->FieldDescKind() == fdkData && field->IsAutoIncrement() &&
        field->TableInfo() == updating) {
      FIdentityField = field;
      return;
    }
  }
}

void TCRRecordSet::DetectKeyGeneratorField() {
  FKeyGeneratorField = nullptr;
  if (FKeyFields.empty()) return;
  const std::vector<std::string> names = SplitFieldNames(FKeyFields);
  if (!names.empty()) FKeyGeneratorField = static_cast<TCRFieldDesc*>(FindField(names.front()));
}

void TCRRecordSet::InternalGetKeyFieldDescs(TFieldDescArray& list, bool forceUseAllKeyfields) {
  (void)forceUseAllKeyfields;
  list.clear();
  if (!FKeyFields.empty()) {
    for (const std::string& name : SplitFieldNames(FKeyFields)) {
      TFieldDesc* field = FindField(name);
      if (field == nullptr) throw Exception(Format("Field %s not found", name));
      list.push_back(CR(field));
    }
    return;
  }
  if (FIdentityField != nullptr) {
    list.push_back(FIdentityField);
    return;
  }
  TCRTableInfo* updating = GetUpdatingTableInfo();
  if (updating == nullptr) return;
  VEX_ASSERT_MSG(static_cast<bool>(GetDBKeyList), "GetDBKeyList is not assigned");
  std::string keys;
  GetDBKeyList(updating->TableNameFull(), std::string(), keys);
  for (const std::string& name : SplitFieldNames(keys))
    if (TFieldDesc* field = FindField(name)) list.push_back(CR(field));
}

void TCRRecordSet::GetKeyFieldDescs(TFieldDescArray& list, bool forceUseAllKeyFields) {
  InitExtFieldsInfo();
  const int i = forceUseAllKeyFields && CanUseAllKeyFields() ? 1 : 0;
  if (!FKeyFieldDescsIsCached[i]) {
    InternalGetKeyFieldDescs(FCachedKeyFieldDescs[i], i == 1);
    FKeyFieldDescsIsCached[i] = true;
  }
  list = FCachedKeyFieldDescs[i];
}

void TCRRecordSet::InternalGetDataFieldDescs(TFieldDescArray& list, bool forceUseAllFields) {
  list.clear();
  TCRTableInfo* updating = GetUpdatingTableInfo();
  auto qualifies = [&](TCRFieldDesc* field) {
    return (field->Updateable() || field->DataType() == dtTable) &&
           field->FieldDescKind() == fdkData &&
           (field != FIdentityField || IdentityFieldIsData()) &&
           (forceUseAllFields || field->TableInfo() == updating) && !field->ReadOnly();
  };
  auto add = [&list](TCRFieldDesc* field) {
    if (std::find(list.begin(), list.end(), field) == list.end()) list.push_back(field);
  };
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if (field->HasParent()) {
      TFieldDesc* top = field;
      while (top->ParentField() != nullptr) top = top->ParentField();
      if (field->Updateable() && qualifies(CR(top))) add(CR(top));
    } else if (qualifies(field)) {
      add(field);
    }
  }
}

void TCRRecordSet::GetDataFieldDescs(TFieldDescArray& list, bool forceUseAllFields) {
  InitExtFieldsInfo();
  const int i = forceUseAllFields ? 1 : 0;
  if (!FDataFieldDescsIsCached[i]) {
    InternalGetDataFieldDescs(FCachedDataFieldDescs[i], forceUseAllFields);
    FDataFieldDescsIsCached[i] = true;
  }
  list = FCachedDataFieldDescs[i];
}

void TCRRecordSet::GetKeyAndDataFields(TKeyAndDataFields& fields, bool forceUseAllFields) {
  GetKeyFieldDescs(fields.KeyFieldDescs, forceUseAllFields);
  GetDataFieldDescs(fields.DataFieldDescs, forceUseAllFields);
}

void TCRRecordSet::SetFieldsReadOnly() {
  InitExtFieldsInfo();
  TCRTableInfo* updating = GetUpdatingTableInfo();
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if (field->FieldDescKind() != fdkData) continue;
    const bool ofUpdatingTable = field->TableInfo() != nullptr && field->TableInfo() == updating;
    if (FSetFieldsReadOnly) {
      if (!ofUpdatingTable) field->SetReadOnly(true);
    } else {
      field->SetReadOnly(false);
      if (!ofUpdatingTable) field->SetRequired(false);
    }
  }
}

void TCRRecordSet::ClearCachedFieldDescs() {
  FExtFieldsInfoInited = false;
  for (int i = 0; i < 2; ++i) {
    FCachedKeyFieldDescs[i].clear();
    FKeyFieldDescsIsCached[i] = false;
    FCachedDataFieldDescs[i].clear();
    FDataFieldDescsIsCached[i] = false;
  }
  FUpdatingTableInfoIdx = -1;
  FIdentityField = nullptr;
}

}  // namespace vex
