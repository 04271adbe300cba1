/*
 * Answers catalogue queries by running an ODBC catalogue function in place of SQL text and copying
 * its rows into an in-memory result. A getter reads its restrictions, passes OpenCatalog a lambda,
 * defines and opens the result fields, copies rows through ForEachRow and returns Finish.
 * OpenCatalog stores the lambda in the command, whose PrepareStatement runs it on the statement
 * handle. The source record set is reused from call to call, so one catalogue call must be read to
 * its end before the next one opens.
 */
#include "ODBCMetaData.h"

#include <sql.h>
#include <sqlext.h>

#include <set>

#include "CodePages.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {

namespace {

// A missing list counts as no restriction, and a value of blanks is trimmed to empty, which the
// getters treat as not given.
std::string Restriction(TStrings* restrictions, const std::string& name) {
  return restrictions ? Trim(restrictions->Values(name)) : std::string();
}

// A catalogue argument: UTF-16 text, or null for an empty one.
struct TArg {
  explicit TArg(const std::string& text) : Text(Utf8ToUtf16(text)) {}
  // ODBC reads a null argument as "not restricted", while an empty string would ask for objects
  // that have no catalogue or schema. The pointer reaches into Text, so the TArg must live until
  // the call returns; the lambdas therefore build theirs as locals.
  SQLWCHAR* Ptr() { return Text.empty() ? nullptr : Text.data(); }
  // Counted in UTF-16 units, not bytes, as the wide catalogue functions expect.
  SQLSMALLINT Len() const { return static_cast<SQLSMALLINT>(Text.size()); }
  std::u16string Text;
};

// A cleared value becomes an empty string, so index names and key parts can be compared without a
// null check.
std::string Text(const Variant& value) {
  return value.IsClear() ? std::string() : Utf16ToUtf8(value.ToUnicodeString());
}

}  // namespace

// Call must be set before the record set opens. An error raised here as EODBCError is what
// OpenCatalog turns into false.
void TODBCMetaDataCommand::PrepareStatement() {
  VEX_ASSERT(Call != nullptr);
  Check(Call(Cli(), FStmt.Get()));
}

// Preparing has already produced the rows, so nothing is executed a second time; a command past
// csPrepared is left as it is.
void TODBCMetaDataCommand::Execute() {
  if (FCursorState > csPrepared) return;
  if (!GetPrepared()) Prepare();
  DetectCommandType();
}

// MetaCommand() casts to this type without a check, so the two must change together.
std::unique_ptr<TCRCommand> TODBCMetaDataRecordSet::CreateCommand() {
  return std::make_unique<TODBCMetaDataCommand>();
}

// OpenCatalog casts RecordSet() to this type without a check.
std::unique_ptr<TCRRecordSet> TODBCMetaData::CreateRecordSet() {
  return std::make_unique<TODBCMetaDataRecordSet>();
}

TODBCConnection& TODBCMetaData::Connection() {
  auto* connection = dynamic_cast<TODBCConnection*>(RecordSet().GetCommand()->GetConnection());
  VEX_ASSERT(connection != nullptr);
  return *connection;
}

// The previous call's cursor is closed before its Call is replaced. Only EODBCError means a
// refusal; other exceptions pass to the caller.
bool TODBCMetaData::OpenCatalog(TODBCCatalogCall call) {
  auto& recordSet = static_cast<TODBCMetaDataRecordSet&>(RecordSet());
  recordSet.Close();
  recordSet.MetaCommand().Call = std::move(call);
  try {
    recordSet.Open();
  } catch (const EODBCError&) {
    // Leaves the record set closed after a failed open, ready for the next catalogue call.
    recordSet.Close();
    return false;
  }
  return true;
}

// The callback reads the current source row and appends the result record itself, so returning
// early drops that row. The source is closed at the end; whatever depends on its field count must
// be read beforehand.
void TODBCMetaData::ForEachRow(const std::function<void()>& row) {
  TDataHelper& helper = RecordSetHelper();
  helper.AllocBuffer();
  RecordSet().SetToBegin();
  while (helper.NextRecord()) {
    MemDataHelper().InitRecord();
    row();
  }
  RecordSet().Close();
}

