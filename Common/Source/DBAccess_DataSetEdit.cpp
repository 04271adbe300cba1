// TCustomDADataSet: field values into parameters, statements of resolver
// components, default expression values and the key searches.
#include "CRParser.h"
#include "DASQLGenerator.h"
#include "DBAccess.h"
#include "Format.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

// ---- Record editing through the updater ------------------------------------

namespace {

// Folds two cases into one null: a dataset without a service and a service without an updater.
// Callers test this single pointer.
TDADataSetUpdater* UpdaterOf(const TCustomDADataSet* dataSet) {
  TDADataSetService* service = dataSet->DADataSetService();
  return service ? service->DAUpdater() : nullptr;
}

}  // namespace

// An edit may need the connection from its start until the post or cancel. On success the count
// taken here stays taken: PostCurrentRecord or CancelCurrentRecord gives it back when the updater
// reports HoldsEditConnection.
void TCustomDADataSet::BeginEditRecord() {
  TDADataSetUpdater* updater = UpdaterOf(this);
  const bool keep = updater && updater->NeedEditConnection();
  if (keep) BeginConnection(true);
  try {
    if (updater) updater->PrepareEdit();
    TMemDataSet::BeginEditRecord();
  } catch (...) {
    // The edit did not start, so no post or cancel will follow to return the count. It has to go
    // back before the error leaves.
    if (keep) EndConnection();
    throw;
  }
}

// Works as BeginEditRecord does, with NeedInsertConnection as the test. The count it keeps is
// returned through the same HoldsEditConnection check on post or cancel.
void TCustomDADataSet::BeginInsertRecord() {
  TDADataSetUpdater* updater = UpdaterOf(this);
  const bool keep = updater && updater->NeedInsertConnection();
  if (keep) BeginConnection(true);
  try {
    if (updater) updater->PrepareInsert();
    TMemDataSet::BeginInsertRecord();
  } catch (...) {
    if (keep) EndConnection();
    throw;
  }
}

// The updater cancels first, while the connection held for the edit is still there. The base class
// then cancels the record, and the count goes back last.
void TCustomDADataSet::CancelCurrentRecord() {
  TDADataSetUpdater* updater = UpdaterOf(this);
  try {
    if (updater) updater->CancelEdit();
  } catch (...) {
    // The base class cancels the record even when the updater has failed, and the held count is
    // still returned. The updater's error then goes on to the caller.
    TMemDataSet::CancelCurrentRecord();
    if (updater && updater->HoldsEditConnection()) EndConnection();
    throw;
  }
  TMemDataSet::CancelCurrentRecord();
  if (updater && updater->HoldsEditConnection()) EndConnection();
}

void TCustomDADataSet::DeleteCurrentRecord() {
  // Runs before the base class deletes, so an exception from PrepareDelete leaves the record in
  // place.
  if (TDADataSetUpdater* updater = UpdaterOf(this)) updater->PrepareDelete();
  TMemDataSet::DeleteCurrentRecord();
}

// Reads the current row again through the updater and judges the outcome by FRowsAffected: 0 means
// that no row was found, a positive count shows the new values, and a negative one changes nothing
// in the view. A running edit is cancelled first, so its unsaved values are lost.
void TCustomDADataSet::RefreshRecord() {
  CheckActive();
  switch (State()) {
    case dsEdit:
      Cancel();
      break;
    // A record still being inserted has no stored row to read again, so cancelling it is all there
    // is to do.
    case dsInsert:
      Cancel();
      return;
    case dsSetKey:
      Post();
      break;
    default:
      break;
  }
  if (IsEmpty()) return;
  UpdateCursorPos();
  TDADataSetUpdater* updater = UpdaterOf(this);
  if (!updater) return;
  updater->PerformRefreshRecord();
  if (FRowsAffected == 0) {
    if (FOptions->RemoveOnRefresh() && FIRecordSet) {
      // RemoveRecord works at the record set's own position, so that position is first moved to
      // the record the dataset shows. Without RemoveOnRefresh the row stays in the local data
      // although it was not found.
      UpdateCursorPos();
      FIRecordSet->RemoveRecord();
      Resync(0);
    }
  } else if (FRowsAffected > 0) {
    Resync(0);
  }
}

void TCustomDADataSet::Lock() {
  CheckActive();
  if (TDADataSetUpdater* updater = UpdaterOf(this)) updater->LockRecord();
}

