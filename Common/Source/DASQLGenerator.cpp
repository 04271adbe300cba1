/*
 * Builds the text of INSERT, UPDATE, DELETE, refresh, count and smart-fetch statements from a
 * record set's field descriptions, and lists the parameters whose markers it writes. GenerateSQL
 * finds the updating table and its key and data fields, and GenerateSQLforUpdTable picks the
 * routine for the statement type. That routine fills six string builders (header, fields, middle,
 * field parameters, condition, footer), which JoinedText concatenates in that order. Marker
 * positions are recorded relative to their builder, so GetParamOffset can place them once the
 * texts are complete. The record set must be set first; the builders, the table and the cached
 * record buffers are shared state, so one generator builds one statement at a time.
 */
#include "DASQLGenerator.h"

#include <algorithm>

#include "CRAccess_SQLInfo.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr const char* CRLF = "\r\n";
// The clause helpers take a macro mark: a clause keyword right after it
// names a macro and is no clause. The components' macro character.
constexpr std::string_view kMacroMark = "&";
// Lexeme codes of the SQL lexer.
constexpr int kSelect = 141;
constexpr int kWith = 150;
constexpr int kFrom = 115;

}  // namespace

// ---------------------------------------------------------------------------
// TSQLGeneratorService

void TSQLGeneratorService::RaiseError(const std::string& message) { throw Exception(message); }

// ---------------------------------------------------------------------------
// TDASQLGenerator

TDASQLGenerator::TDASQLGenerator(TSQLGeneratorServiceClass serviceClass) {
  VEX_ASSERT(serviceClass != nullptr);
  FService = serviceClass->Create();
  for (std::string* sb : {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB})
    sb->reserve(100);
}

TDASQLGenerator::~TDASQLGenerator() = default;

// The command is read from the record set once, here. Without a command the helpers below fall
// back to the default SQL info, the base parser and unquoted names.
void TDASQLGenerator::SetIRecordSet(TCRRecordSet* value) {
  FIRecordSet = value;
  FICommand = value != nullptr ? value->GetCommand() : nullptr;
}

// Also drops the cached record buffers, so the next statement asks the service for the current
// ones. FTableInfo and FIsUsedIndexNameForFields are left as they are; the Generate methods set
// them.
void TDASQLGenerator::Clear() {
  for (std::string* sb : {&FHeaderSB, &FFldSB, &FMiddleSB, &FFldParamSB, &FCondSB, &FFooterSB})
    sb->clear();
  FRefreshSQLFields.clear();
  FOldRecBuf = nullptr;
  FNewRecBuf = nullptr;
}

TSQLInfo& TDASQLGenerator::SQLInfo() {
  return FICommand != nullptr ? *FICommand->SQLInfo() : DefaultSQLInfo();
}

TSQLParserClass TDASQLGenerator::ParserClass() {
  return FICommand != nullptr ? FICommand->CommandClass().GetParserClass()
                              : &TSQLParser::StaticClass();
}

bool TDASQLGenerator::QuoteNames() { return FICommand != nullptr && FICommand->QuoteNames(); }

// Both properties are read from the record set at each call, so FIRecordSet must not be nil.
bool TDASQLGenerator::FullRefreshOrReadOnly() {
  Variant fullRefresh, readOnly;
  FIRecordSet->GetProp(prFullRefresh, fullRefresh);
  FIRecordSet->GetProp(prReadOnly, readOnly);
  return fullRefresh.ToBoolean() || readOnly.ToBoolean();
}

// The table prefix is written just when the query has several tables and the field's table is
// known. The alias goes before the table name, because SQL hides a table's own name once it has an
// alias: a column Name of a table aliased e becomes e.Name.
std::string TDASQLGenerator::FieldName(TCRFieldDesc* fieldDesc, bool qualified) {
  std::string name = fieldDesc->ActualNameQuoted(SQLInfo(), QuoteNames());
  if (qualified && FIRecordSet->TablesInfo().Count() > 1 && fieldDesc->TableInfo() != nullptr) {
    TCRTableInfo* table = fieldDesc->TableInfo();
    const std::string& prefix =
        !table->TableAlias().empty() ? table->TableAlias() : table->TableName();
    name = SQLInfo().NormalizeName(prefix, QuoteNames(), false) + "." + name;
  }
  return name;
}

// Uses FTableInfo, so it is valid only after GenerateSQLforUpdTable has set the table.
std::string TDASQLGenerator::TableName() {
  return SQLInfo().NormalizeName(FTableInfo->TableNameFull(), QuoteNames(), false);
}

std::string TDASQLGenerator::GetFieldTableName(TCRFieldDesc* fieldDesc) {
  return fieldDesc->TableInfo() != nullptr ? fieldDesc->TableInfo()->GetTableNameFull()
                                           : std::string();
}

// Fetched on first use and kept until Clear. A nil answer is not remembered: the service is asked
// again at the next call.
void* TDASQLGenerator::OldRecBuf() {
  if (FOldRecBuf == nullptr) FOldRecBuf = FService->GetOldRecBuf();
  return FOldRecBuf;
}

void* TDASQLGenerator::NewRecBuf() {
  if (FNewRecBuf == nullptr) FNewRecBuf = FService->GetNewRecBuf();
  return FNewRecBuf;
}

