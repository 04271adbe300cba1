// The objects a TCustomDADataSet owns: options, smart-fetch options,
// conditions, encryption settings and data type map rules.
//
// Options and what a change does (closed: the dataset must be closed):
//   SetFieldsReadOnly   record set prSetFieldsReadOnly
//   RequiredFields      the dataset's local constraints; field definitions renewed
//   NumberRange         the dataset's number-range flag
//   AutoPrepare         the dataset is unprepared first
//   TrimFixedChar, TrimVarChar, SetEmptyStrToNull   the record storage's settings
//   LongStrings         closed; record set prLongStrings
//   FlatBuffers         closed; record set prFlatBuffers
//   QuoteNames          command prQuoteNames
//   CompressBlobMode    closed; record set prCompressBlobMode
//   FullRefresh         record set prFullRefresh
//   LocalMasterDetail   closed
//   FieldsOrigin, DefaultValues, ExtendedFieldsInfo, InsertAllSetFields   closed; record set
//   EnableBCD, EnableFMTBCD   closed; command
//   CacheCalcFields     closed; the dataset's flag
//   others              stored
#include "CRParser.h"
#include "DBAccess.h"
#include "Format.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// TDADataSetMapRules

Word TDADataSetMapRules::GetDataType(TFieldType fieldType) const {
  // The static_cast is unchecked, so the class object returned by the dataset must be a
  // TDAFieldTypeMapClass or derive from it; GetFieldTypeInfos relies on the same rule.
  auto* map = static_cast<TDAFieldTypeMapClass>(FDataSet->GetFieldTypeMapClass());
  return map->GetDataType(fieldType, 0);
}

const TFieldTypeInfos& TDADataSetMapRules::GetFieldTypeInfos() const {
  auto* map = static_cast<TDAFieldTypeMapClass>(FDataSet->GetFieldTypeMapClass());
  return map->GetFieldTypeInfos();
}

std::unique_ptr<EDataTypeMappingError> TDADataSetMapRules::CheckRule(
    const std::string& fieldName, Word dbType, int dbLengthMin, int dbLengthMax, int dbScaleMin,
    int dbScaleMax, TFieldType fieldType, int fieldLength, int fieldScale) const {
  return CheckRuleAndDBType(fieldName, dbType, dbLengthMin, dbLengthMax, dbScaleMin, dbScaleMax,
                            fieldType, fieldLength, fieldScale);
}

// Mapping rules decide which field types the dataset gets, so fields built under the old rules
// must not stay in use. The dataset is closed and is not reopened here; the caller has to open it
// again.
void TDADataSetMapRules::RulesChanged() { FDataSet->Close(); }

// ---------------------------------------------------------------------------
// TDADataSetOptions

TDADataSetOptions::TDADataSetOptions(TCustomDADataSet* Owner) : FOwner(Owner) {
  // Setters are called instead of assigning the fields, so that the owner's side of each option is
  // set too. The owner's field definitions must therefore exist before this object is built:
  // SetLongStrings reaches them without any test. A record set, command or record storage that
  // does not exist yet is skipped.
  SetSetFieldsReadOnly(true);
  SetRequiredFields(true);
  SetTrimFixedChar(true);
  SetLongStrings(true);
  SetFlatBuffers(false);
}

namespace {

// Without a record set the push is dropped silently and the option's own field holds the only copy
// of the value. CommandProp follows the same rule for the command.
void RecordSetProp(TCustomDADataSet* dataSet, int prop, const Variant& value) {
  if (TCRRecordSet* rs = dataSet->IRecordSet()) rs->SetProp(prop, value);
}

void CommandProp(TCustomDADataSet* dataSet, int prop, const Variant& value) {
  if (TCRCommand* command = dataSet->ICommand()) command->SetProp(prop, value);
}

}  // namespace