void TCustomDADataSet::UnLock() {
  CheckActive();
  if (TDADataSetUpdater* updater = UpdaterOf(this)) updater->UnLockRecord();
}

void TCustomDADataSet::RefreshQuick(bool CheckDeleted) {
  if (TDADataSetUpdater* updater = UpdaterOf(this)) updater->PerformRefreshQuick(CheckDeleted);
}

// ---- Field values into parameters -------------------------------------------

void TCustomDADataSet::AssignFieldType(TDAParam* Param, TFieldDesc* FieldDesc) {
  // The type comes from the column and not from the value, so a null value still has a type to be
  // sent with. Fixed-length columns take the fixed variants: a fixed column mapped to ftString
  // becomes ftFixedChar.
  TFieldType type = GetFieldType(FieldDesc->DataType());
  if (type == ftString && FieldDesc->Fixed()) type = ftFixedChar;
  if (type == ftWideString && FieldDesc->Fixed()) type = ftFixedWideChar;
  if (type == ftMemo && FieldDesc->Length() >= 256) type = ftString;
  if (type == ftWideMemo && FieldDesc->Length() >= 256) type = ftWideString;
  Param->SetDataType(type);
  // A descriptor whose subtype is 0 passes its own data type instead, so the parameter's subtype
  // is filled from the column in both cases.
  Param->SetSubDataType(FieldDesc->SubDataType() ? FieldDesc->SubDataType()
                                                 : FieldDesc->DataType());
  // Other descriptor classes leave the parameter's national flag and encryptor as they were.
  if (auto* desc = dynamic_cast<TCRFieldDesc*>(FieldDesc)) {
    Param->SetNational(desc->IsNational());
    Param->SetEncryptor(desc->Encryptor());
  }
  Param->SetSize(FieldDesc->Length());
}

void TCustomDADataSet::AssignFieldValue(TDAParam* Param, TField* Field, bool Old) {
  // The value goes in first and the column's type second, so the type, subtype and size from
  // AssignFieldType have the last word. A field without a descriptor keeps what the parameter took
  // from the field.
  Param->AssignFieldValue(Field, Old ? Field->OldValue() : Field->Value());
  if (TFieldDesc* desc = GetFieldDesc(Field)) AssignFieldType(Param, desc);
}

// Needs no field object, as it reads the value from the record buffer by descriptor. The type is
// set before the value here, the reverse of AssignFieldValue.
void TCustomDADataSet::AssignFieldDescValue(TDAParam* Param, TFieldDesc* FieldDesc, bool Old) {
  AssignFieldType(Param, FieldDesc);
  TRecordBuffer buffer = Old ? GetOldValuesRecBuf() : GetNewValuesRecBuf();
  // The buffer of old or new values may be absent, and then the buffer of the current state
  // serves. With no buffer at all the value stays null and the parameter is cleared.
  if (!buffer) buffer = GetStateRecBuf();
  Variant value = Variant::Null();
  if (buffer && FData && !FData->GetNull(FieldDesc, buffer))
    FData->GetMappedFieldAsVariant(FieldDesc, buffer, value);
  if (value.IsNull())
    Param->Clear();
  else
    Param->SetValue(value);
}

// Tells whether the parameter ends up with another object than before, which RefreshMasterValues
// reports as a change.
bool TCustomDADataSet::AssignParamObject(TDAParam* Param, TSharedObject* Obj) {
  TSharedObject* before = Param->ParamObject();
  if (Obj) {
    Param->SetParamObject(Obj);
  } else {
    Param->SetParamObject(nullptr);
    // The result is dropped on purpose of the comparison below, which reads whatever object the
    // parameter holds after this call.
    Param->GetParamObject();
  }
  return Param->ParamObject() != before;
}

// ---- Master/detail -----------------------------------------------------------------

namespace {

// Values of these types are reached through an object pointer in the record buffer, so
// RefreshMasterValues passes them on by AssignParamObject and not as a Variant.
bool IsObjectFieldType(TFieldType type) {
  return type == ftADT || type == ftArray || type == ftReference || type == ftDataSet;
}

}  // namespace

bool TCustomDADataSet::UseLocalMasterDetail() { return FOptions && FOptions->LocalMasterDetail(); }