// Reads the field index back from a column alias: "_12" gives 12, while "_", "12" and "_1a" give
// -1. Digits too large for an int also give -1, through TryStrToInt.
int TDASQLGenerator::DecodeFieldIndex(const std::string& fieldName) {
  if (fieldName.size() <= 1 || fieldName[0] != '_') return -1;
  const std::string digits = fieldName.substr(1);
  // Digits only: the alias is ours, never a hexadecimal or signed text.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  int value;
  return TryStrToInt(digits, value) ? value : -1;
}

// Length of the text in front of the marker's builder; it must follow the builder order of
// JoinedText. With a header of 30 characters, a field list of 10 and a middle of 12, a marker in
// FFldParamSB gets 30 + 10 + 12 = 52, so local position 5 becomes 57. Call it when the builders
// have their final text, since any later append in front shifts the result.
int TDASQLGenerator::GetParamOffset(const TDAParamInfo& paramInfo) const {
  const std::string* sb = paramInfo.SB;
  int offset = static_cast<int>(FHeaderSB.size());
  if (sb == &FFldSB) return offset;
  // The middle part is added together with the field list because no marker may stand in it; a
  // marker there, or in the header, ends in the assertion below.
  offset += static_cast<int>(FFldSB.size() + FMiddleSB.size());
  if (sb == &FFldParamSB) return offset;
  offset += static_cast<int>(FFldParamSB.size());
  if (sb == &FCondSB) return offset;
  offset += static_cast<int>(FCondSB.size());
  VEX_ASSERT_MSG(sb == &FFooterSB, "a marker in a builder without offset");
  return offset;
}

// A change of this order needs the same change in GetParamOffset, or the parameter positions point
// into the wrong text.
std::string TDASQLGenerator::JoinedText() const {
  return FHeaderSB + FFldSB + FMiddleSB + FFldParamSB + FCondSB + FFooterSB;
}

// ---------------------------------------------------------------------------
// Value tests

bool TDASQLGenerator::FieldIsNull(TCRFieldDesc* fieldDesc, bool old, void* newRecBuf,
                                  void* oldRecBuf, TData* data) {
  void* recBuf = old ? oldRecBuf : newRecBuf;
  // An object field has no null flag tested here: it is null when all its child fields are, found
  // by recursion. An object without children therefore counts as null.
  if (!fieldDesc->IsObject()) return data->GetNull(fieldDesc, recBuf);
  for (int i = 0; i < data->Fields().Count(); ++i) {
    TFieldDesc* child = data->Fields()[i];
    if (child->ParentField() == fieldDesc &&
        !FieldIsNull(static_cast<TCRFieldDesc*>(child), old, newRecBuf, oldRecBuf, data))
      return false;
  }
  return true;
}

bool TDASQLGenerator::FieldIsNull(TCRFieldDesc* fieldDesc, bool old) {
  // The old buffer is requested only when the old value is asked for; the new one is fetched in
  // both cases.
  return FieldIsNull(fieldDesc, old, NewRecBuf(), old ? OldRecBuf() : nullptr, FIRecordSet);
}

// recBuf1 holds the new values and recBuf2 the old ones. The order matters for blobs, where the
// rollback test looks at the blob of recBuf1 alone.
bool TDASQLGenerator::FieldModified(TCRFieldDesc* fieldDesc, TData* data, void* recBuf1,
                                    void* recBuf2) {
  if (fieldDesc->IsBlob()) {
    TBlob* newBlob = data->GetBlob(fieldDesc, recBuf1);
    // While cached updates are applied, the two records holding different blob objects is enough
    // to count as a change; the contents are not compared.
    if (data->InCacheProcessing() && newBlob != data->GetBlob(fieldDesc, recBuf2)) return true;
    return (newBlob != nullptr && newBlob->CanRollback()) || FService->BlobFieldModified(fieldDesc);
  }
  // An object value counts as changed as soon as one of its child fields is, at any depth.
  if (fieldDesc->IsObject()) {
    for (int i = 0; i < data->Fields().Count(); ++i) {
      TFieldDesc* child = data->Fields()[i];
      if (child->ParentField() == fieldDesc &&
          FieldModified(static_cast<TCRFieldDesc*>(child), data, recBuf1, recBuf2))
        return true;
    }
    return false;
  }
  // A child field of an object value is read through the storage's child
  // access inside GetNull and CompareFields.
  const bool null1 = data->GetNull(fieldDesc, recBuf1);
  const bool null2 = data->GetNull(fieldDesc, recBuf2);
  // Null against a value is a change, null against null is none, so CompareFields is reached only
  // with two real values.
  if (null1 != null2) return true;
  if (null1) return false;
  return data->CompareFields(recBuf1, recBuf2, fieldDesc, TCompareOptions{coOrdinalCompare},
                             false) != 0;
}

bool TDASQLGenerator::FieldModified(TCRFieldDesc* fieldDesc) {
  // New buffer first, as the blob test of the overload expects.
  return FieldModified(fieldDesc, FIRecordSet, NewRecBuf(), OldRecBuf());
}

// ---------------------------------------------------------------------------
// Parameters

