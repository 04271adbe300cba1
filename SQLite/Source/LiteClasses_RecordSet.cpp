// TSQLiteRecordSet and TSQLiteTableInfo: describing and fetching a query.
// In order: properties and execution; DescribeFields, which turns declared
// types (or, for expressions, the storage classes InternalPrefetch finds) into
// field types; FetchBlock, which steps the statement and fills each record
// through ReadRow and its table of per-type readers (TColumnRead), or DumpRow
// for the dump's literal text; then the table-info requests. A field type
// without a reader fails an assertion in TColumnRead::Unreadable.
//
// A block is fetched under the connection's mutex (TConnectionMutexHold),
// with each field's reader, slot and null indicator worked out once for the
// block (TFetchColumn); a row then costs one engine call a column for its
// value and no lookups. The engine's own date texts are read in one pass
// (TryReadEngineDateText), any other text the general way.
#include <array>
#include <charconv>
#include <cmath>
#include <cstring>
#include <set>

#include "CLRClasses.h"
#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "Format.h"
#include "LiteClasses.h"
#include "LockWaitLimit.h"
#include "NumText.h"
#include "SqlTimSt.h"
#include "SysUtils.h"

namespace vex {

namespace {

std::string UpperAscii(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// Text columns are wide fields whatever UseUnicode says: the engine holds
// text of every letter (a literal, a UTF-8 database's rows), and an ANSI
// field would turn each letter outside the process ANSI code page into '?'
// on its way to AsString (EngineEveryLetterTest). UseUnicode still decides
// how text crosses the engine boundary (IsUnicodeDataBase).
Word WideTextType(Word t) {
  if (t == dtAStr) return dtWStr;
  if (t == dtMemo) return dtWideMemo;
  return t;
}

bool IsStringType(Word t) {
  return t == dtAStr || t == dtExtAStr || t == dtWStr || t == dtExtWStr || t == dtMemo ||
         t == dtWideMemo;
}

// The data type of an engine storage class (an expression column).
Word StorageClassType(int storageClass) {
  switch (storageClass) {
    case SQLITE_INTEGER:
      return dtInt64;
    case SQLITE_FLOAT:
      return dtFloat;
    case SQLITE_TEXT:
    case SQLITE_NULL:
      return dtAStr;
    case SQLITE_BLOB:
      return dtBlob;
    default:
      VEX_ASSERT_MSG(false, "LiteClasses: unknown storage class");
      return dtAStr;
  }
}

// Writes text into an in-record string of at most `length` units, zero-terminated.
template <class TChar>
void WriteInRecord(char* slot, std::basic_string_view<TChar> text, int length) {
  const size_t count = std::min(text.size(), static_cast<size_t>(std::max(length, 0)));
  std::memcpy(slot, text.data(), count * sizeof(TChar));
  std::memset(slot + count * sizeof(TChar), 0, sizeof(TChar));
}

// Milliseconds of the fraction digits StrToDateTimeValue found (at most three,
// padded on the right with zeros): "5" is 500, "05" 50, "123" 123.
int FractionMilliseconds(std::string fraction) {
  if (fraction.empty()) return 0;
  fraction.resize(std::max<size_t>(fraction.size(), 3), '0');
  int64_t digits = 0;
  TryStrToInt64(fraction.substr(0, std::min<size_t>(fraction.size(), 4)), digits);
  return static_cast<int>(fraction.size() == 3 ? digits : (digits + 5) / 10);
}

// The engine bytes of a text value.
std::string_view ColumnText(TSQLite3API& api, sqlite3_stmt* stmt, int column) {
  const auto* bytes = reinterpret_cast<const char*>(api.sqlite3_column_text(stmt, column));
  const int count = api.sqlite3_column_bytes(stmt, column);
  return std::string_view(bytes != nullptr ? bytes : "",
                          bytes != nullptr ? static_cast<size_t>(count) : 0);
}

void AppendToBlob(TBlob* blob, const void* data, int count) {
  if (count > 0) blob->Write(blob->Size(), count, data);
}

char HexDigit(int value) { return "0123456789ABCDEF"[value & 15]; }

// A value into a record slot (slots may be unaligned).
template <class T>
void WriteAs(void* slot, T value) {
  std::memcpy(slot, &value, sizeof(T));
}

// The connection's mutex, held while a block is fetched: the engine takes it
// again in each step and column call, which while it is held costs no atomic
// operation (it is recursive), and the values sqlite3_column_value gives are
// read through the sqlite3_value_* calls under it, as the engine's column
// calls read them. A connection opened without a mutex has none to hold.
class TConnectionMutexHold {
 public:
  explicit TConnectionMutexHold(TSQLite3API& api)
      : FAPI(api), FMutex(api.SQLite != nullptr ? api.sqlite3_db_mutex(api.SQLite) : nullptr) {
    if (FMutex != nullptr) FAPI.sqlite3_mutex_enter(FMutex);
  }
  ~TConnectionMutexHold() {
    if (FMutex != nullptr) FAPI.sqlite3_mutex_leave(FMutex);
  }
  TConnectionMutexHold(const TConnectionMutexHold&) = delete;
  TConnectionMutexHold& operator=(const TConnectionMutexHold&) = delete;

 private:
  TSQLite3API& FAPI;
  sqlite3_mutex* FMutex;
};

}  // namespace

// "NAME(a, b)" -> "NAME" with length a and scale b.
void ParseTypeLength(std::string& typeName, int& length, int& scale) {
  length = -1;
  scale = -1;
  const size_t open = typeName.find('(');
  if (open == std::string::npos) return;
  const size_t close = typeName.find(')', open);
  const std::string inner =
      typeName.substr(open + 1, close == std::string::npos ? std::string::npos : close - open - 1);
  typeName = Trim(typeName.substr(0, open) +
                  (close == std::string::npos ? std::string() : typeName.substr(close + 1)));
  const size_t comma = inner.find(',');
  auto number = [](const std::string& text) {
    int64_t value = 0;
    if (!TryStrToInt64(Trim(text), value) || value < INT32_MIN || value > INT32_MAX) return -1;
    return static_cast<int>(value);
  };
  length = number(inner.substr(0, comma));
  if (comma != std::string::npos) scale = number(inner.substr(comma + 1));
}

// ---------------------------------------------------------------------------
// TSQLiteRecordSet

TSQLiteRecordSet::TSQLiteRecordSet() {
  FFetchAll = false;
  FFetchRows = 25;
}

TSQLiteRecordSet::~TSQLiteRecordSet() {
  try {
    Close();
    UnPrepare();
  } catch (...) {
    // A destructor never raises.
  }
}

std::unique_ptr<TCRCommand> TSQLiteRecordSet::CreateCommand() {
  return std::make_unique<TSQLiteCommand>();
}

void TSQLiteRecordSet::SetCommand(TCRCommand* value) { TCRRecordSet::SetCommand(value); }

TSQLiteConnection& TSQLiteRecordSet::LiteConnection() {
  TSQLiteConnection* connection = LiteCommand().LiteConnection();
  if (connection == nullptr) throw Exception(SConnectionNotDefined);
  return *connection;
}

void TSQLiteRecordSet::ExecCheck(int code) { LiteConnection().Check(code); }

// The engine names each column's table and origin column but not the
// column's default expression: with default values wanted, the updating
// table's defaults are read from the catalogue here, since the select-list
// reading that would gather them is skipped (test
// DataSetFields.DefaultsAndAutoIncrementComeFromTheColumnDefinitions).
bool TSQLiteRecordSet::ExtFieldsInfoIsInternal() {
  if (!LiteConnection().API().IsMetaDataAPIAvailable()) return false;
  if (FDefaultValues) FillDefaultExpressions();
  return true;
}

std::vector<TSQLiteRecordSet::TColumnDefault> TSQLiteRecordSet::ReadColumnDefaults(
    const std::string& tableName) {
  TSQLiteMetaData metaData;
  TStringList restrictions;
  restrictions.Add("TABLE_NAME=" + tableName);
  TData* data = metaData.GetMetaData(&LiteConnection(), nullptr, "columns", &restrictions);
  std::vector<TColumnDefault> found;
  TDataHelper helper(data);
  helper.AllocBuffer();
  while (helper.NextRecord()) {
    const Variant def = helper.GetFieldValue(11);
    found.push_back({Utf16ToUtf8(helper.GetFieldValue(4).ToUnicodeString()),
                     def.IsClear() ? std::string() : Utf16ToUtf8(def.ToUnicodeString())});
  }
  return found;
}

void TSQLiteRecordSet::FillDefaultExpressions() {
  TCRTableInfo* updating = GetUpdatingTableInfo();
  if (updating == nullptr) return;
  TSQLInfo& info = *GetCommand()->SQLInfo();
  TSQLObjectInfo parts;
  info.SplitObjectName(updating->TableName(), parts);
  const std::vector<TColumnDefault> columns =
      ReadColumnDefaults(info.NormalizeName(parts.Name, false, true));
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if (field->FieldDescKind() != fdkData || field->TableInfo() != updating) continue;
    const std::string& actual = field->ActualName().empty() ? field->Name() : field->ActualName();
    for (const TColumnDefault& column : columns)
      if (SameText(column.Name, actual)) {
        field->SetDefaultExpr(column.Default);
        break;
      }
  }
}

bool TSQLiteRecordSet::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prDumpData:
      FDumpData = value.ToBoolean();
      return true;
    case prUnknownAsString:
      FUnknownAsString = value.ToBoolean();
      return true;
    case prAdvancedTypeDetection:
      FAdvancedTypeDetection = value.ToBoolean();
      return true;
    default:
      return TCRRecordSet::SetProp(prop, value);
  }
}

