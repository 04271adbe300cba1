// TDADataSetUpdater: values that come back from the server after an update
// statement: a refreshed or locked row of the update query, output
// parameters, the identity value of an insert, and the quick refresh that
// merges changed and new rows by key.
#include "DASQLGenerator.h"
#include "DBAccess.h"
#include "Format.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Brings server values back into the dataset's records. ReadRefreshRecord passes the update
// query's row to ReadRecordValues, which either copies it into the record or, for a lock, compares
// it with what the user read. ReadOutParams and ApplyIdentityValue both end in WriteReturnedValue,
// which picks the field or the raw record as the target. The quick refresh starts in
// PerformRefreshQuick, which holds the connection; RefreshQuickConnected sets the dataset up and
// runs the statements, RefreshCheckDeleted drops rows the server no longer returns, and
// RefreshQuick merges the rest through ReadQuickRow.
bool Has(unsigned types, TStatementType type) { return (types & (1u << type)) != 0; }

// Fields of these types count as complex, yet they are copied as values like plain fields, not by
// swapping object pointers.
bool IsExtType(Word dataType) {
  return dataType == dtExtAStr || dataType == dtExtWStr || dataType == dtExtVarBytes;
}

bool IsBlobType(Word dataType) {
  return dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
}

// Lifts a field's read-only flag for the life of the guard.
class TWritableField {
 public:
  explicit TWritableField(TField* field) : FField(field), FReadOnly(field->ReadOnly()) {
    FField->SetReadOnly(false);
  }
  // The destructor puts the flag back even when setting the field throws.
  ~TWritableField() { FField->SetReadOnly(FReadOnly); }
  TWritableField(const TWritableField&) = delete;
  TWritableField& operator=(const TWritableField&) = delete;

 private:
  TField* FField;
  bool FReadOnly;
};

}  // namespace

// The record a value read back goes to: the new cache buffer while cached
// updates are applied, else the dataset's active buffer.
static void* TargetBuffer(TCustomDADataSet* dataSet) {
  TData* data = dataSet->Data();
  return data->InCacheProcessing() ? data->NewCacheRecBuf() : dataSet->ActiveBuffer();
}

