// TSQLiteConnection, TSQLiteTransaction and the engine's date-time texts.
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string_view>

#include "CodePages.h"
#include "DateUtils.h"
#include "LiteClasses.h"
#include "LiteCollation.h"
#include "LiteFunction.h"
#include "LiteInsertShape.h"
#include "LiteVfs.h"
#include "NumText.h"
#include "SysUtils.h"

namespace vex {

namespace {

// Bytes per character of an ANSI code page, as the engine's text lengths
// count them.
int CharLengthOfCodePage(unsigned codePage) {
  switch (codePage) {
    case 932:
    case 936:
    case 949:
    case 950:
      return 2;
    case 1361:
    case 20932:
    case 51932:
    case 51936:
    case 51949:
    case 51950:
      return 3;
    case 54936:
    case 65001:
      return 4;
    default:
      return 1;
  }
}

bool IsDateTimeSeparator(char c) {
  return c == ',' || c == '-' || c == '.' || c == '/' || c == ':';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The number of the digits text[at..at+count), or -1 when one is no digit.
int DigitsAt(std::string_view text, size_t at, size_t count) {
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (!IsDigit(text[i])) return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

// The engine's own texts "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" and "hh:nn:ss",
// read without a copy of the process's format settings (a copy per value was
// a fifth of a fetch of dates): the value the general reading gives in the
// engine's own formats, or false where that reading must decide
// (LiteDateTime.TheEnginesOwnTextsReadAsTheGeneralReading).
bool TryEngineDateTimeDigits(std::string_view text, TDateTime& result) {
  if (text.size() == 8 && text[2] == ':' && text[5] == ':') {
    const int hour = DigitsAt(text, 0, 2), minute = DigitsAt(text, 3, 2),
              second = DigitsAt(text, 6, 2);
    return hour >= 0 && minute >= 0 && second >= 0 &&
           TryEncodeTime(hour, minute, second, 0, result);
  }
  if ((text.size() != 10 && text.size() != 19) || text[4] != '-' || text[7] != '-') return false;
  const int year = DigitsAt(text, 0, 4), month = DigitsAt(text, 5, 2), day = DigitsAt(text, 8, 2);
  TDateTime date = 0;
  if (year < 0 || month < 0 || day < 0 || !TryEncodeDate(year, month, day, date)) return false;
  if (text.size() == 10) {
    result = date;
    return true;
  }
  if (text[10] != ' ' || text[13] != ':' || text[16] != ':') return false;
  const int hour = DigitsAt(text, 11, 2), minute = DigitsAt(text, 14, 2),
            second = DigitsAt(text, 17, 2);
  TDateTime time = 0;
  if (hour < 0 || minute < 0 || second < 0 || !TryEncodeTime(hour, minute, second, 0, time))
    return false;
  result = ComposeDateTime(date, time);
  return true;
}

// The value a text gave, as a value of dataType: a date keeps its day, a
// time its time of day; a value that is no finite number is 0.
TDateTime ValueOfType(Word dataType, TDateTime result) {
  if (!std::isfinite(result)) return 0;
  if (dataType == dtDate) return std::trunc(result);
  if (dataType == dtTime) return std::fabs(result - std::trunc(result));
  return result;
}

}  // namespace

const char* LiteEncryptionAlgorithmName(TLiteEncryptionAlgorithm value) {
  static const char* const kNames[] = {"TripleDES", "Blowfish", "AES128", "AES192",
                                       "AES256",    "Cast128",  "RC4",    "Default"};
  return kNames[value <= leDefault ? value : leDefault];
}

// ---------------------------------------------------------------------------
// Engine date-time texts

TDateTime StrToDateTimeValue(Word dataType, std::string_view text, char dateSeparator,
                             std::string& fraction, bool nativeDate, const std::string& timeFormat,
                             const std::string& dateFormat, char timeSeparator) {
  fraction.clear();
  if (text.size() < 2) return 0;
  TDateTime result = 0;
  int separators = 0;
  size_t lastSeparator = std::string::npos;
  size_t lastDigit = std::string::npos;
  bool formatted = false;
  for (size_t i = text.size() - 1; i >= 1; --i) {
    const char c = text[i];
    if (IsDigit(c) && lastDigit == std::string::npos) lastDigit = i;
    if (!IsDateTimeSeparator(c)) continue;
    if (lastSeparator == std::string::npos) lastSeparator = i;
    if (++separators < 2) continue;
    // A formatted date and/or time; a copy only where a fraction goes.
    std::string withoutFraction;
    std::string_view value = text;
    if (text[lastSeparator] == '.' && lastDigit != std::string::npos && lastDigit > lastSeparator) {
      fraction = text.substr(lastSeparator + 1, std::min<size_t>(lastDigit - lastSeparator, 3));
      withoutFraction = text;
      withoutFraction.erase(lastSeparator, lastDigit - lastSeparator + 1);
      value = withoutFraction;
    }
    formatted = true;
    if (IsEngineDateFormat(dateSeparator, dateFormat, timeSeparator, timeFormat) &&
        TryEngineDateTimeDigits(value, result))
      break;
    TFormatSettings settings = FormatSettings();
    settings.DateSeparator = dateSeparator;
    settings.ShortDateFormat = dateFormat;
    settings.TimeSeparator = timeSeparator;
    settings.ShortTimeFormat = timeFormat;
    settings.LongTimeFormat = timeFormat;
    settings.DecimalSeparator = '.';
    // The fraction belongs to a converted text only: a text that does not
    // convert gives 0 with no fraction.
    if (!TryStrToDateTime(std::string(value), result, settings)) {
      result = 0;
      fraction.clear();
    }
    formatted = true;
    break;
  }
  if (!formatted) {
    if (separators == 1) {
      // The engine's number text, with a point: the fixed default settings
      // rather than the process's copied for each value.
      double number = 0;
      if (TryStrToFloat(Trim(std::string(text)), number, DefaultFormatSettings()))
        result = nativeDate ? JulianDateToDateTime(number) : number;
    } else {
      int64_t number = 0;
      if (TryStrToInt64(Trim(std::string(text)), number))
        result = nativeDate ? UnixToDateTime(number) : static_cast<TDateTime>(number);
    }
  }
  return ValueOfType(dataType, result);
}

bool IsEngineDateFormat(char dateSeparator, const std::string& dateFormat, char timeSeparator,
                        const std::string& timeFormat) {
  return dateSeparator == '-' && dateFormat == "yyyy-mm-dd" && timeSeparator == ':' &&
         timeFormat == "hh:nn:ss";
}

// The shapes StrToDateTimeValue reads through TryEngineDateTimeDigits: the
// fraction is every digit after the "." up to the end (StrToDateTimeValue
// cuts it from the last "." to the last digit), of which the first three
// count.
bool TryReadEngineDateText(Word dataType, std::string_view text, TDateTime& value,
                           int& milliseconds, bool& hasFraction) {
  // The length of the fields before a fraction: a time "hh:nn:ss" or a date
  // and time (a date alone takes none).
  const size_t fields = text.size() > 8 && text[2] == ':' ? 8 : 19;
  std::string_view dateTime = text;
  int fraction = 0;
  if (text.size() > fields) {
    if (text[fields] != '.' || text.size() == fields + 1) return false;
    for (size_t i = fields + 1; i < text.size(); ++i) {
      const char c = text[i];
      if (!IsDigit(c)) return false;
      if (i < fields + 4) fraction = fraction * 10 + (c - '0');
    }
    for (size_t i = text.size(); i < fields + 4; ++i) fraction *= 10;
    dateTime = text.substr(0, fields);
  }
  TDateTime result = 0;
  if (!TryEngineDateTimeDigits(dateTime, result)) return false;
  value = ValueOfType(dataType, result);
  milliseconds = fraction;
  hasFraction = dateTime.size() != text.size();
  return true;
}

// ---------------------------------------------------------------------------
// TSQLiteConnection

TSQLiteConnection::TSQLiteConnection() : FAPI(std::make_unique<TSQLite3API>()) {}

TSQLiteConnection::~TSQLiteConnection() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor never raises; the handle is cleared by Disconnect.
  }
  FCollationManager.reset();
  FFunctionManager.reset();
  FLiteTypes.reset();
  FCommand.reset();
  FAPI.reset();
}

TCRCommandClass TSQLiteConnection::GetCommandClass() { return &TSQLiteCommand::StaticClass(); }

TCRRecordSetClass TSQLiteConnection::GetRecordSetClass() {
  return &TSQLiteRecordSet::StaticClass();
}

TCRTransactionClass TSQLiteConnection::GetTransactionClass() {
  return &TSQLiteTransaction::StaticClass();
}

TCRLoaderClass TSQLiteConnection::GetLoaderClass() { return &TSQLiteLoader::StaticClass(); }

TCRMetaDataClass TSQLiteConnection::GetMetaDataClass() { return &TSQLiteMetaData::StaticClass(); }

TCRMapRulesClass TSQLiteConnection::GetMapRulesClass() {
  return TSQLiteCommand::StaticClass().GetMapRulesClass();
}

int TSQLiteConnection::OpenFlags() const {
  int flags = FConnectMode == cmReadOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
  if (FForceCreateDatabase) flags |= SQLITE_OPEN_CREATE;
  flags |= FEnableSharedCache ? SQLITE_OPEN_SHAREDCACHE : SQLITE_OPEN_PRIVATECACHE;
  flags |= SQLITE_OPEN_URI;
  if (!FHandleMutex) flags |= SQLITE_OPEN_NOMUTEX;
  return flags;
}

void TSQLiteConnection::ApplyKey(const std::string& key, bool rekey) {
  // The key's bytes and their byte count: a multi-byte key counts bytes, not
  // characters (LiteFixture.KeyBytesReachTheKeyEntry).
  const AnsiString bytes = Utf8ToAnsi(key);
  const int count = static_cast<int>(bytes.size());
  Check(rekey ? FAPI->sqlite3_rekey(FAPI->SQLite, bytes.data(), count)
              : FAPI->sqlite3_key(FAPI->SQLite, bytes.data(), count));
}

void TSQLiteConnection::Connect(const std::string& connectString) {
  if (FConnected) return;
  if (FStaticLibrary && FEncryptionAlgorithm == leDefault && !FEncryptionKey.empty())
    throw Exception(SEncryptionKeyMustBeEmpty);
  if (!FAPI->Initialized()) {
    FAPI->SetDirect(FStaticLibrary);
    FAPI->SetClientLibrary(FClientLibrary);
    FAPI->Initialize();
  }
  bool opened = false;
  try {
    FAPI->SQLite = nullptr;
    const int result =
        FAPI->sqlite3_open_v2(FDatabase.c_str(), &FAPI->SQLite, OpenFlags(), nullptr);
    opened = FAPI->SQLite != nullptr;
    if ((result & 0xFF) == SQLITE_CANTOPEN) ProcessError(result, CannotOpenMessage(), FComponent);
    Check(result);
    if (FStaticLibrary) Limit(SQLITE_LIMIT_EXPR_DEPTH, 1000);
    if (!FEncryptionKey.empty()) {
      ExecCommand(std::string("PRAGMA encryption=") +
                  LiteEncryptionAlgorithmName(FEncryptionAlgorithm));
      ApplyKey(FEncryptionKey, false);
    }
    Check(FAPI->sqlite3_extended_result_codes(FAPI->SQLite, 1));
    if (FEnableLoadExtension) Check(FAPI->sqlite3_enable_load_extension(FAPI->SQLite, 1));
    ExecCommand("select * from sqlite_master");
    FConnected = true;
    FCharLength = FUseUnicode ? 1 : CharLengthOfCodePage(GetACP());
    Check(FAPI->sqlite3_busy_timeout(FAPI->SQLite, FBusyTimeout));
    ExecCommand(FReadUncommitted ? "PRAGMA read_uncommitted = true"
                                 : "PRAGMA read_uncommitted = false");
    ExecCommand(FForeignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
    if (FDefaultCollations) GetCollationManager().RegisterDefaultCollations();
    FNativeConnection = true;
    GetFunctionManager().RegisterMathFunctions();
    GetFunctionManager().RegistrAllFunctions();
    TCRConnection::Connect(connectString);
  } catch (const EFailOver&) {
    throw;
  } catch (...) {
    if (opened && FAPI->SQLite != nullptr) FAPI->sqlite3_close(FAPI->SQLite);
    FAPI->SQLite = nullptr;
    FConnected = false;
    throw;
  }
}

void TSQLiteConnection::Disconnect() {
  // An open insert run commits first: the handle's close would roll it back.
  try {
    EndInsertRun();
  } catch (const std::exception&) {
    // the engine rolled its transaction back, which the run's sources take
    // as nothing; the connection closes all the same
  }
  // Before the handle closes: it does not close while statements of it live.
  ClearInsertShapes();
  FRunBegin.reset();
  FRunCommit.reset();
  FRunRollback.reset();
  if (!FConnected) return;
  FConnected = false;
  const bool own = FNativeConnection;
  sqlite3* handle = FAPI->SQLite;
  FNativeConnection = true;
  if (own && handle != nullptr) {
    const int result = FAPI->sqlite3_close(handle);
    if (result != SQLITE_OK) {
      // The handle stays open (statements of it are still alive); it is
      // reported and forgotten here, as the connection is closed for us.
      FAPI->SQLite = handle;
      std::string message;
      FAPI->GetLiteErrorMsg(message);
      FAPI->SQLite = nullptr;
      ProcessError(result, message, FComponent);
    }
  }
  FAPI->SQLite = nullptr;
}

void TSQLiteConnection::SetKeepsInsertShapes(bool value) {
  FKeepsInsertShapes = value;
  if (!value) ClearInsertShapes();
}

sqlite3_stmt* TSQLiteConnection::InsertShapeStatement(const std::string& shape, bool& joinsRun) {
  const auto found = FInsertShapes.find(shape);
  if (found != FInsertShapes.end()) {
    joinsRun = found->second.JoinsRun;
    return found->second.Statement->Get();
  }
  // A few shapes serve a table's rows (one for each set of columns given);
  // past this many the texts are not alike, and the kept ones go.
  constexpr size_t kShapeLimit = 32;
  if (FInsertShapes.size() >= kShapeLimit) ClearInsertShapes();
  auto statement = std::make_unique<TLiteStatement>();
  const char* tail = nullptr;
  const TInsertRunMark mark = InsertRunMark();
  if (statement->Prepare(*FAPI, shape.data(), static_cast<int>(shape.size()), &tail) != SQLITE_OK ||
      !*statement)
    return nullptr;
  // A shape inserts one row of values (LiteInsertShape.h).
  joinsRun = PreparedOneRunInsert(mark);
  TInsertShapeStatement& kept =
      FInsertShapes.emplace(shape, TInsertShapeStatement{std::move(statement), joinsRun})
          .first->second;
  return kept.Statement->Get();
}

void TSQLiteConnection::ClearInsertShapes() { FInsertShapes.clear(); }

void TSQLiteConnection::SetHoldsInsertRuns(bool value) {
  if (!value && FInsertRunOpen) EndInsertRun();
  FHoldsInsertRuns = value;
}

bool TSQLiteConnection::ChangeInProgress() const {
  for (sqlite3_stmt* stmt = FAPI->sqlite3_next_stmt(FAPI->SQLite, nullptr); stmt != nullptr;
       stmt = FAPI->sqlite3_next_stmt(FAPI->SQLite, stmt)) {
    if (FAPI->sqlite3_stmt_busy(stmt) && !FAPI->sqlite3_stmt_readonly(stmt)) return true;
  }
  return false;
}

int TSQLiteConnection::StepOwnTransactionStatement(std::unique_ptr<TLiteStatement>& statement,
                                                   const char* sql) {
  // The connection's authorizer may refuse transaction statements of its
  // users (TCRVirtualConnection); these are the connection's own, both as
  // they are prepared and as the engine prepares them again on a step.
  struct TOwn {
    bool& Flag;
    explicit TOwn(bool& flag) : Flag(flag) { Flag = true; }
    ~TOwn() { Flag = false; }
  } own(FOwnTransactionStatement);
  if (!statement) {
    auto prepared = std::make_unique<TLiteStatement>();
    const char* tail = nullptr;
    const int result = prepared->Prepare(*FAPI, sql, -1, &tail);
    if (result != SQLITE_OK) return result;
    statement = std::move(prepared);
  }
  const int result = FAPI->sqlite3_step(statement->Get());
  FAPI->sqlite3_reset(statement->Get());
  return result == SQLITE_DONE ? SQLITE_OK : result;
}

void TSQLiteConnection::StepInsertRun(bool joinsRun) {
  if (!joinsRun) {
    EndInsertRun();
    return;
  }
  sqlite3* handle = FAPI->SQLite;
  // An open transaction goes on: the run's own, or one that is no run (none
  // begins inside it).
  if (handle == nullptr || FAPI->sqlite3_get_autocommit(handle) == 0) return;
  // None is open: an interrupt or a failed commit may have ended the run's
  // (the engine's own word), and the run with it.
  FInsertRunOpen = false;
  // A statement halfway through a change would end inside the run's
  // transaction and commit with it, not at its own end: no run then.
  if (ChangeInProgress()) return;
  // A BEGIN that fails leaves the statement to run as ever, on its own.
  FInsertRunOpen = StepOwnTransactionStatement(FRunBegin, "BEGIN") == SQLITE_OK &&
                   FAPI->sqlite3_get_autocommit(handle) == 0;
}

void TSQLiteConnection::PrepareInInsertRun(std::string_view text) {
  if (!InsertsOneRow(text)) EndInsertRun();
}

void TSQLiteConnection::EndInsertRun() {
  if (!FInsertRunOpen) return;
  FInsertRunOpen = false;
  sqlite3* handle = FAPI->SQLite;
  if (handle == nullptr || FAPI->sqlite3_get_autocommit(handle) != 0) return;
  // The run's transaction holds nothing of its statements: their rows stand
  // in their tables by themselves, and no other statement ran inside it. A
  // commit that fails (an interrupt) loses nothing then; the engine has
  // rolled back, or is rolled back here, and the next statement runs as
  // ever. Only a transaction that stays open is an error.
  if (StepOwnTransactionStatement(FRunCommit, "COMMIT") == SQLITE_OK ||
      FAPI->sqlite3_get_autocommit(handle) != 0)
    return;
  const int result = StepOwnTransactionStatement(FRunRollback, "ROLLBACK");
  if (result != SQLITE_OK) Check(result);
}

void TSQLiteConnection::Ping() { ExecCommand("SELECT 1"); }

void TSQLiteConnection::Assign(TCRConnection* source) {
  TCRConnection::Assign(source);
  auto* src = dynamic_cast<TSQLiteConnection*>(source);
  if (src == nullptr) return;
  FDatabase = src->FDatabase;
  FClientLibrary = src->FClientLibrary;
  FASCIIDataBase = src->FASCIIDataBase;
  FBusyTimeout = src->FBusyTimeout;
  FDefaultCollations = src->FDefaultCollations;
  FEncryptionKey = src->FEncryptionKey;
  FEnableSharedCache = src->FEnableSharedCache;
  FEnableLoadExtension = src->FEnableLoadExtension;
  FReadUncommitted = src->FReadUncommitted;
  FUseUnicode = src->FUseUnicode;
  FForeignKeys = src->FForeignKeys;
  FAPI->UnInitialize();
  FAPI->Assign(*src->FAPI);
  FAPI->SQLite = nullptr;
}

void TSQLiteConnection::AssignConnect(TCRConnection* source) {
  if (source == this) return;
  Disconnect();
  if (source == nullptr) return;
  Assign(source);
  auto* src = dynamic_cast<TSQLiteConnection*>(source);
  if (src == nullptr) return;
  FAPI->Assign(*src->FAPI);
  GetInternalTransaction()->AssignConnect(src->GetInternalTransaction());
  FConnected = FAPI->SQLite != nullptr;
  FNativeConnection = false;
}

std::string TSQLiteConnection::GetClientVersion() {
  if (!FAPI->Initialized()) {
    FAPI->SetDirect(FStaticLibrary);
    FAPI->SetClientLibrary(FClientLibrary);
    FAPI->Initialize();
  }
  return FAPI->sqlite3_libversion();
}

std::string TSQLiteConnection::GetServerVersion() { return GetClientVersion(); }

std::string TSQLiteConnection::GetServerVersionFull() {
  std::string version = GetServerVersion();
  if (FStaticLibrary) version += " (direct access)";
  return version;
}

void TSQLiteConnection::SetStaticLibrary(bool value) {
  if (value == FStaticLibrary) return;
  Disconnect();
  if (FAPI->Initialized() && FAPI->Direct() != value) FAPI->UnInitialize();
  FStaticLibrary = value;
  if (!value && FEncryptionAlgorithm != leDefault)
    SetProp(prEncryptionAlgorithm, Variant(static_cast<int32_t>(leDefault)));
}

bool TSQLiteConnection::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prDatabase:
      FDatabase = PropToString(value);
      break;
    case prUseUnicode:
      FUseUnicode = value.ToBoolean();
      break;
    case prClientLibrary:
      FClientLibrary = PropToString(value);
      break;
    case prEncryptionKey:
      FEncryptionKey = PropToString(value);
      break;
    case prASCIIDataBase: {
      const bool v = value.ToBoolean();
      if (v != FASCIIDataBase) Disconnect();
      FASCIIDataBase = v;
      break;
    }
    case prEnableSharedCache:
      FEnableSharedCache = value.ToBoolean();
      break;
    case prBusyTimeout:
      FBusyTimeout = value.ToInt32();
      if (FConnected) Check(FAPI->sqlite3_busy_timeout(FAPI->SQLite, FBusyTimeout));
      break;
    case prReadUncommitted:
      FReadUncommitted = value.ToBoolean();
      if (FConnected)
        ExecCommand(FReadUncommitted ? "PRAGMA read_uncommitted = true"
                                     : "PRAGMA read_uncommitted = false");
      break;
    case prDefaultCollations:
      FDefaultCollations = value.ToBoolean();
      if (FConnected) {
        if (FDefaultCollations)
          GetCollationManager().RegisterDefaultCollations();
        else
          GetCollationManager().UnRegisterDefaultCollations();
      }
      break;
    case prDateFormat:
      FDateFormat = PropToString(value);
      break;
    case prTimeFormat:
      FTimeFormat = PropToString(value);
      break;
    case prForeignKeys:
      FForeignKeys = value.ToBoolean();
      if (FConnected)
        ExecCommand(FForeignKeys ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
      break;
    case prStaticLibrary:
      SetStaticLibrary(value.ToBoolean());
      break;
    case prForceCreateDatabase:
      FForceCreateDatabase = value.ToBoolean();
      break;
    case prEncryptionAlgorithm:
      FEncryptionAlgorithm = static_cast<TLiteEncryptionAlgorithm>(
          std::clamp<int32_t>(value.ToInt32(), leTripleDES, leDefault));
      break;
    case prNativeDate:
      FNativeDate = value.ToBoolean();
      break;
    case prEnableLoadExtension:
      FEnableLoadExtension = value.ToBoolean();
      break;
    case prLiteConnectMode: {
      const auto mode =
          static_cast<TConnectMode>(std::clamp<int32_t>(value.ToInt32(), cmDefault, cmReadOnly));
      if (mode != FConnectMode) Disconnect();
      FConnectMode = mode;
      break;
    }
    default:
      return TCRConnection::SetProp(prop, value);
  }
  return true;
}

bool TSQLiteConnection::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prDatabase:
      value = StringToProp(FDatabase);
      break;
    case prLastInsertId:
      value = Variant(FLastInsertId);
      break;
    case prUseUnicode:
      value = FUseUnicode;
      break;
    case prClientLibrary:
      value = StringToProp(FClientLibrary);
      break;
    case prEncryptionKey:
      value = StringToProp(FEncryptionKey);
      break;
    case prASCIIDataBase:
      value = FASCIIDataBase;
      break;
    case prEnableSharedCache:
      value = FEnableSharedCache;
      break;
    case prBusyTimeout:
      value = Variant(FBusyTimeout);
      break;
    case prReadUncommitted:
      value = FReadUncommitted;
      break;
    case prDefaultCollations:
      value = FDefaultCollations;
      break;
    case prDateFormat:
      value = StringToProp(FDateFormat);
      break;
    case prTimeFormat:
      value = StringToProp(FTimeFormat);
      break;
    case prForeignKeys:
      value = FForeignKeys;
      break;
    case prStaticLibrary:
      value = FStaticLibrary;
      break;
    case prForceCreateDatabase:
      value = FForceCreateDatabase;
      break;
    case prEncryptionAlgorithm:
      value = Variant(static_cast<int32_t>(FEncryptionAlgorithm));
      break;
    case prNativeDate:
      value = FNativeDate;
      break;
    case prEnableLoadExtension:
      value = FEnableLoadExtension;
      break;
    case prLiteConnectMode:
      value = Variant(static_cast<int32_t>(FConnectMode));
      break;
    default:
      return TCRConnection::GetProp(prop, value);
  }
  return true;
}

