// Smart fetch of the provider record set: the three-step open (describe,
// keys only, then data by key), the window fetch when a field of a record
// holding only its keys is first read, and the restoring close.
//
// Sharing a record's data with the dataset's buffers goes through the
// reference counts of the values themselves (AddRef and ReleaseRef of the
// record set), not through a table of holders per record: a record given
// back by the live block is read again when a field of it is needed.
#include <cstring>
#include <memory>

#include "CLRClasses.h"
#include "CRAccess_RecordSet.h"
#include "CRAccess_SmartFetch.h"
#include "Format.h"

namespace vex {

uint8_t TCRRecordSet::FetchState(const void* recBuf) const {
  return static_cast<const uint8_t*>(recBuf)[FFetchStateOffset];
}

void TCRRecordSet::SetFetchState(void* recBuf, uint8_t value) const {
  static_cast<uint8_t*>(recBuf)[FFetchStateOffset] = value;
}

PItemHeader TCRRecordSet::RecordItem(const void* recBuf) const {
  PItemHeader item;
  std::memcpy(&item, static_cast<const char*>(recBuf) + FItemPtrOffset, sizeof item);
  return item;
}

void TCRRecordSet::SetRecordItem(void* recBuf, PItemHeader item) const {
  std::memcpy(static_cast<char*>(recBuf) + FItemPtrOffset, &item, sizeof item);
}

void TCRRecordSet::InitItem(PItemHeader item) {
  TMemData::InitItem(item);
  if (FSmartFetchState == sfNone) return;
  void* rec = BlockManager().GetRecordPtr(item);
  SetFetchState(rec, 0);
  SetRecordItem(rec, item);
}

void TCRRecordSet::PutRecord(void* recBuf) {
  if (FSmartFetchState != sfNone && GetCurrentItem() != nullptr)
    SetRecordItem(recBuf, GetCurrentItem());
  TMemData::PutRecord(recBuf);
}

void TCRRecordSet::RemoveItem(PItemHeader item) {
  if (item == FFirstFetchedItem) FFirstFetchedItem = item->Next;
  TMemData::RemoveItem(item);
}

// ---------------------------------------------------------------------------
// Statements

// The parameters that data-by-key statements added (those no marker of the
// user's statement refers to) leave the command again.
void TCRRecordSet::RemoveKeyParams() {
  if (!FSmartFetchInfo) return;
  TParamDescs& params = GetCommand()->Params();
  TDAParamsInfo& user = FSmartFetchInfo->ParamsInfo();
  for (int i = params.Count() - 1; i >= 0; --i) {
    bool kept = false;
    for (int j = 0; j < user.Count() && !kept; ++j) kept = user[j]->ParamRef == params[i];
    if (!kept) params.Delete(i);
  }
}

void TCRRecordSet::BuildSmartFetchSQL(PItemHeader firstItem, int rowCount) {
  VEX_ASSERT(FSQLGenerator != nullptr);
  TCRCommand* command = GetCommand();
  std::string sql;
  switch (FSmartFetchState) {
    case sfMetaInfo:
      sql = FSQLGenerator->GenerateSmartFetchMetaInfoSQL();
      break;
    case sfKeyOnly: {
      if (GetKeyValuesSQL) sql = GetKeyValuesSQL();
      if (!sql.empty()) break;
      TFieldDescArray prefetched;
      for (const std::string& name : SplitFieldNames(FPrefetchedFields)) {
        TFieldDesc* field = FindField(name);
        if (field == nullptr) throw Exception(Format("Field %s not found", name));
        prefetched.push_back(CR(field));
      }
      sql = FSQLGenerator->GenerateSmartFetchKeyOnlySQL(prefetched);
      break;
    }
    case sfDataByKey: {
      if (!FDataFieldsWasSynchronized) {
        if (!FSmartFetchInfo) FSmartFetchInfo = std::make_unique<TSmartFetchInfo>();
        GetKeyFieldDescs(FSmartFetchInfo->KeyFieldDescs);
        if (FSmartFetchInfo->KeyFieldDescs.empty()) throw ESmartFetchError(SKeyFieldsNotFound);
        // The user's statement as it was scanned: its markers and parameters.
        RestoreUserSQL();
        FSmartFetchInfo->ParamsInfo().Assign(&command->ParamsInfo());
        FSQLGenerator->PrepareSmartFetchDataByKeySQL(command->SQL(), *FSmartFetchInfo);
      } else {
        RemoveKeyParams();
      }
      if (rowCount <= 0 || firstItem == nullptr) throw ESmartFetchError(SNoDataToFetch);
      sql = FSQLGenerator->GenerateSmartFetchDataByKeySQL(*FSmartFetchInfo, command->ParamsInfo(),
                                                          firstItem, rowCount);
      break;
    }
    default:
      VEX_ASSERT_MSG(false, "Unknown smart fetch mode");
  }
  if (sql.empty()) throw ESmartFetchError(SOnlySelectAllowed);
  command->SetProp(prDisableParamScan, Variant(true));
  command->SetSQL(sql);
  command->SetProp(prDisableParamScan, Variant(false));
}

// The command gets the user's statement back, scanned again; its parameters
// keep their descriptions and values.
void TCRRecordSet::RestoreUserSQL() {
  TCRCommand* command = GetCommand();
  TParamDescs& params = command->Params();
  std::vector<std::pair<std::unique_ptr<TParamDesc>, Variant>> saved;
  for (int i = 0; i < params.Count(); ++i) {
    std::unique_ptr<TParamDesc> copy = command->CommandClass().GetParamDescClass()->Create();
    copy->Assign(params[i]);
    saved.emplace_back(std::move(copy), params[i]->GetValue());
  }
  command->SetProp(prDisableParamScan, Variant(false));
  command->SetSQL(FOriginalSQL);
  for (int i = 0; i < params.Count() && i < static_cast<int>(saved.size()); ++i) {
    TParamDesc* source = saved[static_cast<size_t>(i)].first.get();
    params[i]->Assign(source);
    if (!source->GetNull()) params[i]->SetValue(saved[static_cast<size_t>(i)].second);
  }
}

// ---------------------------------------------------------------------------
// Checking a received result against the fields

void TCRRecordSet::CheckSmartFetchFields(bool keys) {
  // Describe the current result into FTmpFields: the field list is moved
  // aside meanwhile and put back afterwards, also on failure.
  std::vector<TFieldDesc*> saved;
  while (FFields.Count() > 0) {
    TFieldDesc* field = FFields[0];
    FFields.Extract(field);
    saved.push_back(field);
  }
  auto restore = [&] {
    while (FFields.Count() > 0) {
      TFieldDesc* field = FFields[0];
      FFields.Extract(field);
      FTmpFields.Add(field);
    }
    for (TFieldDesc* field : saved) FFields.Add(field);
  };
  try {
    DescribeFields();
  } catch (...) {
    restore();
    FTmpFields.Clear();
    throw;
  }
  restore();
  try {
    if (keys)
      SyncKeyFields(FTmpFields, FFields);
    else
      SyncDataFields(FTmpFields, FFields);
  } catch (...) {
    FTmpFields.Clear();
    throw;
  }
  FTmpFields.Clear();
}

namespace {

bool SameColumn(TCRFieldDesc* received, TCRFieldDesc* field, bool caseSensitive) {
  return received->DBType() == field->DBType() && received->Length() == field->Length() &&
         received->Scale() == field->Scale() && received->DataType() == field->DataType() &&
         (caseSensitive ? received->Name() == field->Name()
                        : AnsiSameText(received->Name(), field->Name()));
}

}  // namespace

void TCRRecordSet::SyncKeyFields(TFieldDescs& received, TFieldDescs& fields) {
  if (received.Count() == 0) throw ESmartFetchError(SKeyFieldsNotFound);
  for (int i = 0; i < fields.Count(); ++i) {
    TCRFieldDesc* field = CR(fields[i]);
    field->SetIsPrefetched(false);
    field->SetIsImplicityPrefetched(false);
    if (field->FieldDescKind() != fdkCalculated) field->SetActualFieldNo(-1);
  }
  for (int i = 0; i < received.Count(); ++i) {
    TCRFieldDesc* column = CR(received[i]);
    TCRFieldDesc* field = CR(fields.FindField(column->Name()));
    if (field == nullptr) {
      if (column->Hidden()) continue;
      throw ESmartFetchError(SKeyFieldsNotFound);
    }
    if (!SameColumn(column, field, IsCaseSensitive())) throw ESmartFetchError(SFieldsNotCorrespond);
    field->SetIsImplicityPrefetched(true);
    if (!FPrefetchedFields.empty()) field->SetIsPrefetched(true);
    field->SetActualFieldNo(i);
  }
}

void TCRRecordSet::SyncDataFields(TFieldDescs& received, TFieldDescs& fields) {
  if (received.Count() < fields.Count()) throw ESmartFetchError(SFieldsNotCorrespond);
  for (int i = 0; i < fields.Count(); ++i) {
    TCRFieldDesc* field = CR(fields[i]);
    if (!SameColumn(CR(received[i]), field, IsCaseSensitive()))
      throw ESmartFetchError(SFieldsNotCorrespond);
    field->SetActualFieldNo(i);
  }
  for (int i = fields.Count(); i < received.Count(); ++i)
    if (received[i]->FieldDescKind() == fdkData && !received[i]->Hidden())
      throw ESmartFetchError(SFieldsNotCorrespond);
}

// ---------------------------------------------------------------------------
// Open and close

void TCRRecordSet::SmartFetchOpen() {
  VEX_ASSERT(!FPrepared);
  TCRCommand* command = GetCommand();
  FOriginalSQL = command->UserSQL();
  FFirstFetchedItem = nullptr;
  FDataFieldsWasSynchronized = false;

  try {
    FSmartFetchState = sfMetaInfo;
    BuildSmartFetchSQL(nullptr, 0);
    ExecCommand();
    InitFields();

    FSmartFetchState = sfKeyOnly;
    BuildSmartFetchSQL(nullptr, 0);
    ExecCommand();
    CheckSmartFetchFields(true);
    FetchAll();
  } catch (...) {
    // A failed open leaves the command with the user's statement.
    SmartFetchClose();
    throw;
  }
  FSmartFetchState = sfDataByKey;
}

void TCRRecordSet::SmartFetchClose() {
  FFirstFetchedItem = nullptr;
  if (FOriginalSQL.empty()) return;
  FSmartFetchState = sfMetaInfo;
  RemoveKeyParams();
  RestoreUserSQL();
  FOriginalSQL.clear();
  FSmartFetchInfo.reset();
}

// ---------------------------------------------------------------------------
// Reading the data of a record

void TCRRecordSet::EnsureFieldFetched(void* recBuf, TFieldDesc* field) {
  if (FSmartFetchState != sfDataByKey || FIsFetchingDataByKey || recBuf == nullptr) return;
  TCRFieldDesc* f = CR(field);
  if (f->FieldDescKind() != fdkData || f->IsPrefetched()) return;
  if (f->IsImplicityPrefetched() && FNotFetchPrefetchedFields) return;
  if (FetchState(recBuf) != 0) return;
  PItemHeader requested = RecordItem(recBuf);
  if (requested == nullptr) return;
  // A copy may outlive its record (removed by an earlier window): the item
  // it names must still be in the list. One walk costs less than the
  // statement that follows.
  PItemHeader listed = GetFirstItem();
  while (listed != nullptr && listed != requested) listed = listed->Next;
  if (listed == nullptr) throw ESmartFetchError(SRecordNotFound);
  const bool ownRecord = recBuf == BlockManager().GetRecordPtr(requested);
  PItemHeader item = requested;
  bool changed = false;
  // A record whose row is gone leaves the list; its neighbour takes its place.
  while (item != nullptr && FetchState(BlockManager().GetRecordPtr(item)) == 0)
    changed |= FetchWindow(item);
  if (item == nullptr || (item != requested && (ownRecord || !FPrefetchedFields.empty()))) {
    if (changed && OnDataChanged) OnDataChanged();
    throw ESmartFetchError(SRecordNotFound);
  }
  void* itemRec = BlockManager().GetRecordPtr(item);
  if (itemRec != recBuf) {
    // The holder's copy gives up the keys-only values it held and shares
    // the fetched ones.
    ReleaseRef(recBuf, false, true);
    AddRef(itemRec);
    std::memcpy(recBuf, itemRec, static_cast<size_t>(FRecordSize));
  }
  if (changed && OnDataChanged) OnDataChanged();
}

bool TCRRecordSet::FetchWindow(PItemHeader& item) {
  if (item == nullptr || FetchState(BlockManager().GetRecordPtr(item)) != 0) return false;
  // The live block: only the last window keeps its full data. The records
  // of the previous one give back their strings, blobs and objects (the
  // dataset's copies hold references of their own) and will be read again
  // when needed.
  if (FLiveBlockOnSmartFetch) {
    int n = 0;
    for (PItemHeader i = FFirstFetchedItem; i != nullptr && n < FFetchRows; i = i->Next, ++n) {
      void* rec = BlockManager().GetRecordPtr(i);
      if (FetchState(rec) != 1) break;
      for (int f = 0; f < FFields.Count(); ++f) {
        TCRFieldDesc* field = CR(FFields[f]);
        if (!field->IsComplex() || field->HasParent() || field->FieldDescKind() == fdkCalculated ||
            field->IsPrefetched())
          continue;
        FreeComplexField(rec, field);
        Marshal::WriteIntPtr(FieldSlot(field, rec), nullptr);
      }
      SetFetchState(rec, 0);
    }
  }
  auto keysOnly = [this](PItemHeader i) { return FetchState(BlockManager().GetRecordPtr(i)) == 0; };
  // The item and the following records holding only keys, then as many
  // preceding ones as the window still takes.
  std::vector<PItemHeader> window;
  for (PItemHeader i = item;
       i != nullptr && static_cast<int>(window.size()) < FFetchRows && keysOnly(i); i = i->Next)
    window.push_back(i);
  for (PItemHeader i = item->Prev;
       i != nullptr && static_cast<int>(window.size()) < FFetchRows && keysOnly(i); i = i->Prev)
    window.insert(window.begin(), i);
  FFirstFetchedItem = window.front();

  FIsFetchingDataByKey = true;
  if (OnConnectRequest) OnConnectRequest();
  PBlockHeader block = nullptr;
  bool changed = false;
  try {
    CloseCommand();
    BuildSmartFetchSQL(window.front(), static_cast<int>(window.size()));
    ExecCommand();
    if (!FDataFieldsWasSynchronized) {
      CheckSmartFetchFields(false);
      FDataFieldsWasSynchronized = true;
    }
    BlockManager().AllocBlock(block, static_cast<uint16_t>(FFetchRows), true);
    int rows = 0;
    FInFetching = true;
    FetchBlock(block, false, rows);
    FInFetching = false;
    if (FEncryptor != nullptr)
      for (int r = 0; r < rows; ++r) DecryptRecord(RecordOfBlock(block, r));

    // Merge: each record takes the first received row with its keys.
    std::vector<bool> taken(static_cast<size_t>(rows), false);
    const TFieldDescArray& keys = FSmartFetchInfo->KeyFieldDescs;
    for (PItemHeader i : window) {
      void* rec = BlockManager().GetRecordPtr(i);
      for (int r = 0; r < rows; ++r) {
        if (taken[static_cast<size_t>(r)]) continue;
        void* row = RecordOfBlock(block, r);
        bool same = true;
        for (TCRFieldDesc* key : keys)
          if (CompareFields(rec, row, key, TCompareOptions{}, false) != 0) {
            same = false;
            break;
          }
        if (!same) continue;
        taken[static_cast<size_t>(r)] = true;
        FreeComplexFields(rec, true);
        std::memcpy(rec, row, static_cast<size_t>(FRecordSize));
        SetFetchState(rec, 1);
        SetRecordItem(rec, i);
        break;
      }
    }
    for (int r = 0; r < rows; ++r)
      if (!taken[static_cast<size_t>(r)]) FreeComplexFields(RecordOfBlock(block, r), true);
    BlockManager().FreeBlock(block, true);
    block = nullptr;

    // Records whose rows were not received are gone from the server: they
    // leave the list, and the requested one hands over to its neighbour.
    for (PItemHeader i : window) {
      if (FetchState(BlockManager().GetRecordPtr(i)) == 1) continue;
      PItemHeader neighbour = i->Next != nullptr ? i->Next : i->Prev;
      if (i == item) item = neighbour;
      const bool visible = !OmitRecord(i);
      RemoveItem(i);
      if (visible) --FRecordCount;
      if (neighbour != nullptr) RenumberItems(neighbour, 1);
      changed = true;
    }
  } catch (...) {
    FInFetching = false;
    if (block != nullptr) BlockManager().FreeBlock(block, true);
    FIsFetchingDataByKey = false;
    if (OnDisconnectRequest) OnDisconnectRequest();
    throw;
  }
  FIsFetchingDataByKey = false;
  if (OnDisconnectRequest) OnDisconnectRequest();
  return changed;
}

}  // namespace vex
