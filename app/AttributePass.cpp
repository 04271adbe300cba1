#include "AttributePass.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <memory>
#include <string_view>
#include <vector>

#include "CodePages.h"
#include "DBAccess.h"
#include "FileOps.h"
#include "FormatSettings.h"
#include "NumText.h"
#include "RulesReader.h"
#include "ShapePass.h"
#include "SysUtils.h"
#include "TableConnection.h"

namespace vex {

namespace {

constexpr int32_t kScopeMainObjects = 1;
constexpr int32_t kModeNext = 3;
constexpr int32_t kParseCheck = 5;
constexpr int32_t kFeatureCodeFlag = 1;
// BaseReadFeatureComp: 0 the first code of the list matched, 1 a later one, 2 none.
constexpr int32_t kFeatureFoundLater = 1;

// The fixed columns every table starts with.
constexpr const char* kFixedColumns = "Num numeric(10.0),Code char(20),Number numeric(10.0),";

// Keywords of the SQL the tables' statements pass through: the engine's
// (its whole list, also the words it would take as names), the SQL
// component's lexer's and the DBF provider's own commands. Upper case, sorted.
constexpr std::string_view kKeywords[] = {
    "ABORT",
    "ACTION",
    "ADD",
    "AFTER",
    "ALL",
    "ALTER",
    "ALWAYS",
    "ANALYZE",
    "AND",
    "AS",
    "ASC",
    "ATTACH",
    "AUTOINCREMENT",
    "BEFORE",
    "BEGIN",
    "BETWEEN",
    "BY",
    "CASCADE",
    "CASE",
    "CAST",
    "CHECK",
    "COLLATE",
    "COLUMN",
    "COMMIT",
    "CONFLICT",
    "CONSTRAINT",
    "CREATE",
    "CROSS",
    "CURRENT",
    "CURRENT_DATE",
    "CURRENT_TIME",
    "CURRENT_TIMESTAMP",
    "DATABASE",
    "DEFAULT",
    "DEFERRABLE",
    "DEFERRED",
    "DELETE",
    "DESC",
    "DETACH",
    "DISTINCT",
    "DO",
    "DROP",
    "EACH",
    "ELSE",
    "END",
    "ESCAPE",
    "EXCEPT",
    "EXCLUDE",
    "EXCLUSIVE",
    "EXECUTE",
    "EXISTS",
    "EXPLAIN",
    "FAIL",
    "FETCH",
    "FILTER",
    "FIRST",
    "FOLLOWING",
    "FOR",
    "FOREIGN",
    "FROM",
    "FULL",
    "GENERATED",
    "GLOB",
    "GROUP",
    "GROUPS",
    "HAVING",
    "IF",
    "IGNORE",
    "IMMEDIATE",
    "IN",
    "INDEX",
    "INDEXED",
    "INITIALLY",
    "INNER",
    "INSERT",
    "INSTEAD",
    "INTERSECT",
    "INTO",
    "IS",
    "ISNULL",
    "JOIN",
    "KEY",
    "LAST",
    "LEFT",
    "LIKE",
    "LIMIT",
    "LOCK",
    "MATCH",
    "MATERIALIZED",
    "MINUS",
    "NATURAL",
    "NO",
    "NOT",
    "NOTHING",
    "NOTNULL",
    "NULL",
    "NULLS",
    "OF",
    "OFFSET",
    "ON",
    "OR",
    "ORDER",
    "OTHERS",
    "OUTER",
    "OVER",
    "PACK",
    "PARTITION",
    "PLAN",
    "PRAGMA",
    "PRECEDING",
    "PRIMARY",
    "QUERY",
    "RAISE",
    "RANGE",
    "RECURSIVE",
    "REFERENCES",
    "REGEXP",
    "REINDEX",
    "RELEASE",
    "RENAME",
    "REPLACE",
    "RESTRICT",
    "RETURNING",
    "RIGHT",
    "ROLLBACK",
    "ROW",
    "ROWS",
    "SAVEPOINT",
    "SELECT",
    "SET",
    "TABLE",
    "TEMP",
    "TEMPORARY",
    "THEN",
    "TIES",
    "TO",
    "TRANSACTION",
    "TRIGGER",
    "UNBOUNDED",
    "UNION",
    "UNIQUE",
    "UPDATE",
    "USING",
    "VACUUM",
    "VALUES",
    "VIEW",
    "VIRTUAL",
    "WHEN",
    "WHERE",
    "WINDOW",
    "WITH",
    "WITHIN",
    "WITHOUT",
    "ZAP",
};

static_assert(std::ranges::is_sorted(kKeywords));

bool IsKeyword(const std::string& name) {
  std::string upper = name;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return std::binary_search(std::begin(kKeywords), std::end(kKeywords), upper);
}

bool IsPlainIdentifier(const std::string& name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  for (char c : name)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_'))
      return false;
  return !IsKeyword(name);
}

// Text between quotes, each embedded quote doubled ('O''Brien', "a""b").
void AppendQuoted(std::string& quoted, std::string_view text, char quote) {
  quoted += quote;
  for (char c : text) {
    if (c == quote) quoted += quote;
    quoted += c;
  }
  quoted += quote;
}

std::string Quoted(std::string_view text, char quote) {
  std::string quoted;
  AppendQuoted(quoted, text, quote);
  return quoted;
}

// The framework's float text with a decimal point whatever the process's
// settings say: SQL numbers are not the user's
// (AttributePass.DecimalCommaInTheSettingsStillWritesAPoint). A feature's
// number is a double or a float, so its 15 significant digits come from the
// double itself: the same exact digits as the framework's extended-precision
// text, at a fraction of its cost (every row has some). Exponent forms and
// zero keep the framework's own spelling (AttributeValues.FloatTextsAreTheFrameworks).
void AppendFloatText(std::string& text, double value) {
  if (value != 0) {
    char digits[32];
    const auto [end, ec] =
        std::to_chars(digits, digits + sizeof digits, value, std::chars_format::general, 15);
    if (ec == std::errc() && std::find(digits, end, 'e') == end) {
      text.append(digits, end);
      return;
    }
  }
  static const TFormatSettings kSqlNumbers{};
  text += FloatToStr(value, kSqlNumbers);
}

// The number at the start of a feature value (an in-memory record of the
// engine, in host byte order).
template <class T>
T NumberAt(const GisValue& value) {
  T number;
  std::memcpy(&number, value.Bytes, sizeof number);
  return number;
}

// Keeps the connection connected for a scope; Disconnect() ends it on the
// normal path (its errors reach the caller), the destructor on every other
// way out, so no table stays open in the connection after a rules error or
// a refused statement (AttributePass.ConnectionIsClosedOnEveryWayOut).
class TConnectedScope {
 public:
  explicit TConnectedScope(TCustomDAConnection& connection) : FConnection(connection) {
    FConnection.Connect();
  }
  ~TConnectedScope() {
    if (!FOpen) return;
    try {
      FConnection.Disconnect();
    } catch (...) {
      // Already on the way out with another error; that one is reported.
    }
  }
  void Disconnect() {
    FOpen = false;
    FConnection.Disconnect();
  }
  TConnectedScope(const TConnectedScope&) = delete;
  TConnectedScope& operator=(const TConnectedScope&) = delete;