void TSQLiteConnection::ProcessError(int errorCode, const std::string& errorMsg,
                                     TComponent* component) {
  (void)component;  // the error base keeps no component yet
  ESQLiteError error(errorCode, errorMsg);
  bool fail = true;
  DoError(error, fail);
  if (fail) throw error;
  throw EAbort(std::string());
}

void TSQLiteConnection::Check(int errorCode) {
  if (errorCode == SQLITE_OK) return;
  int code = 0;
  FAPI->GetLiteErrorCode(code);
  std::string message;
  if (code != 0) {
    FAPI->GetLiteErrorMsg(message);
  } else {
    code = errorCode;
    TSQLite3API::GetPredefinedErrorMsg(code, message);
  }
  // The codec's own reason for a refused write (the engine reports an I/O
  // error), and what a keyed database that reads as no database means.
  if (FAPI->SQLite != nullptr) {
    std::string refusal = LiteCodecTakeRefusal(FAPI->SQLite);
    if (!refusal.empty()) message = std::move(refusal);
  }
  if ((code & 0xFF) == SQLITE_NOTADB && !FEncryptionKey.empty()) message += SKeyOrCipherMayBeWrong;
  ProcessError(code, message, FComponent);
}

// "unable to open database file" with the database as given, and the folder
// of its file when that folder is missing.
std::string TSQLiteConnection::CannotOpenMessage() const {
  std::string message;
  if (FAPI->SQLite != nullptr) FAPI->GetLiteErrorMsg(message);
  if (message.empty()) message = TSQLite3API::PredefinedErrorMsg(SQLITE_CANTOPEN);
  message += ": " + FDatabase;
  // A URI's path: past "file:" and an empty or local authority, before its
  // query (its escapes are left as they are).
  std::string_view path = FDatabase;
  if (SameText(path.substr(0, 5), "file:")) {
    const size_t end = path.find_first_of("?#");
    path = path.substr(5, end == std::string_view::npos ? end : end - 5);
    if (SameText(path.substr(0, 11), "//localhost"))
      path.remove_prefix(11);
    else if (path.substr(0, 3) == "///")
      path.remove_prefix(2);
  }
  if (!path.empty() && path != ":memory:") {
    std::error_code error;
    const std::filesystem::path folder =
        std::filesystem::absolute(std::filesystem::path(path), error).parent_path();
    if (!error && !std::filesystem::is_directory(folder, error))
      message += " (folder " + folder.string() + " does not exist)";
  }
  return message;
}

