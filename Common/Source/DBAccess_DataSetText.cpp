// TCustomDADataSet: field queries, key values, provider support and the SQL
// text operations (AddWhere, DeleteWhere, SetOrderBy, the final SQL).
#include "CLRClasses.h"
#include "DBAccess.h"
#include "Format.h"
#include "MemUtils.h"
#include "SysUtils.h"

namespace vex {

// ---- Fields -----------------------------------------------------------------

TField* TCustomDADataSet::GetField(TFieldDesc* FieldDesc) const {
  // Matching is by field number. A descriptor without a TField gives nullptr, and callers must
  // allow for that: the updater's WriteUQParams, for one, then fills the parameter from the
  // descriptor alone.
  VEX_ASSERT(FieldDesc != nullptr);
  for (int i = 0; i < FieldCount(); ++i) {
    TField* field = Fields()[i];
    if (field->FieldNo() == FieldDesc->FieldNo()) return field;
  }
  return nullptr;
}

namespace {

// A dataset without field data reports the name as not found here; with data the lookup is left to
// FieldByName. GetDataType and GetFieldObject use the result without a null test of their own.
TFieldDesc* DescOrRaise(TData* data, const std::string& FieldName) {
  if (!data) throw Exception(Format(SFieldNotFoundDA, {FieldName}));
  return data->FieldByName(FieldName);
}

// The types whose descriptor Length and Scale are reported as precision and scale. For other types
// GetFieldPrecision and GetFieldScale answer 0, so that the length of a string, for instance, is
// not taken for a precision.
bool HasPrecision(Word dataType) {
  return dataType == dtInt32 || dataType == dtInt64 || dataType == dtSingle ||
         dataType == dtFloat || dataType == dtBCD || dataType == dtFMTBCD;
}

}  // namespace

Word TCustomDADataSet::GetDataType(const std::string& FieldName) {
  return DescOrRaise(FData.get(), FieldName)->DataType();
}

int TCustomDADataSet::GetFieldPrecision(const std::string& FieldName) {
  if (!FData) throw Exception(Format(SFieldNotFoundDA, {FieldName}));
  // An unknown name yields 0 here, unlike the missing FData above, which raises.
  TFieldDesc* desc = FData->FindField(FieldName);
  return desc && HasPrecision(desc->DataType()) ? desc->Length() : 0;
}

int TCustomDADataSet::GetFieldScale(const std::string& FieldName) {
  if (!FData) throw Exception(Format(SFieldNotFoundDA, {FieldName}));
  TFieldDesc* desc = FData->FindField(FieldName);
  return desc && HasPrecision(desc->DataType()) ? desc->Scale() : 0;
}

TSharedObject* TCustomDADataSet::GetFieldObject(const std::string& FieldName) {
  TFieldDesc* desc = DescOrRaise(FData.get(), FieldName);
  // This check has to come before the read below: the record buffer holds an object pointer at the
  // offset of a complex field only, and the bytes of another field would be taken for an address.
  if (!desc->IsComplex()) DatabaseError(SFieldNotBlob, this);
  TRecordBuffer buffer = GetStateRecBuf();
  if (!buffer) return nullptr;
  return static_cast<TSharedObject*>(Marshal::ReadIntPtr(buffer, desc->Offset()));
}

void TCustomDADataSet::GetKeyFieldNames(TStrings& List) {
  // On a closed dataset List keeps its former contents, because the Clear comes later; callers
  // must not read those as key names.
  if (!Active() || !FIRecordSet) return;
  TFieldDescArray descs;
  FIRecordSet->GetKeyFieldDescs(descs);
  List.BeginUpdate();
  List.Clear();
  for (TCRFieldDesc* desc : descs) List.Add(desc->Name());
  List.EndUpdate();
}

TSQLInfo* TCustomDADataSet::GetSQLInfo() const {
  // Without a command the default SQL info stands in, so QuoteName and the other callers can use
  // the result without testing it.
  return FICommand ? FICommand->SQLInfo() : &DefaultSQLInfo();
}

std::string TCustomDADataSet::QuoteName(const std::string& Name) const {
  TSQLInfo* info = GetSQLInfo();
  // The QuoteNames option quotes everything; without it a name is quoted only where the provider's
  // rules ask for it.
  if (FOptions->QuoteNames() || info->QuotesNeeded(Name)) return info->Quote(Name);
  return Name;
}

// ---- Field definitions through data type mapping ------------------------------

namespace {

// "Name(length,scale)" with the non-zero (positive) parts.
std::string WithLengthAndScale(std::string name, int length, int scale) {
  // For example, DECIMAL with 10 and 2 gives "DECIMAL(10,2)", with 10 and 0 "DECIMAL(10)", and
  // with 0 and 0 the bare name.
  if (length <= 0 && scale <= 0) return name;
  name += "(";
  if (length > 0) name += std::to_string(length);
  if (length > 0 && scale > 0) name += ",";
  if (scale > 0) name += std::to_string(scale);
  return name + ")";
}

}  // namespace

// There are three ways through. A map rule with a converter reports the converter's destination
// type with the mapped length and scale. A rule without one raises an error, unless
// IgnoreInvalidRules is set. In that last case, and without a rule, the column's own type and
// sizes are reported.
TFieldType TCustomDADataSet::GetFieldDefType(TFieldDesc* FieldDesc, int& Size, int& Scale,
                                             int& Precision) {
  auto* desc = dynamic_cast<TCRFieldDesc*>(FieldDesc);
  VEX_ASSERT(desc != nullptr);
  if (TCRMapRule* rule = desc->MapRule()) {
    if (TOnDemandConverter* converter = desc->OnDemandConverter()) {
      const TFieldType type = GetFieldType(converter->DestDataType());
      // Size depends on the type after mapping, so the type has to be found first; Precision takes
      // the mapped length as it is.
      Size = GetFieldDefSize(type, desc->MapLength());
      Precision = desc->MapLength();
      Scale = desc->MapScale();
      return type;
    }
    if (!FDataTypeMap->IgnoreInvalidRules()) {
      std::string dbName;
      if (TDBTypeInfo* info = DBTypeInfos().FindTypeInfo(desc->DBType()))
        dbName = WithLengthAndScale(info->Name(), desc->DBLength(), desc->DBScale());
      else
        dbName = "Unknown(" + std::to_string(desc->DBType()) + ")";
      const TFieldType target = GetFieldType(rule->DataType());
      std::string fieldName;
      if (const TFieldTypeInfo* info = FDataTypeMap->GetFieldTypeInfos().FindTypeInfo(target))
        fieldName = WithLengthAndScale(info->Name(), desc->MapLength(), desc->MapScale());
      else
        fieldName = "Unknown(" + std::to_string(static_cast<int>(target)) + ")";
      throw EUnsupportedDataTypeMapping(
          Format("Unsupported data type mapping: \"%s\" to \"%s\"", {dbName, fieldName}));
    }
  }
  const TFieldType type = GetFieldType(desc->DataType());
  Size = GetFieldDefSize(type, desc->Length());
  Precision = desc->Length();
  Scale = desc->Scale();
  return type;
}

// ---- Keys -----------------------------------------------------------------------

void TCustomDADataSet::GetKeyFieldDescs(std::vector<TFieldDesc*>& Descs) {
  // Clearing first lets callers read an empty list as "no key", also on the early return without a
  // record set.
  Descs.clear();
  if (!FIRecordSet) return;
  TFieldDescArray keys;
  FIRecordSet->GetKeyFieldDescs(keys);
  for (TCRFieldDesc* desc : keys) Descs.push_back(desc);
  // Without key columns the record is identified by its plain data columns taken together. Blobs,
  // objects and the children of other fields stay out of this substitute key.
  if (!Descs.empty()) return;
  for (int i = 0; i < FData->Fields().Count(); ++i) {
    TFieldDesc* desc = FData->Fields()[i];
    if (desc->FieldDescKind() == fdkData && !desc->IsBlob() && !desc->IsObject() &&
        !desc->HasParent())
      Descs.push_back(desc);
  }
}

// The values come back in the order of Descs, so the pair can be handed on to LocateByFieldDescs.
// The result is an array even for a single key column, and an empty Variant when no column can
// serve as key.
Variant TCustomDADataSet::CurrentKeyValues(std::vector<TFieldDesc*>& Descs) {
  GetKeyFieldDescs(Descs);
  if (Descs.empty()) return Variant();
  const int count = static_cast<int>(Descs.size());
  Variant values = VarArrayCreate({0, count - 1}, varVariant);
  // Without a current record the array still has its full length, but its elements stay unfilled.
  TRecordBuffer buffer = Active() && !IsEmpty() ? GetStateRecBuf() : nullptr;
  if (buffer)
    for (int i = 0; i < count; ++i) FData->GetFieldAsVariant(Descs[i], buffer, values.Item(i));
  return values;
}

bool TCustomDADataSet::LocateByFieldDescs(const std::vector<TFieldDesc*>& Descs,
                                          const Variant& KeyValues, unsigned Options) {
  // The check comes first so that a closed dataset is treated as such even when Descs is empty.
  CheckActive();
  if (Descs.empty()) return false;
  return LocateAndScroll(Descs, KeyValues, Options, true);
}

// ---- Provider support ---------------------------------------------------------

bool TCustomDADataSet::PSInTransaction() {
  TDATransaction* transaction = UsedUpdateTransaction();
  return transaction && transaction->Active();
}

namespace {

// PSStartTransaction and PSEndTransaction both ask this, which keeps start and end paired. The
// AutoCommit settings must therefore not change between the two calls. When either is off, the
// transaction is left to whoever controls it.
bool BothAutoCommit(TCustomDADataSet* dataSet) {
  TCustomDAConnection* connection = dataSet->UsedConnection();
  return connection && connection->AutoCommit() && dataSet->AutoCommit();
}

}  // namespace

void TCustomDADataSet::PSStartTransaction() {
  if (BothAutoCommit(this)) UsedUpdateTransaction()->StartTransaction();
}

void TCustomDADataSet::PSEndTransaction(bool Commit) {
  if (!BothAutoCommit(this)) return;
  TDATransaction* transaction = UsedUpdateTransaction();
  if (Commit)
    transaction->Commit();
  else
    transaction->Rollback();
}

void TCustomDADataSet::PSReset() {
  TDataSet::PSReset();
  // Only an open dataset is reopened; a closed one stays closed.
  if (Active()) {
    Close();
    Open();
  }
}

void TCustomDADataSet::PSSetParams(TParams* AParams) {
  if (!AParams || AParams->Count() == 0) return;
  // A list at least as long as the own one replaces it completely, names included. A shorter list
  // is merged below, so that own parameters it doesn't reach keep their values.
  if (AParams->Count() >= FParams->Count()) {
    FParams->Assign(AParams);
    return;
  }
  FParams->BeginUpdate();
  try {
    for (int i = 0; i < AParams->Count(); ++i) {
      TParam* given = AParams->Items(i);
      // The name decides first and the position only when no name matches: with own parameters A,
      // B and C, a given X at index 0 is assigned to A.
      TParam* own = FParams->FindParam(given->Name());
      if (!own && i < FParams->Count()) own = FParams->Items(i);
      if (own) own->Assign(given);
    }
  } catch (...) {
    // EndUpdate has to match BeginUpdate on the failing path too, or the parameter list would stay
    // in its updating state.
    FParams->EndUpdate();
    throw;
  }
  FParams->EndUpdate();
}

bool TCustomDADataSet::PSUpdateRecord(TUpdateKind UpdateKind, TDataSet* Delta) {
  if (OnUpdateRecord()) {
    // The action starts as uaFail, so a handler that doesn't touch it passes the record on to the
    // updater below. Only uaApplied ends the work here.
    TUpdateAction action = uaFail;
    OnUpdateRecord()(this, UpdateKind, action);
    if (action == uaApplied) return true;
  }
  TDADataSetService* service = DADataSetService();
  return service && service->DAUpdater() &&
         service->DAUpdater()->PerformPSUpdateRecord(UpdateKind, Delta);
}

std::string TCustomDADataSet::PSGetKeyFields() {
  std::string result = TDataSet::PSGetKeyFields();
  if (!result.empty()) return result;
  // FOldKeyFields works as a cache: once filled, neither FKeyFields nor the detection is consulted
  // again. The inherited answer goes before it and isn't stored.
  if (FOldKeyFields.empty()) {
    if (!FKeyFields.empty()) {
      FOldKeyFields = FKeyFields;
    } else if (!DisableKeyFieldsDetection) {
      TQuickOpenInfo info;
      // A closed dataset without field descriptors has no key information yet, so it is opened
      // briefly for it and put back by Restore afterwards.
      const bool infoOpen = !Active() && FConnection && (!FData || FData->Fields().Count() == 0);
      if (infoOpen) QuickOpen(info);
      std::vector<TFieldDesc*> descs;
      if (FIRecordSet) {
        TFieldDescArray keys;
        FIRecordSet->GetKeyFieldDescs(keys, true);
        for (TCRFieldDesc* desc : keys)
          if (TField* field = FindField(desc->Name())) {
            // Only key columns that have a TField are taken. They are marked as key fields for the
            // provider and joined with semicolons, for example "ID;LINE_NO".
            field->SetProviderFlags(field->ProviderFlags() | pfInKey);
            FOldKeyFields += (FOldKeyFields.empty() ? "" : ";") + desc->Name();
          }
      }
      if (infoOpen) Restore(info);
    }
  }
  return FOldKeyFields;
}

std::unique_ptr<TIndexDef> TCustomDADataSet::PSGetDefaultOrder() {
  // The ORDER BY text is read token by token. "NAME DESC, 2", where the second field definition is
  // CITY, gives Fields "NAME;CITY" and DescFields "NAME". Identifiers that match no field, such as
  // ASC, are passed over.
  const std::string orderBy = GetOrderBy();
  if (orderBy.empty()) return nullptr;
  auto index = std::make_unique<TIndexDef>();
  TBoolParser parser(orderBy);
  parser.SetDecSeparator('.');
  std::string lexeme, previous;
  auto join = [](std::string& list, const std::string& name) {
    list += (list.empty() ? "" : ";") + name;
  };
  for (int code = parser.GetNext(lexeme); code != lcEnd; code = parser.GetNext(lexeme)) {
    if (code == lcIdent || code == lcString) {
      std::string name = GetSQLInfo()->UnQuote(lexeme);
      // DESC belongs to the column named before it, which is why the last accepted name is kept in
      // previous.
      if (SameText(name, "DESC")) {
        if (!previous.empty()) join(index->DescFields, previous);
      } else if (FindField(name)) {
        join(index->Fields, name);
        previous = name;
      }
    } else if (code == lcNumber) {
      int position = 0;
      // ORDER BY positions count from 1 and FieldDefs from 0; a number outside the list is
      // ignored.
      if (TryStrToInt(lexeme, position) && position >= 1 && position <= FieldDefs().Count()) {
        previous = FieldDefs()[position - 1]->Name();
        join(index->Fields, previous);
      }
    }
  }
  return index;
}

// ---- Provider support ------------------------------------------------------------

TParams* TCustomDADataSet::PSGetParams() { return FParams; }

void TCustomDADataSet::PSSetCommandText(const std::string& CommandText) {
  // An empty command text leaves the current SQL in place.
  if (!CommandText.empty()) SQL().SetText(CommandText);
}

std::string TCustomDADataSet::PSGetTableName() {
  std::string name;
  // An open dataset asks its record set, with FUpdatingTable as the fallback. A closed one tries
  // FOldTableName, then FUpdatingTable, and parses the final SQL only as the last resort, taking
  // the first table found.
  if (Active() && FIRecordSet) {
    if (TCRTableInfo* info = FIRecordSet->GetUpdatingTableInfo())
      name = info->TableName();
    else
      name = FUpdatingTable;
  } else if (!FOldTableName.empty()) {
    name = FOldTableName;
  } else if (!FUpdatingTable.empty()) {
    name = FUpdatingTable;
  } else {
    TCRTablesInfo tables(&TCRTableInfo::StaticClass());
    GetSQLInfo()->ParseTablesInfo(FinalSQL(), tables);
    if (tables.Count() > 0) name = tables[0]->TableName();
  }
  return name.empty() ? name : GetSQLInfo()->NormalizeName(name, false, false);
}

// ---- SQL text ---------------------------------------------------------------------

TSQLParserClass TCustomDADataSet::GetParserClass() const {
  // The parser belongs to the provider's command, so clauses are found by the rules of its SQL
  // dialect; the general parser serves while there is no command.
  return FICommand ? FICommand->CommandClass().GetParserClass() : &TSQLParser::StaticClass();
}

std::string TCustomDADataSet::SQLGetFrom(const std::string& SQLText) {
  return ExtractFromClause(SQLText, GetParserClass(), false, MacroChar);
}

std::string TCustomDADataSet::SQLGetWhere(const std::string& SQLText) {
  return ExtractWhereClause(SQLText, GetParserClass(), false, MacroChar);
}

std::string TCustomDADataSet::SQLAddWhere(const std::string& SQLText,
                                          const std::string& Condition) {
  return AppendWhereCondition(SQLText, Condition, GetParserClass(), false, MacroChar);
}

std::string TCustomDADataSet::SQLDeleteWhere(const std::string& SQLText) {
  // Replacing the clause with empty text removes it as a whole, conditions from the original
  // statement included.
  return ReplaceWhereClause(SQLText, std::string(), GetParserClass(), true);
}

std::string TCustomDADataSet::SQLGetOrderBy(const std::string& SQLText) {
  return ExtractOrderByList(SQLText, GetParserClass());
}

std::string TCustomDADataSet::SQLSetOrderBy(const std::string& SQLText, const std::string& Fields) {
  return ReplaceOrderByClause(SQLText, Fields, GetParserClass());
}

std::string TCustomDADataSet::CurrentSQLText() const { return Trim(SQL().Text()); }

void TCustomDADataSet::ApplySQLText(const std::string& Text) {
  // AddWhere, DeleteWhere and SetOrderBy all end here. Text that is equal after trimming changes
  // nothing, so it neither touches the SQL nor creates a base SQL.
  const std::string current = CurrentSQLText();
  if (Text == current) return;
  // The earliest text wins: after AddWhere and then SetOrderBy, FBaseSQL still holds the statement
  // from before AddWhere, and one RestoreSQL undoes both.
  std::string saved = FBaseSQL.empty() ? SQL().Text() : FBaseSQL;
  SQL().SetText(Text);
  // The SQL change clears the base SQL; the text from before stays saved.
  if (!BaseSQLOldBehavior) FBaseSQL = saved;
}

void TCustomDADataSet::AddWhere(const std::string& Condition) {
  CheckSQLText();
  ApplySQLText(SQLAddWhere(CurrentSQLText(), Condition));
}

void TCustomDADataSet::DeleteWhere() {
  CheckSQLText();
  ApplySQLText(SQLDeleteWhere(CurrentSQLText()));
}

void TCustomDADataSet::SetOrderBy(const std::string& Fields) {
  CheckSQLText();
  ApplySQLText(SQLSetOrderBy(CurrentSQLText(), Fields));
}

std::string TCustomDADataSet::GetOrderBy() {
  CheckSQLText();
  return SQLGetOrderBy(CurrentSQLText());
}

void TCustomDADataSet::SaveSQL() { FBaseSQL = SQL().Text(); }

void TCustomDADataSet::RestoreSQL() {
  if (FBaseSQL.empty()) return;
  // SetText clears FBaseSQL while it works, so it must be given a copy and not the member itself.
  const std::string text = FBaseSQL;
  SQL().SetText(text);
  FBaseSQL.clear();
}

std::string TCustomDADataSet::BaseSQL() {
  std::string text = FBaseSQL.empty() ? SQL().Text() : FBaseSQL;
  // The macros are expanded in the local copy; the stored SQL keeps them for later values.
  if (FMacros->Count() > 0) FMacros->Expand(text);
  return text;
}

std::string TCustomDADataSet::GetFinalSQL() {
  // The qualified call takes the command's own text. The filter and then the master conditions are
  // added to this copy, so the SQL property itself doesn't change.
  std::string text = FCommand->TCustomDASQL::GetFinalSQL();
  if (!FFilterSQL.empty()) text = SQLAddWhere(text, FFilterSQL);
  TDataSource* master = GetMasterDataSource();
  // With LocalMasterDetail the link isn't expressed in the SQL, so no conditions are added.
  if (master && !FMasterFields.empty() && !FDetailFields.empty() &&
      !FOptions->LocalMasterDetail()) {
    TSQLInfo* info = GetSQLInfo();
    const bool quote = FOptions->QuoteNames();
    std::string conditions;
    size_t mpos = 0, dpos = 0;
    for (;;) {
      const std::string masterName = Trim(ExtractFieldName(FMasterFields, mpos));
      const std::string detailName = Trim(ExtractFieldName(FDetailFields, dpos));
      // The two lists are paired by position and the shorter one ends the loop: "A;B" against "X"
      // gives a single condition for A and X.
      if (masterName.empty() || detailName.empty()) break;
      const std::string m =
          info->NormalizeName(masterName, info->ParamQuoteAllowed() && quote, false);
      const std::string d = info->NormalizeName(detailName, quote, false);
      std::string condition;
      // In SQL a comparison with NULL isn't true, so "d = :m" finds no details for a null master
      // value. The second half of this condition selects the details whose own column is null.
      if (FOptions->MasterFieldsNullable())
        condition = " ( ( " + d + " = :" + m + " ) OR ( ( " + d + " IS NULL ) AND ( :" + m +
                    " IS NULL ) ) )";
      else
        condition = d + " = :" + m;
      conditions += (conditions.empty() ? "" : " AND ") + condition;
    }
    if (!conditions.empty()) text = SQLAddWhere(text, conditions);
  }
  return text;
}

void TCustomDADataSet::SetFilterSQL(const std::string& Value) {
  if (Value == FFilterSQL) return;
  const std::string old = FFilterSQL;
  // The old filter and the active state must be taken before apply runs, because it closes the
  // dataset.
  const bool wasActive = Active();
  FFilterSQL = Trim(Value);
  auto apply = [this] {
    // While the component is being read from its stream it isn't closed or unprepared; the command
    // is still told that its SQL changed.
    if (!ComponentState().Contains(csReading)) {
      Close();
      UnPrepare();
    }
    FCommand->FSQLModified = true;
    FCommand->SQLChanged();
  };
  apply();
  if (!wasActive) return;
  try {
    Open();
  } catch (...) {
    // If the new filter can't be opened, the old one returns and the statement is marked as
    // changed once more. The dataset stays closed and the error goes on to the caller.
    FFilterSQL = old;
    apply();
    throw;
  }
}

}  // namespace vex