// Setters for options that have no side effect: no test for a closed dataset and nothing pushed,
// so they can be changed while the dataset is open.
#define VEX_DA_STORED_OPTION(Name) \
  void TDADataSetOptions::Set##Name(bool Value) { F##Name = Value; }
VEX_DA_STORED_OPTION(StrictUpdate)
VEX_DA_STORED_OPTION(QueryRecCount)
VEX_DA_STORED_OPTION(ReturnParams)
VEX_DA_STORED_OPTION(RemoveOnRefresh)
VEX_DA_STORED_OPTION(UpdateAllFields)
VEX_DA_STORED_OPTION(PrepareUpdateSQL)
#undef VEX_DA_STORED_OPTION

// A closed-only option pushed into the record set (or command) by code.
#define VEX_DA_CLOSED_OPTION(Name, Push, Code)    \
  void TDADataSetOptions::Set##Name(bool Value) { \
    if (Value == F##Name) return;                 \
    FOwner->CheckInactive();                      \
    F##Name = Value;                              \
    Push(FOwner, Code, Variant(Value));           \
  }
VEX_DA_CLOSED_OPTION(FieldsOrigin, RecordSetProp, prFieldsOrigin)
VEX_DA_CLOSED_OPTION(DefaultValues, RecordSetProp, prDefaultValues)
VEX_DA_CLOSED_OPTION(ExtendedFieldsInfo, RecordSetProp, prExtendedFieldsInfo)
VEX_DA_CLOSED_OPTION(InsertAllSetFields, RecordSetProp, prInsertAllSetFields)
VEX_DA_CLOSED_OPTION(EnableBCD, CommandProp, prEnableBCD)
VEX_DA_CLOSED_OPTION(EnableFMTBCD, CommandProp, prEnableFMTBCD)
#undef VEX_DA_CLOSED_OPTION

void TDADataSetOptions::SetSetFieldsReadOnly(bool Value) {
  if (Value == FSetFieldsReadOnly) return;
  FSetFieldsReadOnly = Value;
  RecordSetProp(FOwner, prSetFieldsReadOnly, Variant(Value));
}

// The constraints are switched first, because the definitions rebuilt afterwards have to see the
// new setting. A closed dataset only gets its definitions marked as outdated; an open one rebuilds
// them at once.
void TDADataSetOptions::SetRequiredFields(bool Value) {
  if (Value == FRequiredFields) return;
  FRequiredFields = Value;
  FOwner->SetLocalConstraints(Value);
  FOwner->FieldDefs().SetUpdated(false);
  if (FOwner->Active()) FOwner->FieldDefs().Update();
}

void TDADataSetOptions::SetNumberRange(bool Value) {
  FNumberRange = Value;
  FOwner->SetNumberRange(Value);
}

// Unpreparing comes before the flag changes, so a statement prepared under the old setting does
// not outlive it. If UnPrepare raises, the option keeps its old value.
void TDADataSetOptions::SetAutoPrepare(bool Value) {
  if (Value == FAutoPrepare) return;
  FOwner->UnPrepare();
  FAutoPrepare = Value;
}

// Allowed on an open dataset, and pushed even when the value is unchanged. SetTrimVarChar and
// SetSetEmptyStrToNull work the same way: without record storage the value is just kept in the
// option.
void TDADataSetOptions::SetTrimFixedChar(bool Value) {
  FTrimFixedChar = Value;
  if (TData* data = FOwner->Data()) data->SetTrimFixedChar(Value);
}

void TDADataSetOptions::SetTrimVarChar(bool Value) {
  FTrimVarChar = Value;
  if (TData* data = FOwner->Data()) data->SetTrimVarChar(Value);
}

void TDADataSetOptions::SetSetEmptyStrToNull(bool Value) {
  FSetEmptyStrToNull = Value;
  if (TData* data = FOwner->Data()) data->SetSetEmptyStrToNull(Value);
}