void TDASQLGenerator::AddParam(TDAParamsInfo& paramsInfo, std::string& sb, TCRFieldDesc* fieldDesc,
                               _TStatementType statementType, TParamDirection paramType, int index,
                               bool old, bool alwaysAdd) {
  TSQLInfo& info = SQLInfo();
  const bool substitute = GetSubstituteParamName();
  std::string name = fieldDesc->Name();
  // Where a parameter name cannot be quoted, a blank would end it early, so "Order No" becomes
  // "Order_No". Substituted markers do not carry the name in the text and need no such change.
  if (!info.ParamQuoteAllowed() && !substitute) std::replace(name.begin(), name.end(), ' ', '_');

  std::string prefix = old ? "Old_" : "";
  // A refresh parameter whose name is already taken gets index 1 to keep the two apart. The index
  // goes in front of the old-value mark: index 1 and an old ID give IndexedPrefix() followed by
  // "1_Old_ID".
  if (statementType == _stRefresh && FService->ParamExists(prefix + name)) index = 1;
  if (index >= 0) prefix = IndexedPrefix() + IntToStr(index) + "_" + prefix;

  std::string paramName;
  bool nameKept = true;
  // A name over the limit is replaced by the field number, the prefix being kept. With a limit of
  // 30, "Old_" and a name of 27 characters make 31, so field number 7 gives "Old_7". Quotes added
  // below are not counted.
  if (static_cast<int64_t>(prefix.size() + name.size()) > MaxParamNameLength()) {
    paramName = prefix + IntToStr(fieldDesc->FieldNo());
    nameKept = false;
  } else {
    paramName = prefix + name;
  }
  // The need for quotes is judged by the field's original name. A name made from the field number
  // needs none of its own and is quoted only when QuoteNames asks for it.
  if (info.ParamQuoteAllowed() &&
      (QuoteNames() || (nameKept && info.QuotesNeeded(fieldDesc->Name()))))
    paramName = info.Quote(paramName);

  // Positions are 1-based within this builder and the end is one past the marker: a marker of
  // three characters after 10 characters of text gets 11 and 14.
  const int start = static_cast<int>(sb.size()) + 1;
  sb += substitute ? SubstitutedParamText(paramsInfo) : ParamMarker() + paramName;
  const int end = static_cast<int>(sb.size()) + 1;

  // The marker is already in the text at this point. Without alwaysAdd, a repeated field and name
  // share the first item, which keeps its first position and is raised to input/output if this use
  // needs it.
  if (!alwaysAdd) {
    for (int i = 0; i < paramsInfo.Count(); ++i) {
      TDAParamInfo* item = paramsInfo[i];
      if (item->FieldDesc == fieldDesc && item->ParamName == paramName) {
        if (paramType == pdInputOutput) item->ParamType = pdInputOutput;
        return;
      }
    }
  }
  auto* item = static_cast<TDAParamInfo*>(paramsInfo.Add());
  item->FieldDesc = fieldDesc;
  item->Old = old;
  item->ParamName = paramName;
  item->ParamType = paramType;
  item->StartPosition = start;
  item->EndPosition = end;
  // The builder is recognised later by its address, so sb must be one of this generator's own
  // builders when GetParamOffset is to be used.
  item->SB = &sb;
}

// ---------------------------------------------------------------------------
// Statement parts

void TDASQLGenerator::AddFieldToInsertSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* fieldDesc,
                                          int index) {
  // The column list and the marker list grow in step, so testing one of them decides the comma for
  // both and the n-th marker belongs to the n-th column.
  if (!FFldSB.empty()) {
    FFldSB += ", ";
    FFldParamSB += ", ";
  }
  FFldSB += FieldName(fieldDesc);
  AddParam(paramsInfo, FFldParamSB, fieldDesc, _stInsert, pdInput, index, false, true);
}

void TDASQLGenerator::AddFieldToUpdateSQL(TDAParamsInfo& paramsInfo, TCRFieldDesc* fieldDesc,
                                          int index) {
  if (!FFldSB.empty()) FFldSB += ", ";
  FFldSB += FieldName(fieldDesc) + " = ";
  // The marker goes into the field list itself, right behind its column, and not into FFldParamSB,
  // which an UPDATE leaves empty.
  AddParam(paramsInfo, FFldSB, fieldDesc, _stUpdate, pdInput, index, false, true);
}

void TDASQLGenerator::AddFieldToRefreshSQL(TCRFieldDesc* fieldDesc) {
  if (!FFldSB.empty()) FFldSB += ", ";
  FFldSB += FieldName(fieldDesc);
  if (FDesignMode) return;
  // The alias carries the field's index in the record set, so a returned column can be matched to
  // its field even if two columns share a name. Design mode returned above with plain names.
  const std::string alias = EncodeFieldIndex(IntToStr(FIRecordSet->Fields().IndexOf(fieldDesc)));
  FFldSB += " AS " + alias;
  // Each alias is preceded by a semicolon, the first one too: aliases _3 and _5 give ";_3;_5".
  if (fieldDesc->Encryptor()) FRefreshSQLFields += ";" + alias;
  FIsUsedIndexNameForFields = true;
}