// Rewinds the result so that the caller starts at its first row.
TData* TODBCMetaData::Finish() {
  MemData().SetToBegin();
  return &MemData();
}

TData* TODBCMetaData::GetTables(TStrings* restrictions) {
  std::string catalog = Restriction(restrictions, "TABLE_CATALOG");
  std::string schema = Restriction(restrictions, "TABLE_SCHEMA");
  // A LOCAL scope replaces any catalogue and schema given in the restrictions with the
  // connection's current ones.
  if (UpperCase(Restriction(restrictions, "SCOPE")) == "LOCAL") {
    catalog = Connection().GetCachedCatalog();
    schema = Connection().GetCachedSchema();
  }
  std::string types = Restriction(restrictions, "TABLE_TYPE");
  if (types.empty()) types = "TABLE,SYSTEM TABLE,VIEW,SYNONYM,ALIAS";
  std::string name = Restriction(restrictions, "TABLE_NAME");
  if (name.empty()) name = "%";
  // The strings are captured by value, so the stored call owns what it needs when Open runs it.
  const bool opened = OpenCatalog([=](TODBCCliAPI& cli, SQLHANDLE stmt) {
    TArg c(catalog), s(schema), n(name), t(types);
    return cli.SQLTables(stmt, c.Ptr(), c.Len(), s.Ptr(), s.Len(), n.Ptr(), n.Len(), t.Ptr(),
                         t.Len());
  });
  // The fields are created even after a refusal, so the caller still gets the columns, without
  // rows.
  CreateTablesFields();
  OpenResult();
  if (opened)
    ForEachRow([&] {
      // The lists pair by position: source column numbers first, result field numbers second.
      CopyRecord({1, 2, 3, 4}, {1, 2, 3, 4});
      MemDataHelper().AppendRecord();
    });
  return Finish();
}

TData* TODBCMetaData::GetColumns(TStrings* restrictions) {
  const std::string catalog = Restriction(restrictions, "TABLE_CATALOG");
  const std::string schema = Restriction(restrictions, "TABLE_SCHEMA");
  std::string table = Restriction(restrictions, "TABLE_NAME");
  if (table.empty()) table = "%";
  std::string column = Restriction(restrictions, "COLUMN_NAME");
  if (column.empty()) column = "%";
  const bool opened = OpenCatalog([=](TODBCCliAPI& cli, SQLHANDLE stmt) {
    TArg c(catalog), s(schema), t(table), n(column);
    return cli.SQLColumns(stmt, c.Ptr(), c.Len(), s.Ptr(), s.Len(), t.Ptr(), t.Len(), n.Ptr(),
                          n.Len());
  });
  CreateColumnsFields();
  OpenResult();
  if (opened) {
    // ODBC 3 drivers return the ordinal position as column 17; ODBC 2 drivers stop short of it,
    // and the row number stands in.
    const bool wide = RecordSet().Fields().Count() > 16;
    int row = 0;
    ForEachRow([&] {
      ++row;
      // Source column 7, the column size, fills both field 7 and field 8; source 9 and 11 are the
      // decimal digits and the nullability.
      CopyRecord({1, 2, 3, 4, 6, 7, 7, 9, 11}, {1, 2, 3, 4, 6, 7, 8, 9, 10});
      if (wide) {
        CopyRecord({17, 13}, {5, 11});
      } else {
        MemDataHelper().SetFieldValue(5, Variant(row));
      }
      MemDataHelper().AppendRecord();
    });
  }
  return Finish();
}

TData* TODBCMetaData::GetProcedures(TStrings* restrictions) {
  std::string catalog = Restriction(restrictions, "PROCEDURE_CATALOG");
  std::string schema = Restriction(restrictions, "PROCEDURE_SCHEMA");
  if (UpperCase(Restriction(restrictions, "SCOPE")) == "LOCAL") {
    catalog = Connection().GetCachedCatalog();
    schema = Connection().GetCachedSchema();
  }
  std::string name = Restriction(restrictions, "PROCEDURE_NAME");
  if (name.empty()) name = "%";
  const bool opened = OpenCatalog([=](TODBCCliAPI& cli, SQLHANDLE stmt) {
    TArg c(catalog), s(schema), n(name);
    return cli.SQLProcedures(stmt, c.Ptr(), c.Len(), s.Ptr(), s.Len(), n.Ptr(), n.Len());
  });
  CreateProceduresFields();
  OpenResult();
  if (opened)
    ForEachRow([&] {
      CopyRecord({1, 2, 3}, {1, 2, 3});
      // Column 8 is the procedure type; a type the driver reports as unknown is listed as
      // PROCEDURE.
      const bool function = RecordSetHelper().GetFieldValue(8).ToInt32() == SQL_PT_FUNCTION;
      MemDataHelper().SetFieldValue(4, Variant::FromAnsi(function ? "FUNCTION" : "PROCEDURE"));
      MemDataHelper().AppendRecord();
    });
  return Finish();
}