// There is no equality test, so the closed-dataset check applies even when the value stays the
// same; SetFlatBuffers does this too. The field definitions are marked as outdated because the
// field type of a string column can depend on this option.
void TDADataSetOptions::SetLongStrings(bool Value) {
  FOwner->CheckInactive();
  FLongStrings = Value;
  RecordSetProp(FOwner, prLongStrings, Variant(Value));
  FOwner->FieldDefs().SetUpdated(false);
}

void TDADataSetOptions::SetFlatBuffers(bool Value) {
  FOwner->CheckInactive();
  FFlatBuffers = Value;
  RecordSetProp(FOwner, prFlatBuffers, Variant(Value));
}

void TDADataSetOptions::SetQuoteNames(bool Value) {
  if (Value == FQuoteNames) return;
  FQuoteNames = Value;
  // Without a command there is no quoting rule to change, so the master/detail part is not told
  // either.
  if (TCRCommand* command = FOwner->ICommand()) {
    command->SetProp(prQuoteNames, Variant(Value));
    // The link conditions of the final SQL quote their names now.
    FOwner->MDPropertiesChanged();
  }
}

// CheckInactive runs before the field is written, so a refused change leaves both the option and
// the record set as they were. The enum travels as a 32-bit integer, since the property interface
// takes a Variant.
void TDADataSetOptions::SetCompressBlobMode(TCompressBlobMode Value) {
  if (Value == FCompressBlobMode) return;
  FOwner->CheckInactive();
  FCompressBlobMode = Value;
  RecordSetProp(FOwner, prCompressBlobMode, Variant(int32_t{Value}));
  FOwner->FieldDefs().SetUpdated(false);
}

void TDADataSetOptions::SetFullRefresh(bool Value) {
  if (Value == FFullRefresh) return;
  FFullRefresh = Value;
  RecordSetProp(FOwner, prFullRefresh, Variant(Value));
}

void TDADataSetOptions::SetLocalMasterDetail(bool Value) {
  if (Value == FLocalMasterDetail) return;
  FOwner->CheckInactive();
  FLocalMasterDetail = Value;
  FOwner->InstallLocalMDFilter();
  // The final SQL loses its link conditions.
  if (Value) FOwner->MarkSQLChanged();
}

// The master values are refreshed at once, because whether a null master field is accepted affects
// the values the detail is linked by. No closed dataset is required here.
void TDADataSetOptions::SetMasterFieldsNullable(bool Value) {
  if (Value == FMasterFieldsNullable) return;
  FMasterFieldsNullable = Value;
  FOwner->RefreshMasterValues(nullptr);
}

void TDADataSetOptions::SetCacheCalcFields(bool Value) {
  if (Value == FCacheCalcFields) return;
  FOwner->CheckInactive();
  FCacheCalcFields = Value;
  FOwner->SetCacheCalcFields(Value);
}

// The delay is held by the dataset itself, so this getter and its setter are a window on
// FDetailDelay and the options object has no copy that could differ.
int TDADataSetOptions::DetailDelay() const { return FOwner->FDetailDelay; }

void TDADataSetOptions::SetDetailDelay(int Value) { FOwner->FDetailDelay = Value; }