 private:
  TCustomDAConnection& FConnection;
  bool FOpen = true;
};

// The table files of a layer as they stand (whether each is there, which
// file it is, when it was last written and its size), so that what CREATE
// TABLE wrote can be told from what it left alone. The statement writes its
// files anew under names of their own and renames them into place, or writes
// nothing: a file it wrote is another file (device and inode) than the one
// before, or a new one.
class TTableFiles {
 public:
  explicit TTableFiles(const std::string& base) : FBase(base) {
    for (size_t i = 0; i < std::size(kLayerTableExtensions); ++i)
      FBefore[i] = Stamp(FBase + kLayerTableExtensions[i]);
  }
  // Notes every table file of the layer that changed since the construction.
  void NoteChanged(TConversionRun& run, int layer) const {
    for (size_t i = 0; i < std::size(kLayerTableExtensions); ++i) {
      const std::string file = FBase + kLayerTableExtensions[i];
      const TStamp now = Stamp(file);
      if (now.Exists && !(now == FBefore[i])) run.NoteWritten(layer, file);
    }
  }

 private:
  struct TStamp {
    bool Exists = false;
    TFileIdentity Identity;
    std::filesystem::file_time_type Time{};
    uintmax_t Size = 0;
    bool operator==(const TStamp&) const = default;
  };
  static TStamp Stamp(const std::string& path) {
    TStamp stamp;
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec) || !IdentityOfPath(path, stamp.Identity))
      return stamp;
    stamp.Time = std::filesystem::last_write_time(path, ec);
    if (ec) return stamp;
    stamp.Size = std::filesystem::file_size(path, ec);
    stamp.Exists = !ec;
    return stamp;
  }