bool TSQLiteRecordSet::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prUnknownAsString:
      value = FUnknownAsString;
      return true;
    case prAdvancedTypeDetection:
      value = FAdvancedTypeDetection;
      return true;
    default:
      return TCRRecordSet::GetProp(prop, value);
  }
}

void TSQLiteRecordSet::InternalPrepare() {
  TCRRecordSet::InternalPrepare();
  LiteCommand().SetCommandType();
}

void TSQLiteRecordSet::ExecCommand(int iters, int offset) {
  TSQLiteCommand& command = LiteCommand();
  command.InitFormatSettings();
  command.SetLockAfterExecute(true);
  bool preparedHere = false;
  try {
    if (!FPrepared && !command.GetPrepared()) {
      InternalPrepare();
      preparedHere = true;
    }
    TCRRecordSet::ExecCommand(iters, offset);
    if (command.CommandType() == ctCursor)
      command.SetCursorState(command.ExecResult() == SQLITE_DONE ? csFetched : csExecuted);
  } catch (...) {
    if (preparedHere) InternalUnPrepare();
    command.SetLockAfterExecute(false);
    if (command.AfterExecute()) command.AfterExecute()(false);
    throw;
  }
  if (preparedHere && command.CommandType() != ctCursor) InternalUnPrepare();
  command.SetLockAfterExecute(false);
  if (command.AfterExecute()) command.AfterExecute()(true);
}

void TSQLiteRecordSet::InternalClose() {
  TSQLiteCommand& command = LiteCommand();
  if (command.GetCursorState() > csPrepared) command.SetCursorState(csPrepared);
  TCRRecordSet::InternalClose();
  if (!FPrepared) InternalUnPrepare();
}

void TSQLiteRecordSet::SetToEnd() {
  FetchAll();
  TCRRecordSet::SetToEnd();
}

void TSQLiteRecordSet::ExplicitInitFields() {
  FInExplicitInit = true;
  try {
    TCRRecordSet::ExplicitInitFields();
  } catch (...) {
    FInExplicitInit = false;
    throw;
  }
  FInExplicitInit = false;
}