// Values go through the destination's setters, so its dataset, record set and command follow each
// change. That dataset must be closed: SetLongStrings checks this even for an equal value, and the
// options set before that line have already changed when the check fails. Another destination
// class is left to TPersistent.
void TDADataSetOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDADataSetOptions*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->SetSetFieldsReadOnly(FSetFieldsReadOnly);
  dest->SetRequiredFields(FRequiredFields);
  dest->SetStrictUpdate(FStrictUpdate);
  dest->SetNumberRange(FNumberRange);
  dest->SetQueryRecCount(FQueryRecCount);
  dest->SetAutoPrepare(FAutoPrepare);
  dest->SetReturnParams(FReturnParams);
  dest->SetTrimFixedChar(FTrimFixedChar);
  dest->SetTrimVarChar(FTrimVarChar);
  dest->SetSetEmptyStrToNull(FSetEmptyStrToNull);
  dest->SetLongStrings(FLongStrings);
  dest->SetRemoveOnRefresh(FRemoveOnRefresh);
  dest->SetFlatBuffers(FFlatBuffers);
  dest->SetQuoteNames(FQuoteNames);
  dest->SetCompressBlobMode(FCompressBlobMode);
  dest->SetFullRefresh(FFullRefresh);
  dest->SetLocalMasterDetail(FLocalMasterDetail);
  dest->SetFieldsOrigin(FFieldsOrigin);
  dest->SetDefaultValues(FDefaultValues);
  dest->SetExtendedFieldsInfo(FExtendedFieldsInfo);
  dest->SetUpdateBatchSize(FUpdateBatchSize);
  dest->SetUpdateAllFields(FUpdateAllFields);
  dest->SetPrepareUpdateSQL(FPrepareUpdateSQL);
  dest->SetEnableBCD(FEnableBCD);
  dest->SetEnableFMTBCD(FEnableFMTBCD);
  dest->SetMasterFieldsNullable(FMasterFieldsNullable);
  dest->SetInsertAllSetFields(FInsertAllSetFields);
  dest->SetCacheCalcFields(FCacheCalcFields);
}

// ---------------------------------------------------------------------------
// TSmartFetchOptions

TSmartFetchOptions::TSmartFetchOptions(TCustomDADataSet* Owner)
    : FSQLGetKeyValues(std::make_unique<TStringList>()),
      FSQLGetDataValues(std::make_unique<TStringList>()),
      FOwner(Owner) {}

// Live blocks cannot be combined with IndexFieldNames. SetLiveBlock makes the same test, but this
// one also catches index names given after LiveBlock was turned on: LiveBlock true, then
// IndexFieldNames "ID", then Enabled true raises here. The error comes before FEnabled is written,
// so the option stays off.
void TSmartFetchOptions::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FOwner->CheckInactive();
  if (Value && FLiveBlock && !FOwner->IndexFieldNames().empty())
    DatabaseError(SLiveBlockIndexFieldNames, FOwner);
  FEnabled = Value;
  // Switching on puts the record set in the metadata state of smart fetch; switching off returns
  // it to sfNone.
  if (TCRRecordSet* rs = FOwner->IRecordSet()) rs->SetSmartFetchState(Value ? sfMetaInfo : sfNone);
}

// The conflict with IndexFieldNames is refused here even while smart fetch is disabled, so the
// order in which the two options are turned on makes no difference.
void TSmartFetchOptions::SetLiveBlock(bool Value) {
  if (Value == FLiveBlock) return;
  FOwner->CheckInactive();
  if (Value && !FOwner->IndexFieldNames().empty()) DatabaseError(SLiveBlockIndexFieldNames, FOwner);
  FLiveBlock = Value;
  RecordSetProp(FOwner, prLiveBlockOnSmartFetch, Variant(Value));
}

void TSmartFetchOptions::SetPrefetchedFields(const std::string& Value) {
  if (Value == FPrefetchedFields) return;
  FOwner->CheckInactive();
  FPrefetchedFields = Value;
  RecordSetProp(FOwner, prPrefetchedFields, StringToProp(Value));
}

// The first three values pass through setters and can raise, if the destination is open or its own
// IndexFieldNames conflict with live blocks. The two SQL lists are copied by content, so each
// object keeps the lists it owns.
void TSmartFetchOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TSmartFetchOptions*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->SetEnabled(FEnabled);
  dest->SetLiveBlock(FLiveBlock);
  dest->SetPrefetchedFields(FPrefetchedFields);
  dest->FSQLGetKeyValues->Assign(FSQLGetKeyValues.get());
  dest->FSQLGetDataValues->Assign(FSQLGetDataValues.get());
}