TData* TODBCMetaData::GetProcedureParameters(TStrings* restrictions) {
  const std::string catalog = Restriction(restrictions, "PROCEDURE_CATALOG");
  const std::string schema = Restriction(restrictions, "PROCEDURE_SCHEMA");
  std::string name = Restriction(restrictions, "PROCEDURE_NAME");
  if (name.empty()) name = "%";
  // Unlike the procedure name, an empty value gets no "%" here: TArg sends it as null.
  std::string parameter = Restriction(restrictions, "PARAMETER_NAME");
  // Every parameter: a null pattern (psqlODBC answers no rows to "%").
  if (parameter == "%") parameter.clear();
  const bool opened = OpenCatalog([=](TODBCCliAPI& cli, SQLHANDLE stmt) {
    TArg c(catalog), s(schema), n(name), p(parameter);
    return cli.SQLProcedureColumns(stmt, c.Ptr(), c.Len(), s.Ptr(), s.Len(), n.Ptr(), n.Len(),
                                   p.Ptr(), p.Len());
  });
  CreateProcedureParametersFields();
  OpenResult();
  if (opened) {
    // Column 18 holds the ordinal position where the driver supplies it.
    const bool wide = RecordSet().Fields().Count() >= 18;
    int row = 0;
    ForEachRow([&] {
      const int columnType = RecordSetHelper().GetFieldValue(5).ToInt32();
      // Columns of a returned result set are not parameters. They are skipped before row is
      // counted, so a parameter, a result column and a parameter are numbered 1 and 2.
      if (columnType == SQL_RESULT_COL) return;
      ++row;
      CopyRecord({1, 2, 3, 4, 7, 8, 8, 10}, {1, 2, 3, 4, 7, 8, 9, 10});
      // A function's return value is listed as OUT; an unknown column type leaves field 6 unset.
      const char* direction = columnType == SQL_PARAM_INPUT          ? "IN"
                              : columnType == SQL_PARAM_INPUT_OUTPUT ? "IN/OUT"
                              : columnType == SQL_PARAM_OUTPUT || columnType == SQL_RETURN_VALUE
                                  ? "OUT"
                                  : nullptr;
      if (direction) MemDataHelper().SetFieldValue(6, Variant::FromAnsi(direction));
      if (wide)
        CopyRecord({18}, {5});
      else
        MemDataHelper().SetFieldValue(5, Variant(row));
      MemDataHelper().AppendRecord();
    });
  }
  return Finish();
}