void TSQLiteRecordSet::DetectIdentityField() {
  SetIdentityField(nullptr);
  TCRTableInfo* updating = GetUpdatingTableInfo();
  for (int i = 0; i < FFields.Count(); ++i) {
    TCRFieldDesc* field = CR(FFields[i]);
    if ((field->IsAutoIncrement() || SameText(field->ActualName(), "rowid")) &&
        field->TableInfo() == updating && updating != nullptr) {
      SetIdentityField(field);
      return;
    }
  }
}

Word TSQLiteRecordSet::DeclTypeToDBType(const std::string& typeName, int& length, int& scale) {
  (void)length, (void)scale;
  return TLiteConverterManager::GetDBType(typeName);
}

Word TSQLiteRecordSet::DBTypeToDataType(const std::string& n, Word dbType, int& scale,
                                        int& length) {
  (void)dbType, (void)scale, (void)length;
  if (n == "INT2" || n == "SMALLINT" || n == "SMALL INT" || n == "TINYINT" || n == "TINY INT")
    return dtInt16;
  if (n == "BIGINT" || n == "BIG INT" || n == "UNSIGNED BIG INT" || n == "UNSIGNED BIGINT" ||
      n == "INT8" || n == "INT64")
    return dtInt64;
  if (n == "INT" || n == "INTEGER" || n == "MEDIUMINT" || n == "MEDIUM INT") return dtInt32;
  if (n.find("INT") != std::string::npos) return dtInt32;
  if (n.find("CHAR") != std::string::npos) return dtAStr;
  if (StartsWith(n, "TEXT") || StartsWith(n, "CLOB")) return dtMemo;
  if (StartsWith(n, "BLOB")) return dtBlob;
  if (StartsWith(n, "REAL") || StartsWith(n, "FLOAT") || StartsWith(n, "DOUBLE")) return dtFloat;
  if (n == "NUMERIC" || n == "DECIMAL" || n == "NUMBER") {
    TSQLiteCommand& command = LiteCommand();
    TCRConnection* connection = command.GetConnection();
    if (command.EnableFMTBCD() || (connection != nullptr && connection->EnableFMTBCD()))
      return dtFMTBCD;
    if (command.EnableBCD() || (connection != nullptr && connection->EnableBCD())) return dtBCD;
    return dtFloat;
  }
  if (n == "MONEY" || n == "CURRENCY") return dtCurrency;
  if (StartsWith(n, "BOOL")) return dtBool;
  if (n == "BINARY" || n == "VARBINARY") return dtVarBytes;
  if (n == "DATE") return dtDate;
  if (n == "TIME") return dtTime;
  if (n == "DATETIME" || n == "TIMESTAMP") return dtDateTime;
  if (n == "BIT") return dtBool;
  return dtAStr;
}

void TSQLiteRecordSet::DescribeFields() {
  TSQLiteCommand& command = LiteCommand();
  TSQLiteConnection& connection = LiteConnection();
  TSQLite3API& api = connection.API();
  bool preparedHere = false;
  if (command.GetCursorState() == csInactive && command.CommandType() != ctStatement) {
    InternalPrepare();
    preparedHere = true;
    if (FInExplicitInit) ExecCommand(1, 0);
  }
  if (command.CommandType() != ctCursor) {
    if (preparedHere) InternalUnPrepare();
    throw Exception(SNotRows);
  }
  try {
    TablesInfo().BeginUpdate();
    if (!api.IsMetaDataAPIAvailable()) {
      TablesInfo().SetCaseSensitive(false);
      command.SQLInfo()->ParseTablesInfo(command.SQL(), TablesInfo());
    }
    const int count = api.sqlite3_column_count(command.Stmt());
    FHasUndefinedFields = false;
    FFieldTypes.assign(FAdvancedTypeDetection ? static_cast<size_t>(count) : 0, 0);
    for (int i = 0; i < count; ++i) {
      auto* field = static_cast<TCRFieldDesc*>(CreateFieldDesc());
      try {
        DescribeFieldDesc(field, i);
      } catch (...) {
        delete field;
        throw;
      }
      FFields.Add(field);
    }
    if (FAdvancedTypeDetection && FHasUndefinedFields) InternalPrefetch();
    for (int i = 0; i < count; ++i) {
      TCRFieldDesc* field = CR(FFields[i]);
      if (FAdvancedTypeDetection && FFieldTypes[static_cast<size_t>(i)] > 0) {
        Word type = WideTextType(static_cast<Word>(FFieldTypes[static_cast<size_t>(i)]));
        if (type == dtAStr || type == dtWStr) {
          field->SetLength(8192);
          field->SetScale(0);
          if (!FUnknownAsString)
            type = type == dtAStr ? dtMemo : dtWideMemo;
          else if (!FFlatBuffers)
            type = type == dtAStr ? dtExtAStr : dtExtWStr;
        }
        field->SetDataType(type);
        field->SetSize(DataClass().GetBufferSize(type, field->Length()));
      }
      auto* table = static_cast<TSQLiteTableInfo*>(field->TableInfo());
      if (table != nullptr && table->KeyCount() > 1) field->SetIsAutoIncrement(false);
    }
    TablesInfo().EndUpdate();
  } catch (...) {
    TablesInfo().EndUpdate();
    if (preparedHere) InternalUnPrepare();
    throw;
  }
  if (preparedHere) {
    InternalUnPrepare();
    if (FInExplicitInit) CloseCommand();
  }
}