// ---------------------------------------------------------------------------
// TDACondition, TDAConditions

// The lexer's code of "=".
constexpr int kEqualSymbol = 19;

// Enable doubles as the refresh: on a list that is already enabled it rebuilds the condition text
// and touches the SQL only if that text differs from the one last applied. An item outside a
// collection, or in a disabled list, just keeps its new value.
void TDACondition::Reapply() {
  auto* conditions = static_cast<TDAConditions*>(Collection());
  if (conditions && conditions->Enabled()) conditions->Enable();
}

void TDACondition::SetValue(const std::string& Value) {
  if (Value == FValue) return;
  FValue = Value;
  Reapply();
}

void TDACondition::SetEnabled(bool Value) {
  if (Value == FEnabled) return;
  FEnabled = Value;
  Reapply();
}

// The fields are written directly, without Reapply, so assigning an item does not change the SQL
// or reopen the dataset. TDAConditions::AssignTo depends on this when it copies a whole list.
void TDACondition::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDACondition*>(Dest);
  if (!dest) {
    TCollectionItem::AssignTo(Dest);
    return;
  }
  dest->FName = FName;
  dest->FValue = FValue;
  dest->FEnabled = FEnabled;
}

void TDACondition::GetPropertyList(TPropertyList& list) const {
  TCollectionItem::GetPropertyList(list);
  list.AddString<TDACondition>("Name", &TDACondition::Name, &TDACondition::SetName);
  list.AddString<TDACondition>("Value", &TDACondition::Value, &TDACondition::SetValue);
  list.AddBoolean<TDACondition>("Enabled", &TDACondition::Enabled, &TDACondition::SetEnabled, true);
}

TDAConditions::TDAConditions(TCustomDADataSet* Owner)
    : TOwnedCollection(Owner, &TDACondition::StaticClass()), FOwner(Owner) {}

