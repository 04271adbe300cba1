// The record number a Direct dataset keeps of each row of a statement that
// reads one table (see DBFEngineVex.h, TDBFDirectRecordSet::RowIdField).
//
// Which statements: a SELECT whose FROM names one table (with or without an
// alias) and which has no DISTINCT, GROUP BY, HAVING, compound operator or
// call of an aggregate function anywhere, nor a second statement after it.
// Such a statement yields one row per record it reads, so the record number
// added at the end of its select list names the record each row came from,
// and adding it changes neither the rows, their order nor their columns.
// Any other text runs as written (the shape test below may refuse a
// statement it could take; it never takes one it should refuse), and so
// does a text whose rewritten form the engine does not prepare.
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>

#include "DBFConnectionVex.h"
#include "DBFEngineVex.h"
#include "DBFParserVex.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Words that make a statement yield other rows than one per record it
// reads (DISTINCT, GROUP BY, HAVING, a compound operator), anywhere in it.
bool RefusedWord(const std::string& upper) {
  static constexpr std::string_view kWords[] = {"DISTINCT", "GROUP",  "HAVING",
                                                "UNION",    "EXCEPT", "INTERSECT"};
  for (std::string_view word : kWords)
    if (upper == word) return true;
  return false;
}

// The engine's aggregate functions: a call of one makes the statement yield
// one row for many records. (An aggregate of a program's own keeps the
// added column harmless: the engine gives a record number of one of the
// rows, and the edit's other conditions must still match that record.)
bool IsAggregate(const std::string& upper) {
  static constexpr std::string_view kNames[] = {"COUNT", "SUM",   "AVG",          "MIN",
                                                "MAX",   "TOTAL", "GROUP_CONCAT", "STRING_AGG"};
  for (std::string_view name : kNames)
    if (upper == name) return true;
  return false;
}

// A lexeme of the statement: its code, its text and where it lies.
struct TToken {
  int Code = lcEnd;
  std::string Text;
  std::string Upper;
  size_t Start = 0;
  size_t End = 0;
};

class TTokens {
 public:
  explicit TTokens(const std::string& sql) : FSQL(sql), FParser(sql) {
    FParser.SetOmitBlank(true);
    FParser.SetOmitComment(true);
    FParser.SetQuotedString(true);
  }
  TToken Next() {
    TToken token;
    token.Code = FParser.GetNext(token.Text);
    // The lexer's previous position lies before the blanks it skipped.
    token.Start = static_cast<size_t>(FParser.PrevPos());
    while (token.Start < FSQL.size() && IsBlank(FSQL[token.Start])) ++token.Start;
    token.End = static_cast<size_t>(FParser.CurrPos());
    token.Upper = token.Code == lcString ? std::string() : UpperCase(token.Text);
    return token;
  }

 private:
  static bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
  const std::string& FSQL;
  TDBFParser FParser;
};

bool IsName(const TToken& token) { return token.Code == lcIdent; }

// The lineages of the files seen, by identity: a few entries for each
// table file a process rewrites or opens.
struct TLineages {
  std::mutex Lock;
  std::map<std::tuple<uint64_t, uint64_t, int64_t>, int64_t> ByFile;
  int64_t Last = 0;
};

TLineages& Lineages() {
  static TLineages lineages;
  return lineages;
}

std::tuple<uint64_t, uint64_t, int64_t> KeyOf(const TDBFFileIdentity& file) {
  return {file.Device, file.Inode, file.BornNs};
}

}  // namespace

int64_t RecordNumbersLineage(const TDBFFileIdentity& file) {
  if (file == TDBFFileIdentity()) return 0;
  TLineages& lineages = Lineages();
  std::lock_guard<std::mutex> lock(lineages.Lock);
  auto [at, added] = lineages.ByFile.try_emplace(KeyOf(file), 0);
  if (added) at->second = ++lineages.Last;
  return at->second;
}

void KeepRecordNumbers(const TDBFFileIdentity& from, const TDBFFileIdentity& to) {
  if (from == to || from == TDBFFileIdentity() || to == TDBFFileIdentity()) return;
  const int64_t lineage = RecordNumbersLineage(from);
  TLineages& lineages = Lineages();
  std::lock_guard<std::mutex> lock(lineages.Lock);
  lineages.ByFile[KeyOf(to)] = lineage;
}