void TDADataSetUpdater::ReadRecordValues(TData* Source, void* RecBuf, bool& Changed,
                                         unsigned StatementTypes) {
  TData* data = FDataSet->Data();
  auto* rs = FDataSet->IRecordSet();
  VEX_ASSERT(data != nullptr && rs != nullptr);
  const bool refreshKind = Has(StatementTypes, stRefresh) || Has(StatementTypes, stRefreshQuick) ||
                           Has(StatementTypes, stRefreshCheckDeleted);
  // A lock check compares and writes nothing. With roBeforeEdit set the check is off and the plain
  // values read with the lock are written to the record instead.
  const bool lockCheck = Has(StatementTypes, stLock) && FCheckMode == cmException &&
                         !(FDataSet->RefreshOptions() & roBeforeEdit);
  const bool applying = data->InCacheProcessing();
  auto* target =
      static_cast<TRecordBuffer>(applying ? data->NewCacheRecBuf() : FDataSet->ActiveBuffer());
  VEX_ASSERT(target != nullptr);
  bool released = false;
  // A buffer that holds references gives them up before its object pointers are replaced, and
  // takes references to whatever it then holds at the end. Without this pairing the old objects
  // would be released through the wrong pointers.
  if (!applying && !lockCheck && target[FDataSet->RecInfoOfs() + kRefMarkAt] != 0) {
    FDataSet->ReleaseBufferRefs(target, false);
    released = true;
  }
  const TDataSetState state = FDataSet->State();
  const bool editing = state == dsEdit || state == dsInsert;
  // An edited record's buffer shares its blobs with the stored record and
  // holds no reference of its own (TMemDataSet::BeginEditRecord let go of
  // them).
  const bool sharesStoredBlobs = state == dsEdit && !applying && !released;
  auto* generator =
      FDataSet->DADataSetService() ? FDataSet->DADataSetService()->SQLGenerator() : nullptr;
  try {
    for (int i = 0; i < Source->Fields().Count(); ++i) {
      TFieldDesc* from = Source->Fields()[i];
      if (from->HasParent()) continue;
      TFieldDesc* to = nullptr;
      // With index-based names the column's name is decoded into a position in the dataset's
      // fields; a position out of range skips the column.
      if (FIsUsedIndexNameForFields && generator) {
        const int index = generator->DecodeFieldIndex(from->Name());
        if (index >= 0 && index < data->Fields().Count()) to = data->Fields()[index];
      } else {
        to = data->FindField(from->Name());
      }
      if (!to) continue;
      if (from->IsComplex() && !IsExtType(from->DataType())) {
        // Blobs and other objects are taken over by a refresh only. A lock check does not compare
        // them.
        if (!refreshKind) continue;
        VEX_ASSERT(to->IsComplex());
        void* fromSlot = static_cast<char*>(RecBuf) + from->Offset();
        void* toSlot = target + to->Offset();
        if (from->DataType() == dtVariant) {
          Variant value;
          Source->GetFieldAsVariant(from, RecBuf, value);
          data->PutFieldAsVariant(to, target, value);
        } else if (sharesStoredBlobs && IsBlobType(to->DataType()) &&
                   Marshal::ReadIntPtr(toSlot, 0) != nullptr) {
          // The stored record holds this blob and the buffer no reference
          // of its own: the blob stays and takes the content read, which
          // the stored record then shows too until the post replaces it.
          // Swapped, the blob went with the buffer's release while the
          // sorted list and the filter still read it through the stored
          // record (DBFDataSetSortedPost.APostPlacesTheRowByTheValuesTheTableStored).
          auto* blob = static_cast<TBlob*>(Marshal::ReadIntPtr(toSlot, 0));
          auto* taken = static_cast<TBlob*>(Marshal::ReadIntPtr(fromSlot, 0));
          // Rollback is enabled before the content changes, so that cancelling the edit can bring
          // the earlier content back.
          blob->EnableRollback();
          if (taken != nullptr && !Source->GetNull(from, RecBuf))
            blob->Assign(*taken);
          else
            blob->Clear();
        } else {
          auto* old = static_cast<TSharedObject*>(Marshal::ReadIntPtr(toSlot, 0));
          auto* taken = static_cast<TSharedObject*>(Marshal::ReadIntPtr(fromSlot, 0));
          // The new object gains its reference before the old one loses its own. If both slots
          // hold the same object, the reverse order could free it while it is still in use.
          if (taken) taken->AddRef();
          Marshal::WriteIntPtr(toSlot, 0, taken);
          if (old) old->Release();
          if (taken && IsBlobType(to->DataType()) && editing)
            static_cast<TBlob*>(taken)->EnableRollback();
        }
        data->SetNull(to, target, Source->GetNull(from, RecBuf));
        continue;
      }
      TField* field = nullptr;
      // Plain values are matched to a dataset field by number. A column with no such field is
      // skipped, even though the storage has a place for it.
      for (int f = 0; f < FDataSet->FieldCount() && !field; ++f)
        if (FDataSet->Fields()[f]->FieldNo() == to->FieldNo()) field = FDataSet->Fields()[f];
      if (!field) continue;
      if (lockCheck) {
        Variant server;
        if (!Source->GetNull(from, RecBuf)) Source->GetMappedFieldAsVariant(from, RecBuf, server);
        // An empty variant is turned into Null on both sides, so that "no value" on one side
        // equals null on the other.
        if (server.IsEmpty()) server = Variant::Null();
        // During an edit the comparison uses the value first read, not the one typed. If 5 was
        // read and 7 typed, a server value of 5 passes and a 6 raises SRecordChanged.
        const bool useOld = editing || state == dsSetKey || FDataSet->CachedUpdates();
        Variant mine = useOld ? field->OldValue() : field->Value();
        if (mine.IsEmpty()) mine = Variant::Null();
        if (!IsValuesEqual(mine, server)) DatabaseError(SRecordChanged, FDataSet);
        continue;
      }
      Variant value;
      const bool isNull = Source->GetNull(from, RecBuf);
      if (!isNull) Source->GetFieldAsVariant(from, RecBuf, value);
      if (IsRefreshQuickField(to)) {
        // The earlier value has to be fetched before the write below replaces it, or no change
        // would ever be seen.
        Variant before;
        if (!data->GetNull(to, target)) data->GetFieldAsVariant(to, target, before);
        if (!IsValuesEqual(before.IsEmpty() ? Variant::Null() : before,
                           isNull ? Variant::Null() : value))
          Changed = true;
      }
      if (isNull)
        data->SetNull(to, target, true);
      else
        data->PutFieldAsVariant(to, target, value, true);
    }
    // Calculated fields kept in the storage follow the values just read.
    if (rs->CalcRecordSize() > 0 && rs->OnGetCachedBuffer) rs->OnGetCachedBuffer(target, nullptr);
    // This hands the refreshed buffer on to the record set. It is left out while the cache is
    // applied, where the target is a cache buffer, and during a post's own refresh.
    if (refreshKind && !applying && !FRefreshInUpdate) rs->RefreshRecord(target);
  } catch (...) {
    // The references given up above are taken again on the error path too, so the buffer's later
    // release stays balanced.
    if (released) FDataSet->AddBufferRefs(target);
    throw;
  }
  if (released) FDataSet->AddBufferRefs(target);
}