void TSQLiteConnection::ExecCommand(const std::string& sql) {
  if (!FCommand) {
    FCommand = std::make_unique<TSQLiteCommand>();
    FCommand->SetConnection(this);
  }
  FCommand->SetSQL(sql);
  FCommand->Execute();
}

TSQLiteTypes& TSQLiteConnection::GetTypes() {
  if (!FLiteTypes) FLiteTypes = std::make_unique<TSQLiteTypes>(this);
  return *FLiteTypes;
}

TSQLiteCollationManager& TSQLiteConnection::GetCollationManager() {
  if (!FCollationManager) FCollationManager = std::make_unique<TSQLiteCollationManager>(this);
  return *FCollationManager;
}

TSQLiteFunctionManager& TSQLiteConnection::GetFunctionManager() {
  if (!FFunctionManager) FFunctionManager = std::make_unique<TSQLiteFunctionManager>(this);
  return *FFunctionManager;
}

AnsiString TSQLiteConnection::EncodeString(const std::string& utf8) const {
  return EncodeString(utf8, IsUnicodeDataBase());
}

AnsiString TSQLiteConnection::EncodeString(const std::string& utf8, bool useUTF8) const {
  return useUTF8 || IsAscii(utf8) ? utf8 : Utf8ToAnsi(utf8);
}