int64_t TDBFData::RecordNumbersLineage() {
  UseFile();
  return vex::RecordNumbersLineage(FFile->FileIdentity());
}

bool TDBFDirectCommand::FindRowIdPlace(const std::string& sql, size_t& at, std::string& table,
                                       std::string& alias) {
  TTokens tokens(sql);
  TToken token = tokens.Next();
  if (token.Upper != "SELECT") return false;
  // The select list, up to the FROM outside every parenthesis.
  int depth = 0;
  std::string previous;
  for (token = tokens.Next();; previous = token.Upper, token = tokens.Next()) {
    if (token.Code == lcEnd || RefusedWord(token.Upper)) return false;
    if (token.Text == "(" && IsAggregate(previous)) return false;
    if (token.Text == "(") ++depth;
    if (token.Text == ")") --depth;
    if (depth == 0 && token.Upper == "FROM") break;
  }
  at = token.Start;
  // One table: name, or schema "." name, then an alias with or without AS.
  token = tokens.Next();
  if (!IsName(token)) return false;
  const size_t tableStart = token.Start;
  size_t tableEnd = token.End;
  token = tokens.Next();
  if (token.Text == ".") {
    token = tokens.Next();
    if (!IsName(token)) return false;
    tableEnd = token.End;
    token = tokens.Next();
  }
  table = sql.substr(tableStart, tableEnd - tableStart);
  alias.clear();
  if (token.Upper == "AS") {
    token = tokens.Next();
    if (!IsName(token)) return false;
  }
  if (IsName(token)) {
    alias = token.Text;
    token = tokens.Next();
  }
  // What may follow: the statement's end, WHERE, ORDER BY, LIMIT; then
  // nothing refused, and no second statement.
  if (token.Code != lcEnd && token.Text != ";" && token.Upper != "WHERE" &&
      token.Upper != "ORDER" && token.Upper != "LIMIT")
    return false;
  for (previous.clear(); token.Code != lcEnd; previous = token.Upper, token = tokens.Next()) {
    if (RefusedWord(token.Upper) || (token.Text == "(" && IsAggregate(previous))) return false;
    if (token.Text == ";") return tokens.Next().Code == lcEnd;
  }
  return true;
}

TDBFData* TDBFDirectCommand::TableOf(TDBFConnection* connection, TSQLInfo& info,
                                     const std::string& table) {
  TCRVirtualConnection* engine = connection != nullptr ? connection->DirectConnection() : nullptr;
  if (engine == nullptr) return nullptr;
  TSQLObjectInfo parts;
  info.SplitObjectName(table, parts);
  const std::string name = info.UnQuote(parts.Name);
  const std::string schema = info.UnQuote(parts.Schema.empty() ? parts.Catalog : parts.Schema);
  // The engine names its database "main" where the statement named none; a
  // table is registered without a schema or under the folder.
  TVirtualData* data = engine->FindVirtualData(schema, name);
  if (data == nullptr) data = engine->FindVirtualData("", name);
  if (data == nullptr) data = engine->FindVirtualData(connection->Database(), name);
  return dynamic_cast<TDBFData*>(data);
}

std::string TDBFDirectCommand::RowIdNameOf(TDBFConnection* connection, TSQLInfo& info,
                                           const std::string& table) {
  TDBFData* data = TableOf(connection, info, table);
  if (data == nullptr || data->Fields().empty()) return std::string();
  // A field named as one of the engine's names of the row id hides that
  // name (a dBase field may well be called OID).
  for (const char* candidate : {"rowid", "_rowid_", "oid"}) {
    bool taken = false;
    for (const TVirtualFieldDesc& field : data->Fields())
      taken = taken || SameText(field.Name, candidate);
    if (!taken) return candidate;
  }
  return std::string();
}