void TDADataSetUpdater::ReadRefreshRecord(unsigned StatementTypes) {
  auto* query = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  VEX_ASSERT(query != nullptr);
  // When no row comes back the record keeps its values and no error is raised here.
  if (!query->Active() || query->IsEmpty()) return;
  query->First();
  bool changed = false;
  ReadRecordValues(query->Data(), query->ActiveBuffer(), changed, StatementTypes);
}

void TDADataSetUpdater::WriteReturnedValue(TField* Field, TFieldDesc* FieldDesc,
                                           const Variant& Value) {
  TData* data = FDataSet->Data();
  const TDataSetState state = FDataSet->State();
  // In an edit the value goes through the field object, as if it had been typed, and an equal
  // value is not set again. The guard lets a read-only field, such as a generated key, take it.
  if (Field && (state == dsEdit || state == dsInsert) && !data->InCacheProcessing()) {
    TWritableField writable(Field);
    if (Value.IsNull() || Value.IsEmpty())
      Field->Clear();
    else if (!VariantsEqual(Field->Value(), Value))
      Field->SetValue(Value);
    return;
  }
  // Outside an edit (applying cached updates) the value goes straight into
  // the record.
  void* target = TargetBuffer(FDataSet);
  if (!target || !FieldDesc) return;
  if (Value.IsNull() || Value.IsEmpty())
    data->SetNull(FieldDesc, target, true);
  else
    data->PutFieldAsVariant(FieldDesc, target, Value);
}

void TDADataSetUpdater::ReadOutParams() {
  TDAParams* params = TDBAccessUtils::GetParams(FUpdateQuery);
  const bool byInfo = FParamsInfo.Count() > 0;
  for (int i = 0; i < params->Count(); ++i) {
    TDAParam* param = params->Items(i);
    const TParamType type = param->ParamType();
    // Input parameters are passed over only when UseParamType says that the types can be relied
    // on; otherwise each parameter is considered.
    if (UseParamType() && type != ptOutput && type != ptInputOutput && type != ptResult) continue;
    TField* field = nullptr;
    TFieldDesc* desc = nullptr;
    bool old = false, master = false;
    // With parameter info the match is by position, so the list must be in the order of the
    // query's parameters; a parameter beyond its end is skipped. Without it the field is found by
    // the parameter's unquoted name.
    if (byInfo) {
      if (i >= FParamsInfo.Count()) continue;
      desc = FParamsInfo[i]->FieldDesc;
      old = FParamsInfo[i]->Old;
      field = desc ? FDataSet->GetField(desc) : nullptr;
    } else {
      std::string name = FDataSet->GetSQLInfo()->UnQuote(param->Name());
      int fieldNo = -1;
      field = FindParamField(name, old, master, fieldNo);
      // A parameter bound to the master dataset's field must not write into this record.
      if (master) continue;
      if (field) desc = FDataSet->GetFieldDesc(field->FieldNo());
    }
    // An old-value parameter only served to find the row, and writing it back would overwrite the
    // new value.
    if (!field || old || !FDataSet->AcceptsReturnValue()) continue;
    WriteReturnedValue(field, desc, param->Value());
  }
}

void TDADataSetUpdater::ApplyIdentityValue() {
  TDADataSetService* service = FDataSet->DADataSetService();
  TCRFieldDesc* identity = service ? service->GetIdentityField() : nullptr;
  if (!identity) return;
  Variant value;
  // Without a service, an identity field or a value, the record is left as it is.
  if (!GetIdentityFieldValue(value)) return;
  WriteReturnedValue(FDataSet->GetField(identity), identity, value);
}

// ---- Quick refresh -----------------------------------------------------------

void TDADataSetUpdater::PerformRefreshQuick(bool CheckDeleted) {
  // An inactive dataset raises here, before the connection is opened, so there is nothing to
  // close.
  FDataSet->CheckActive();
  FDataSet->BeginConnection(true);
  try {
    RefreshQuickConnected(CheckDeleted);
  } catch (...) {
    FDataSet->EndConnection();
    throw;
  }
  FDataSet->EndConnection();
}