  std::string FBase;
  TStamp FBefore[std::size(kLayerTableExtensions)];
};

// One pass over the layers of the rules.
class TAttributePass {
 public:
  TAttributePass(TConversionRun& run, TCustomDAConnection& connection)
      : FRun(run), FGis(run.Gis), FConnection(connection) {}
  void Run();

 private:
  // An attribute column as code j of a layer fills it: its feature codes,
  // parsed once, when the code's first object is written.
  struct TColumn {
    std::string Name;  // as SQL names it
    std::array<GisCodeListEntry, kFeatureCodeCapacity> Codes{};
    int32_t CodeCount = 0;
  };
  // The layer being written.
  struct TLayer {
    int Number = 0;
    std::string Section;
    std::string Table;
    int32_t ColumnCount = 0;
    int32_t Scale = 0;
    int32_t Num = 0;                       // rows written so far
    std::vector<std::string> ColumnNames;  // NameSem1 … as the rules give them
    std::vector<std::string> SqlNames;     // the same as SQL names them
    // The columns code j fills (j from 1; empty until its first object).
    std::vector<std::vector<TColumn>> CodeColumns;
    std::vector<bool> CodeColumnsRead;
  };
  // Writes one layer; false when its table could not be created (the pass ends).
  bool WriteLayer(int layer);
  // The rows of codes 1 … codes of the layer.
  void WriteRows(TLayer& layer, int32_t codes);
  // Commits the rows of a layer whose writing raised an error.
  void CommitAfterError();
  // The columns of code j, read and parsed on the first call.
  const std::vector<TColumn>& ColumnsOf(TLayer& layer, int j);
  void WriteRow(TLayer& layer, int j);
  // Sends a statement that writes into the layer's table; its failure means
  // the table could not be written.
  void Write(const std::string& statement);

  TConversionRun& FRun;
  TGisWorkArea& FGis;
  TCustomDAConnection& FConnection;
  std::unique_ptr<TRulesReader> FRules;
  // The texts of the row being written, kept between rows for their capacity.
  std::string FNames, FValues, FStatement, FStatus, FText;
  // The host was told that the current layer's table is incomplete.
  bool FLayerNotWritten = false;
  // The layer's rows go in transactions of the connection, each of at most
  // kRowsPerTransaction rows: the connection logs every row of a
  // transaction, so a longer one would grow with the table.
  bool FGathered = false;
  int32_t FRowsInTransaction = 0;
  static constexpr int32_t kRowsPerTransaction = 4096;
};

void TAttributePass::Run() {
  FRules = std::make_unique<TRulesReader>(FRun.Input.RulesPath);
  const int32_t layers = FRules->ReadCount("MAIN", "CountLayers");
  for (int n = 1; n <= layers; ++n)
    if (!WriteLayer(n)) return;
}