AnsiString TSQLiteConnection::EncodeString(std::u16string_view text) const {
  return EncodeString(text, IsUnicodeDataBase());
}

AnsiString TSQLiteConnection::EncodeString(std::u16string_view text, bool useUTF8) const {
  if (IsAscii(text)) return AnsiString(text.begin(), text.end());
  return useUTF8 ? Utf16ToUtf8(text) : WideToAnsi(text);
}

AnsiString TSQLiteConnection::EncodeAnsi(std::string_view ansi) const {
  return IsUnicodeDataBase() && !IsAscii(ansi) ? AnsiToUtf8(ansi) : AnsiString(ansi);
}

std::string TSQLiteConnection::DecodeString(std::string_view engineBytes) const {
  return IsUnicodeDataBase() || IsAscii(engineBytes) ? std::string(engineBytes)
                                                     : AnsiToUtf8(engineBytes);
}

AnsiString TSQLiteConnection::DecodeStringA(std::string_view engineBytes) const {
  return DecodeStringA(engineBytes, IsUnicodeDataBase());
}

AnsiString TSQLiteConnection::DecodeStringA(std::string_view engineBytes, bool useUTF8) const {
  return useUTF8 && !IsAscii(engineBytes) ? Utf8ToAnsi(engineBytes) : AnsiString(engineBytes);
}