void TSQLiteRecordSet::DescribeFieldDesc(TCRFieldDesc* field, int index) {
  TSQLiteCommand& command = LiteCommand();
  TSQLiteConnection& connection = LiteConnection();
  TSQLite3API& api = connection.API();
  sqlite3_stmt* stmt = command.Stmt();
  const bool metaData = api.IsMetaDataAPIAvailable();

  auto text = [&](const char* bytes) {
    return bytes != nullptr ? connection.DecodeString(bytes) : std::string();
  };
  field->SetFieldNo(static_cast<Word>(index + 1));
  field->SetActualFieldNo(index);
  field->SetName(text(api.sqlite3_column_name(stmt, index)));
  field->SetActualName(metaData ? text(api.sqlite3_column_origin_name(stmt, index))
                                : std::string());

  std::string declType;
  bool haveDeclType = false;
  TSQLiteTableInfo* table = nullptr;
  if (metaData) {
    const std::string tableName = text(api.sqlite3_column_table_name(stmt, index));
    const std::string databaseName = text(api.sqlite3_column_database_name(stmt, index));
    if (!tableName.empty()) {
      const std::string quoted = command.SQLInfo()->QuoteIfNeed(tableName);
      table = static_cast<TSQLiteTableInfo*>(TablesInfo().FindByName(quoted));
      if (table == nullptr) {
        table = static_cast<TSQLiteTableInfo*>(TablesInfo().Add());
        table->SetTableName(quoted);
        table->SetTableAlias(std::string());
        // The database name is one name, whatever it holds (a folder's
        // path with dots names the DBF provider's tables).
        table->SetTableNameFull(databaseName.empty()
                                    ? quoted
                                    : command.SQLInfo()->QuoteIfNeed(databaseName) + "." + quoted);
      }
      field->SetTableInfo(table);
      const AnsiString db = connection.EncodeString(databaseName);
      const AnsiString tbl = connection.EncodeString(tableName);
      const AnsiString col = connection.EncodeString(field->ActualName());
      const char* type = nullptr;
      const char* collation = nullptr;
      int notNull = 0;
      int primaryKey = 0;
      int autoIncrement = 0;
      if (api.sqlite3_table_column_metadata(connection.Handle(), db.c_str(), tbl.c_str(),
                                            col.c_str(), &type, &collation, &notNull, &primaryKey,
                                            &autoIncrement) == SQLITE_OK) {
        declType = command.SQLInfo()->UnQuote(UpperAscii(text(type)));
        haveDeclType = !declType.empty();
        field->SetIsKey(primaryKey != 0);
        if (primaryKey != 0) table->SetKeyCount(table->KeyCount() + 1);
        field->SetIsAutoIncrement(autoIncrement != 0 || (declType == "INTEGER" && primaryKey));
        field->SetRequired(notNull != 0);
      }
    }
  }
  if (FDumpData) {
    field->SetDataType(dtWideMemo);
    field->SetSize(DataClass().GetBufferSize(dtWideMemo, 0));
    if (field->ActualName().empty()) field->SetActualName(field->Name());
    return;
  }
  if (!haveDeclType) {
    declType = UpperAscii(text(api.sqlite3_column_decltype(stmt, index)));
    haveDeclType = !declType.empty();
  }

  Word dataType = dtUnknown;
  int length = -1;
  int scale = -1;
  if (haveDeclType) {
    ParseTypeLength(declType, length, scale);
    field->SetDBLength(length);
    field->SetDBScale(scale);
    field->SetDBType(DeclTypeToDBType(declType, length, scale));
    const std::string name = field->Name();
    if (TFetchConverter* converter = GetMapFetchConverter(&name, field->DBType(), scale, length)) {
      dataType = converter->InternalDataType();
    } else {
      dataType = DBTypeToDataType(declType, field->DBType(), scale, length);
    }
  } else if (!field->ActualName().empty()) {
    dataType = dtAStr;
    field->SetDBType(liteUnknown);
    field->SetDBLength(-1);
    field->SetDBScale(-1);
  } else {
    const int storageClass = api.sqlite3_column_type(stmt, index);
    field->SetDBType(TLiteConverterManager::GetDBType(storageClass));
    field->SetDBLength(-1);
    field->SetDBScale(-1);
    const std::string name = field->Name();
    if (TFetchConverter* converter = GetMapFetchConverter(&name, field->DBType(), -1, -1))
      dataType = converter->InternalDataType();
    else
      dataType = StorageClassType(storageClass);
  }

  field->SetFixed(field->DBType() == liteChar);
  if (field->ActualName().empty()) field->SetActualName(field->Name());
  if ((dataType == dtAStr || dataType == dtWStr) &&
      ((field->DBLength() > 254 && !FLongStrings) || (field->DBLength() < 0 && !FUnknownAsString)))
    dataType = dataType == dtAStr ? dtMemo : dtWideMemo;
  if (dataType == dtVarBytes && field->DBLength() < 1) dataType = dtBlob;
  dataType = WideTextType(dataType);

  if (length < 0) length = 0;
  if (scale < 0) scale = 0;
  length = std::min(length, 65535);
  if (dataType == dtAStr || dataType == dtWStr) {
    if (length == 0) length = 8192;
    if (length >= 32 && !FFlatBuffers) dataType = dataType == dtAStr ? dtExtAStr : dtExtWStr;
  } else if (dataType == dtBCD) {
    if (length < 1 || length > 18) length = 18;
    scale = std::min(scale, 4);
  } else if (dataType == dtFMTBCD) {
    if (length < 1 || length > 32) length = 32;
    scale = std::min(scale, length);
  } else if (dataType == dtVarBytes && length > 31 && !FFlatBuffers) {
    dataType = dtExtVarBytes;
  }
  field->SetDataType(dataType);
  field->SetLength(static_cast<Word>(length));
  field->SetScale(static_cast<Word>(scale));
  field->SetSize(DataClass().GetBufferSize(dataType, length));

  if (FAdvancedTypeDetection) {
    const bool decided = (table != nullptr && haveDeclType) || IsStringType(dataType);
    FFieldTypes[static_cast<size_t>(index)] = decided ? -1 : 0;
    if (!decided) FHasUndefinedFields = true;
  }
}

// Every undecided column is looked at on every row.
void TSQLiteRecordSet::InternalPrefetch() {
  TSQLiteCommand& command = LiteCommand();
  TSQLite3API& api = LiteConnection().API();
  sqlite3_stmt* stmt = command.Stmt();
  int result = command.ExecResult();
  while (result == SQLITE_ROW) {
    for (size_t i = 0; i < FFieldTypes.size(); ++i) {
      if (FFieldTypes[i] < 0) continue;
      const int type = StorageClassType(api.sqlite3_column_type(stmt, static_cast<int>(i)));
      if (FFieldTypes[i] == 0)
        FFieldTypes[i] = type;
      else if (FFieldTypes[i] != type)
        FFieldTypes[i] = dtAStr;
    }
    result = api.sqlite3_step(stmt);
    if (result != SQLITE_ROW && result != SQLITE_DONE) ExecCheck(result);
  }
  ExecCheck(api.sqlite3_reset(stmt));
  LiteConnection().BeforeStep(false);
  result = api.sqlite3_step(stmt);
  if (result != SQLITE_ROW && result != SQLITE_DONE) ExecCheck(result);
}