bool TAttributePass::WriteLayer(int n) {
  FRun.CurrentLayer = n;
  FRun.Layers[n];
  TLayer layer;
  layer.Number = n;
  layer.Section = TRulesReader::LayerSection(n);
  const std::string countSem = FRules->Read(layer.Section, "CountSem");
  layer.ColumnCount = countSem.empty() ? 0 : FRules->ToInteger(layer.Section, "CountSem", countSem);
  const std::string countCode = FRules->ReadLayerKey(n, "CountCode");
  layer.Scale = FRules->ReadLayerCount(n, "ScaleCode");

  std::string columns = kFixedColumns;
  for (int k = 1; k <= layer.ColumnCount; ++k) {
    layer.ColumnNames.push_back(FRules->ReadLayerKey(n, "NameSem" + std::to_string(k)));
    layer.SqlNames.push_back(SqlName(layer.ColumnNames.back()));
    columns += layer.SqlNames.back();
    columns += " " + FRules->ReadLayerKey(n, "TypeSem" + std::to_string(k)) + ",";
  }
  columns.pop_back();
  layer.Table = LayerTableName(FRun.DatabaseName, n);

  // A table the statement was refused to replace (another program holds it)
  // is not this run's: only the files the statement wrote are noted
  // (ConverterWindowRun.FailedLayerRemovesOnlyWhatTheRunWrote).
  const TTableFiles tableFiles(LayerFileBase(FRun, n));
  try {
    TConnectedScope connected(FConnection);
    try {
      FConnection.ExecSQL("CREATE TABLE " + layer.Table + " (" + columns + ")");
    } catch (...) {
      tableFiles.NoteChanged(FRun, n);
      throw;
    }
    FRun.NoteWritten(n, LayerFileBase(FRun, n) + ".DBF");
    tableFiles.NoteChanged(FRun, n);
    connected.Disconnect();
  } catch (const Exception& e) {
    // The message names the layer and its file: the provider's text alone may
    // name neither (ConverterWindowRun.FailedLayerLeavesNoFile).
    const std::string message = "Ошибка при создании DBF-файла (Слой " + std::to_string(n) + ", " +
                                FRun.DatabaseName + "_L" + std::to_string(n) +
                                ".DBF: " + e.Message() + ")";
    FRun.Host.OutputNotWritten();
    FRun.PassError(FRun.TablePassProblem, message);
    FRun.Host.ShowMessage(message);
    return false;
  }

  TConnectedScope connected(FConnection);
  const int32_t codes = FRules->ToInteger(layer.Section, "CountCode", countCode);
  if (codes > 0) {
    layer.CodeColumns.resize(static_cast<size_t>(codes) + 1);
    layer.CodeColumnsRead.resize(static_cast<size_t>(codes) + 1);
  }
  // Where the connection keeps the rows before a refused one at the commit,
  // the table's rows go in transactions: the same table, written in large
  // pieces with its header once a transaction (ConverterTables.GatheredRowsGiveTheSameBytes).
  FGathered = GathersInsertsInTransaction(FConnection);
  FRowsInTransaction = 0;
  if (FGathered) FConnection.StartTransaction();
  FLayerNotWritten = false;
  try {
    WriteRows(layer, codes);
  } catch (...) {
    // The rows sent before the error stay in the table, as they would have
    // one by one (ConverterTables.ErrorInTheMiddleKeepsTheRowsBeforeIt).
    if (FGathered) CommitAfterError();
    throw;
  }
  try {
    if (FGathered) FConnection.Commit();
    connected.Disconnect();
  } catch (...) {
    FRun.Host.OutputNotWritten();
    throw;
  }
  FRun.Layers[n].TableWritten = true;
  FRun.CurrentLayer = 0;
  return true;
}

void TAttributePass::CommitAfterError() {
  try {
    if (FConnection.InTransaction()) FConnection.Commit();
  } catch (...) {
    // The error under way is the one reported; the table lacks its rows.
    if (!FLayerNotWritten) FRun.Host.OutputNotWritten();
    FLayerNotWritten = true;
  }
}