// An empty name matches nothing, because conditions added by value alone have no name and must not
// be found by accident. Names are compared without regard to case and the first match wins.
int TDAConditions::IndexOf(const std::string& Name) const {
  if (Name.empty()) return -1;
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

TDACondition* TDAConditions::Find(const std::string& Name) const {
  const int index = IndexOf(Name);
  return index < 0 ? nullptr : Items(index);
}

// For callers that require the condition: a missing or empty name raises instead of returning null
// as Find does.
TDACondition* TDAConditions::Get(const std::string& Name) const {
  TDACondition* condition = Find(Name);
  if (!condition) throw Exception(Format(SConditionNotFound, {Name}));
  return condition;
}

// A name already in the list is overwritten rather than added again: adding "Age" and then "AGE"
// leaves one item, spelled "AGE", with the second value. An empty name matches nothing and so adds
// a new item.
TDACondition* TDAConditions::Add(const std::string& Name, const std::string& Value, bool Enabled) {
  TDACondition* condition = Find(Name);
  if (!condition) condition = TCollection::Add<TDACondition>();
  condition->FName = Name;
  condition->FValue = Value;
  condition->FEnabled = Enabled;
  // FEnabled is the switch of the whole list, while the Enabled parameter belongs to the one
  // condition. In a disabled list the item waits until Enable is called.
  if (FEnabled) Enable();
  return condition;
}

// Such a condition has no name, so Find and Get cannot reach it; it is addressed by index or
// through the returned pointer.
TDACondition* TDAConditions::Add(const std::string& Value, bool Enabled) {
  auto* condition = TCollection::Add<TDACondition>();
  condition->FValue = Value;
  condition->FEnabled = Enabled;
  if (FEnabled) Enable();
  return condition;
}

void TDAConditions::Delete(int Index) {
  TCollection::Delete(Index);
  if (FEnabled) Enable();
}

void TDAConditions::Remove(const std::string& Name) { Delete(IndexOf(Name)); }

// An enabled list stays enabled when emptied. Enable then finds an empty condition text and puts
// the base SQL back without adding anything.
void TDAConditions::Clear() {
  TCollection::Clear();
  if (FEnabled) Enable();
}

// Each value gets its own parentheses, so an OR inside one condition cannot spread over its
// neighbours. Disabled and empty conditions are left out; if none remains the result is empty,
// which Enable takes as nothing to add.
std::string TDAConditions::WhereSQL() const {
  std::string result;
  for (int i = 0; i < Count(); ++i) {
    const TDACondition* condition = Items(i);
    if (!condition->Enabled() || condition->Value().empty()) continue;
    result += "(" + condition->Value() + ")\rAND\r";
  }
  // Removes the separator left after the last condition: "\rAND\r" is 5 characters. Values a=1 and
  // b=2 give "(a=1)\rAND\r(b=2)".
  if (!result.empty()) result.resize(result.size() - 5);
  return result;
}

// Writes disabled conditions as well, without marking them: the Enabled flag is not part of this
// text. SetText reads the same Name=Value lines.
std::string TDAConditions::Text() const {
  std::string result;
  for (int i = 0; i < Count(); ++i) result += Items(i)->Name() + "=" + Items(i)->Value() + "\r\n";
  return result;
}

// Replaces the whole list. The base-class Clear and Add are used so that the SQL is not rewritten
// for every line; one Enable at the end applies the result.
void TDAConditions::SetText(const std::string& Value) {
  TCollection::Clear();
  TStringList lines;
  lines.SetText(Value);
  for (int l = 0; l < lines.Count(); ++l) {
    const std::string& line = lines[l];
    // The line is split with the SQL lexer and not by a plain character search, so the separator
    // is the first "=" that the lexer reports as a symbol of its own. Blanks are kept as lexemes
    // and the case is left alone.
    TParser parser(line);
    parser.SetOmitBlank(false);
    parser.SetUppered(false);
    std::string lexeme;
    int pos = -1;
    for (int code = parser.GetNext(lexeme); code != lcEnd; code = parser.GetNext(lexeme))
      if (code == kEqualSymbol) {
        pos = static_cast<int>(parser.PrevPos());
        break;
      }
    // A line without a separator is dropped. For "A=B=1" the scan stops at offset 1, which gives
    // the name "A" and the value "B=1"; later equal signs belong to the value.
    if (pos < 0) continue;
    auto* condition = TCollection::Add<TDACondition>();
    condition->FName = line.substr(0, static_cast<size_t>(pos));
    condition->FValue = line.substr(static_cast<size_t>(pos) + 1);
  }
  if (FEnabled) Enable();
}

// FBaseSQL holds the statement without conditions, and FCurrentEnabledText the condition text last
// applied. When the list is enabled and that text is unchanged, nothing happens, so repeated calls
// do not reopen the dataset.
void TDAConditions::Enable() {
  const std::string where = WhereSQL();
  if (!FEnabled || where != FCurrentEnabledText) {
    FCurrentEnabledText = where;
    // Read before the SQL is touched, because changing the text can close the dataset; the last
    // step opens it again if it was open.
    const bool wasActive = FOwner->Active();
    // A known base is put back first, so new conditions replace the old ones instead of piling up
    // on them. Without one, the current SQL becomes the base.
    if (!FBaseSQL.empty()) {
      if (FBaseSQL != FOwner->SQL().Text()) FOwner->SQL().SetText(FBaseSQL);
    } else {
      FBaseSQL = FOwner->SQL().Text();
    }
    if (!where.empty()) {
      // AddWhere changes the dataset's SQL. Saving the base and writing it back afterwards makes
      // sure that FBaseSQL still holds the text without conditions, whatever that change does to
      // it.
      const std::string base = FBaseSQL;
      FOwner->AddWhere(where);
      FBaseSQL = base;
    }
    if (wasActive) FOwner->Open();
  }
  FEnabled = true;
}

// The base SQL is restored before it is cleared. Clearing it makes the next Enable take the SQL of
// that moment as its base, so edits made while the list is disabled are kept.
void TDAConditions::Disable() {
  if (!FEnabled) return;
  const bool wasActive = FOwner->Active();
  if (FBaseSQL != FOwner->SQL().Text()) FOwner->SQL().SetText(FBaseSQL);
  FBaseSQL.clear();
  FCurrentEnabledText.clear();
  FEnabled = false;
  if (wasActive) FOwner->Open();
}

void TDAConditions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDAConditions*>(Dest);
  if (!dest) {
    TOwnedCollection::AssignTo(Dest);
    return;
  }
  // The state is copied as it stands and the items are added through TCollection, so Enable does
  // not run on the destination. The SQL text is not copied here: the destination dataset has to
  // receive it separately to match the copied state.
  dest->FBaseSQL = FBaseSQL;
  dest->FEnabled = FEnabled;
  dest->FCurrentEnabledText = FCurrentEnabledText;
  dest->TCollection::Clear();
  for (int i = 0; i < Count(); ++i) dest->TCollection::Add<TDACondition>()->Assign(Items(i));
}

