// TCRRecordSet: key fields, the updating table, identity and key-generator
// fields, and the origin of fields from the provider's metadata.
// See CRAccess_RecordSet.h.
#include <algorithm>

#include "CRAccess_RecordSet.h"
#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {

// ===========================================================================
// Key fields, updating table and the origin of fields

void TCRRecordSet::InitUpdatingTableIdx() {
  // Two questions decide the result: whether the statement gave any tables and whether
  // FUpdatingTable names one. With tables, no name selects index 0 and a name must match or the
  // call throws. Without tables, a name adds an entry of its own and no name leaves -1, which
  // GetUpdatingTableInfo turns into null.
  TSQLInfo& info = *GetCommand()->SQLInfo();
  const std::string name = info.NormalizeName(FUpdatingTable, false, false);
  FUpdTableIsArtificial = false;
  TCRTablesInfo& tables = TablesInfo();
  if (tables.Count() > 0) {
    if (name.empty()) {
      FUpdatingTableInfoIdx = 0;
      return;
    }
    // Each lookup runs only when the one before gave a negative index, so a real table name wins
    // over an equal alias of another table.
    int index = tables.IndexByName(name);
    if (index < 0) index = tables.IndexByAlias(name);
    if (index < 0) index = FindTableInfoIndex(name);
    if (index < 0) throw Exception(Format("Wrong UpdatingTable value - table %s is unknown", name));
    FUpdatingTableInfoIdx = index;
  } else if (!name.empty()) {
    // This entry comes from FUpdatingTable and not from the SQL text. The flag makes
    // GetExtFieldsInfo skip the matching of column qualifiers and give the fields of a "*" to
    // index 0.
    TCRTableInfo* table = tables.Add();
    table->SetTableName(name);
    FUpdatingTableInfoIdx = table->Index();
    FUpdTableIsArtificial = true;
  } else {
    FUpdatingTableInfoIdx = -1;
  }
}

// The index is checked against the current list at each call, so the -1 left by
// ClearCachedFieldDescs gives null. Callers have to handle that null.
TCRTableInfo* TCRRecordSet::GetUpdatingTableInfo() {
  if (!FTablesInfo || FUpdatingTableInfoIdx < 0 || FUpdatingTableInfoIdx >= FTablesInfo->Count())
    return nullptr;
  return FTablesInfo->Items(FUpdatingTableInfoIdx);
}

// Runs once until ClearCachedFieldDescs resets the flag. The order is fixed: the updating table is
// chosen among the parsed tables, GetExtFieldsInfo ties fields to tables, and DetectIdentityField
// compares those ties with the updating table. The flag is set last, so after an exception, such
// as an unknown updating table, the next call tries again.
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

// Parses the select list, finds the table of each column as far as the text allows, asks
// requestFieldsInfo for more when the options call for it, and hands the columns to
// ApplyColumnsInfo.
void TCRRecordSet::GetExtFieldsInfo(const TRequestFieldsInfoProc& requestFieldsInfo) {
  if (ExtFieldsInfoIsInternal()) return;
  TCRTablesInfo& tables = TablesInfo();
  if (tables.Count() == 0) return;
  TSQLInfo& info = *GetCommand()->SQLInfo();

  // Entry i belongs to tables[i]; the matching loop below reads both with the same index.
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

  // Here every mode except icMixedCaseSensitive ignores case, while ApplyColumnsInfo ignores it
  // for icMixed alone.
  const bool caseInsensitive = info.IdentCase() != icMixedCaseSensitive;
  auto same = [caseInsensitive](const std::string& a, const std::string& b) {
    return caseInsensitive ? AnsiSameText(a, b) : a == b;
  };
  std::unique_ptr<TParser> lexer;
  TSQLParser* sqlLexer = nullptr;
  if (info.ParserClass() != nullptr) {
    // The text is empty because the lexer serves only to answer IsQuasiColumn. Without a parser
    // class sqlLexer stays null and such names are handled as ordinary columns.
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
        // A table with an alias is matched by the alias alone: after "FROM emp e", e.id matches
        // and emp.id does not. Without an alias the whole name or its last part will do, so s.emp
        // is found as s.emp and as emp.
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
    // ApplyColumnsInfo matches fields by Alias, so a column without one takes its name, or its
    // upper-cased text if it is an unnamed expression. A "*" stands for many fields and gets none.
    if (column->Name != "*" && column->Alias.empty())
      column->Alias = !column->Name.empty() ? column->Name : column->Expr;

    if (column->Name == "*") {
      // The text places a "*" only if it is qualified and each later one has the same table as the
      // first. "SELECT a.*, b.*" sets the flag at the second star, since a field could then come
      // from either table.
      if (column->Table.empty() || (asteriskCount > 0 && column->TableIndex != firstStarTableIndex))
        readFieldsFromServer = true;
      if (asteriskCount == 0) {
        firstStarTableIndex = column->TableIndex;
        starTable = column->Table.empty() || FUpdTableIsArtificial ? 0 : column->TableIndex;
      }
      ++asteriskCount;
    } else if (!column->Name.empty() && sqlLexer != nullptr &&
               sqlLexer->IsQuasiColumn(UpperCase(column->Name))) {
      // A quasi column needs no lookup: it is counted to the first table and does not raise
      // readFieldsFromServer.
      if (column->Table.empty()) column->TableIndex = 0;
    } else if (!column->Name.empty() && column->Table.empty()) {
      readFieldsFromServer = true;
    }
  }

  // FDefaultValues asks for the request in any case; columns the text could not place ask for it
  // only together with FExtendedFieldsInfo or FFieldsOrigin.
  const bool requested =
      ((readFieldsFromServer && (FExtendedFieldsInfo || FFieldsOrigin)) || FDefaultValues) &&
      requestFieldsInfo;
  if (requested) requestFieldsInfo(names, columns);
  // A statement of one table needs no catalogue to place a column without a
  // qualifier, or a "*": it can only be that table's (an expression stays
  // without a table). Without this, "SELECT * FROM t" and "SELECT a, b FROM
  // t" gave fields of no table, read-only, unless the catalogue was asked.
  if (!requested && tables.Count() == 1) readFieldsFromServer = false;
  // With several tables and no request the flag can still be true. ApplyColumnsInfo then passes
  // over columns without a table index instead of guessing a table.
  ApplyColumnsInfo(columns, readFieldsFromServer, starTable, asteriskCount);
}