void TDASQLGenerator::AddFieldToCondition(TDAParamsInfo& paramsInfo, std::string& sb,
                                          TCRFieldDesc* fieldDesc, int index,
                                          _TStatementType statementType) {
  VEX_ASSERT(fieldDesc != nullptr);
  const bool refresh = statementType == _stRefresh;
  // The builder's own content decides about the AND, so conditions added earlier by another call
  // are joined correctly.
  if (!sb.empty()) sb += " AND ";
  // The full refresh puts the condition into the user's own query, where a bare column name could
  // be ambiguous between tables. The other statements built here name a single table or use the
  // plain name.
  sb += FieldName(fieldDesc, refresh && FullRefreshOrReadOnly());
  // A comparison with "= NULL" matches no row in SQL, so a null value is written as IS NULL and
  // gets no parameter. The test reads the new record for a refresh and the old one otherwise; in
  // design mode no record is read and a parameter is written for every field.
  if (FDesignMode || !FieldIsNull(fieldDesc, !refresh)) {
    sb += " = ";
    AddParam(paramsInfo, sb, fieldDesc, statementType, pdInput, index,
             ConditionsTakeOldValues(statementType), true);
  } else {
    sb += " IS NULL";
  }
}

// Decides the Old flag and with it the "Old_" prefix of the parameter. INSERT does not come here;
// UPDATE, DELETE and the quick refresh find the row by its old values, a plain refresh does so
// only with cached updates that are not being applied at the moment.
bool TDASQLGenerator::ConditionsTakeOldValues(_TStatementType statementType) {
  if (statementType != _stRefresh) return true;
  return FIRecordSet->CachedUpdates() && !FIRecordSet->InCacheProcessing();
}

// Chooses what identifies the row: the key fields, else the identity field, else the comparable
// data fields. Pass an empty sb, because the last check takes an empty builder as the sign that no
// condition was found.
void TDASQLGenerator::GenerateConditions(TDAParamsInfo& paramsInfo, std::string& sb,
                                         const TKeyAndDataFields& fields, int index,
                                         _TStatementType statementType) {
  if (!fields.KeyFieldDescs.empty()) {
    for (TCRFieldDesc* field : fields.KeyFieldDescs)
      AddFieldToCondition(paramsInfo, sb, field, index, statementType);
  } else if (FIRecordSet->IdentityField() != nullptr) {
    AddFieldToCondition(paramsInfo, sb, FIRecordSet->IdentityField(), index, statementType);
  } else {
    if (fields.DataFieldDescs.empty()) FService->RaiseError(SKeyFieldsNotFound);
    // A field shown rounded finds no row by its shown value.
    for (TCRFieldDesc* field : fields.DataFieldDescs)
      if (!field->IsBlob() && !field->ReadRounded())
        AddFieldToCondition(paramsInfo, sb, field, index, statementType);
    // Every data field may have been skipped as a blob or as rounded. Stopping here keeps an
    // UPDATE or DELETE from going out with nothing behind its WHERE.
    if (sb.empty()) FService->RaiseError(SKeyFieldsNotFound);
  }
}

// ---------------------------------------------------------------------------
// Statements

void TDASQLGenerator::GenerateInsertSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                        int index, bool modifiedFieldsOnly) {
  // With modifiedFieldsOnly a null field is left out, so that the column's default can apply. A
  // field that was explicitly set to null counts as changed and is still written.
  for (TCRFieldDesc* field : fields.DataFieldDescs)
    if (!modifiedFieldsOnly || !FieldIsNull(field, false) ||
        FIRecordSet->GetChanged(field, NewRecBuf()))
      AddFieldToInsertSQL(paramsInfo, field, index);
  FHeaderSB = "INSERT INTO " + TableName() + CRLF + "  (";
  FMiddleSB = std::string(")") + CRLF + "VALUES" + CRLF + "  (";
  FFooterSB = ")";
}

void TDASQLGenerator::GenerateUpdateSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                        int index, bool modifiedFieldsOnly) {
  // A field shown rounded and left as it was keeps its stored value: its
  // shown one would overwrite the digits the field cannot show.
  for (TCRFieldDesc* field : fields.DataFieldDescs)
    if ((!modifiedFieldsOnly && !field->ReadRounded()) || FieldModified(field))
      AddFieldToUpdateSQL(paramsInfo, field, index);
  // Returning before GenerateConditions leaves paramsInfo empty, which matches the empty text that
  // GenerateSQLforUpdTable then returns.
  if (FFldSB.empty()) {
    // Nothing to write: no statement at all. A post that changed a field no
    // column takes (a persistent field over an expression, say) would show
    // a value the database never got: it fails instead.
    if (!FDesignMode) CheckNothingChanged();
    return;
  }
  FHeaderSB = "UPDATE " + TableName() + CRLF + "SET" + CRLF + "  ";
  FMiddleSB = std::string(CRLF) + "WHERE" + CRLF + "  ";
  // Runs after the SET list so that the items of paramsInfo stand in the order of their markers in
  // the text.
  GenerateConditions(paramsInfo, FCondSB, fields, index, _stUpdate);
}

void TDASQLGenerator::CheckNothingChanged() {
  // Without both records there is nothing to compare, and the update is silently treated as having
  // no change.
  if (NewRecBuf() == nullptr || OldRecBuf() == nullptr) return;
  std::string changed;
  for (int i = 0; i < FIRecordSet->Fields().Count(); ++i) {
    auto* field = static_cast<TCRFieldDesc*>(FIRecordSet->Fields()[i]);
    // Child fields are skipped because FieldModified already looks into them through their parent;
    // otherwise one change would be named twice.
    if (field->FieldDescKind() != fdkData || field->HasParent()) continue;
    if (FieldModified(field)) changed += (changed.empty() ? "" : ", ") + field->Name();
  }
  if (changed.empty()) return;
  TCRTableInfo* updating = FIRecordSet->GetUpdatingTableInfo();
  FService->RaiseError(Format("Update failed. No column of %s takes the value of %s",
                              {updating != nullptr ? "table " + updating->TableName()
                                                   : std::string("a table of the statement"),
                               changed}));
}