// ---------------------------------------------------------------------------
// Reading a row: one small reader a field data type, found by the type in
// Readers(). A reader gets a value that is not NULL and writes it into the
// field's slot (or blob) in the record's layout for that type.

struct TSQLiteRecordSet::TColumnRead {
  using TReader = void (*)(const TColumnRead& c);

  TSQLiteRecordSet& RecordSet;
  TSQLiteConnection& Connection;
  TSQLite3API& API;
  // The column's value in the current row (read under the connection's
  // mutex, see TConnectionMutexHold).
  sqlite3_value* Value;
  TFieldDesc* Field;
  void* RecBuf;
  char* Slot;
  int StorageClass;
  int Length;
  // The command's date formats are the engine's own (TryReadEngineDateText).
  bool EngineDates;

  std::string_view TextValue() const {
    const auto* bytes = reinterpret_cast<const char*>(API.sqlite3_value_text(Value));
    const int count = API.sqlite3_value_bytes(Value);
    return std::string_view(bytes != nullptr ? bytes : "",
                            bytes != nullptr ? static_cast<size_t>(count) : 0);
  }
  // An empty blob comes as a null pointer; the view then points at an empty
  // text, so that copies of its 0 bytes never see a null address.
  std::string_view BytesValue() const {
    const void* bytes = API.sqlite3_value_blob(Value);
    const int count = API.sqlite3_value_bytes(Value);
    if (bytes == nullptr) return std::string_view("");
    return std::string_view(static_cast<const char*>(bytes), static_cast<size_t>(count));
  }
  int IntValue() const { return API.sqlite3_value_int(Value); }
  int64_t Int64Value() const { return API.sqlite3_value_int64(Value); }
  double DoubleValue() const { return API.sqlite3_value_double(Value); }
  // An integer value read as an integer first, so that no digit is lost.
  double NumberValue() const {
    return StorageClass == SQLITE_INTEGER ? static_cast<double>(Int64Value()) : DoubleValue();
  }
  void AppendToFieldBlob(const void* data, size_t count) const {
    AppendToBlob(RecordSet.GetBlob(Field, RecBuf), data, static_cast<int>(count));
  }
  // A string of the record set's heap into the slot (the Ext types).
  void WriteHeapString(const AnsiString& text) const {
    Marshal::WriteIntPtr(
        Slot, RecordSet.StringHeap().AllocStr(text.c_str(), false, static_cast<int>(text.size())));
  }
  void WriteHeapString(const std::u16string& text) const {
    Marshal::WriteIntPtr(Slot, RecordSet.StringHeap().AllocWideStr(text.c_str(), false,
                                                                   static_cast<int>(text.size())));
  }

  // ---- Text ----
  static void AStr(const TColumnRead& c) {
    const std::string_view bytes = c.TextValue();
    if (!c.Connection.IsUnicodeDataBase() || IsAscii(bytes))
      WriteInRecord(c.Slot, bytes, c.Length);  // the same bytes: no copy in between
    else
      WriteInRecord(c.Slot, std::string_view(c.Connection.DecodeStringA(bytes)), c.Length);
  }
  static void ExtAStr(const TColumnRead& c) {
    AnsiString text = c.Connection.DecodeStringA(c.TextValue());
    if (static_cast<int>(text.size()) > c.Length) text.resize(static_cast<size_t>(c.Length));
    c.WriteHeapString(text);
  }
  static void WStr(const TColumnRead& c) {
    const std::string_view bytes = c.TextValue();
    if (!IsAscii(bytes)) {
      WriteInRecord(c.Slot, std::u16string_view(c.Connection.DecodeStringW(bytes)), c.Length);
      return;
    }
    // Seven-bit text reads the same under every decoding: widened into the
    // slot, with no string between.
    const size_t count = std::min(bytes.size(), static_cast<size_t>(std::max(c.Length, 0)));
    for (size_t i = 0; i <= count; ++i) {
      const char16_t unit = i < count ? static_cast<char16_t>(bytes[i]) : u'\0';
      std::memcpy(c.Slot + i * sizeof unit, &unit, sizeof unit);
    }
  }
  static void ExtWStr(const TColumnRead& c) {
    const std::string_view bytes = c.TextValue();
    if (IsAscii(bytes) && bytes.size() <= 256) {
      // Widened on the stack (seven-bit text reads the same under every decoding).
      char16_t room[256];
      const size_t count = std::min(bytes.size(), static_cast<size_t>(std::max(c.Length, 0)));
      std::copy_n(reinterpret_cast<const unsigned char*>(bytes.data()), count, room);
      Marshal::WriteIntPtr(
          c.Slot, c.RecordSet.StringHeap().AllocWideStr(room, false, static_cast<int>(count)));
      return;
    }
    std::u16string text = c.Connection.DecodeStringW(bytes);
    if (static_cast<int>(text.size()) > c.Length) text.resize(static_cast<size_t>(c.Length));
    c.WriteHeapString(text);
  }
  static void Memo(const TColumnRead& c) {
    const AnsiString text = c.Connection.DecodeStringA(c.TextValue());
    c.AppendToFieldBlob(text.data(), text.size());
  }
  static void WideMemo(const TColumnRead& c) {
    const std::u16string text = c.Connection.DecodeStringW(c.TextValue());
    c.AppendToFieldBlob(text.data(), 2 * text.size());
  }
  static void Guid(const TColumnRead& c) {
    if (c.StorageClass == SQLITE_TEXT) WriteInRecord(c.Slot, c.TextValue(), c.Length);
  }