// ---------------------------------------------------------------------------
// TDAEncryption

void TDAEncryption::SetEncryptor(TCREncryptor* Value) {
  if (Value == FEncryptor) return;
  // The dataset, not this object, subscribes to the encryptor's destruction, since notifications
  // go from component to component. The old subscription is dropped so that the dataset no longer
  // hears of an encryptor it has left.
  if (FEncryptor) FEncryptor->RemoveFreeNotification(FOwner);
  if (Value) Value->FreeNotification(FOwner);
  // The dataset is disconnected before the pointer changes, so the encryptor is not exchanged in
  // the middle of its work.
  FOwner->Disconnect(true);
  FEncryptor = Value;
  if (TCRRecordSet* rs = FOwner->IRecordSet()) rs->SetEncryptor(Value);
}

void TDAEncryption::SetFields(const std::string& Value) {
  if (Value == FFields) return;
  FOwner->CheckInactive();
  FFields = Value;
  RecordSetProp(FOwner, prEncryptedFields, StringToProp(Value));
}

// Answers for the current record, not for the column as such. A closed dataset, a missing record
// buffer or an unknown field name gives false rather than an error.
bool TDAEncryption::IsFieldEncrypted(const std::string& FieldName) {
  TCRRecordSet* rs = FOwner->IRecordSet();
  if (!rs) return false;
  TFieldDesc* desc = rs->FindField(FieldName);
  TRecordBuffer buffer = FOwner->Active() ? FOwner->GetStateRecBuf() : nullptr;
  return desc && buffer && rs->GetEncrypted(desc, buffer);
}

// FieldNo counts from 1, the record set's list from 0: with 3 fields, 1 reads entry 0 and 3 reads
// entry 2, while 0 and 4 return false.
bool TDAEncryption::IsFieldEncrypted(int FieldNo) {
  TCRRecordSet* rs = FOwner->IRecordSet();
  if (!rs || FieldNo < 1 || FieldNo > rs->Fields().Count()) return false;
  TRecordBuffer buffer = FOwner->Active() ? FOwner->GetStateRecBuf() : nullptr;
  return buffer && rs->GetEncrypted(rs->Fields()[FieldNo - 1], buffer);
}

void TDAEncryption::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDAEncryption*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  // Both objects then refer to the same encryptor; it is not cloned. This step also disconnects
  // the destination dataset when the encryptor differs, before SetFields asks for a closed one.
  dest->SetEncryptor(FEncryptor);
  dest->SetFields(FFields);
}

void TDAEncryption::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  list.AddString<TDAEncryption>("Fields", &TDAEncryption::Fields, &TDAEncryption::SetFields);
}

}  // namespace vex