void TDADataSetUpdater::RefreshQuickConnected(bool CheckDeleted) {
  TCRRecordSet* rs = FDataSet->IRecordSet();
  VEX_ASSERT(rs != nullptr);
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  if (keys.empty()) DatabaseError(SKeyFieldsRequired, FDataSet);
  // A pending edit is posted or cancelled first, because the merge moves through the records and
  // rewrites them.
  FDataSet->CheckBrowseMode();
  if (!rs->GetUpdatingTableInfo()) return;
  const bool strict = FDataSet->Options().StrictUpdate();
  const bool filtered = FDataSet->Filtered();
  std::vector<TFieldDesc*> descs(keys.begin(), keys.end());
  // The current key is remembered before the filter is lifted and the merge moves the cursor.
  const Variant current = FDataSet->CurrentKeyValues(descs);
  // Strict update is off because a quick refresh may return any number of rows, none included. The
  // filter is off so that a hidden row is found by its key and not appended a second time.
  FDataSet->Options().SetStrictUpdate(false);
  FDataSet->SetFiltered(false);
  FDataSet->DisableControls();
  auto restore = [&] {
    FDataSet->Options().SetStrictUpdate(strict);
    FDataSet->SetFiltered(filtered);
    FDataSet->EnableControls();
  };
  try {
    // The count starts at zero here; RefreshCheckDeleted adds the rows removed and RefreshQuick
    // the rows that changed.
    FDataSet->FRowsAffected = 0;
    if (CheckDeleted && !FDataSet->IsEmpty()) PerformSQL("", 1u << stRefreshCheckDeleted);
    PerformSQL("", 1u << stRefreshQuick);
    // If the row the user was on has been removed, the dataset goes to its first record.
    if (current.IsEmpty() || !FDataSet->LocateByFieldDescs(descs, current)) FDataSet->First();
  } catch (...) {
    restore();
    throw;
  }
  // The settings come back before the event, so that the controls it reaches are enabled again and
  // see the filtered rows.
  restore();
  FDataSet->DataEvent(deDataSetChange, 0);
}

void TDADataSetUpdater::RefreshCheckDeleted() {
  auto* query = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  VEX_ASSERT(query != nullptr);
  TCRRecordSet* rs = FDataSet->IRecordSet();
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  std::string names;
  // Key fields A and B give "A;B". The query is indexed on them for the lookups below, and its
  // former index is put back on both ways out.
  for (TCRFieldDesc* key : keys) names += (names.empty() ? "" : ";") + key->Name();
  const std::string previous = query->IndexFieldNames();
  query->SetIndexFieldNames(names);
  try {
    std::vector<TFieldDesc*> mine(keys.begin(), keys.end());
    std::vector<TFieldDesc*> theirs;
    for (TCRFieldDesc* key : keys)
      if (TFieldDesc* desc = query->Data()->FindField(key->Name())) theirs.push_back(desc);
    FDataSet->First();
    while (!FDataSet->Eof()) {
      const Variant values = FDataSet->CurrentKeyValues(mine);
      if (theirs.size() == mine.size() && query->LocateByFieldDescs(theirs, values)) {
        FDataSet->Next();
        continue;
      }
      // The record set must stand on the dataset's current row, or RemoveRecord would take another
      // one.
      FDataSet->UpdateCursorPos();
      rs->RemoveRecord();
      ++FDataSet->FRowsAffected;
      // There is no Next after a removal, as it could pass over a row unchecked. With local keys
      // 1, 2, 3 and server keys 1, 3, removing 2 brings up 3, and the loop tests it.
      FDataSet->Resync(0);
    }
  } catch (...) {
    query->SetIndexFieldNames(previous);
    throw;
  }
  query->SetIndexFieldNames(previous);
}