// Gives each top-level data field the first unused column whose Alias equals its actual name. Used
// keeps a column from serving twice: in "SELECT a.id, b.id", two fields with the actual name id
// take a.id and b.id in turn.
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
      // A known table index decides first. Otherwise an unqualified column falls to table 0 if the
      // field has no table yet, which is how both fields of "SELECT a, b FROM t" come to t.
      if (column->TableIndex >= 0 && column->TableIndex < tables.Count())
        field->SetTableInfo(tables[column->TableIndex]);
      else if (!readFieldsFromServer && column->Table.empty() && field->TableInfo() == nullptr &&
               tables.Count() > 0)
        field->SetTableInfo(tables[0]);
      // From here on the actual name is the table's column and not the alias: "SELECT id AS k"
      // gives field k the actual name id.
      if (!column->Alias.empty() && column->Name != "*") field->SetActualName(column->Name);
      field->SetDefaultExpr(column->Expr);
      break;
    }
    // A field that no column matched is taken to come from a "*" and gets the default table, as in
    // "SELECT * FROM t".
    if (!matched && !readFieldsFromServer && asteriskCount > 0 && defaultTable >= 0 &&
        defaultTable < tables.Count() && field->TableInfo() == nullptr)
      field->SetTableInfo(tables[defaultTable]);
  }
}

// The first auto-increment data field of the updating table wins, and without one the result is
// null. Tables are compared by pointer, so fields must refer to entries of the list
// GetUpdatingTableInfo reads.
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

// Of several key fields only the first is used. An unknown name leaves null here, whereas
// InternalGetKeyFieldDescs throws for it.
void TCRRecordSet::DetectKeyGeneratorField() {
  FKeyGeneratorField = nullptr;
  if (FKeyFields.empty()) return;
  const std::vector<std::string> names = SplitFieldNames(FKeyFields);
  if (!names.empty()) FKeyGeneratorField = static_cast<TCRFieldDesc*>(FindField(names.front()));
}

// Three sources are tried in order: FKeyFields, the identity field, the key reported by
// GetDBKeyList. The first that applies is used alone, so explicit key fields replace the identity
// field and are not added to it.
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
  // A key column that the record set does not contain is skipped, so the list can be shorter than
  // the database key or empty.
  for (const std::string& name : SplitFieldNames(keys))
    if (TFieldDesc* field = FindField(name)) list.push_back(CR(field));
}

// Slot 1 serves callers that want all key fields, if CanUseAllKeyFields() agrees; otherwise slot 0
// is used. A slot is marked as cached only after it was filled, so an exception leaves it to be
// built again.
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
  // Without an updating table and without forceUseAllFields, the table comparison holds for just
  // those fields that have no table either.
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
      // A child field is represented by its topmost parent. The child must be updateable and the
      // parent must qualify, and add() keeps a parent with three such children from being listed
      // three times.
      TFieldDesc* top = field;
      while (top->ParentField() != nullptr) top = top->ParentField();
      if (field->Updateable() && qualifies(CR(top))) add(CR(top));
    } else if (qualifies(field)) {
      add(field);
    }
  }
}

// A list is built once per slot, so a later change of a field's read-only state does not show in a
// list that is already cached.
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

// With FSetFieldsReadOnly, fields outside the updating table become read-only and the others keep
// their state. Without it, every data field becomes writable and the outside ones are no longer
// required. A field without a table counts as outside, even when there is no updating table.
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

// Makes the next call of InitExtFieldsInfo work everything out again. FTablesInfo is not emptied
// here, and while it has entries the SQL is not parsed for tables again.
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