std::u16string TSQLiteConnection::DecodeStringW(std::string_view engineBytes) const {
  return DecodeStringW(engineBytes, IsUnicodeDataBase());
}

std::u16string TSQLiteConnection::DecodeStringW(std::string_view engineBytes, bool useUTF8) const {
  if (IsAscii(engineBytes)) return std::u16string(engineBytes.begin(), engineBytes.end());
  return useUTF8 ? Utf8ToUtf16(engineBytes) : AnsiToWide(engineBytes);
}

void TSQLiteConnection::EncryptDatabase(const std::string& newKey) {
  if (FStaticLibrary && FEncryptionAlgorithm == leDefault)
    throw Exception(SEncryptionAlgorithmNotSpecified);
  ExecCommand(std::string("PRAGMA encryption=") +
              LiteEncryptionAlgorithmName(FEncryptionAlgorithm));
  ApplyKey(FEncryptionKey, false);
  ApplyKey(newKey, true);
}

void TSQLiteConnection::ReleaseDatabaseMemory() {
  Check(FAPI->sqlite3_db_release_memory(FAPI->SQLite));
}

int TSQLiteConnection::GetDatabaseReadOnly(const std::string& databaseName) {
  const AnsiString name = EncodeString(databaseName.empty() ? std::string("main") : databaseName);
  return FAPI->sqlite3_db_readonly(FAPI->SQLite, name.c_str());
}