// An entry may be qualified, such as t.id. Only its Name part is returned, so that it can match a
// field called id, while Pos moves past the whole entry.
std::string TCustomDADataSet::ExtractNextFieldName(const std::string& Fields, size_t& Pos) {
  const std::string name = TMemDataSet::ExtractNextFieldName(Fields, Pos);
  TSQLObjectInfo parts;
  GetSQLInfo()->SplitObjectName(name, parts);
  return parts.Name;
}

// Copies the master's current values into the parameters of the same names and tells whether one
// was assigned. MasterField matters only in local mode, where the base class does the work.
// Without an active master the parameters stay as they are and the result is false.
bool TCustomDADataSet::RefreshMasterValues(TField* MasterField) {
  if (UseLocalMasterDetail()) return TMemDataSet::RefreshMasterValues(MasterField);
  TDataSource* source = GetMasterDataSource();
  TDataSet* master = source ? source->DataSet() : nullptr;
  if (!master || !master->Active()) return false;
  auto* daMaster = dynamic_cast<TCustomDADataSet*>(master);
  TSQLInfo* info = GetSQLInfo();
  bool changed = false;
  for (int i = 0; i < FParams->Count(); ++i) {
    TDAParam* param = FParams->Items(i);
    const std::string name = info->UnQuote(param->Name());
    TField* field = master->FindField(name);
    // A master column without a field object: its record set's descriptor.
    TFieldDesc* desc = nullptr;
    if (!field && daMaster && daMaster->Data()) desc = daMaster->Data()->FindField(name);
    // A parameter that matches no master column keeps its value, so parameters set by the
    // application survive a move of the master.
    if (!field && !desc) continue;
    if (field && IsObjectFieldType(field->DataType())) {
      param->SetDataType(field->DataType());
      TFieldDesc* objectDesc = daMaster ? daMaster->GetFieldDesc(field) : nullptr;
      TRecordBuffer buffer = daMaster ? daMaster->GetStateRecBuf() : nullptr;
      // The record buffer stores a pointer to the object at the column's offset, not the object's
      // content. Without a descriptor or buffer the pointer is null, and AssignParamObject then
      // detaches the old object.
      TSharedObject* obj =
          objectDesc && buffer
              ? static_cast<TSharedObject*>(Marshal::ReadIntPtr(buffer, objectDesc->Offset()))
              : nullptr;
      if (AssignParamObject(param, obj)) changed = true;
      continue;
    }
    // Starting from null also covers a column known by its descriptor only while the master has no
    // state buffer: the parameter is then cleared.
    Variant value = Variant::Null();
    bool isNull = true;
    if (field) {
      value = field->Value();
      isNull = field->IsNull();
    } else if (TRecordBuffer buffer = daMaster->GetStateRecBuf()) {
      isNull = daMaster->Data()->GetNull(desc, buffer);
      if (!isNull) daMaster->Data()->GetMappedFieldAsVariant(desc, buffer, value);
    }
    // While the dataset is open, an equal value is not a change: a parameter of 7 against a master
    // value of 7 is skipped, and so is an empty parameter against a null. While it is closed, each
    // matched parameter is assigned and reported.
    if (Active() && ((!param->Value().IsEmpty() && VariantsEqual(param->Value(), value)) ||
                     (param->Value().IsEmpty() && isNull)))
      continue;
    if (field) {
      param->AssignFieldValue(field, value);
    } else if (isNull) {
      param->Clear();
    } else {
      param->SetValue(value);
    }
    // A direction that was set explicitly is kept; only an unknown one becomes input.
    if (param->ParamType() == ptUnknown) param->SetParamType(ptInput);
    changed = true;
  }
  return changed;
}

void TCustomDADataSet::GetDetailLinkFields(std::vector<TField*>& MasterFields,
                                           std::vector<TField*>& DetailFields) {
  TDataSource* source = GetMasterDataSource();
  TDataSet* master = source ? source->DataSet() : nullptr;
  // With parameters, their names are the link and are looked up in both datasets. Without a master
  // or without parameters the base class supplies the fields.
  if (!master || FParams->Count() == 0) {
    TMemDataSet::GetDetailLinkFields(MasterFields, DetailFields);
    return;
  }
  MasterFields.clear();
  DetailFields.clear();
  for (int i = 0; i < FParams->Count(); ++i) {
    const std::string& name = FParams->Items(i)->Name();
    if (TField* field = master->FindField(name)) MasterFields.push_back(field);
    if (TField* field = FindField(name)) DetailFields.push_back(field);
  }
}