// SQLStatistics returns one row for each column of an index. With columns false, those rows are
// folded into one per index.
TData* TODBCMetaData::GetIndexRows(TStrings* restrictions, bool columns) {
  const std::string catalog = Restriction(restrictions, "TABLE_CATALOG");
  const std::string schema = Restriction(restrictions, "TABLE_SCHEMA");
  const std::string table = Restriction(restrictions, "TABLE_NAME");
  SQLUSMALLINT unique = SQL_INDEX_ALL;
  if (columns && Restriction(restrictions, "UNIQUE") == "1") unique = SQL_INDEX_UNIQUE;
  const bool opened = OpenCatalog([=](TODBCCliAPI& cli, SQLHANDLE stmt) {
    TArg c(catalog), s(schema), t(table);
    return cli.SQLStatistics(stmt, c.Ptr(), c.Len(), s.Ptr(), s.Len(), t.Ptr(), t.Len(), unique,
                             SQL_QUICK);
  });
  if (columns)
    CreateIndexColumnsFields();
  else
    CreateIndexesFields();
  OpenResult();
  if (opened) {
    std::string previous;
    bool first = true;
    ForEachRow([&] {
      // A table statistics row describes the table itself and names no index.
      if (RecordSetHelper().GetFieldValue(7).ToInt32() == SQL_TABLE_STAT) return;
      const std::string index = Text(RecordSetHelper().GetFieldValue(6));
      if (!columns) {
        // ODBC orders the rows so that those of one index are adjacent, and comparing with the
        // previous name is enough: A, A, B gives two records. The first flag lets through a
        // leading row with an empty name, which would equal the initial previous.
        if (!first && index == previous) return;
        first = false;
        previous = index;
        // The table's catalogue and schema also fill fields 4 and 5.
        CopyRecord({1, 2, 3, 1, 2, 6}, {1, 2, 3, 4, 5, 6});
        // Source column 4 is NON_UNIQUE, so the flag is inverted: 0 becomes 1.
        MemDataHelper().SetFieldValue(
            7, Variant(RecordSetHelper().GetFieldValue(4).ToInt32() == 0 ? 1 : 0));
      } else {
        CopyRecord({1, 2, 3, 1, 2, 6, 9, 8}, {1, 2, 3, 4, 5, 6, 7, 8});
        // Only "D" means descending; a null, from an index without a sort order, gives ASC.
        const bool descending = Text(RecordSetHelper().GetFieldValue(10)) == "D";
        MemDataHelper().SetFieldValue(9, Variant::FromAnsi(descending ? "DESC" : "ASC"));
      }
      MemDataHelper().AppendRecord();
    });
  }
  return Finish();
}

TData* TODBCMetaData::GetIndexes(TStrings* restrictions) {
  return GetIndexRows(restrictions, false);
}

TData* TODBCMetaData::GetIndexColumns(TStrings* restrictions) {
  return GetIndexRows(restrictions, true);
}

// Three catalogue calls feed one result, so the fields are opened once before them, and a refused
// call merely adds no rows.
TData* TODBCMetaData::GetConstraintRows(TStrings* restrictions, bool columns) {
  const std::string catalog = Restriction(restrictions, "TABLE_CATALOG");
  const std::string schema = Restriction(restrictions, "TABLE_SCHEMA");
  const std::string table = Restriction(restrictions, "TABLE_NAME");
  ClearResultFields();
  for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME"})
    AddField(name, dtAStr, 100);
  AddField("CONSTRAINT_NAME", dtAStr, 128);
  if (columns)
    AddField("COLUMN_NAME", dtAStr, 100);
  else
    AddField("CONSTRAINT_TYPE", dtAStr, 11);
  OpenResult();
  // Shared by all passes, so order matters: a primary key's own unique index usually repeats its
  // name, and the UNIQUE pass then drops it because the PRIMARY KEY pass added that key first.
  std::set<std::string> added;
  // One pass: the source columns of catalog, schema, table, constraint name
  // and column name, and the constraint type.
  auto pass = [&](TODBCCatalogCall call, std::vector<int> source, const char* type,
                  bool skipTableStats) {
    if (!OpenCatalog(std::move(call))) return;
    ForEachRow([&] {
      if (skipTableStats && RecordSetHelper().GetFieldValue(7).ToInt32() == SQL_TABLE_STAT) return;
      std::string key;
      for (size_t i = 0; i < 4; ++i)
        key += (i ? " " : "") + Text(RecordSetHelper().GetFieldValue(source[i]));
      // With the column name in the key, each column of a composite key keeps its row; without it,
      // a two-column key collapses into one constraint record.
      if (columns) key += " " + Text(RecordSetHelper().GetFieldValue(source[4]));
      if (!added.insert(key).second) return;
      if (columns) {
        CopyRecord(source, {1, 2, 3, 4, 5});
      } else {
        // Drops the column name's source number so that four sources match four targets; after the
        // first row this changes nothing.
        source.resize(4);
        CopyRecord(source, {1, 2, 3, 4});
        MemDataHelper().SetFieldValue(5, Variant::FromAnsi(type));
      }
      MemDataHelper().AppendRecord();
    });
  };
  pass(
      [=](TODBCCliAPI& cli, SQLHANDLE stmt) {
        TArg c(catalog), s(schema), t(table);
        return cli.SQLPrimaryKeys(stmt, c.Ptr(), c.Len(), s.Ptr(), s.Len(), t.Ptr(), t.Len());
      },
      {1, 2, 3, 6, 4}, "PRIMARY KEY", false);
  pass(
      [=](TODBCCliAPI& cli, SQLHANDLE stmt) {
        TArg c(catalog), s(schema), t(table);
        // The primary key table is left null and the foreign key table given, which asks for the
        // foreign keys held by this table, not those pointing at it. Hence the source columns from
        // 5 on.
        return cli.SQLForeignKeys(stmt, nullptr, 0, nullptr, 0, nullptr, 0, c.Ptr(), c.Len(),
                                  s.Ptr(), s.Len(), t.Ptr(), t.Len());
      },
      {5, 6, 7, 12, 8}, "FOREIGN KEY", false);
  pass(
      [=](TODBCCliAPI& cli, SQLHANDLE stmt) {
        TArg c(catalog), s(schema), t(table);
        return cli.SQLStatistics(stmt, c.Ptr(), c.Len(), s.Ptr(), s.Len(), t.Ptr(), t.Len(),
                                 SQL_INDEX_UNIQUE, SQL_QUICK);
      },
      {1, 2, 3, 6, 9}, "UNIQUE", true);
  return Finish();
}

