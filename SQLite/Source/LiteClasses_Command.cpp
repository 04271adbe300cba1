// TSQLiteCommand, TSQLiteParamDesc and TSQLiteTypes. In order: the scanner's
// helpers (first-word classification, format and blob text helpers); the
// command: prepare and step statement by statement (PrepareCurrent,
// InternalExecute), binding each parameter by its type (BindParam), and
// ParseSQL / ParseSQLType, which classify through TCRCommand::ClassifyKeyword
// and add only PRAGMA; then TSQLiteTypes, the mapping between declared
// types, variants and the engine's storage classes.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <string_view>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "LiteClasses.h"
#include "SqlTimSt.h"
#include "SysUtils.h"

namespace vex {

namespace {

// A whole number of 64 bits that a double would round (beyond 2^53), given
// as a 64-bit integer or as a decimal without a fraction.
bool ExactWholeNumberBeyondDouble(const Variant& value, int64_t& whole) {
  constexpr uint64_t kDoubleExact = uint64_t(1) << 53;
  if (value.VType() == varInt64) {
    whole = value.ToInt64();
  } else if (value.VType() == varFMTBcd) {
    const TBcd bcd = value.ToBcd();
    if (BcdPrecision(bcd) > 19) return false;
    try {
      whole = BcdToInt64(bcd, true);
    } catch (const EConvertError&) {
      return false;  // beyond 64 bits: the engine holds such a number as a double
    }
    if (BcdCompare(bcd, Int64ToBcd(whole)) != 0) return false;
  } else {
    return false;
  }
  const uint64_t magnitude = whole < 0 ? 0 - uint64_t(whole) : uint64_t(whole);
  return magnitude > kDoubleExact;
}

// Lexeme codes of the engine lexer that the scanner looks at.
constexpr int kColon = 16;
constexpr int kOpenParen = 8;
constexpr int kCloseParen = 9;

// A lexeme after PRAGMA names a pragma that returns rows.
bool IsCursorPragmaWord(const std::string& lexem) {
  static const std::string kNames =
      "table_info index_list index_info foreign_key_list database_list ";
  std::string word;
  for (char c : lexem) word += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  word += ' ';
  return kNames.find(word) != std::string::npos;
}

// Whether the text holds "PRAGMA" in any letter case (also inside a longer
// word or a quote). Only a "p" starts a comparison: every statement passes
// here, and most hold none.
bool ContainsPragma(std::string_view sql) {
  static constexpr std::string_view kPragma = "pragma";
  for (size_t at = 0; at + kPragma.size() <= sql.size(); ++at) {
    if ((sql[at] | 0x20) != 'p') continue;
    size_t i = 1;
    while (i < kPragma.size() && (sql[at + i] | 0x20) == kPragma[i]) ++i;
    if (i == kPragma.size()) return true;
  }
  return false;
}

// The statement type of a text without parameter markers, read from its
// first word as the lexer classifies it: DELETE, INSERT, SELECT, WITH and
// UPDATE (any case) name their types, every other word none. False when the
// lexer must read the text: a PRAGMA anywhere (its later words decide), or
// anything but a plain word first (a comment, a quote, a parenthesis).
bool ClassifyByFirstWord(const std::string& sql, TParsedSQLType& type) {
  auto isWordChar = [](unsigned char c) { return std::isalnum(c) || c == '_'; };
  auto isBlank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  size_t at = 0;
  while (at < sql.size() && isBlank(sql[at])) ++at;
  if (at == sql.size()) {
    type = qtUnknown;
    return true;
  }
  if (!std::isalpha(static_cast<unsigned char>(sql[at]))) return false;
  size_t end = at;
  while (end < sql.size() && isWordChar(static_cast<unsigned char>(sql[end]))) ++end;
  if (end < sql.size() && !isBlank(sql[end]) && sql[end] != '(') return false;
  std::string word = sql.substr(at, end - at);
  for (char& c : word) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (ContainsPragma(sql)) return false;
  if (word == "DELETE")
    type = qtDelete;
  else if (word == "INSERT")
    type = qtInsert;
  else if (word == "SELECT" || word == "WITH")
    type = qtSelect;
  else if (word == "UPDATE")
    type = qtUpdate;
  else
    type = qtUnknown;
  return true;
}

// A date or time format with its separator as a quoted literal, so that the
// formatter copies it as it is.
std::string FormatWithSeparator(const std::string& format, char stored, char separator) {
  std::string result;
  for (char c : format) {
    if (c == stored) {
      result += '"';
      result += separator;
      result += '"';
    } else {
      result += c;
    }
  }
  return result;
}

// The separator of a format: its first "-", ".", "/", ":" or "\", or def.
char FindSeparator(const std::string& format, char def) {
  for (char c : format)
    if (c == '-' || c == '.' || c == '/' || c == ':' || c == '\\') return c;
  return def;
}

std::string ReplaceChar(std::string text, char from, char to) {
  for (char& c : text)
    if (c == from) c = to;
  return text;
}

// Every byte of a blob.
std::string BlobBytes(TBlob* blob) {
  std::string bytes(static_cast<size_t>(blob->Size()), '\0');
  if (!bytes.empty()) blob->Read(0, static_cast<int>(bytes.size()), bytes.data());
  return bytes;
}

// The text of a memo blob as UTF-16.
std::u16string BlobText(TBlob* blob) {
  const std::string bytes = BlobBytes(blob);
  if (blob->IsUnicode())
    return std::u16string(reinterpret_cast<const char16_t*>(bytes.data()), bytes.size() / 2);
  return AnsiToWide(bytes);
}

// A timestamp's text in the format, then "." and its milliseconds (three
// digits; with trimZeros without trailing zeros) when they are not 0.
std::string TimeStampText(const std::string& format, const TSQLTimeStamp& stamp, bool trimZeros) {
  std::string text = SQLTimeStampToStr(format, stamp);
  if (stamp.Fractions == 0) return text;
  std::string digits = std::to_string(stamp.Fractions % 1000);
  digits.insert(0, 3 - std::min<size_t>(digits.size(), 3), '0');
  while (trimZeros && digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

TBlob* BlobOf(const Variant& value) {
  if (VarType(value) != varByRef) return nullptr;
  auto* blob = dynamic_cast<TBlob*>(TSharedObject::FromVariant(value));
  if (blob == nullptr) throw Exception(SCannotConvertType);
  return blob;
}

}  // namespace

// ---------------------------------------------------------------------------
// TSQLiteCommandMetaclass

TCRTableInfoClass TSQLiteCommandMetaclass::GetTableInfoClass() const {
  return &TSQLiteTableInfo::StaticClass();
}

TSQLInfoClass TSQLiteCommandMetaclass::GetSQLInfoClass() const {
  return &TSQLiteInfo::StaticClass();
}

// ---------------------------------------------------------------------------
// TSQLiteCommand

TSQLiteCommand::TSQLiteCommand() = default;

TSQLiteCommand::~TSQLiteCommand() = default;

void TSQLiteCommand::SetConnection(TCRConnection* value) {
  if (value == FConnection) return;
  TCRCommand::SetConnection(value);
  FLiteConnection = dynamic_cast<TSQLiteConnection*>(value);
}

void TSQLiteCommand::SetSQL(const std::string& value) {
  TCRCommand::SetSQL(value);
  FCommandTail = nullptr;
  FCommandLength = 0;
}

void TSQLiteCommand::FailCommandCheck(int code) { FLiteConnection->Check(code); }

namespace {

// The connection knows, for the time of one step, whether the statement
// inserts exactly one row.
struct TOneRowInsertStep {
  TSQLiteConnection& Connection;
  TOneRowInsertStep(TSQLiteConnection& connection, bool oneRow) : Connection(connection) {
    Connection.SetStepsOneRowInsert(oneRow);
  }
  ~TOneRowInsertStep() { Connection.SetStepsOneRowInsert(false); }
  TOneRowInsertStep(const TOneRowInsertStep&) = delete;
  TOneRowInsertStep& operator=(const TOneRowInsertStep&) = delete;
};

}  // namespace

void TSQLiteCommand::PrepareCurrent() {
  const char* tail = nullptr;
  FLiteConnection->BeforePrepare(std::string_view(
      FCurrentCommand, FCommandLength > 0 ? static_cast<size_t>(FCommandLength) : 0));
  const TSQLiteConnection::TInsertRunMark mark = FLiteConnection->InsertRunMark();
  const int result = FStmt.Prepare(FLiteConnection->API(), FCurrentCommand, FCommandLength, &tail);
  ExecCommandCheck(result);
  FBoundTexts.resize(
      static_cast<size_t>(FLiteConnection->API().sqlite3_bind_parameter_count(FStmt.Get())));
  FCommandTail = tail;
  FOneRowInsert = tail != nullptr &&
                  InsertsOneRow(std::string_view(FCurrentCommand, size_t(tail - FCurrentCommand)));
  FJoinsInsertRun = FOneRowInsert && FLiteConnection->PreparedOneRunInsert(mark);
  const char* end = FCommandSQL.data() + FCommandSQL.size();
  FCommandLength = tail != nullptr ? static_cast<int32_t>(std::max<ptrdiff_t>(end - tail, 0)) : 0;
  while (FCommandLength > 0 && static_cast<unsigned char>(*FCommandTail) <= 32) {
    ++FCommandTail;
    --FCommandLength;
  }
}

void TSQLiteCommand::RewindToFirstStatement() {
  if (FCurrentCommand == FCommandSQL.data() && FStmt) return;
  FStmt.Finalize();
  FCurrentCommand = FCommandSQL.data();
  FCommandLength = static_cast<int32_t>(FCommandSQL.size());
  try {
    PrepareCurrent();
  } catch (...) {
    // The first statement no longer prepares: the command is unprepared, and
    // the next prepare reports why.
    FCommandLength = 0;
    FCursorState = csInactive;
    throw;
  }
}

void TSQLiteCommand::Prepare() {
  if (FStmt) return;
  if (FLiteConnection == nullptr) throw Exception(SConnectionNotDefined);
  if (Trim(FSQL).empty()) throw Exception(SEmptySQLStatement);
  if (FCommandLength == 0) {
    // The SQL is encoded once per prepare cycle; later statements of the text
    // are prepared from the same bytes.
    FCommandSQL = FLiteConnection->EncodeString(FSQL);
    FCommandLength = static_cast<int32_t>(FCommandSQL.size());
    FCurrentCommand = FCommandSQL.data();
  }
  try {
    PrepareCurrent();
  } catch (...) {
    FCommandLength = 0;
    throw;
  }
  FCursorState = csPrepared;
}

void TSQLiteCommand::Unprepare() {
  FStmt.Finalize();
  FCommandLength = 0;  // the next prepare starts at the first statement
  TCRCommand::Unprepare();
  FCursorState = csInactive;
}

int TSQLiteCommand::SetCommandType() {
  const int count = FLiteConnection->API().sqlite3_column_count(FStmt.Get());
  TCRCommand::SetCommandType(count > 0 || FIsCursorPragma ? ctCursor : ctStatement);
  return count;
}

void TSQLiteCommand::Execute() {
  if (FCursorState > csPrepared) return;
  try {
    InternalExecute();
  } catch (...) {
    if (!FLockAfterExecute && FAfterExecute) FAfterExecute(false);
    throw;
  }
  if (!FLockAfterExecute && FAfterExecute) FAfterExecute(true);
}

void TSQLiteCommand::InternalExecuteBatch(int iters, int offset) {
  FBatchIters = iters;
  FBatchOffset = offset;
  const bool prepared = GetPrepared();
  if (!prepared) Prepare();
  try {
    Execute();
  } catch (...) {
    if (!prepared) Unprepare();
    throw;
  }
  if (!prepared) Unprepare();
}

bool TSQLiteCommand::ExecuteInsertShape() {
  // The same bytes the text would be prepared from.
  FCommandSQL = FLiteConnection->EncodeString(FSQL);
  FCommandLength = 0;
  if (!SplitInsertLiterals(FCommandSQL, FInsertShape)) return false;
  bool joinsRun = false;
  sqlite3_stmt* stmt = FLiteConnection->InsertShapeStatement(FInsertShape.Shape, joinsRun);
  if (stmt == nullptr) return false;
  TSQLite3API& api = FLiteConnection->API();
  sqlite3* handle = FLiteConnection->Handle();
  // The statement goes back to the connection ready for the next text; the
  // bound texts are this command's bytes, bound again before every step.
  struct TReset {
    TSQLite3API& Api;
    sqlite3_stmt* Stmt;
    ~TReset() { Api.sqlite3_reset(Stmt); }
  } reset{api, stmt};
  if (api.sqlite3_bind_parameter_count(stmt) != static_cast<int>(FInsertShape.Literals.size()))
    return false;
  int index = 1;
  for (const TInsertLiteral& literal : FInsertShape.Literals) {
    int result = SQLITE_OK;
    if (literal.Kind == ilInteger) {
      result = api.sqlite3_bind_int64(stmt, index, literal.Integer);
    } else {
      // Bound as terminated (see BindParam).
      result = api.sqlite3_bind_text(stmt, index, FInsertShape.TextOf(literal).data(), -1,
                                     SQLITE_STATIC);
    }
    if (result != SQLITE_OK) return false;
    ++index;
  }
  TCRCommand::SetCommandType(ctStatement);
  FRowsAffected = 0;
  FParamsProcessed = 0;
  FLiteConnection->BeforeStep(joinsRun);
  const int64_t totalBefore = api.sqlite3_total_changes(handle);
  {
    TOneRowInsertStep oneRow(*FLiteConnection, true);
    FExecResult = api.sqlite3_step(stmt);
  }
  if (FExecResult != SQLITE_ROW && FExecResult != SQLITE_DONE) ExecCommandCheck(FExecResult);
  if (api.sqlite3_total_changes(handle) != totalBefore) FRowsAffected = api.sqlite3_changes(handle);
  FLiteConnection->SetLastInsertId(api.sqlite3_last_insert_rowid(handle));
  return true;
}

void TSQLiteCommand::InternalExecute() {
  if (FLiteConnection->KeepsInsertShapes()) {
    // A text of literal values that reads like an earlier one in all but
    // them runs through the statement prepared for that one
    // (LiteInsertShapeTest.ShapesGiveTheTablesTheTextsValues); any other
    // statement but a query may change what the kept ones name.
    if (FParsedSQLType != qtInsert && FParsedSQLType != qtSelect)
      FLiteConnection->ClearInsertShapes();
    else if (FParsedSQLType == qtInsert && FBatchIters == 1 && FBatchOffset == 0 &&
             FParams.Count() == 0 && !GetPrepared() && ExecuteInsertShape())
      return;
  }
  TSQLite3API& api = FLiteConnection->API();
  sqlite3* handle = FLiteConnection->Handle();
  FRowsAffected = 0;
  FParamsProcessed = 0;
  const bool batch = FBatchIters > 1 || FBatchOffset > 0;
  for (int i = 0; i < FBatchIters; ++i) {
    const bool preparedHere = !GetPrepared();
    if (preparedHere) {
      FCommandLength = 0;
      Prepare();
    }
    try {
      SetCommandType();
      api.sqlite3_reset(FStmt.Get());
      BindParamValues(FBatchOffset + i);
      for (;;) {
        FLiteConnection->BeforeStep(FJoinsInsertRun);
        const int64_t totalBefore = api.sqlite3_total_changes(handle);
        {
          TOneRowInsertStep oneRow(*FLiteConnection, FOneRowInsert);
          FExecResult = api.sqlite3_step(FStmt.Get());
        }
        if (FExecResult != SQLITE_ROW && FExecResult != SQLITE_DONE &&
            !(FExecResult == SQLITE_MISUSE && FCommandLength == 0))
          ExecCommandCheck(FExecResult);
        if (CommandType() != ctCursor) {
          // Only rows this statement changed: sqlite3_changes keeps the count
          // of the last changing statement across CREATE, BEGIN or PRAGMA
          // (LiteCommandTest.RowsAffectedCountsEachStatementOnce).
          if (api.sqlite3_total_changes(handle) != totalBefore)
            FRowsAffected += api.sqlite3_changes(handle);
          if (batch) ++FParamsProcessed;
        }
        const bool more = FCommandLength > 0 &&
                          std::string_view(FCommandTail, static_cast<size_t>(FCommandLength))
                                  .find_first_not_of(';') != std::string_view::npos;
        if (!more) break;
        // The next statement of the text, prepared from the same bytes.
        FCurrentCommand = FCommandTail;
        PrepareCurrent();
        BindParamValues(FBatchOffset + i);
        SetCommandType();
      }
      FLiteConnection->SetLastInsertId(
          CommandType() == ctCursor ? 0 : api.sqlite3_last_insert_rowid(handle));
    } catch (...) {
      if (preparedHere) {
        Unprepare();
      } else {
        // A failed statement k must not leave the text there: the retry
        // would skip statements 1 to k-1
        // (LiteCommandTest.PreparedTextRunsWholeAfterAStatementFails).
        try {
          RewindToFirstStatement();
        } catch (...) {
          // unprepared; the failure of the statement is the one to report
        }
      }
      throw;
    }
    if (preparedHere) {
      Unprepare();
      FCommandLength = 0;
    } else {
      // A prepared text of several statements starts again at its first one,
      // so that the next row or execution runs the whole text.
      RewindToFirstStatement();
    }
  }
}

void TSQLiteCommand::BindParamValues(int row) {
  if (!FStmt) return;
  TSQLite3API& api = FLiteConnection->API();
  sqlite3_stmt* stmt = FStmt.Get();
  // The statement's parameter count, taken when it was prepared.
  const int n = static_cast<int>(FBoundTexts.size());
  const bool byName = n != FParams.Count() || (FParamsInfo.Count() > 0 && n != FParamsInfo.Count());
  for (int i = 1; i <= n; ++i) {
    TParamDesc* param = nullptr;
    if (!byName) {
      param = FParams[i - 1];
    } else {
      const char* engineName = api.sqlite3_bind_parameter_name(stmt, i);
      const std::string name =
          engineName != nullptr ? FLiteConnection->DecodeString(engineName) : std::string();
      if (name.empty()) {
        if (i - 1 < FParams.Count()) param = FParams[i - 1];
      } else {
        const std::string bare = name.substr(1);
        for (int p = 0; p < FParams.Count() && param == nullptr; ++p) {
          auto* lite = static_cast<TSQLiteParamDesc*>(FParams[p]);
          // Descriptors given without a scan of the text carry only their name.
          const std::string& own =
              lite->NormalizedName().empty() ? lite->GetName() : lite->NormalizedName();
          if (SameText(own, bare)) param = lite;
        }
      }
      if (param == nullptr) throw Exception(SIncorrectParameter);
    }
    BindParam(i, param, row);
  }
}

void TSQLiteCommand::BindParam(int index, TParamDesc* param, int row) {
  TSQLite3API& api = FLiteConnection->API();
  sqlite3_stmt* const stmt = FStmt.Get();
  const Variant& value = *param->GetItemPtr(row);
  // Text is bound from the parameter's kept buffer, which the engine reads
  // without a copy of its own. A text without a zero byte is bound as
  // terminated (its buffer always ends in one): the engine then hands it on
  // as it lies, where a text bound by its length gets a terminated copy made
  // at every read of it as text, a virtual table's xUpdate reading each.
  const size_t slot = static_cast<size_t>(index - 1);
  VEX_ASSERT(slot < FBoundTexts.size());
  AnsiString& text = FBoundTexts[slot];
  auto bindText = [&] {
    const int size = text.find('\0') == AnsiString::npos ? -1 : static_cast<int>(text.size());
    ExecCommandCheck(api.sqlite3_bind_text(stmt, index, text.c_str(), size, SQLITE_STATIC));
  };
  if (value.IsClear() || (VarType(value) == varByRef && value.Object() == nullptr)) {
    ExecCommandCheck(api.sqlite3_bind_null(stmt, index));
    return;
  }
  const Word dataType = param->GetDataType();
  switch (dataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
      ExecCommandCheck(api.sqlite3_bind_int64(stmt, index, value.ToInt64()));
      return;
    case dtFMTBCD: {
      // A whole number a double cannot hold (beyond 2^53) goes as the
      // integer: a key bound through a double would find its neighbour
      // (123456789012345678 and ...680 are one double).
      int64_t whole = 0;
      if (ExactWholeNumberBeyondDouble(value, whole)) {
        ExecCommandCheck(api.sqlite3_bind_int64(stmt, index, whole));
        return;
      }
      ExecCommandCheck(api.sqlite3_bind_double(stmt, index, value.ToDouble()));
      return;
    }
    case dtSingle:
    case dtFloat:
    case dtCurrency:
    case dtBCD:
      ExecCommandCheck(api.sqlite3_bind_double(stmt, index, value.ToDouble()));
      return;
    case dtBool:
      ExecCommandCheck(api.sqlite3_bind_int64(stmt, index, value.ToBoolean() ? 1 : 0));
      return;
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp: {
      const std::string date = FormatWithSeparator(FShortDateFormat, '-', FDateSeparator);
      const std::string time = FormatWithSeparator(FShortTimeFormat, ':', FTimeSeparator);
      std::string utf8;
      if (dataType == dtSQLTimeStamp) {
        utf8 = TimeStampText(date + " " + time, value.ToSQLTimeStamp(), true);
      } else {
        // The value is converted to its fields once; the text and the
        // milliseconds are both written from them.
        const TDateTimeFields fields = DecodeDateTimeFields(value.ToDateTime());
        const std::string format = dataType == dtDate   ? date
                                   : dataType == dtTime ? time
                                                        : date + " " + time;
        utf8 = FormatDateTimeFields(format, fields);
        // Whole seconds keep their text; a fraction goes as three digits, so
        // a value read with milliseconds compares equal when written back.
        if (dataType != dtDate && fields.MSec != 0) {
          const std::string digits = std::to_string(fields.MSec);
          utf8 += "." + std::string(3 - std::min<size_t>(digits.size(), 3), '0') + digits;
        }
      }
      text = Utf8ToAnsi(utf8);
      bindText();
      return;
    }
    case dtBytes:
    case dtVarBytes:
    case dtBlob: {
      if (value.IsArray()) {
        if (value.DimCount() != 1) throw Exception(SCannotConvertType);
        const TLiteBytes bytes = TSQLiteTypes::ConvertBlob(value);
        ExecCommandCheck(
            api.sqlite3_bind_blob(stmt, index, bytes.Data, bytes.Size, SQLITE_TRANSIENT));
      } else if (TBlob* blob = BlobOf(value)) {
        if (blob->IsNull()) {
          ExecCommandCheck(api.sqlite3_bind_null(stmt, index));
        } else if (blob->Size() == 0) {
          ExecCommandCheck(api.sqlite3_bind_zeroblob(stmt, index, 0));
        } else {
          const std::string bytes = BlobBytes(blob);
          ExecCommandCheck(api.sqlite3_bind_blob(stmt, index, bytes.data(),
                                                 static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
        }
      } else {
        const AnsiString bytes = value.ToAnsiString();
        ExecCommandCheck(api.sqlite3_bind_blob(stmt, index, bytes.data(),
                                               static_cast<int>(bytes.size()), SQLITE_TRANSIENT));
      }
      return;
    }
    default:
      break;
  }
  // Text of every other type; a string value is encoded from where it lies.
  // ASCII text has the same bytes in every encoding the engine is given: it
  // goes into the kept buffer, which the next row's text reuses.
  if (const AnsiString* ansi = value.AnsiText()) {
    if (IsAscii(*ansi))
      text.assign(*ansi);
    else
      text = FLiteConnection->EncodeAnsi(*ansi);
  } else if (const std::u16string* wide = value.WideText()) {
    if (value.KnownAscii() || IsAscii(std::u16string_view(*wide))) {
      // Narrowed in place: assign from the wide iterators would build a
      // temporary text first.
      text.resize(wide->size());
      std::copy(wide->begin(), wide->end(), text.begin());
    } else {
      text = FLiteConnection->EncodeString(std::u16string_view(*wide));
    }
  } else if (TBlob* blob = BlobOf(value)) {
    if (blob->IsNull()) {
      ExecCommandCheck(api.sqlite3_bind_null(stmt, index));
      return;
    }
    text = FLiteConnection->EncodeString(std::u16string_view(BlobText(blob)));
  } else {
    text = FLiteConnection->EncodeString(std::u16string_view(value.ToUnicodeString()));
  }
  bindText();
}

std::string TSQLiteCommand::ParseSQL(const std::string& sql, TParamDescs* params,
                                     const std::string& renamePrefix) {
  // Without descriptors the text only has its parameter names renamed (the
  // statements of a batch), as the contract does it.
  if (params == nullptr) return TCRCommand::ParseSQL(sql, params, renamePrefix);
  FIsCursorPragma = false;
  FParsedSQLType = qtUnknown;
  FParamsInfo.Clear();
  if (!FScanParams) return sql;
  VEX_ASSERT(params != nullptr);
  params->Clear();
  // A text without markers has nothing to rename: only its type is read,
  // from the first word where that word alone decides.
  if (sql.find(':') == std::string::npos && ClassifyByFirstWord(sql, FParsedSQLType)) return sql;

  TLiteParser parser(sql);
  parser.SetOmitBlank(false);
  parser.SetOmitComment(true);
  parser.SetQuotedString(true);
  parser.SetDecSeparator('.');
  TSQLInfo* sqlInfo = SQLInfo();

  std::string result;
  result.reserve(sql.size());
  size_t copied = 0;
  bool first = true;
  bool pragma = false;
  std::string lexem;
  for (int code = parser.GetNext(lexem); code != lcEnd; code = parser.GetNext(lexem)) {
    if (code == lcBlank || code == lcComment) continue;
    if (first) {
      first = false;
      if (code == lxPRAGMA)
        pragma = true;
      else
        FParsedSQLType = ClassifyKeyword(code);
      continue;
    }
    if (code == lxPRAGMA) {
      pragma = true;
      continue;
    }
    if (pragma && IsCursorPragmaWord(lexem)) {
      FParsedSQLType = qtCursor;
      FIsCursorPragma = true;
    }
    if (code != kColon) continue;
    const auto colonPos = static_cast<size_t>(parser.PrevPos());
    const int next = parser.GetNext(lexem);
    if (next == lcEnd) break;
    if (!(next == lcIdent || next == lcNumber || next >= 100)) {
      parser.Back();
      continue;
    }
    const bool quoted = sqlInfo->IsQuoted(lexem);
    const std::string name = quoted ? sqlInfo->UnQuote(lexem) : lexem;
    const std::string normalized = quoted ? ReplaceChar(name, ' ', '_') : lexem;
    TParamDesc* param = params->FindParam(name);
    if (param == nullptr) {
      // New parameters go to the list being parsed into, which need not be
      // the command's own (a script statement's parameters:
      // LiteCommandTest.ParsingIntoTheCallersListFillsThatList).
      param = AddParamTo(params);
      param->SetName(name);
      static_cast<TSQLiteParamDesc*>(param)->SetNormalizedName(normalized);
    }
    result.append(sql, copied, colonPos - copied);
    const int start = static_cast<int>(result.size()) + 1;
    result += ':';
    result += normalized;
    AddParamPosition(param, start, static_cast<int>(result.size()) + 1);
    copied = static_cast<size_t>(parser.CurrPos());
  }
  if (copied < sql.size()) result.append(sql, copied, std::string::npos);
  return result;
}

void TSQLiteCommand::ParseSQLType() {
  FParsedSQLType = qtUnknown;
  TLiteParser parser(FSQL);
  parser.SetOmitBlank(true);
  parser.SetOmitComment(true);
  parser.SetQuotedString(true);
  int depth = 0;
  std::string lexem;
  for (int code = parser.GetNext(lexem); code != lcEnd; code = parser.GetNext(lexem)) {
    if (code == kOpenParen) {
      ++depth;
      continue;
    }
    if (code == kCloseParen) {
      --depth;
      continue;
    }
    if (depth != 0) continue;
    FParsedSQLType = ClassifyKeyword(code);
    if (FParsedSQLType != qtUnknown) return;
    switch (code) {
      case lxCREATE:
        FParsedSQLType = qtCreate;
        return;
      case lxDROP:
        FParsedSQLType = qtDrop;
        return;
      case lxALTER:
        return;
      case lxPRAGMA:
        for (code = parser.GetNext(lexem); code != lcEnd; code = parser.GetNext(lexem))
          if (IsCursorPragmaWord(lexem)) {
            FParsedSQLType = qtCursor;
            return;
          }
        return;
      default:
        break;
    }
  }
}

std::string TSQLiteCommand::CreateProcCall(const std::string& name, bool needDescribe,
                                           bool isQuery) {
  (void)name, (void)needDescribe, (void)isQuery;
  throw Exception(SStoredProcNotSupported);
}

bool TSQLiteCommand::GetProp(int prop, Variant& value) {
  if (prop == prRowsAffected) {
    value = Variant(FRowsAffected);
    return true;
  }
  return TCRCommand::GetProp(prop, value);
}

void TSQLiteCommand::InitFormatSettings() {
  FDateSeparator = '-';
  FShortDateFormat = "yyyy-mm-dd";
  FTimeSeparator = ':';
  FShortTimeFormat = "hh:nn:ss";
  if (FLiteConnection == nullptr) return;
  if (!FLiteConnection->DateFormat().empty()) {
    FDateSeparator = FindSeparator(FLiteConnection->DateFormat(), '-');
    FShortDateFormat = ReplaceChar(FLiteConnection->DateFormat(), FDateSeparator, '-');
  }
  if (!FLiteConnection->TimeFormat().empty()) {
    FTimeSeparator = FindSeparator(FLiteConnection->TimeFormat(), ':');
    FShortTimeFormat = ReplaceChar(FLiteConnection->TimeFormat(), FTimeSeparator, ':');
  }
}

// ---------------------------------------------------------------------------
// TSQLiteTypes

Word TSQLiteTypes::GetInternalType(int typeCode) {
  switch (typeCode) {
    case SQLITE_INTEGER:
      return dtInt32;
    case SQLITE_FLOAT:
      return dtFloat;
    case SQLITE_TEXT:
      return dtAStr;
    case SQLITE_BLOB:
      return dtBlob;
    default:
      return dtUnknown;
  }
}

void TSQLiteTypes::DetectDataType(int typeOID, int typeModifier, Word& dataType, Word& subDataType,
                                  int& length, int& scale, int& size, bool& fixed, bool longStrings,
                                  bool flatBuffers, bool enableBCD, bool enableFMTBCD,
                                  bool fieldsAsText) {
  (void)enableBCD, (void)enableFMTBCD;
  dataType = GetInternalType(typeOID);
  subDataType = 0;
  fixed = false;
  length = 0;
  scale = 0;
  if (dataType == dtAStr && typeModifier != -1) length = typeModifier - 4;
  if (fieldsAsText || dataType == dtUnknown) {
    subDataType = dataType;
    dataType = dtAStr;
  }
  if (dataType == dtAStr) {
    if (length == 0) {
      dataType = dtMemo;
    } else if ((length >= 255 && !longStrings) || length > 65535) {
      dataType = dtMemo;
      subDataType = dtAStr;
    } else if (length >= 32 && !flatBuffers) {
      dataType = dtExtAStr;
    }
  }
  // Text is wide whatever UseUnicode says, as the record set's fields are.
  if (dataType == dtAStr) {
    dataType = dtWStr;
  } else if (dataType == dtExtAStr) {
    dataType = dtExtWStr;
  } else if (dataType == dtMemo) {
    dataType = dtWideMemo;
    if (subDataType == 0) subDataType = dtWStr;
  }
  size = TData::StaticClass().GetBufferSize(dataType, length);
}

std::string TSQLiteTypes::GetSQLiteType(Word dataType, bool& needConvertToText) {
  needConvertToText = false;
  switch (dataType) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt16:
    case dtUInt32:
    case dtBool:
      return "INTEGER";
    case dtFloat:
    case dtCurrency:
    case dtBCD:
    case dtFMTBCD:
      return "FLOAT";
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
      needConvertToText = true;
      return "TEXT";
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
      return "BLOB";
    default:
      return "TEXT";
  }
}

Word TSQLiteTypes::GetVarType(TVarType varType) {
  switch (varType) {
    case varSmallint:
      return dtInt16;
    case varInteger:
      return dtInt32;
    case varSingle:
    case varDouble:
      return dtFloat;
    case varCurrency:
      return dtCurrency;
    case varDate:
      return dtDateTime;
    case varBoolean:
      return dtBool;
    case varShortInt:
    case varByte:
      return dtInt8;
    case varWord:
      return dtUInt16;
    case varLongWord:
      return dtUInt32;
    case varInt64:
      return dtInt64;
    case 257:
      return dtBytes;
    case varArray | varByte:
    case varByRef:
      return dtVarBytes;
    default:
      return dtUnknown;
  }
}

AnsiString TSQLiteTypes::ConvertToText(Word dataType, const Variant& value) {
  switch (dataType) {
    case dtDate:
      return FormatDateTime("yyyy-mm-dd", value.ToDateTime());
    case dtTime:
      return FormatDateTime("hh':'nn':'ss", value.ToDateTime());
    case dtDateTime:
      return FormatDateTime("yyyy-mm-dd hh':'nn':'ss", value.ToDateTime());
    case dtSQLTimeStamp:
      return TimeStampText("yyyy-mm-dd hh':'nn':'ss", value.ToSQLTimeStamp(), false);
    default:
      return value.ToAnsiString();
  }
}

TLiteBytes TSQLiteTypes::ConvertBlob(const Variant& value) {
  TLiteBytes result;
  if (value.IsArray()) {
    if (value.HighBound(1) >= value.LowBound(1)) {
      const auto* data = static_cast<const char*>(value.Data());
      result.Bytes.assign(data, value.ElementCount() * value.ElementSize());
    }
  } else if (TBlob* blob = BlobOf(value)) {
    result.Bytes = BlobBytes(blob);
  } else {
    result.Bytes = Utf16ToUtf8(value.ToUnicodeString());
  }
  result.Data = result.Bytes.data();
  result.Size = static_cast<int>(result.Bytes.size());
  result.Destructor = SQLITE_TRANSIENT;
  return result;
}

AnsiString TSQLiteTypes::ConvertMemo(const Variant& value) const {
  if (TBlob* blob = BlobOf(value))
    return FConnection->EncodeString(std::u16string_view(BlobText(blob)));
  return FConnection->EncodeString(std::u16string_view(value.ToUnicodeString()));
}

}  // namespace vex