void TCustomDADataSet::MarkSQLChanged() {
  if (!FCommand) return;
  // The text itself may be unchanged, so the flag is raised by hand before the command is told to
  // handle a change.
  FCommand->FSQLModified = true;
  FCommand->SQLChanged();
}

void TCustomDADataSet::MDPropertiesChanged() {
  // Read before Close, which would make it false. The reopen at the end happens only for a dataset
  // that was open.
  const bool wasActive = Active();
  Close();
  UnPrepare();
  MarkSQLChanged();
  UnPrepare();
  if (wasActive) Open();
}

namespace {

// Two link values equal under the record set's case rule.
bool LinkValuesEqual(const Variant& a, const Variant& b, bool caseSensitive) {
  // Case is ignored only when both sides are the same kind of string: two varString values go to
  // AnsiCompareText, two wide ones to CompareWideText. So "abc" equals "ABC" within one kind,
  // while mixed kinds, numbers and nulls go to VariantsEqual.
  auto wide = [](const Variant& v) { return v.VType() == varUString || v.VType() == varOleStr; };
  const bool ansiA = a.VType() == varString, ansiB = b.VType() == varString;
  if (caseSensitive || !ansiA || !ansiB) {
    if (!caseSensitive && wide(a) && wide(b))
      return CompareWideText(a.ToUnicodeString(), b.ToUnicodeString()) == 0;
    return VariantsEqual(a, b);
  }
  return AnsiCompareText(VarToStr(a), VarToStr(b)) == 0;
}

}  // namespace

// Uses the master data source and its dataset without a test, so the caller must have checked
// them, as PostCurrentRecord does with IsLinkedToMaster and IsMasterActive.
bool TCustomDADataSet::MatchesMaster() {
  TDataSet* master = GetMasterDataSource()->DataSet();
  const bool caseSensitive = !FIRecordSet || FIRecordSet->IsCaseSensitive();
  size_t mpos = 0, dpos = 0;
  // Both lists are walked in step, the first master name against the first detail name, and the
  // walk ends with the shorter list. A pair with a missing field is passed over and does not count
  // as a mismatch.
  while (mpos < FMasterFields.size() && dpos < FDetailFields.size()) {
    const std::string masterName = ExtractNextFieldName(FMasterFields, mpos);
    const std::string detailName = ExtractNextFieldName(FDetailFields, dpos);
    TField* masterField = master->FindField(masterName);
    TField* detailField = FindField(detailName);
    if (!masterField || !detailField) continue;
    if (!LinkValuesEqual(masterField->Value(), detailField->Value(), caseSensitive)) return false;
  }
  return true;
}

// A detail record that a post moved to another master leaves the detail
// rows, as the next query for this master would not return it.
void TCustomDADataSet::PostCurrentRecord() {
  if (State() == dsBrowse) return;
  TDADataSetService* service = DADataSetService();
  TDADataSetUpdater* updater = service ? service->DAUpdater() : nullptr;
  // Taken before the post, so that returning the count does not depend on what the post does to
  // the updater's state.
  const bool held = updater && updater->HoldsEditConnection();
  try {
    TMemDataSet::PostCurrentRecord();
    if (IsLinkedToMaster() && IsMasterActive() && !UseLocalMasterDetail() && !MatchesMaster()) {
      VEX_ASSERT_MSG(!CachedUpdates(), "Can not use Master/Detail with CachedUpdates");
      if (auto* mem = dynamic_cast<TMemData*>(FData.get())) {
        // RemoveRecord acts at the storage's position, which must first be that of the posted
        // record, or another row could be removed.
        UpdateCursorPos();
        mem->RemoveRecord();
      }
    }
  } catch (...) {
    if (held) EndConnection();
    throw;
  }
  if (held) EndConnection();
}

// ---- Statements of resolver components ------------------------------------------