void TDASQLGenerator::GenerateDeleteSQL(TDAParamsInfo& paramsInfo, const TKeyAndDataFields& fields,
                                        int index) {
  FHeaderSB = "DELETE FROM " + TableName() + CRLF + "WHERE" + CRLF + "  ";
  GenerateConditions(paramsInfo, FCondSB, fields, index, _stDelete);
}

void TDASQLGenerator::GenerateRefreshSQLSelectPart(const TKeyAndDataFields& fields) {
  // Without data fields the key fields are selected, so the list between SELECT and FROM is not
  // left empty when there are keys.
  const TFieldDescArray& list =
      !fields.DataFieldDescs.empty() ? fields.DataFieldDescs : fields.KeyFieldDescs;
  for (TCRFieldDesc* field : list) AddFieldToRefreshSQL(field);
}

void TDASQLGenerator::GenerateRefreshSQLFromPart() {
  FMiddleSB = " FROM " + TableName();
  if (!FTableInfo->TableAlias().empty())
    FMiddleSB += " " + SQLInfo().NormalizeName(FTableInfo->TableAlias(), QuoteNames(), false);
  FMiddleSB += std::string(CRLF) + "WHERE" + CRLF + "  ";
}

// A plain refresh selects the fields of the updating table by its own short statement. With full
// refresh, or for a read-only record set, the row condition is worked into the base SQL instead,
// so that joined and computed columns are read again as well.
void TDASQLGenerator::GenerateRefreshSQL(TDAParamsInfo& paramsInfo,
                                         const TKeyAndDataFields& fields) {
  // Comes first because the branches below test FCondSB, and one of them throws the condition away
  // again.
  GenerateConditions(paramsInfo, FCondSB, fields, -1, _stRefresh);
  if (!FullRefreshOrReadOnly()) {
    FHeaderSB = "SELECT ";
    GenerateRefreshSQLSelectPart(fields);
    GenerateRefreshSQLFromPart();
  } else if (!FCondSB.empty()) {
    std::string before, after;
    if (SplitAtWhere(FService->BaseSQL(), before, after)) {
      FHeaderSB = before + CRLF + "  ";
      FFooterSB = after;
    } else {
      // Not a SELECT: the base SQL stays as written.
      FHeaderSB = FService->BaseSQL();
      FCondSB.clear();
      // The markers went away with the condition, so their items must go too, or the list would
      // describe markers that are not in the text.
      paramsInfo.Clear();
    }
  } else {
    FHeaderSB = FService->FinalSQL();
  }
}

void TDASQLGenerator::GenerateRefreshQuickSQL(TDAParamsInfo& paramsInfo,
                                              const TKeyAndDataFields& fields) {
  // Works on the final SQL where the full refresh takes the base SQL. The statement type makes the
  // conditions take old values and plain column names.
  GenerateConditions(paramsInfo, FCondSB, fields, -1, _stRefreshQuick);
  std::string before, after;
  if (SplitAtWhere(FService->FinalSQL(), before, after)) {
    FHeaderSB = before;
    FFooterSB = after;
  } else {
    FHeaderSB = FService->FinalSQL();
    FCondSB.clear();
    paramsInfo.Clear();
  }
}

// Builds a query of the key columns alone, with the FROM and WHERE of the final SQL and sorted by
// the same keys. Keys ID and Line over "SELECT Name FROM T WHERE X=1" give "SELECT ID, Line FROM T
// WHERE X=1 ORDER BY ID, Line". It adds nothing to paramsInfo.
void TDASQLGenerator::GenerateRefreshCheckDeletedSQL(const TFieldDescArray& keyFieldDescs) {
  TSQLInfo& info = SQLInfo();
  for (TCRFieldDesc* field : keyFieldDescs) {
    if (!FFldSB.empty()) {
      FFldSB += ", ";
      FFooterSB += ", ";
    }
    const std::string name = FieldName(field, true);
    FFldSB += name;
    // The footer collects the ORDER BY list. It takes the column names without the aliases, which
    // belong to the select list only.
    FFooterSB += name;
    if (!AnsiSameText(field->Name(), field->ActualName()))
      FFldSB +=
          " AS " + (QuoteNames() || info.QuotesNeeded(field->Name()) ? info.Quote(field->Name())
                                                                     : field->Name());
  }
  const std::string finalSQL = FService->FinalSQL();
  FHeaderSB = "SELECT ";
  FMiddleSB = " FROM " + ExtractFromClause(finalSQL, ParserClass(), true, kMacroMark);
  const std::string where = ExtractWhereClause(finalSQL, ParserClass(), true, kMacroMark);
  if (!where.empty()) FMiddleSB += " WHERE " + where;
  FMiddleSB += " ORDER BY ";
}