void TAttributePass::WriteRows(TLayer& layer, int32_t codes) {
  for (int j = 1; j <= codes; ++j) {
    const TLayerCode code = ReadLayerCode(*FRules, layer.Number, j, false);
    GisObject& object = FGis.ObjectRecord;
    BaseInitQuery(&FGis.ObjectQuery, 32767, 1);
    BaseInitObject(&object, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0);
    int32_t read = BaseReadObject(FRun.DatabaseHandle, &FGis.ObjectQuery, 0, code.Mode,
                                  kScopeMainObjects, &object, &code.Filter, 0);
    while (read == 0) {
      {
        const TGisObjectCloser closer(object);
        if (!(object.SkipFlags & kGisSkipFlags) && ObjectKind(object.KindFlags) == layer.Scale)
          WriteRow(layer, j);
      }
      read = BaseReadObject(FRun.DatabaseHandle, &FGis.ObjectQuery, 0, kModeNext, kScopeMainObjects,
                            &object, &code.Filter, 0);
    }
  }
}

const std::vector<TAttributePass::TColumn>& TAttributePass::ColumnsOf(TLayer& layer, int j) {
  std::vector<TColumn>& columns = layer.CodeColumns[static_cast<size_t>(j)];
  if (layer.CodeColumnsRead[static_cast<size_t>(j)]) return columns;
  for (int k = 1; k <= layer.ColumnCount; ++k) {
    const std::string& name = layer.ColumnNames[static_cast<size_t>(k - 1)];
    const std::string key = name + std::to_string(j);
    const std::string codes = FRules->Read(layer.Section, key);
    if (codes.empty()) continue;  // no feature for this code: the column stays empty
    TColumn column;
    column.Name = layer.SqlNames[static_cast<size_t>(k - 1)];
    if (ParseFeatureCodes(Utf8ToAnsi(codes), column.Codes, column.CodeCount) != 0)
      RaiseRulesError(layer.Section + "->" + key);
    columns.push_back(std::move(column));
  }
  layer.CodeColumnsRead[static_cast<size_t>(j)] = true;
  return columns;
}

void TAttributePass::WriteRow(TLayer& layer, int j) {
  const GisObject& object = FGis.ObjectRecord;
  ++layer.Num;
  const std::string& codeText = FGis.CodeText(object.Code);

  FStatus.assign("Атрибуты: Слой=");
  AppendNumber(FStatus, layer.Number);
  FStatus += " Код=";
  FStatus += codeText;
  FStatus += " Номер=";
  AppendNumber(FStatus, object.Number);
  FRun.Host.SetStatusText(1, FStatus);
  // A rules error of the code's columns comes before its first row is sent.
  const std::vector<TColumn>& columns = ColumnsOf(layer, j);

  FNames.assign("insert into ");
  FNames += layer.Table;
  FNames += " (Num,Code,Number,";
  FValues.assign(" (");
  AppendNumber(FValues, layer.Num);
  FValues += ',';
  AppendQuoted(FValues, codeText, '\'');
  FValues += ',';
  AppendNumber(FValues, object.Number);
  FValues += ',';
  for (const TColumn& column : columns) {
    void* valuePointer = nullptr;
    if (BaseReadFeatureComp(&FGis.FeatureContext, 1, 1, &FGis.ObjectRecord, 0, column.Codes.data(),
                            column.CodeCount, &FGis.FeatureValue, &FGis.FeatureDescriptor,
                            &valuePointer) > kFeatureFoundLater)
      continue;  // the object lacks the feature
    if (!FeatureValueText(FGis.FeatureDescriptor, FGis.FeatureValue, FText)) continue;
    FNames += column.Name;
    FNames += ',';
    FValues += FText;
    FValues += ',';
  }
  FNames.pop_back();
  FValues.pop_back();
  FStatement.assign(FNames);
  FStatement += ") values ";
  FStatement += FValues;
  FStatement += ')';
  try {
    Write(FStatement);
  } catch (Exception& e) {
    // The provider names the field and the value it refused; the layer and
    // the object are the converter's to name
    // (ConverterWindowRun.RefusedValueNamesTheLayerTheObjectAndTheField).
    std::string where = "Слой " + std::to_string(layer.Number) + ", " + FRun.DatabaseName + "_L" +
                        std::to_string(layer.Number) + ".DBF, объект Код=" + codeText + " Номер=";
    AppendNumber(where, object.Number);
    e.SetMessage(where + ": " + e.Message());
    throw;
  }
}