TData* TODBCMetaData::GetConstraints(TStrings* restrictions) {
  return GetConstraintRows(restrictions, false);
}

TData* TODBCMetaData::GetConstraintColumns(TStrings* restrictions) {
  return GetConstraintRows(restrictions, true);
}

TData* TODBCMetaData::GetDataTypes(TStrings* restrictions) {
  (void)restrictions;
  const bool opened = OpenCatalog(
      [](TODBCCliAPI& cli, SQLHANDLE stmt) { return cli.SQLGetTypeInfo(stmt, SQL_ALL_TYPES); });
  ClearResultFields();
  if (!opened) {
    for (const char* name : {"TABLE_CATALOG", "TABLE_SCHEMA", "TABLE_NAME", "COLUMN_NAME"})
      AddField(name, dtAStr, 100);
    AddField("COLUMN_POSITION", dtInt32);
    OpenResult();
    return Finish();
  }
  // The order must follow the columns of SQLGetTypeInfo, because rows are copied number to number.
  struct {
    const char* name;
    Word dataType;
    int length;
  } fields[] = {{"TYPE_NAME", dtAStr, 100},        {"DATA_TYPE", dtInt16, 0},
                {"COLUMN_SIZE", dtInt32, 0},       {"LITERAL_PREFIX", dtAStr, 100},
                {"LITERAL_SUFFIX", dtAStr, 100},   {"CREATE_PARAMS", dtAStr, 100},
                {"NULLABLE", dtInt16, 0},          {"CASE_SENSITIVE", dtInt16, 0},
                {"SEARCHABLE", dtInt16, 0},        {"UNSIGNED_ATTRIBUTE", dtInt16, 0},
                {"FIXED_PREC_SCALE", dtInt16, 0},  {"AUTO_UNIQUE_VALUE", dtInt16, 0},
                {"LOCAL_TYPE_NAME", dtAStr, 100},  {"MINIMUM_SCALE", dtInt16, 0},
                {"MAXIMUM_SCALE", dtInt16, 0},     {"SQL_DATA_TYPE", dtInt16, 0},
                {"SQL_DATETIME_SUB", dtInt16, 0},  {"NUM_PREC_RADIX", dtInt32, 0},
                {"INTERVAL_PRECISION", dtInt16, 0}};
  for (const auto& f : fields) AddField(f.name, f.dataType, f.length);
  OpenResult();
  // A driver may return fewer columns: with 15, only fields 1 to 15 are copied and the last four
  // stay unset. Columns beyond the 19 known ones are ignored.
  const int available = std::min(19, RecordSet().Fields().Count());
  std::vector<int> numbers;
  for (int i = 1; i <= available; ++i) numbers.push_back(i);
  ForEachRow([&] {
    CopyRecord(numbers, numbers);
    MemDataHelper().AppendRecord();
  });
  return Finish();
}

}  // namespace vex