// Cuts a query into the text in front of a new condition and the text behind it, joining words
// included. False means that the helper found no place for a condition; before and after are then
// untouched and the caller keeps the SQL as it is.
bool TDASQLGenerator::SplitAtWhere(const std::string& sql, std::string& before,
                                   std::string& after) {
  // The clause helper wraps a condition in its joining texts; a sentinel
  // condition shows where the real one goes between them.
  const std::string sentinel = "\x01";
  std::string prepared = sentinel;
  int insertPoint, contentStart;
  FindWhereInsertPoint(sql, prepared, ParserClass(), false, kMacroMark, insertPoint, contentStart);
  if (insertPoint < 0) return false;
  const size_t at = prepared.find(sentinel);
  VEX_ASSERT(at != std::string::npos);
  before = sql.substr(0, static_cast<size_t>(insertPoint));
  // An existing condition is put in parentheses so that the added one applies to all of it: in
  // "A=1 OR B=2" an unparenthesised AND would bind to B=2 alone. The "(" may go in before the
  // joining text is appended, since contentStart is not beyond the end of before.
  if (insertPoint >= contentStart) before.insert(static_cast<size_t>(contentStart), "(");
  before += prepared.substr(0, at);
  after = prepared.substr(at + sentinel.size()) + sql.substr(static_cast<size_t>(insertPoint));
  return true;
}

std::string TDASQLGenerator::GenerateSQLforUpdTable(TDAParamsInfo& paramsInfo,
                                                    TCRTableInfo* updatingTableInfo,
                                                    const TKeyAndDataFields& fields,
                                                    _TStatementType statementType,
                                                    bool modifiedFieldsOnly, int index) {
  if (updatingTableInfo->TableName().empty()) FService->RaiseError(STableInfoNameMissing);
  // Both are emptied together, as the items refer to positions in the builders. The builders keep
  // their text after the return, so the caller can still ask GetParamOffset; until then the item
  // positions are relative to their builder.
  Clear();
  paramsInfo.Clear();
  FTableInfo = updatingTableInfo;
  switch (statementType) {
    case _stInsert:
      GenerateInsertSQL(paramsInfo, fields, index, modifiedFieldsOnly);
      break;
    case _stUpdate:
      GenerateUpdateSQL(paramsInfo, fields, index, modifiedFieldsOnly);
      break;
    case _stDelete:
      GenerateDeleteSQL(paramsInfo, fields, index);
      break;
    case _stLock:
      GenerateLockSQL(paramsInfo, fields, index);
      break;
    case _stRefresh:
      GenerateRefreshSQL(paramsInfo, fields);
      break;
    case _stRefreshQuick:
      GenerateRefreshQuickSQL(paramsInfo, fields);
      break;
    case _stRefreshCheckDeleted:
      GenerateRefreshCheckDeletedSQL(fields.KeyFieldDescs);
      break;
    case _stRecCount:
      // The count statement wraps the base SQL as a whole and uses neither builders nor
      // parameters, so it bypasses JoinedText.
      return GenerateRecCountSQL(true);
    default:
      FService->RaiseError(SBadStatementType);
  }
  // An UPDATE without a field to write is no statement at all.
  if (statementType == _stUpdate && FFldSB.empty()) return std::string();
  return JoinedText();
}

std::string TDASQLGenerator::GenerateSQL(TDAParamsInfo& paramsInfo, _TStatementType statementType,
                                         bool modifiedFieldsOnly, int index) {
  // Reset before the early returns, so that a call which yields no statement does not keep the
  // flag of the previous refresh.
  FIsUsedIndexNameForFields = false;
  VEX_ASSERT(FIRecordSet != nullptr);
  // The table information may not have been read yet, so it is requested once. If there is still
  // no table to update, the result is an empty string and not an error; callers must test for it.
  if (FIRecordSet->UpdatingTableInfoIdx() == -1) {
    FIRecordSet->InitExtFieldsInfo();
    if (FIRecordSet->UpdatingTableInfoIdx() == -1) return std::string();
  }
  // A full refresh over a join asks for the fields of all tables, because its condition goes into
  // the whole query and not into a statement on the updating table.
  const bool allTables = statementType == _stRefresh && FullRefreshOrReadOnly() &&
                         FIRecordSet->TablesInfo().Count() > 1;
  TKeyAndDataFields fields;
  FIRecordSet->GetKeyAndDataFields(fields, allTables);
  return GenerateSQLforUpdTable(paramsInfo, FIRecordSet->GetUpdatingTableInfo(), fields,
                                statementType, modifiedFieldsOnly, index);
}

// ---------------------------------------------------------------------------
// Table and count statements

std::string TDASQLGenerator::GenerateTableSQL(const std::string& tableName,
                                              const std::string& orderFields) {
  std::string sql =
      "SELECT * FROM " + SQLInfo().NormalizeName(tableName, QuoteNames(), false) + CRLF;
  // An order list of blanks counts as none, since a bare ORDER BY would be a syntax error. The
  // list itself is written as given, so its names must already be in the form the database
  // expects.
  if (!Trim(orderFields).empty()) sql += "ORDER BY " + orderFields + CRLF;
  return sql;
}

std::string TDASQLGenerator::GenerateRecCountSQL(bool useBaseSQL) {
  const std::string sql = useBaseSQL ? FService->BaseSQL() : FService->FinalSQL();
  // Without a text the count would select from an empty pair of parentheses, so this is reported
  // before the statement is built.
  if (sql.empty()) FService->RaiseError(SNoSQLStatement);
  return "SELECT COUNT(*) FROM (" + sql + ")";
}