  // ---- Numbers: the small integers take a 16-bit slot ----
  // The engine's 32-bit value cut to TValue, in a slot of TSlot.
  template <class TSlot, class TValue>
  static void Integer(const TColumnRead& c) {
    WriteAs<TSlot>(c.Slot, static_cast<TValue>(c.IntValue()));
  }
  static void Int64(const TColumnRead& c) { WriteAs<int64_t>(c.Slot, c.Int64Value()); }
  static void UInt32(const TColumnRead& c) {
    WriteAs<uint32_t>(c.Slot, static_cast<uint32_t>(c.Int64Value()));
  }
  static void Single(const TColumnRead& c) {
    WriteAs<float>(c.Slot, static_cast<float>(c.DoubleValue()));
  }
  static void Float(const TColumnRead& c) { WriteAs<double>(c.Slot, c.DoubleValue()); }
  static void Extended(const TColumnRead& c) { WriteAs<double>(c.Slot, c.NumberValue()); }
  // A value beyond the currency range is refused, naming the field and the
  // value: rounded into the slot it read as another number
  // (-922337203685477.5808), which an edit would write back.
  // An integer is scaled exactly (through a double it lost its last digits
  // from 2^53 / 10^4 on). So is a REAL from 10^11 on, through its shortest
  // digits: 12345678901234.5 times 10000 as a double was 123456789012344992.
  static void BCD(const TColumnRead& c) {
    int64_t raw = 0;
    bool fits = false;
    TBcd digits;
    Currency amount;
    bool rounded = false;
    if (c.StorageClass == SQLITE_INTEGER) {
      fits = !__builtin_mul_overflow(c.Int64Value(), int64_t{10000}, &raw);
    } else if (std::fabs(c.DoubleValue()) >= 1e11 && TryDoubleToBcd(c.DoubleValue(), digits)) {
      fits = BcdToCurr(digits, amount);
      raw = amount.Raw();
      rounded = BcdScale(digits) > 4;
    } else {
      const double value = c.DoubleValue();
      const double scaled = value * 10000.0;
      constexpr double kLimit = 9223372036854775807.0;  // 2^63 as a double
      fits = scaled > -kLimit && scaled < kLimit;
      if (fits) raw = static_cast<int64_t>(std::llround(scaled));
      // Below 10^11 the four places as a double are the double of their
      // decimal text: a value of at most four places reads back the same.
      rounded = fits && static_cast<double>(raw) / 10000.0 != value;
    }
    if (rounded) c.Field->SetReadRounded(true);
    if (!fits) {
      const std::string text = c.StorageClass == SQLITE_INTEGER
                                   ? std::to_string(c.Int64Value())
                                   : FloatToStr(c.DoubleValue(), DefaultFormatSettings());
      throw EConvertError(Format("Value %s of field '%s' is out of the range of a BCD field", text,
                                 c.Field->Name()));
    }
    WriteAs<int64_t>(c.Slot, raw);
  }
  // The value's text with a point (a REAL written with the process's
  // separator read as 0 under a comma:
  // LiteRecordSetTest.PackedDecimalsReadUnderACommaSeparator). A REAL is
  // the shortest decimal that reads back as the same double: with 15 digits
  // 12345678901234567168 showed as 12345678901234600000, a number the
  // engine does not hold, and no edit found its row again.
  static void FMTBCD(const TColumnRead& c) {
    std::string text;
    if (c.StorageClass == SQLITE_INTEGER) {
      text = std::to_string(c.Int64Value());
    } else if (c.StorageClass == SQLITE_TEXT) {
      text = std::string(c.TextValue());
    } else {
      char digits[32];
      const auto end = std::to_chars(digits, digits + sizeof digits, c.DoubleValue()).ptr;
      text.assign(digits, end);
    }
    TBcd bcd;
    if (!TryStrToBcd(Trim(text), bcd, DefaultFormatSettings())) bcd = TBcd();
    std::memcpy(c.Slot, &bcd, sizeof(TBcd));
  }
  static void Bool(const TColumnRead& c) { WriteAs<int16_t>(c.Slot, c.Int64Value() != 0 ? 1 : 0); }

  // ---- Dates and times: text in the connection's formats ----
  static void DateTime(const TColumnRead& c) {
    const Word dataType = c.Field->DataType();
    const Word readAs = dataType == dtSQLTimeStamp ? dtDateTime : dataType;
    // The text as it lies, where decoding would give the same bytes: a
    // Unicode database's, or seven-bit text (as the engine's own texts are).
    const std::string_view bytes = c.TextValue();
    TDateTime value = 0;
    int milliseconds = 0;
    bool hasFraction = false;
    if (!c.EngineDates || !TryReadEngineDateText(readAs, bytes, value, milliseconds, hasFraction)) {
      const TSQLiteCommand& command = c.RecordSet.LiteCommand();
      std::string fraction;
      std::string decoded;
      if (!c.Connection.IsUnicodeDataBase() && !IsAscii(bytes))
        decoded = c.Connection.DecodeString(bytes);
      value = StrToDateTimeValue(readAs, decoded.empty() ? bytes : std::string_view(decoded),
                                 command.DateSeparator(), fraction, c.Connection.NativeDate(),
                                 command.ShortTimeFormat(), command.ShortDateFormat(),
                                 command.TimeSeparator());
      milliseconds = FractionMilliseconds(fraction);
      hasFraction = !fraction.empty();
    }
    if (dataType != dtSQLTimeStamp) {
      // The parser leaves the fraction out; a time or date-time keeps its
      // milliseconds, a date keeps the day only
      // (EngineDateTime.FractionsOfASecondAreKeptWhereTheFieldHoldsThem).
      TDateTime withFraction = value;
      if (milliseconds != 0 && dataType != dtDate) {
        TTimeStamp stamp = DateTimeToTimeStamp(value);
        stamp.Time += milliseconds;
        withFraction = TimeStampToDateTime(stamp);
      }
      WriteAs<double>(c.Slot, withFraction);
      return;
    }
    TSQLTimeStamp stamp = DateTimeToSQLTimeStamp(value);
    if (hasFraction) stamp.Fractions = static_cast<uint32_t>(milliseconds);
    std::memcpy(c.Slot, &stamp, sizeof(TSQLTimeStamp));
  }

