// TSQLiteMetaData (with the CREATE TABLE reader), TSQLiteInfo and TSQLiteLoader.
#include <memory>

#include "CodePages.h"
#include "Format.h"
#include "LiteClasses.h"
#include "Startup.h"
#include "StringLists.h"
#include "SysUtils.h"

namespace vex {

namespace {

// The parser's codes for the three symbols that shape a column list; the reader below compares
// lexem codes with them, so they must agree with TLiteParser's own symbol codes.
constexpr int kOpenParen = 8;
constexpr int kCloseParen = 9;
constexpr int kComma = 12;

// A function-local static is built on first use, so the registrar below can fill it during static
// initialization whatever the order of the units. It holds null until start-up has run and again
// after shutdown.
std::unique_ptr<TSQLiteInfo>& SharedInfo() {
  static std::unique_ptr<TSQLiteInfo> info;
  return info;
}

// The first callback creates the shared info at unit start-up, the second drops it at shutdown;
// LiteSQLInfo is usable only between the two.
TUnitRegistrar registrar(
    452, "LiteClasses",
    [] { SharedInfo() = std::make_unique<TSQLiteInfo>(&TLiteParser::StaticClass()); },
    [] { SharedInfo().reset(); });

// Plain identifiers and codes from 100 up both count as words. The reader then decides by the
// word's text, so it does not matter which of the two a keyword arrives as.
bool IsWord(int code) { return code == lcIdent || code >= 100; }

// Expects lower-case text. A list item that starts with one of these words is a table constraint,
// so the first such item ends the column definitions.
bool IsConstraintWord(const std::string& lower) {
  return lower == "constraint" || lower == "primary" || lower == "foreign" || lower == "check" ||
         lower == "unique";
}

// A restriction's value, trimmed.
std::string Restriction(TStrings* restrictions, const char* name) {
  // A null list reads like a missing value. Callers take the empty text as "no filter", or as an
  // error where the table is required.
  return restrictions != nullptr ? Trim(restrictions->Values(name)) : std::string();
}

// The callers run this before they build any fields, so a missing table raises before a result is
// started.
std::string RequiredTable(TStrings* restrictions) {
  std::string table = Restriction(restrictions, "TABLE_NAME");
  if (table.empty()) throw Exception(Format(SRestrictionMustBeSet, {"TABLE_NAME"}));
  return table;
}

// An object name as one quoted identifier of the engine's SQL.
std::string QuotedName(const std::string& name) {
  const TSQLiteInfo& info = LiteSQLInfo();
  // Existing quotes come off first, so a name that arrives quoted is not quoted twice: "my table"
  // with its double quotes becomes [my table].
  return info.Quote(info.IsQuoted(name) ? info.UnQuote(name) : name, '[', ']');
}

// Result fields hold ANSI text while this unit works in UTF-8, so text built here goes through
// this conversion on its way into a record.
Variant AnsiValue(const std::string& utf8) { return Variant::FromAnsi(Utf8ToAnsi(utf8)); }

}  // namespace

// The reference is valid until the registrar's shutdown callback resets the holder, so it must not
// be kept beyond that.
TSQLiteInfo& LiteSQLInfo() {
  VEX_ASSERT_MSG(SharedInfo() != nullptr, "LiteClasses used before unit start-up");
  return *SharedInfo();
}

// ---------------------------------------------------------------------------
// ParseTableSQL

void TSQLiteMetaData::ParseTableSQL(const std::string& sql, std::string& tableName,
                                    TTableMembers& members) {
  // The name works both ways: a caller's non-empty tableName is kept and used for the constraint
  // names, an empty one is filled from the text. read() below collects columns and constraints as
  // far as the text allows, then finish() derives lengths and names from what was collected.
  members = TTableMembers();
  const TSQLiteInfo& info = LiteSQLInfo();
  TLiteParser parser(sql);
  parser.SetOmitBlank(true);
  parser.SetOmitComment(true);
  // Names keep the case they were written in, which is why every keyword test goes through
  // lower().
  parser.SetUppered(false);
  parser.SetQuotedString(true);
  std::string lexem;
  // All reading shares the one lexem: each call overwrites it, and lower() sees only the latest.
  // Text needed later must be copied before the next call.
  auto next = [&]() { return parser.GetNext(lexem); };
  auto lower = [&]() { return LowerCase(lexem); };

  // Works on whatever read() left behind. It must run after the reading, since a constraint's name
  // is made from the table's name and its columns' names.
  auto finish = [&]() {
    for (TColumnInfo& column : members.Columns) {
      // -1 stands for "not given" and remains unless ParseTypeLength finds a number in the type.
      int length = -1;
      int scale = -1;
      ParseTypeLength(column.DataType, length, scale);
      column.Length = length;
      column.Scale = scale;
    }
    const std::string table = LowerCase(tableName);
    for (TConstraintInfo& constraint : members.Constraints) {
      switch (constraint.ConstraintType) {
        case ctPrimaryKey:
          constraint.Name = "pk_" + table;
          // Only a key over a single column can mark that column; a composite key marks none.
          if (constraint.ColumnInfo.size() == 1) {
            TColumnInfo& column =
                members.Columns[static_cast<size_t>(constraint.ColumnInfo[0].ColumnIndex)];
            if (column.DataType == "integer") column.IsAutoincrement = true;
          }
          // This continues the outer loop, not the switch, so a primary key gets no column suffix.
          // For a table Orders the key is pk_orders, while a unique constraint over Code and
          // Region becomes u_orders_code_region.
          continue;
        case ctUnique:
          constraint.Name = "u_" + table;
          break;
        case ctCheck:
          constraint.Name = "c_" + table;
          break;
        case ctForeignKey:
          constraint.Name = "fk_" + table;
          break;
      }
      for (const TIndexColumnInfo& c : constraint.ColumnInfo)
        constraint.Name +=
            "_" + LowerCase(members.Columns[static_cast<size_t>(c.ColumnIndex)].Name);
    }
  };

  // The lexer raises for a character it does not know (a control character
  // such as NUL or 0x02); the reading ends there, as at the end of the text
  // (LiteParseTableSQL.ControlCharactersEndTheReading).
  auto read = [&]() {
    int code = 0;
    if (tableName.empty()) {
      // Stops at the first "table"; the words "if not exists" that may follow it are passed over
      // below. For "CREATE TABLE IF NOT EXISTS t (" the name taken is t.
      for (code = next(); code != lcEnd; code = next())
        if (lower() == "table" || lower() == "exists") break;
      if (code == lcEnd) return;
      code = next();
      while (code != lcEnd && (lower() == "if" || lower() == "not" || lower() == "exists"))
        code = next();
      if (code == lcEnd) return;
      tableName = lexem;
    }
    // With a name given by the caller, this one call skips the whole head of the statement. A text
    // without a parenthesis, such as the empty one of an unknown table, ends here with no members.
    if (parser.ToLexem(kOpenParen) != kOpenParen) return;

    // Column definitions.
    code = next();
    // At the top of each turn, code and lexem hold the first lexem of a list item, here the
    // column's name.
    while (code != lcEnd && IsWord(code) && !IsConstraintWord(lower())) {
      TColumnInfo column;
      column.Name = info.IsQuoted(lexem) ? info.UnQuote(lexem) : lexem;
      members.Columns.push_back(column);
      const int columnIndex = static_cast<int>(members.Columns.size()) - 1;
      // Changes must reach the element in the list: the local column was copied in by push_back,
      // and writing to it afterwards would be lost.
      auto current = [&]() -> TColumnInfo& {
        return members.Columns[static_cast<size_t>(columnIndex)];
      };
      // The type is all text from the column's name up to its first constraint word. "price
      // DECIMAL(10, 2) NOT NULL" collects DECIMAL(10,2): the comma stands at depth 1, so it
      // belongs to the type, and "not" ends the collecting.
      bool collecting = true;
      bool endOfList = false;
      std::string previous;
      int depth = 0;
      for (code = next(); code != lcEnd; code = next()) {
        const std::string word = IsWord(code) ? lower() : std::string();
        if (word == "primary" || word == "unique") {
          // A constraint written on a column is stored in the same form as a table constraint over
          // that one column, so finish() and the metadata queries treat both alike.
          TConstraintInfo constraint;
          constraint.ConstraintType = word == "primary" ? ctPrimaryKey : ctUnique;
          constraint.ColumnInfo.push_back({columnIndex, false});
          members.Constraints.push_back(constraint);
          collecting = false;
          if (word == "primary") {
            next();  // KEY
            // Looks one lexem past KEY. If the text ends there, code stays lcEnd for the check
            // after the loop; otherwise the lexem is put back, or the loop would miss a comma or
            // parenthesis that ends the column.
            code = next();
            if (LowerCase(current().DataType) == "integer") current().IsAutoincrement = true;
            if (code == lcEnd) break;
            parser.Back();
          }
        } else if (word == "not") {
          collecting = false;
        } else if (word == "null") {
          // NULL alone leaves the column nullable; only a directly preceding word "not",
          // remembered in previous, makes it NOT NULL.
          current().NotNull = previous == "not";
          collecting = false;
        } else if (word == "foreign" || word == "check" || word == "autoincrement") {
          collecting = false;
        } else if (word == "default") {
          // The value is consumed here, so the NULL of "DEFAULT NULL" is not taken for a
          // constraint on the next turn.
          if (next() != lcEnd) current().Default = lexem;
          collecting = false;
        } else if (code == kOpenParen) {
          ++depth;
          if (collecting) current().DataType += lexem;
        } else if (code == kCloseParen) {
          // At depth 0 no parenthesis of this column is open, so this one closes the whole list
          // and no table constraints can follow.
          if (depth == 0) {
            endOfList = true;
            break;
          }
          --depth;
          if (collecting) current().DataType += lexem;
        } else if (code == kComma && depth == 0) {
          break;
        } else if (collecting) {
          if (IsWord(code)) {
            // The parser drops blanks, so one is put back between words: "double precision" stays
            // two words, while digits and symbols are joined directly.
            if (!current().DataType.empty()) current().DataType += ' ';
            current().DataType += lexem;
          } else {
            current().DataType += lexem;
          }
        }
        if (!word.empty()) previous = word;
      }
      // Otherwise a comma ended the column, and the next lexem starts another column or the first
      // table constraint.
      if (endOfList || code == lcEnd) return;
      code = next();
    }

    // Table constraints.
    while (code != lcEnd && IsWord(code) && IsConstraintWord(lower())) {
      // Passes over "CONSTRAINT name" to the word that tells the kind. The declared name is not
      // kept; finish() builds one from the table and columns.
      while (code != lcEnd && lower() != "primary" && lower() != "foreign" && lower() != "check" &&
             lower() != "unique")
        code = next();
      if (code == lcEnd) break;
      TConstraintInfo constraint;
      const std::string kind = lower();
      constraint.ConstraintType = kind == "primary"   ? ctPrimaryKey
                                  : kind == "unique"  ? ctUnique
                                  : kind == "foreign" ? ctForeignKey
                                                      : ctCheck;
      // Skips words such as KEY before the parenthesis. Without one, the reading stops and this
      // constraint is not recorded.
      if (parser.ToLexem(kOpenParen) != kOpenParen) break;
      for (code = next(); code != lcEnd && code != kCloseParen; code = next()) {
        if (code == kComma) continue;
        // Each lexem is matched against the known columns without regard to case, and those that
        // match none are ignored. "CHECK (qty > 0)" therefore yields just the column qty.
        const std::string name = LowerCase(info.IsQuoted(lexem) ? info.UnQuote(lexem) : lexem);
        for (size_t c = 0; c < members.Columns.size(); ++c) {
          if (LowerCase(members.Columns[c].Name) != name) continue;
          TIndexColumnInfo column{static_cast<int>(c), false};
          // One lexem of look-ahead for DESC. Anything else goes back, since the loop must still
          // see the comma or the closing parenthesis.
          code = next();
          if (code != lcEnd && IsWord(code) && lower() == "desc")
            column.IsDesc = true;
          else
            parser.Back();
          constraint.ColumnInfo.push_back(column);
          break;
        }
      }
      members.Constraints.push_back(constraint);
      // Up to the "," of the next constraint or the ")" that ends the list.
      int depth = 0;
      for (code = next(); code != lcEnd; code = next()) {
        if (code == kOpenParen) ++depth;
        // Passes over trailing clauses. In "REFERENCES parent (id), ..." the first ")" finds depth
        // 1 and only lowers it to 0, so the comma after it ends this constraint; a ")" met at
        // depth 0 closes the table's list.
        if (code == kCloseParen && depth-- == 0) return;
        if (code == kComma && depth == 0) break;
      }
      if (code == lcEnd) break;
      code = next();
    }
  };
  try {
    // When the lexer raises midway, a column already started stays with the details read so far,
    // but a table constraint is lost unless its column list was complete, as it is added only
    // then.
    read();
  } catch (const Exception&) {
    // what was read before the character stays
  }
  // Outside the try block, so members from a reading that was cut short also get their lengths and
  // names.
  finish();
}

// ---------------------------------------------------------------------------
// TSQLiteMetaData

std::unique_ptr<TCRRecordSet> TSQLiteMetaData::CreateRecordSet() {
  return std::make_unique<TSQLiteRecordSet>();
}

TSQLiteConnection& TSQLiteMetaData::Connection() {
  // The cast gives null both for no connection and for one of another class, so either case raises
  // the same error.
  auto* connection = dynamic_cast<TSQLiteConnection*>(RecordSet().GetConnection());
  if (connection == nullptr) throw Exception(SConnectionNotDefined);
  return *connection;
}

// All queries made through here share one record set: a result must be read to its end, or copied,
// before the next call closes it. The helper's buffer is allocated after each Open and before the
// first NextRecord.
void TSQLiteMetaData::OpenQuery(const std::string& sql) {
  RecordSet().Close();
  RecordSet().SetSQL(sql);
  RecordSet().Open();
  RecordSetHelper().AllocBuffer();
}

void TSQLiteMetaData::InternalGetMetaDataKindsList(TStringList& list) {
  list.Clear();
  for (const char* kind : {"MetaDataKinds", "Restrictions", "Tables", "Columns", "Indexes",
                           "IndexColumns", "Constraints", "ConstraintColumns"})
    list.Add(kind);
  // Set before the sort, so the order and later lookups both ignore case.
  list.SetCaseSensitive(false);
  list.Sort();
}

// SQLite has no stored procedures, so this kind and the parameters kind raise an error instead of
// returning an empty result.
TData* TSQLiteMetaData::GetProcedures(TStrings* restrictions) {
  (void)restrictions;
  throw Exception(SUnsupportedMetaDataKind);
}

TData* TSQLiteMetaData::GetProcedureParameters(TStrings* restrictions) {
  (void)restrictions;
  throw Exception(SUnsupportedMetaDataKind);
}

TData* TSQLiteMetaData::GetTables(TStrings* restrictions) {
  const std::string name = Restriction(restrictions, "TABLE_NAME");
  const std::string types = Restriction(restrictions, "TABLE_TYPE");
  std::vector<bool> flags;
  // Gives one flag for each listed kind, in the order of the list: flags[0] is for tables,
  // flags[1] for views.
  ParseTypes(types, {"table", "view"}, flags);
  std::string typeList;
  if (flags[0]) typeList = "'table'";
  if (flags[1]) typeList += typeList.empty() ? "'view'" : ", 'view'";
  if (typeList.empty()) typeList = "''";
  // The name goes in as a literal with its quotes doubled
  // (LiteMetaDataTest.KindsMatchTheCatalogue: a table named o'brien).
  const std::string where =
      name.empty() ? std::string()
                   : "lower(name) = " + TSQLInfo::ToStringConst(LowerCase(name)) + " AND ";
  CreateTablesFields();
  OpenResult();
  OpenQuery("SELECT name, type FROM sqlite_master WHERE " + where + "lower(type) IN (" + typeList +
            ") ORDER BY name");
  while (RecordSetHelper().NextRecord()) {
    MemDataHelper().InitRecord();
    // Fields count from 1: the query's name and type go into the result's fields 3 and 4, and the
    // fields before them are left unset.
    CopyRecord({1, 2}, {3, 4});
    MemDataHelper().AppendRecord();
  }
  RecordSet().Close();
  // The rows are rewound for the caller, who gets a pointer to data that this object goes on
  // owning.
  MemData().SetToBegin();
  return &MemData();
}

void TSQLiteMetaData::CreateColumnsFields() {
  TCRMetaData::CreateColumnsFields();
  // Must come after the base fields: GetColumns writes the key value by position, as field 12.
  AddField("PRIMARY_KEY", dtInt32);
}

TData* TSQLiteMetaData::GetColumns(TStrings* restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string column = Restriction(restrictions, "COLUMN_NAME");
  CreateColumnsFields();
  OpenResult();
  OpenQuery("PRAGMA table_info(" + QuotedName(LowerCase(table)) + ")");
  TDataHelper& source = RecordSetHelper();
  TDataHelper& dest = MemDataHelper();
  // Reads a source field as UTF-8, with null as empty text.
  auto text = [&](int index) {
    const Variant v = source.GetFieldValue(index);
    return v.IsClear() ? std::string() : AnsiToUtf8(v.ToAnsiString());
  };
  while (source.NextRecord()) {
    const std::string name = text(2);
    if (!column.empty() && !SameText(column, name)) continue;
    dest.InitRecord();
    dest.SetFieldValue(3, AnsiValue(table));
    dest.SetFieldValue(4, AnsiValue(name));
    // The engine numbers columns from 0, the result from 1.
    dest.SetFieldValue(5, Variant(source.GetFieldValue(1).ToInt32() + 1));
    std::string type = text(3);
    int length = -1;
    int scale = -1;
    ParseTypeLength(type, length, scale);
    dest.SetFieldValue(6, AnsiValue(type));
    // A length alone goes to field 7, a length with a scale to fields 8 and 9: varchar(20) sets 7
    // to 20, decimal(10,2) sets 8 to 10 and 9 to 2. With neither, all three stay unset.
    if (scale < 0) {
      if (length >= 0) dest.SetFieldValue(7, Variant(length));
    } else {
      dest.SetFieldValue(8, Variant(length));
      dest.SetFieldValue(9, Variant(scale));
    }
    // Turns the engine's "not null" flag into "nullable": 1 becomes 0 and 0 becomes 1.
    dest.SetFieldValue(10, Variant(1 - source.GetFieldValue(4).ToInt32()));
    const Variant def = source.GetFieldValue(5);
    // A column without a default leaves the field unset.
    if (!def.IsClear()) dest.SetFieldValue(11, Variant::FromAnsi(def.ToAnsiString()));
    // The engine gives the column's place within the primary key, not a plain flag: 0 outside the
    // key, and 2 for the second column of a composite key.
    dest.SetFieldValue(12, Variant(source.GetFieldValue(6).ToInt32()));
    dest.AppendRecord();
  }
  RecordSet().Close();
  MemData().SetToBegin();
  return &MemData();
}

TData* TSQLiteMetaData::GetIndexes(TStrings* restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string index = Restriction(restrictions, "INDEX_NAME");
  CreateIndexesFields();
  OpenResult();
  OpenQuery("PRAGMA index_list(" + QuotedName(LowerCase(table)) + ")");
  TDataHelper& source = RecordSetHelper();
  while (source.NextRecord()) {
    const std::string name = AnsiToUtf8(source.GetFieldValue(2).ToAnsiString());
    // Index names are compared exactly, case included, unlike the column filter in GetColumns.
    if (!index.empty() && name != index) continue;
    MemDataHelper().InitRecord();
    MemDataHelper().SetFieldValue(3, AnsiValue(table));
    MemDataHelper().SetFieldValue(6, AnsiValue(name));
    MemDataHelper().SetFieldValue(7, Variant(source.GetFieldValue(3).ToInt32()));
    MemDataHelper().AppendRecord();
  }
  RecordSet().Close();
  MemData().SetToBegin();
  return &MemData();
}

TData* TSQLiteMetaData::GetIndexColumns(TStrings* restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string index = Restriction(restrictions, "INDEX_NAME");
  const std::string unique = Restriction(restrictions, "UNIQUE");
  CreateIndexColumnsFields();
  OpenResult();
  OpenQuery("PRAGMA index_list(" + QuotedName(LowerCase(table)) + ")");
  struct TIndex {
    std::string Name;
    std::string Unique;
  };
  // The matching indexes are gathered first, so the shared record set is closed before the query
  // for each index runs.
  std::vector<TIndex> indexes;
  while (RecordSetHelper().NextRecord()) {
    TIndex item{AnsiToUtf8(RecordSetHelper().GetFieldValue(2).ToAnsiString()),
                RecordSetHelper().GetFieldValue(3).ToAnsiString()};
    if (!index.empty() && item.Name != index) continue;
    const bool uniqueText = LowerCase(item.Unique).find("unique") != std::string::npos;
    if (unique == "1") {
      if (item.Unique != "1" && !uniqueText) continue;
    } else if (unique == "0" || unique.empty()) {
      if (item.Unique != "0" && uniqueText) continue;
    } else {
      // A UNIQUE restriction other than "1", "0" or empty matches no index, so the result has no
      // rows.
      continue;
    }
    indexes.push_back(item);
  }
  RecordSet().Close();

  TSQLiteRecordSet columns;
  columns.SetConnection(&Connection());
  columns.DataTypeMap().SetEnabled(false);
  columns.SetProp(prFetchAll, Variant(true));
  columns.SetProp(prFlatBuffers, Variant(false));
  // The helper refers to columns and is declared after it, so it is destroyed first.
  TDataHelper helper(&columns);
  for (const TIndex& item : indexes) {
    // The index name is quoted as an identifier: a name with a blank works
    // (LiteMetaDataTest.KindsMatchTheCatalogue).
    columns.SetSQL("PRAGMA index_info(" + QuotedName(item.Name) + ")");
    columns.Open();
    helper.AllocBuffer();
    while (helper.NextRecord()) {
      MemDataHelper().InitRecord();
      MemDataHelper().SetFieldValue(3, AnsiValue(table));
      MemDataHelper().SetFieldValue(6, AnsiValue(item.Name));
      MemDataHelper().SetFieldValue(7, helper.GetFieldValue(3));
      // index_info counts a column's place in the index from 0, the result from 1.
      MemDataHelper().SetFieldValue(8, Variant(helper.GetFieldValue(1).ToInt32() + 1));
      MemDataHelper().SetFieldValue(9, Variant::FromAnsi("ASC"));
      MemDataHelper().AppendRecord();
    }
    columns.Close();
  }
  MemData().SetToBegin();
  return &MemData();
}

TTableMembers TSQLiteMetaData::ReadTableMembers(const std::string& tableName) {
  OpenQuery("SELECT sql FROM sqlite_master WHERE Lower(name) = " +
            TSQLInfo::ToStringConst(LowerCase(tableName)) + " AND type = 'table'");
  std::string sql;
  if (RecordSetHelper().NextRecord())
    sql = AnsiToUtf8(RecordSetHelper().GetFieldValue(1).ToAnsiString());
  RecordSet().Close();
  TTableMembers members;
  // A copy, because ParseTableSQL takes the name by reference. As it is not empty, the constraint
  // names are built from the caller's table name and not from the stored text. An unknown table
  // leaves sql empty and gives no members, without an error.
  std::string name = tableName;
  ParseTableSQL(sql, name, members);
  return members;
}

TData* TSQLiteMetaData::GetConstraints(TStrings* restrictions) {
  const std::string table = RequiredTable(restrictions);
  const TTableMembers members = ReadTableMembers(table);
  CreateConstraintsFields();
  OpenResult();
  // Indexed by ConstraintType, so the order must follow the enumeration's values.
  static const char* const kTypes[] = {"PRIMARY KEY", "UNIQUE", "CHECK", "FOREIGN KEY"};
  for (const TConstraintInfo& constraint : members.Constraints) {
    MemDataHelper().InitRecord();
    MemDataHelper().SetFieldValue(3, AnsiValue(table));
    MemDataHelper().SetFieldValue(4, AnsiValue(constraint.Name));
    MemDataHelper().SetFieldValue(5, Variant::FromAnsi(kTypes[constraint.ConstraintType]));
    MemDataHelper().AppendRecord();
  }
  MemData().SetToBegin();
  return &MemData();
}

TData* TSQLiteMetaData::GetConstraintColumns(TStrings* restrictions) {
  const std::string table = RequiredTable(restrictions);
  const std::string name = Restriction(restrictions, "CONSTRAINT_NAME");
  const TTableMembers members = ReadTableMembers(table);
  CreateConstraintColumnsFields();
  OpenResult();
  for (const TConstraintInfo& constraint : members.Constraints) {
    // The filter is compared exactly with the generated name, such as u_orders_code, not with the
    // name declared in the SQL.
    if (!name.empty() && constraint.Name != name) continue;
    // Starts again for each constraint; the increment comes before the value is stored, so the
    // first column has position 1.
    int position = 0;
    for (const TIndexColumnInfo& column : constraint.ColumnInfo) {
      MemDataHelper().InitRecord();
      MemDataHelper().SetFieldValue(3, AnsiValue(table));
      MemDataHelper().SetFieldValue(4, AnsiValue(constraint.Name));
      MemDataHelper().SetFieldValue(
          5, AnsiValue(members.Columns[static_cast<size_t>(column.ColumnIndex)].Name));
      MemDataHelper().SetFieldValue(6, Variant(++position));
      MemDataHelper().AppendRecord();
    }
  }
  MemData().SetToBegin();
  return &MemData();
}

// ---------------------------------------------------------------------------
// TSQLiteInfo

bool TSQLiteInfo::IsQuoted(const std::string& value) const {
  // A single quote character cannot be both the opening and the closing one.
  if (value.size() < 2) return false;
  const char first = value.front();
  const char last = value.back();
  return (first == '"' || first == '[' || first == '`') &&
         (last == '"' || last == ']' || last == '`');
}

void TSQLiteInfo::SplitObjectName(const std::string& name, TSQLObjectInfo& info) const {
  TSQLInfo::SplitObjectName(name, info);
  // In SQLite the prefix of a name is a database, such as main or an attached one, not a schema.
  // The part the base class reads as the schema therefore moves to the catalog: main.orders gives
  // catalog main and name orders.
  info.Catalog = info.Schema;
  info.Schema.clear();
}

void TSQLiteInfo::ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const {
  TSQLInfo::ParseTablesInfo(sql, tablesInfo);
  for (int i = 0; i < tablesInfo.Count(); ++i) {
    TCRTableInfo* table = tablesInfo[i];
    const std::string full = table->TableName();
    // The full name is saved before the short one replaces it: main.orders stays as the full name,
    // and the table name becomes orders.
    table->SetTableNameFull(full);
    TSQLObjectInfo parts;
    SplitObjectName(full, parts);
    table->SetTableName(parts.Name);
  }
}

// ---------------------------------------------------------------------------
// TSQLiteLoader

std::unique_ptr<TCRCommand> TSQLiteLoader::CreateCommand() {
  return std::make_unique<TSQLiteCommand>();
}

// The loader's own transaction goes before the connection's internal one; null when it has
// neither.
TCRTransaction* TSQLiteLoader::UsedTransaction() const {
  if (FTransaction != nullptr) return FTransaction;
  return FConnection != nullptr ? FConnection->GetInternalTransaction() : nullptr;
}

// Ends the current batch and opens the next, so a transaction is active on return, unless there is
// none to use.
void TSQLiteLoader::CommitAndRestart() {
  TCRTransaction* transaction = UsedTransaction();
  if (transaction == nullptr) return;
  if (transaction->GetInTransaction()) transaction->Commit();
  transaction->StartTransaction();
}

void TSQLiteLoader::InternalPrepare() {
  TCRSimpleLoader::InternalPrepare();
  if (FConnection == nullptr) return;
  Variant autoCommit;
  FConnection->GetProp(prAutoCommit, autoCommit);
  // Both the connection's and the loader's settings must allow it. FlushRow and Finish rely on
  // this result, so a change of either setting during a load takes effect only at the next
  // prepare.
  FAutoCommitIsUsed = autoCommit.ToBoolean() && FAutoCommit;
  // A transaction already open at this point is committed, along with any work pending in it,
  // before the first row is loaded.
  if (FAutoCommitIsUsed) CommitAndRestart();
}

void TSQLiteLoader::FlushRow() {
  // The row is written first, so it belongs to the batch committed below. With a row count of
  // 1000, commits follow rows 1000, 2000 and so on.
  TCRSimpleLoader::FlushRow();
  // A row count of 0 or less commits only at Finish.
  if (FAutoCommitIsUsed && FAutoCommitRowCount > 0 && LoadedRows() > 0 &&
      LoadedRows() % FAutoCommitRowCount == 0)
    CommitAndRestart();
}

void TSQLiteLoader::Finish() {
  if (FAutoCommitIsUsed) {
    // Commits the rows since the last full batch, the final 500 of 2500 at a row count of 1000,
    // and starts no new transaction.
    TCRTransaction* transaction = UsedTransaction();
    if (transaction != nullptr && transaction->GetInTransaction()) transaction->Commit();
  }
  TCRSimpleLoader::Finish();
}

bool TSQLiteLoader::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prAutoCommit:
      FAutoCommit = value.ToBoolean();
      return true;
    case prAutoCommitRowCount:
      // Read at every flushed row, so unlike the auto-commit switch a new count applies within a
      // running load.
      FAutoCommitRowCount = value.ToInt32();
      return true;
    default:
      return TCRSimpleLoader::SetProp(prop, value);
  }
}

bool TSQLiteLoader::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prAutoCommit:
      value = FAutoCommit;
      return true;
    case prAutoCommitRowCount:
      value = Variant(FAutoCommitRowCount);
      return true;
    default:
      return TCRSimpleLoader::GetProp(prop, value);
  }
}

}  // namespace vex