std::string TDASQLGenerator::GenerateSelectValues(const std::string& valuesList) {
  return "SELECT " + valuesList;
}

std::string TDASQLGenerator::GenerateEmptyTableSQL(const std::string& tableName) {
  return "DELETE FROM " + SQLInfo().NormalizeName(tableName, QuoteNames(), false);
}

// ---------------------------------------------------------------------------
// Smart fetch

std::string TDASQLGenerator::GenerateSmartFetchMetaInfoSQL() {
  VEX_ASSERT(FIRecordSet != nullptr);
  // A condition that is false for every row returns the column descriptions without fetching data.
  return AppendWhereCondition(FIRecordSet->OriginalSQL(), "1=0", ParserClass(), false, kMacroMark);
}

// Replaces the select list of the original SQL by the key fields and the prefetched ones, keeping
// the rest from FROM on. "SELECT A, B FROM T" with key ID becomes "SELECT ID FROM T". Missing keys
// raise an error, while a text without the expected SELECT or FROM gives an empty string.
std::string TDASQLGenerator::GenerateSmartFetchKeyOnlySQL(const TFieldDescArray& prefetchedFields) {
  VEX_ASSERT(FIRecordSet != nullptr);
  TFieldDescArray keys;
  FIRecordSet->GetKeyFieldDescs(keys);
  if (keys.empty()) throw ESmartFetchError(SKeyFieldsNotFound);

  std::string list;
  auto addField = [&](TCRFieldDesc* field) {
    if (!list.empty()) list += ", ";
    list += FieldName(field, true);
    if (!AnsiSameText(field->Name(), field->ActualName())) list += " AS " + field->Name();
  };
  for (TCRFieldDesc* field : keys) addField(field);
  // The keys come first in the list, and a prefetched field that is also a key is not selected a
  // second time.
  for (TCRFieldDesc* field : prefetchedFields)
    if (std::find(keys.begin(), keys.end(), field) == keys.end()) addField(field);

  const std::string& sql = FIRecordSet->OriginalSQL();
  auto lexer = ParserClass()->Create(sql);
  lexer->SetOmitBlank(false);
  lexer->SetOmitComment(true);
  int code = lexer->ToLexem({kSelect, kWith});
  if (code == kWith) code = lexer->ToLexem(kSelect, true);
  if (code != kSelect) return std::string();
  // The cut runs from the end of the word SELECT to the start of the word FROM; both positions
  // index the original text, which is why it is copied from sql and not rebuilt from lexemes.
  const int64_t selectEnd = lexer->CurrPos();
  if (lexer->ToLexem(kFrom, true) != kFrom) return std::string();
  const int64_t fromStart = lexer->PrevPos();
  return sql.substr(0, static_cast<size_t>(selectEnd)) + " " + list + " " +
         sql.substr(static_cast<size_t>(fromStart));
}

// Splits the query once so that key conditions for different rows can be put between the parts
// later. The marker positions are changed in place, so a second call on the same parameter items
// would shift them again.
void TDASQLGenerator::PrepareSmartFetchDataByKeySQL(const std::string& sql,
                                                    TSmartFetchInfo& smartFetchInfo) {
  // The condition passed in is empty, so what the helper leaves here is just the text that joins a
  // condition to the query.
  std::string joining;
  int insertPoint, contentStart;
  FindWhereInsertPoint(sql, joining, ParserClass(), false, kMacroMark, insertPoint, contentStart);
  if (insertPoint < 0) throw ESmartFetchError(SOnlySelectAllowed);

  std::string before = sql.substr(0, static_cast<size_t>(insertPoint));
  const bool opensCondition =
      insertPoint >= contentStart;  // an existing condition gets "(" in front
  if (opensCondition) before.insert(static_cast<size_t>(contentStart), "(");
  smartFetchInfo.SqlBeforeWhere = before + joining;
  smartFetchInfo.SqlAfterWhere = sql.substr(static_cast<size_t>(insertPoint));

  TDAParamsInfo& items = smartFetchInfo.ParamsInfo();
  for (int i = 0; i < items.Count(); ++i) {
    TDAParamInfo* item = items[i];
    const int at = item->StartPosition - 1;  // 0-based offset of the marker
    // Markers behind the cut become relative to the footer: with insertPoint 40, a marker at 46
    // has offset 45 and moves to position 6. Their SB points into this generator, so the data
    // statement must be built by the same object.
    if (at >= insertPoint) {
      item->SB = &FFooterSB;
      item->StartPosition -= insertPoint;
      item->EndPosition -= insertPoint;
    } else if (opensCondition && at >= contentStart) {
      // The inserted "(" pushes the markers inside the existing condition one character to the
      // right; markers in front of contentStart keep their place.
      ++item->StartPosition;
      ++item->EndPosition;
    }
  }
}