namespace {

// The text with each "?" marker outside strings and comments numbered
// ":1", ":2", ...; count gets the number of markers.
std::string NumberMarkers(const std::string& sql, TSQLParserClass parserClass, int& count) {
  // Blanks, comments and the original case are kept, and a quoted string arrives as one lexeme, so
  // a lexeme that is exactly "?" is a marker. For example, a=? and b='?' becomes a=:1 and b='?'
  // with a count of 1.
  std::unique_ptr<TParser> parser = parserClass->Create(sql);
  parser->SetOmitBlank(false);
  parser->SetOmitComment(false);
  parser->SetUppered(false);
  parser->SetQuotedString(true);
  std::string result;
  std::string lexeme;
  count = 0;
  int64_t copied = 0;
  for (int code = parser->GetNext(lexeme); code != lcEnd; code = parser->GetNext(lexeme)) {
    if (lexeme != "?") continue;
    // Traced on "a=?": the marker is at offset 2, so "a=" is copied, ":1" is appended and copying
    // resumes at 3. The append after the loop adds the rest of the text.
    const int64_t at = parser->PrevPos();
    result.append(sql, static_cast<size_t>(copied), static_cast<size_t>(at - copied));
    result += ":" + std::to_string(++count);
    copied = at + 1;
  }
  result.append(sql, static_cast<size_t>(copied), std::string::npos);
  return result;
}

}  // namespace

// For callers that want only the number of affected rows. It borrows the updater's query and runs
// in the update transaction, with the connection held from before the query is fetched until it is
// closed.
int TCustomDADataSet::PSExecuteStatement(const std::string& SQL, TParams* AParams) {
  TDADataSetService* service = DADataSetService();
  if (!service || !service->DAUpdater()) DatabaseError(SOperationNotSupported, this);
  TDADataSetUpdater* updater = service->DAUpdater();
  BeginConnection(true);
  try {
    auto* query = dynamic_cast<TCustomDADataSet*>(updater->CheckUpdateQuery(stCustom));
    VEX_ASSERT(query != nullptr);
    query->SetLockDebug(false);
    query->SetTransaction(UsedUpdateTransaction());
    int markers = 0;
    const std::string text = NumberMarkers(SQL, GetParserClass(), markers);
    query->SQL().SetText(text);
    TDAParams& params = query->Params();
    // Parameters are matched by position. Surplus values are ignored, and markers without a value
    // keep what the query gave them.
    for (int i = 0; AParams && i < AParams->Count() && i < params.Count(); ++i) {
      TDAParam* param = params.Items(i);
      param->Assign(AParams->Items(i));
      // Assign may bring the source parameter's name along. The position has to replace it, as the
      // text now refers to :1, :2 and so on.
      param->SetName(std::to_string(i + 1));
      if (param->ParamType() == ptUnknown) param->SetParamType(ptInput);
    }
    query->SetDebug(FDebug);
    query->Execute();
    // Read before Close, so that closing cannot affect the count.
    const int rows = query->RowsAffected();
    query->Close();
    EndConnection();
    return rows;
  } catch (...) {
    EndConnection();
    throw;
  }
}

int TCustomDADataSet::PSExecuteStatement(const std::string& SQL, TParams* AParams,
                                         std::unique_ptr<TDataSet>& ResultSet) {
  TCustomDAConnection* connection = UsedConnection();
  if (!connection) DatabaseError(SConnectionNotDefined, this);
  // The rows go to the caller, so this form creates a dataset of its own instead of borrowing the
  // updater's query. It is left open and ResultSet takes ownership. If Execute throws, the new
  // dataset is destroyed and ResultSet keeps what it had.
  std::unique_ptr<TCustomDADataSet> query = connection->CreateDataSet(nullptr);
  int markers = 0;
  query->SQL().SetText(NumberMarkers(SQL, GetParserClass(), markers));
  TDAParams& params = query->Params();
  for (int i = 0; AParams && i < AParams->Count() && i < params.Count(); ++i) {
    TDAParam* param = params.Items(i);
    param->Assign(AParams->Items(i));
    param->SetName(std::to_string(i + 1));
    if (param->ParamType() == ptUnknown) param->SetParamType(ptInput);
  }
  query->SetDebug(FDebug);
  query->Execute();
  const int rows = query->RowsAffected();
  ResultSet = std::move(query);
  return rows;
}

int TCustomDADataSet::PSExecuteStatement(const std::string& SQL, TParams* AParams,
                                         std::unique_ptr<TDataSet>* ResultSet) {
  if (ResultSet) return PSExecuteStatement(SQL, AParams, *ResultSet);
  return PSExecuteStatement(SQL, AParams);
}