int TSQLiteConnection::Limit(int id, int newVal) {
  return FAPI->sqlite3_limit(FAPI->SQLite, id, newVal);
}

// ---------------------------------------------------------------------------
// TSQLiteTransaction

TSQLiteConnection* TSQLiteTransaction::FirstConnection() const {
  return static_cast<TSQLiteConnection*>(FConnections[0]);
}

void TSQLiteTransaction::StartTransaction() {
  if (FConnections.Count() == 0) throw Exception(SNoConnectionsInTransaction);
  TSQLiteConnection* connection = FirstConnection();
  if (!connection->GetConnected()) throw Exception(SConnectionInTransactionNotActive);
  std::string sql = "BEGIN ";
  switch (FIsolationLevel) {
    case ilReadCommitted:
    case ilReadUnCommitted:
    case ilRepeatableRead:
      sql += "DEFERRED";
      break;
    case ilIsolated:
    case ilSnapshot:
      sql += "IMMEDIATE";
      break;
    default:
      throw Exception(SUnsupportedIsolationLevel);
  }
  connection->ExecCommand(sql);
  FActive = true;
  FNativeTransaction = true;
}

void TSQLiteTransaction::ExecuteStatement(const std::string& sql) {
  FirstConnection()->ExecCommand(sql);
}

}  // namespace vex