void TDADataSetUpdater::RefreshQuick() {
  auto* query = dynamic_cast<TCustomDADataSet*>(FUpdateQuery);
  VEX_ASSERT(query != nullptr);
  // No rows means that nothing is new or changed, so the records and their order stay untouched.
  if (!query->Active() || query->IsEmpty()) return;
  TCRRecordSet* rs = FDataSet->IRecordSet();
  TData* source = query->Data();
  // These are the columns whose values decide what counts as changed; their values are handed to
  // SaveRefreshQuickValue after each row.
  std::vector<TFieldDesc*> compared;
  for (int i = 0; i < source->Fields().Count(); ++i)
    if (TFieldDesc* to = rs->FindField(source->Fields()[i]->Name()))
      if (IsRefreshQuickField(to)) compared.push_back(source->Fields()[i]);
  TFieldDescArray keys;
  rs->GetKeyFieldDescs(keys);
  std::vector<TFieldDesc*> mine(keys.begin(), keys.end());
  std::vector<TFieldDesc*> theirs;
  for (TCRFieldDesc* key : keys)
    if (TFieldDesc* desc = source->FindField(key->Name())) theirs.push_back(desc);
  // Appended rows are the server's, not the user's: the append event waits.
  TOnModifyRecord onAppend = std::move(rs->OnAppend);
  rs->OnAppend = nullptr;
  // The destructor puts the append handler back on a normal end and on an exception alike. It
  // refers to onAppend, which is declared earlier and so outlives it.
  struct TRestoreAppend {
    TCRRecordSet* RS;
    TOnModifyRecord& Saved;
    ~TRestoreAppend() { RS->OnAppend = std::move(Saved); }
  } restoreAppend{rs, onAppend};
  // One scratch buffer serves all rows: GetRecord or InitRecord fills it anew before values are
  // read into it.
  std::vector<uint8_t> buffer(static_cast<size_t>(FDataSet->RecBufSize()));
  for (query->First(); !query->Eof(); query->Next()) {
    // Two key fields give an array with bounds 0 and 1, in key order. A null key value stays an
    // empty element.
    Variant values = VarArrayCreate({0, static_cast<int>(theirs.size()) - 1}, varVariant);
    for (size_t k = 0; k < theirs.size(); ++k) {
      Variant value;
      if (!source->GetNull(theirs[k], query->ActiveBuffer()))
        source->GetMappedFieldAsVariant(theirs[k], query->ActiveBuffer(), value);
      values.Item(static_cast<int>(k)) = value;
    }
    bool changed = false;
    void* record = buffer.data();
    const bool found =
        theirs.size() == mine.size() && FDataSet->InternalLocateRecord(mine, values, false, 0);
    if (found) {
      // The stored record is copied out, merged and written back, so columns the query does not
      // return keep their values.
      rs->GetRecord(record);
      ReadQuickRow(source, query->ActiveBuffer(), record, changed);
      rs->PutRecord(record);
    } else {
      rs->InitRecord(record);
      // A new record needs its complex fields created before values are put into them.
      if (rs->HasComplexFields()) rs->CreateComplexFields(record, true);
      ReadQuickRow(source, query->ActiveBuffer(), record, changed);
      rs->AppendRecord(record);
    }
    // A row the server returned again with the same tracked values is merged but not counted.
    if (changed) ++FDataSet->FRowsAffected;
    for (TFieldDesc* desc : compared) {
      Variant value;
      if (!source->GetNull(desc, query->ActiveBuffer()))
        source->GetFieldAsVariant(desc, query->ActiveBuffer(), value);
      SaveRefreshQuickValue(rs->FindField(desc->Name()), value);
    }
  }
  // New values can change a row's place in the order, so the list is sorted once after the loop,
  // and the dataset then reads its buffers again.
  rs->SortItems();
  FDataSet->Resync(0);
}

void TDADataSetUpdater::ReadQuickRow(TData* Source, void* SourceBuf, void* Record, bool& Changed) {
  TCRRecordSet* rs = FDataSet->IRecordSet();
  for (int i = 0; i < Source->Fields().Count(); ++i) {
    TFieldDesc* from = Source->Fields()[i];
    if (from->HasParent()) continue;
    TFieldDesc* to = rs->FindField(from->Name());
    // Blobs and other objects are left alone here, unlike in ReadRecordValues, so a merged row
    // keeps the ones it had.
    if (!to || (to->IsComplex() && !IsExtType(to->DataType()))) continue;
    const bool isNull = Source->GetNull(from, SourceBuf);
    Variant value;
    if (!isNull) Source->GetFieldAsVariant(from, SourceBuf, value);
    if (IsRefreshQuickField(to)) {
      Variant before;
      if (!rs->GetNull(to, Record)) rs->GetFieldAsVariant(to, Record, before);
      // Only tracked fields can set Changed, and it is never reset here. For an appended row the
      // comparison is with the freshly initialized record.
      if (!IsValuesEqual(before.IsEmpty() ? Variant::Null() : before,
                         isNull ? Variant::Null() : value))
        Changed = true;
    }
    if (isNull)
      rs->SetNull(to, Record, true);
    else
      rs->PutFieldAsVariant(to, Record, value, true);
  }
}

}  // namespace vex