// ---- Default expression values ---------------------------------------------------

namespace {

// A literal default expression: any number of "(", one number, quoted
// string or TRUE/FALSE (any case), as many ")", then the end. Value gets the
// literal's text (a string without its quotes); Numeric tells numbers.
bool ReadLiteral(const std::string& expression, TSQLParserClass parserClass, std::string& value,
                 bool& numeric) {
  std::unique_ptr<TParser> parser = parserClass->Create(expression);
  parser->SetOmitBlank(true);
  parser->SetOmitComment(true);
  parser->SetUppered(false);
  parser->SetQuotedString(true);
  // SQL text writes decimals with a point whatever the locale is. SetDefaultExpressionValues
  // converts the separator before it fills the field.
  parser->SetDecSeparator('.');
  std::string lexeme;
  int open = 0;
  int code = parser->GetNext(lexeme);
  while (code != lcEnd && lexeme == "(") {
    ++open;
    code = parser->GetNext(lexeme);
  }
  numeric = false;
  if (code == lcNumber) {
    numeric = true;
    value = lexeme;
  } else if (code == lcString) {
    if (lexeme.size() < 2) return false;
    // The content; a doubled quote inside stands for one.
    const char quote = lexeme[0];
    value.clear();
    // Stops before the closing quote. Of a doubled quote the first is copied and the second
    // skipped, so 'it''s' gives it's.
    for (size_t i = 1; i + 1 < lexeme.size(); ++i) {
      value += lexeme[i];
      if (lexeme[i] == quote && lexeme[i + 1] == quote) ++i;
    }
  } else if (SameText(lexeme, "true") || SameText(lexeme, "false")) {
    value = lexeme;
  } else {
    return false;
  }
  // As many ")" must follow as "(" were read, and then the end. ((0)) passes with open at 2, while
  // (1)+1 fails the final test and is not taken for a literal.
  for (int i = 0; i < open; ++i)
    if (parser->GetNext(lexeme) == lcEnd || lexeme != ")") return false;
  return parser->GetNext(lexeme) == lcEnd;
}

bool IsNumericField(TFieldType type) {
  switch (type) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftLargeint:
    case ftFMTBcd:
    case ftLongWord:
    case ftShortint:
    case ftByte:
    case ftExtended:
    case ftSingle:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Tries the cheap ways first for each field: the raw text when DefaultExpressionsAsIs is on, then
// a literal read locally, then the updater. What remains is collected and evaluated by a single
// statement, so many expressions cost one query.
void TCustomDADataSet::SetDefaultExpressionValues() {
  std::vector<TField*> pending;
  std::string expressions;
  TDADataSetService* service = DADataSetService();
  TDADataSetUpdater* updater = service ? service->DAUpdater() : nullptr;
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    const std::string expression = field->DefaultExpression();
    if (expression.empty()) continue;
    if (DefaultExpressionsAsIs) {
      try {
        field->SetAsString(expression);
        continue;
      } catch (const Exception&) {
        // falls through to the evaluation
      }
    }
    std::string literal;
    bool numeric = false;
    if (ReadLiteral(expression, GetParserClass(), literal, numeric)) {
      // SetAsString reads numbers in the local format, so with a comma as separator 1.5 is turned
      // into 1,5 first.
      if (numeric && FormatSettings().DecimalSeparator != '.') {
        const size_t dot = literal.find('.');
        if (dot != std::string::npos) literal[dot] = FormatSettings().DecimalSeparator;
      }
      if (IsNumericField(field->DataType()) || numeric)
        field->SetAsString(literal);
      else
        field->SetValue(Variant(literal));
      continue;
    }
    Variant value;
    if (updater && updater->GetDefaultExpressionValue(expression, value)) {
      field->SetValue(value);
      continue;
    }
    // The list and the expression text grow together, so column i of the query's row belongs to
    // pending[i].
    pending.push_back(field);
    expressions += (expressions.empty() ? "" : ", ") + expression;
  }
  // With no updater or no generator the remaining expressions cannot be evaluated here, and their
  // fields are left as they were.
  if (pending.empty() || !updater || !service->SQLGenerator()) return;
  const std::string sql = service->SQLGenerator()->GenerateSelectValues(expressions);
  BeginConnection(true);
  try {
    auto* query = dynamic_cast<TCustomDADataSet*>(updater->CheckUpdateQuery(stCustom));
    VEX_ASSERT(query != nullptr);
    query->SQL().SetText(sql);
    query->Open();
    for (size_t i = 0; i < pending.size() && static_cast<int>(i) < query->FieldCount(); ++i)
      pending[i]->SetValue(query->Fields()[static_cast<int>(i)]->Value());
    query->Close();
  } catch (...) {
    EndConnection();
    throw;
  }
  EndConnection();
}

// ---- Key searches ------------------------------------------------------------------

bool TCustomDADataSet::FindKey(const std::vector<Variant>& KeyValues) {
  // Values belong to the key fields by position. Missing ones are Empty and surplus ones are
  // ignored: with two key fields, a call with the single value 5 searches for 5 and Empty.
  CheckBrowseMode();
  std::vector<TFieldDesc*> descs;
  GetKeyFieldDescs(descs);
  if (descs.empty()) DatabaseError("Key fields required to call FindKey or FindNearest", this);
  // The position goes in as text: an integer argument for %s made the
  // message a format error (test DataSetKeys.MissingKeyValuesAreEmptyAndObjectsAreRefused).
  for (size_t i = 0; i < KeyValues.size(); ++i)
    if (KeyValues[i].Object() != nullptr)
      DatabaseError(Format("Invalid value for field '%s'", {std::to_string(i)}), this);
  // A nil object stands for Empty.
  auto valueAt = [&](size_t i) {
    return i < KeyValues.size() && KeyValues[i].VType() != varByRef ? KeyValues[i] : Variant();
  };
  Variant values;
  // A single key is passed as a plain value, several as a Variant array indexed from 0 to the
  // number of fields minus 1.
  if (descs.size() == 1) {
    values = valueAt(0);
  } else {
    values = VarArrayCreate({0, static_cast<int>(descs.size()) - 1}, varVariant);
    for (size_t i = 0; i < descs.size(); ++i) values.Item(static_cast<int>(i)) = valueAt(i);
  }
  return LocateByFieldDescs(descs, values, FFindKeyOptions);
}

bool TCustomDADataSet::FindNearest(const std::vector<Variant>& KeyValues) {
  // The option reaches FindKey through this member and not as an argument. It must be reset on
  // both exits, or the next plain FindKey would search for the nearest record as well.
  FFindKeyOptions = lxNearest;
  try {
    const bool found = FindKey(KeyValues);
    FFindKeyOptions = 0;
    return found;
  } catch (...) {
    FFindKeyOptions = 0;
    throw;
  }
}

bool TCustomDADataSet::InternalLocateRecord(const std::vector<TFieldDesc*>& KeyFields,
                                            const Variant& KeyValues, bool SavePosition,
                                            TLocateExOptions Options) {
  // Rows may still be arriving when the dataset is not blocking. They are fetched first, as a
  // record not yet received would otherwise be missed.
  if (!IsBlocking() && FIRecordSet && !Fetched()) FIRecordSet->FetchAll();
  return TMemDataSet::InternalLocateRecord(KeyFields, KeyValues, SavePosition, Options);
}

void TCustomDADataSet::SetFiltered(bool Value) {
  if (Value == Filtered()) return;
  std::vector<TFieldDesc*> descs;
  Variant values;
  // The key is read before the filter changes, because the current record may be hidden
  // afterwards. The search at the end then returns to it if it is still among the rows.
  if (Active()) values = CurrentKeyValues(descs);
  TMemDataSet::SetFiltered(Value);
  if (Active() && !IsEmpty() && !descs.empty()) LocateByFieldDescs(descs, values);
}

void TCustomDADataSet::GotoCurrent(TCustomDADataSet* DataSet) {
  std::vector<TFieldDesc*> theirs;
  const Variant values = DataSet->CurrentKeyValues(theirs);
  std::vector<TFieldDesc*> mine;
  for (TFieldDesc* desc : theirs)
    if (TFieldDesc* own = FData ? FData->FindField(desc->Name()) : nullptr) mine.push_back(own);
  // Descriptors belong to their own dataset, so the key fields were matched by name. If one is
  // missing here, the partial key could stop at a wrong record, so the first record is taken
  // instead, as it is when the search fails.
  if (mine.empty() || mine.size() != theirs.size() || !LocateByFieldDescs(mine, values)) First();
}

}  // namespace vex