void TAttributePass::Write(const std::string& statement) {
  try {
    FConnection.ExecSQL(statement);
    if (FGathered && ++FRowsInTransaction == kRowsPerTransaction) {
      FConnection.Commit();
      FRowsInTransaction = 0;
      FConnection.StartTransaction();
    }
  } catch (...) {
    // The row is lost and the run ends here: the table is incomplete
    // (AttributePass.RefusedInsertEndsTheRun).
    FRun.Host.OutputNotWritten();
    FLayerNotWritten = true;
    throw;
  }
}

}  // namespace

int32_t ParseFeatureCodes(const AnsiString& text,
                          std::array<GisCodeListEntry, kFeatureCodeCapacity>& codes,
                          int32_t& count) {
  count = 0;
  const int32_t positions = BaseGetMaxCodePositions();
  size_t start = 0;
  for (;;) {
    const size_t plus = text.find('+', start);
    const AnsiString piece =
        text.substr(start, plus == AnsiString::npos ? AnsiString::npos : plus - start);
    // The list holds ten codes; a longer value is refused, not cut
    // (AttributePass.FeatureCodeValues).
    if (count == kFeatureCodeCapacity) return 1;
    GisCodeListEntry& entry = codes[static_cast<size_t>(count)];
    entry = GisCodeListEntry{};
    if (BaseNumbersCharToInt(piece.c_str(), &entry.Code, positions, kParseCheck) > 1) return 1;
    entry.Flag = kFeatureCodeFlag;
    ++count;
    if (plus == AnsiString::npos) return 0;
    start = plus + 1;
  }
}

std::string SqlName(const std::string& name) {
  // A name such as "sample-2_L1", "my map" or "Order" would break the
  // statement or name another object (AttributePass.NamesThatAreNoIdentifiersAreQuoted,
  // AttributePass.ColumnNamesThatAreNoIdentifiersAreQuoted).
  return IsPlainIdentifier(name) ? name : Quoted(name, '"');
}

std::string LayerTableName(const std::string& databaseName, int layer) {
  return SqlName(databaseName + "_L" + std::to_string(layer));
}

bool FeatureValueText(const GisDescriptor& descriptor, const GisValue& value, std::string& text) {
  switch (descriptor.ValueType) {
    case kvelta::kValueInt16:
      text.clear();
      AppendNumber(text, NumberAt<int16_t>(value));
      return true;
    case kvelta::kValueDouble:
      text.clear();
      AppendFloatText(text, NumberAt<double>(value));
      return true;
    case kvelta::kValueInt32:
      text.clear();
      AppendNumber(text, NumberAt<int32_t>(value));
      return true;
    case kvelta::kValueText: {
      // Zero-terminated from the second byte, never beyond the value's end.
      const char* from = reinterpret_cast<const char*>(value.Bytes) + 1;
      const std::string_view ansi(from, strnlen(from, sizeof value.Bytes - 1));
      text.clear();
      // ASCII is the same in the ANSI code page and in UTF-8.
      if (std::all_of(ansi.begin(), ansi.end(), [](char c) { return (c & 0x80) == 0; }))
        AppendQuoted(text, ansi, '\'');
      else
        AppendQuoted(text, AnsiToUtf8(ansi), '\'');
      return true;
    }
    case kvelta::kValueFloat:
      text.clear();
      AppendFloatText(text, NumberAt<float>(value));
      return true;
    default:
      // The program wrote an empty value, which every SQL engine refuses; the
      // column is left out of this row, as for a missing feature
      // (AttributeValues.FeatureValueTexts).
      return false;
  }
}

void WriteAttributeTables(TConversionRun& run) {
  TAttributePass pass(run, *run.Input.Connection);
  RunPass(run, run.TablePassProblem, [&pass] { pass.Run(); });
}

}  // namespace vex