// Builds the query that reads the rows of a run of items by their keys, and adds a filled command
// parameter for each key value that is not null. PrepareSmartFetchDataByKeySQL must have split the
// SQL before. New parameters are appended to those the command already has; none is removed here.
std::string TDASQLGenerator::GenerateSmartFetchDataByKeySQL(TSmartFetchInfo& smartFetchInfo,
                                                            TDAParamsInfo& paramsInfo,
                                                            PItemHeader firstItem, int rowCount) {
  VEX_ASSERT(FIRecordSet != nullptr && FICommand != nullptr);
  Clear();
  const bool savedSubstitute = FSubstituteParamName;
  FSubstituteParamName = true;
  paramsInfo.Assign(&smartFetchInfo.ParamsInfo());
  // Marks the border in paramsInfo: items below it are the user's, those from it on are added for
  // the keys.
  const int userItems = paramsInfo.Count();

  const TFieldDescArray& keys = smartFetchInfo.KeyFieldDescs;
  const bool severalKeys = keys.size() > 1;
  TBlockManager& blocks = FIRecordSet->BlockManager();
  // Two rows with keys A and B give "(((A=?) AND (B=?)) OR ((A=?) AND (B=?))) ", with ? standing
  // for the markers. The outer pair keeps the ORs together when the condition is joined to an
  // existing one by AND.
  FCondSB = "(";
  PItemHeader item = firstItem;
  // Stops at rowCount or at the end of the item list, whichever comes first, so fewer rows than
  // asked for are no error.
  for (int row = 0; row < rowCount && item != nullptr; ++row, item = item->Next) {
    void* rec = blocks.GetRecordPtr(item);
    if (row > 0) FCondSB += " OR ";
    if (severalKeys) FCondSB += "(";
    for (size_t k = 0; k < keys.size(); ++k) {
      TCRFieldDesc* field = keys[k];
      if (k > 0) FCondSB += " AND ";
      FCondSB += "(" + FieldName(field, true);
      if (FIRecordSet->GetNull(field, rec)) {
        FCondSB += " IS NULL)";
        continue;
      }
      FCondSB += "=";
      // The row number serves as index and keeps the names apart when the same key field appears
      // once per row. Passing alwaysAdd guarantees a new item at the end of the list, which the
      // next statement picks up.
      AddParam(paramsInfo, FCondSB, field, _stCustom, pdInput, row, false, true);
      FCondSB += ")";

      TDAParamInfo* info = paramsInfo[paramsInfo.Count() - 1];
      TParamDesc* param = FICommand->AddParam();
      param->SetName(info->ParamName);
      param->SetParamType(info->ParamType);
      Word dataType = field->DataType();
      // The extended string and byte types are replaced by their plain counterparts for the
      // parameter; other types pass unchanged.
      if (dataType == dtExtAStr)
        dataType = dtAStr;
      else if (dataType == dtExtWStr)
        dataType = dtWStr;
      else if (dataType == dtExtVarBytes)
        dataType = dtVarBytes;
      param->SetDataType(dataType);
      param->SetSubDataType(field->SubDataType());
      param->SetNational(field->IsNational());
      param->SetSize(field->Length());
      param->SetConvertEOL(FIRecordSet->NeedConvertEOL());
      param->SetEncryptor(field->Encryptor());
      // A value held as a shared object is handed over as that object, and the null flag is
      // cleared by hand because no SetValue call takes place.
      if (field->IsSharedObject()) {
        param->SetObject(FIRecordSet->GetBlob(field, rec));
        param->SetNull(false);
      } else {
        Variant value;
        FIRecordSet->GetFieldAsVariant(field, rec, value);
        param->SetValue(value);
      }
      info->ParamRef = param;
    }
    if (severalKeys) FCondSB += ")";
  }
  FCondSB += ") ";
  FHeaderSB = smartFetchInfo.SqlBeforeWhere;
  FFooterSB = smartFetchInfo.SqlAfterWhere;
  FSubstituteParamName = savedSubstitute;

  // Must follow the assignment of header and footer, whose lengths enter the offsets. With a
  // header of 60 and a condition of 25 characters, a footer marker at 6 moves to 91. Items without
  // a builder stand in front of the condition and already have their position in the whole text.
  for (int i = 0; i < paramsInfo.Count(); ++i) {
    TDAParamInfo* info = paramsInfo[i];
    if (info->SB == nullptr) continue;
    const int offset = GetParamOffset(*info);
    info->StartPosition += offset;
    info->EndPosition += offset;
  }

  // The user's markers after the key condition follow the key-condition
  // markers, in the command's parameter list and in paramsInfo alike, so
  // that both follow the order of the markers in the text.
  std::vector<TDAParamInfo*> footerItems;
  // Collected before anything moves, because SetIndex below changes the order and userItems would
  // no longer mark the border.
  for (int i = 0; i < userItems; ++i)
    if (paramsInfo[i]->SB == &FFooterSB) footerItems.push_back(paramsInfo[i]);
  TParamDescs& params = FICommand->Params();
  std::vector<TParamDesc*> moved;
  for (TDAParamInfo* info : footerItems) {
    // Sending each item to the end in turn keeps their relative order: user items u1 (in front)
    // and u2 (behind) with keys k0 and k1 go from u1, u2, k0, k1 to u1, k0, k1, u2.
    info->SetIndex(paramsInfo.Count() - 1);
    TParamDesc* param = info->ParamRef;
    // Several markers may refer to one command parameter; it is moved for the first of them only,
    // so that a later marker does not change the order again.
    if (param == nullptr || std::find(moved.begin(), moved.end(), param) != moved.end()) continue;
    if (params.IndexOf(param) < 0) continue;
    // Extract takes the parameter out of the list without destroying it, so the same object, and
    // the ParamRef pointing to it, can go back in at the end.
    params.Extract(param);
    params.Add(param);
    moved.push_back(param);
  }
  return JoinedText();
}

}  // namespace vex