std::string TDBFDirectCommand::RowIdSQL(const std::string& sql, std::string& rowIdName) {
  size_t at = 0;
  std::string table, alias;
  rowIdName.clear();
  if (!FindRowIdPlace(sql, at, table, alias)) return std::string();
  rowIdName = RowIdNameOf(FDBFConnection, *SQLInfo(), table);
  if (rowIdName.empty()) return std::string();
  FRowIdTable = table;
  const std::string qualifier = alias.empty() ? table : alias;
  return sql.substr(0, at) + ", " + qualifier + "." + rowIdName + " " + sql.substr(at);
}

void TDBFDirectCommand::Prepare() {
  if (FTableAction != taNone) {
    SetCursorState(csPrepared);
    return;
  }
  BindEngineConnection();
  TPlannedChangesForgotten forgotten(*this);
  FRowIdColumn = false;
  if (!FRowIdWanted || ParsedSQLType() != qtSelect) {
    TCRVirtualCommand::Prepare();
    return;
  }
  // The tables first: the row id's name depends on the table's columns.
  CreateTables();
  if (FRowIdFor != FSQL) {
    FRowIdFor = FSQL;
    FRowIdText = RowIdSQL(FSQL, FRowIdName);
  }
  if (FRowIdText.empty()) {
    TCRVirtualCommand::Prepare();
    return;
  }
  std::string written = FRowIdText;
  std::swap(FSQL, written);
  try {
    TCRVirtualCommand::Prepare();
  } catch (const Exception&) {
    // Not a statement the engine takes with the column added: it runs as
    // written (and reports its own error, if it has one).
    std::swap(FSQL, written);
    FRowIdText.clear();
    TCRVirtualCommand::Prepare();
    return;
  }
  std::swap(FSQL, written);
  FRowIdColumn = true;
}

// ---------------------------------------------------------------------------
// TDBFDirectRecordSet: the row id column

void TDBFDirectRecordSet::InternalPrepare() {
  // A dataset that may change its rows keeps their record numbers; a
  // read-only one (an updater's own statements among them) and a record
  // set of no dataset read only their columns.
  if (auto* command = dynamic_cast<TDBFDirectCommand*>(GetCommand()))
    command->SetRowIdWanted(!FReadOnly && GetComponent() != nullptr && SmartFetchState() == sfNone);
  TCRVirtualRecordSet::InternalPrepare();
}

void TDBFDirectRecordSet::DescribeFields() {
  FRowIdField = nullptr;
  FRowIdName.clear();
  TCRVirtualRecordSet::DescribeFields();
  auto* command = dynamic_cast<TDBFDirectCommand*>(GetCommand());
  if (command == nullptr || !command->RowIdColumn() || FFields.Count() == 0) return;
  // The added column is the statement's last one: a descriptor of the
  // record, not a field of the dataset (InitFieldDefsFromData skips hidden
  // descriptors), of no table, so that no key, identity or data field of
  // the updating table is taken from it.
  auto* field = static_cast<TCRFieldDesc*>(FFields[FFields.Count() - 1]);
  field->SetHiddenObject(true);
  field->SetHidden(true);
  field->SetReadOnly(true);
  field->SetUpdateable(false);
  field->SetRequired(false);
  field->SetTableInfo(nullptr);
  field->SetIsKey(false);
  field->SetIsAutoIncrement(false);
  field->SetDataType(dtInt64);
  field->SetLength(0);
  field->SetScale(0);
  field->SetSize(DataClass().GetBufferSize(dtInt64, 0));
  FRowIdField = field;
  FRowIdName = command->RowIdName();
}

void TDBFDirectRecordSet::ClearFields() {
  FRowIdField = nullptr;
  FRowIdName.clear();
  TCRVirtualRecordSet::ClearFields();
}

bool TDBFDirectRecordSet::GetRowId(void* recBuf, int64_t& row) {
  if (FRowIdField == nullptr || recBuf == nullptr || GetNull(FRowIdField, recBuf)) return false;
  Variant value;
  GetFieldAsVariant(FRowIdField, recBuf, value);
  row = value.ToInt64();
  return row > 0;
}

void TDBFDirectRecordSet::SetRowId(void* recBuf, int64_t row) {
  if (FRowIdField == nullptr || recBuf == nullptr) return;
  if (row <= 0) {
    SetNull(FRowIdField, recBuf, true);
    return;
  }
  PutFieldAsVariant(FRowIdField, recBuf, Variant(row));
}

}  // namespace vex