  // ---- Bytes ----
  static void Bytes(const TColumnRead& c) {
    const std::string_view bytes = c.BytesValue();
    std::memcpy(c.Slot, bytes.data(), std::min(bytes.size(), static_cast<size_t>(c.Field->Size())));
  }
  // Cut to the field's length like dtBytes: the engine keeps no declared
  // length, so VARBINARY(8) may hold 20 bytes
  // (LiteRecordSetTest.LongerBinaryValueIsCutToItsField).
  static void VarBytes(const TColumnRead& c) {
    const std::string_view bytes = c.BytesValue();
    const auto count = static_cast<uint16_t>(std::min(bytes.size(), static_cast<size_t>(c.Length)));
    WriteAs<uint16_t>(c.Slot, count);
    std::memcpy(c.Slot + 2, bytes.data(), count);
  }
  static void ExtVarBytes(const TColumnRead& c) {
    const std::string_view bytes = c.BytesValue();
    const auto count = static_cast<uint16_t>(std::min<size_t>(bytes.size(), 65535));
    auto* buf = static_cast<char*>(c.RecordSet.StringHeap().NewBuf(count + 2));
    WriteAs<uint16_t>(buf, count);
    std::memcpy(buf + 2, bytes.data(), count);
    Marshal::WriteIntPtr(c.Slot, buf);
  }
  static void Blob(const TColumnRead& c) {
    const std::string_view bytes = c.BytesValue();
    c.AppendToFieldBlob(bytes.data(), bytes.size());
  }

  static void Unreadable(const TColumnRead&) {
    VEX_ASSERT_MSG(false, "LiteClasses: a field type the record set cannot read");
  }

  // The reader of each data type, indexed by the type.
  static TReader Reader(Word dataType) {
    static constexpr auto kReaders = [] {
      std::array<TReader, dtXML + 1> readers{};
      readers.fill(&Unreadable);
      readers[dtAStr] = &AStr;
      readers[dtExtAStr] = &ExtAStr;
      readers[dtWStr] = &WStr;
      readers[dtExtWStr] = &ExtWStr;
      readers[dtMemo] = &Memo;
      readers[dtWideMemo] = &WideMemo;
      readers[dtGuid] = &Guid;
      readers[dtInt8] = &Integer<int16_t, int8_t>;
      readers[dtUInt8] = &Integer<int16_t, uint8_t>;
      readers[dtInt16] = &Integer<int16_t, int16_t>;
      readers[dtUInt16] = &Integer<int16_t, int16_t>;
      readers[dtInt32] = &Integer<int32_t, int32_t>;
      readers[dtInt64] = &Int64;
      readers[dtUInt32] = &UInt32;
      readers[dtSingle] = &Single;
      readers[dtFloat] = &Float;
      readers[dtCurrency] = &Float;
      readers[dtExtended] = &Extended;
      readers[dtBCD] = &BCD;
      readers[dtFMTBCD] = &FMTBCD;
      readers[dtBool] = &Bool;
      readers[dtDate] = &DateTime;
      readers[dtTime] = &DateTime;
      readers[dtDateTime] = &DateTime;
      readers[dtSQLTimeStamp] = &DateTime;
      readers[dtBytes] = &Bytes;
      readers[dtVarBytes] = &VarBytes;
      readers[dtExtVarBytes] = &ExtVarBytes;
      readers[dtBlob] = &Blob;
      return readers;
    }();
    return dataType < kReaders.size() ? kReaders[dataType] : &Unreadable;
  }
};

// A data field of the fetch: its column, its reader, and where its value and
// its null indicator lie in a record.
struct TSQLiteRecordSet::TFetchColumn {
  TFieldDesc* Field;
  TColumnRead::TReader Reader;
  int Column;  // -1: no column (the field stays null)
  int SlotAt;
  int IndicatorAt;
  int Length;
  // SetNull's further work: a blob field's blob is emptied, an encrypted
  // field's state is set.
  bool NullWithCall;
  // The command's date formats are the engine's own.
  bool EngineDates;
};

std::vector<TSQLiteRecordSet::TFetchColumn> TSQLiteRecordSet::FetchColumns(void* recBuf) {
  const TSQLiteCommand& command = LiteCommand();
  const bool engineDates = IsEngineDateFormat(command.DateSeparator(), command.ShortDateFormat(),
                                              command.TimeSeparator(), command.ShortTimeFormat());
  std::vector<TFetchColumn> columns;
  for (int f = 0; f < FFields.Count(); ++f) {
    TFieldDesc* field = FFields[f];
    if (field->HasParent() || field->FieldDescKind() != fdkData) continue;
    columns.push_back(
        {field, TColumnRead::Reader(field->DataType()), field->ActualFieldNo(),
         static_cast<int>(FieldSlot(field, recBuf) - static_cast<char*>(recBuf)),
         static_cast<int>(IndicatorPtr(field, recBuf) - static_cast<uint8_t*>(recBuf)),
         field->Length(), field->IsBlob() || CR(field)->EncryptState() != -1, engineDates});
  }
  return columns;
}

// The null indicator and the slot are written where SetNull and FieldSlot
// would write them (worked out once a block); a field whose SetNull does more
// goes through it.
void TSQLiteRecordSet::ReadRow(void* recBuf, const std::vector<TFetchColumn>& columns) {
  TSQLiteConnection& connection = LiteConnection();
  TSQLite3API& api = connection.API();
  sqlite3_stmt* stmt = LiteCommand().Stmt();
  auto* record = static_cast<char*>(recBuf);
  for (const TFetchColumn& column : columns) {
    sqlite3_value* value =
        column.Column >= 0 ? api.sqlite3_column_value(stmt, column.Column) : nullptr;
    const int storageClass = value != nullptr ? api.sqlite3_value_type(value) : SQLITE_NULL;
    const bool isNull = storageClass == SQLITE_NULL;
    if (column.NullWithCall)
      SetNull(column.Field, recBuf, isNull);
    else
      record[column.IndicatorAt] = isNull ? 1 : 0;
    if (isNull) continue;
    const TColumnRead cell{*this,
                           connection,
                           api,
                           value,
                           column.Field,
                           recBuf,
                           record + column.SlotAt,
                           storageClass,
                           column.Length,
                           column.EngineDates};
    column.Reader(cell);
  }
}

// A block of rows: the fields worked out once (TFetchColumn), then each row
// read into its record.
void TSQLiteRecordSet::FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) {
  (void)fetchBack;
  TSQLiteCommand& command = LiteCommand();
  TSQLite3API& api = LiteConnection().API();
  rowsObtained = 0;
  if (command.ExecResult() == SQLITE_DONE) {
    command.SetCursorState(csFetched);
    return;
  }
  // The steps of one block wait for locks of the tables (a virtual table's
  // files) within one limit, as the statement's execution does.
  TLockWaitLimit waitLimit;
  const TConnectionMutexHold hold(api);
  const std::vector<TFetchColumn> columns =
      FDumpData ? std::vector<TFetchColumn>() : FetchColumns(RecordOfBlock(block, 0));
  while (rowsObtained < FFetchRows) {
    void* rec = RecordOfBlock(block, rowsObtained);
    InitRecord(rec);
    CreateComplexFields(rec, true);
    if (FDumpData)
      DumpRow(rec);
    else
      ReadRow(rec, columns);
    CommitFetchedBlobs(rec);
    ++rowsObtained;
    const int result = api.sqlite3_step(command.Stmt());
    if (result == SQLITE_DONE) {
      command.SetCursorState(csFetched);
      break;
    }
    if (result != SQLITE_ROW) ExecCheck(result);
  }
}

void TSQLiteRecordSet::DumpRow(void* recBuf) {
  TSQLiteCommand& command = LiteCommand();
  TSQLiteConnection& connection = LiteConnection();
  TSQLite3API& api = connection.API();
  sqlite3_stmt* stmt = command.Stmt();
  for (int f = 0; f < FFields.Count(); ++f) {
    TFieldDesc* field = FFields[f];
    if (field->HasParent() || field->FieldDescKind() != fdkData) continue;
    const int column = field->ActualFieldNo();
    const int storageClass = column >= 0 ? api.sqlite3_column_type(stmt, column) : SQLITE_NULL;
    std::string text;
    switch (storageClass) {
      case SQLITE_INTEGER:
        text = std::to_string(api.sqlite3_column_int64(stmt, column));
        break;
      case SQLITE_FLOAT:
        text = FloatToStr(api.sqlite3_column_double(stmt, column), DefaultFormatSettings());
        break;
      case SQLITE_TEXT: {
        text = TSQLInfo::ToStringConst(connection.DecodeString(ColumnText(api, stmt, column)));
        break;
      }
      case SQLITE_BLOB: {
        const auto* bytes =
            static_cast<const unsigned char*>(api.sqlite3_column_blob(stmt, column));
        const int count = api.sqlite3_column_bytes(stmt, column);
        text = "X'";
        for (int i = 0; i < count; ++i) {
          text += HexDigit(bytes[i] >> 4);
          text += HexDigit(bytes[i]);
        }
        text += "'";
        break;
      }
      default:
        text = "NULL";
        break;
    }
    SetNull(field, recBuf, false);
    const std::u16string wide = Utf8ToUtf16(text);
    AppendToBlob(GetBlob(field, recBuf), wide.data(), static_cast<int>(2 * wide.size()));
  }
}

// A new blob starts with rollback enabled, so the fetch's write saved the
// empty value as the one to go back to: a cancelled edit emptied the column
// (test DataSetFields.CancelledEditKeepsTheTextColumn). What was read is the
// record's present value.
void TSQLiteRecordSet::CommitFetchedBlobs(void* recBuf) {
  if (!HasBlobFields()) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (!field->IsBlob() || field->HasParent() || field->FieldDescKind() != fdkData) continue;
    if (TBlob* blob = GetBlob(field, recBuf)) blob->Commit();
  }
}

void TSQLiteRecordSet::RequestFieldsInfo(const std::vector<TSQLObjectInfo>& tables,
                                         TCRColumnsInfo& columns) {
  // Entries that expanding a "*" added: the next table's expansion of the
  // same "*" goes after them, so the entries keep the order of the result's
  // columns (a join's tables one after another).
  std::set<const TCRColumnInfo*> expanded;
  for (size_t t = 0; t < tables.size(); ++t) {
    const std::string& tableName = tables[t].Name;
    const bool isUpdating = static_cast<int>(t) == FUpdatingTableInfoIdx || tables.size() == 1;
    if (!FFieldsOrigin && !isUpdating) continue;
    const std::vector<TColumnDefault> found = ReadColumnDefaults(tableName);
    const bool withDefaults = FDefaultValues && isUpdating;
    for (int c = 0; c < columns.Count(); ++c) {
      TCRColumnInfo* column = columns[c];
      if (expanded.count(column) != 0) continue;
      if (column->TableIndex != -1 && column->TableIndex != static_cast<int>(t)) continue;
      if (column->Name == "*") {
        while (c + 1 < columns.Count() && expanded.count(columns[c + 1]) != 0) ++c;
        for (const TColumnDefault& col : found) {
          auto* added = new TCRColumnInfo();
          added->Name = col.Name;
          added->Alias = col.Name;
          added->Table = tableName;
          added->TableIndex = static_cast<int>(t);
          if (withDefaults) added->Expr = col.Default;
          columns.Insert(++c, added);
          expanded.insert(added);
        }
        continue;
      }
      for (const TColumnDefault& col : found) {
        if (!SameText(col.Name, column->Name)) continue;
        const bool already = column->TableIndex == static_cast<int>(t);
        column->TableIndex = static_cast<int>(t);
        column->Table = tableName;
        if (FDefaultValues && (!already || isUpdating)) column->Expr = col.Default;
        break;
      }
    }
  }
}

}  // namespace vex
