// LiteClasses: the provider classes over the embedded engine.
//
//   TSQLiteConnection  one engine database handle: open flags, start-up
//                      pragmas, character width, text encoding at the engine
//                      boundary, the library's collations and functions.
//                      Owns its entry-point record, internal command, type
//                      object and collation and function managers.
//   TSQLiteTransaction BEGIN / COMMIT / ROLLBACK / savepoints through the
//                      first connection.
//   TSQLiteCommand     prepares and steps the statements of one SQL text,
//                      batch row by batch row, binding ":name" parameters.
//                      Owns the engine statement and the native SQL copy.
//   TSQLiteTypes       storage classes and value conversion for functions.
//   TSQLiteRecordSet   describes and fetches a query's rows into records.
//   TSQLiteMetaData    metadata kinds from the catalogue and PRAGMAs, and
//                      the CREATE TABLE reader ParseTableSQL.
//   TSQLiteInfo        the engine's identifier rules ("[...]").
//   TSQLiteLoader      INSERT-based loading with a commit every n rows.
//
// Implementation files: LiteClasses_Connection.cpp, LiteClasses_Command.cpp,
// LiteClasses_RecordSet.cpp, LiteClasses_MetaData.cpp.
//
// Objects are used by one thread at a time. Construction follows the
// contract's rule: what a base would make through a factory while it is
// constructed is made on first use, and each class closes, unprepares or
// disconnects in its own destructor.
//
// Text crossing the engine boundary is UTF-8 when the connection's
// IsUnicodeDataBase holds, else bytes of the process ANSI code page. SQL,
// names and messages on our side are UTF-8; record slots of ANSI types hold
// ANSI bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_Loader.h"
#include "CRAccess_MetaData.h"
#include "CRAccess_RecordSet.h"
#include "CRAccess_SQLInfo.h"
#include "DBAccess.h"
#include "LiteCall.h"
#include "LiteDataTypeMap.h"
#include "LiteError.h"
#include "LiteInsertShape.h"
#include "LiteParser.h"
#include "LiteStatement.h"
#include "LiteTableMembers.h"

namespace vex {

class TSQLiteCommand;
class TSQLiteTypes;
class TSQLiteCollationManager;
class TSQLiteFunctionManager;

// Property codes of the engine provider.
constexpr int prClientLibrary = 1002;
constexpr int prDumpData = 1003;
constexpr int prEncryptionKey = 1004;
constexpr int prASCIIDataBase = 1005;
constexpr int prEnableSharedCache = 1006;
constexpr int prBusyTimeout = 1007;
constexpr int prReadUncommitted = 1008;
constexpr int prDefaultCollations = 1010;
constexpr int prDateFormat = 1011;
constexpr int prTimeFormat = 1012;
constexpr int prForeignKeys = 1013;
constexpr int prStaticLibrary = 1014;
constexpr int prForceCreateDatabase = 1015;
constexpr int prEncryptionAlgorithm = 1016;
constexpr int prAutoCommitRowCount = 1017;
constexpr int prNativeDate = 1018;
constexpr int prEnableLoadExtension = 1019;
constexpr int prLiteConnectMode = 1020;
constexpr int prUnknownAsString = 1022;
constexpr int prAdvancedTypeDetection = 1023;

enum TLiteEncryptionAlgorithm : uint8_t {
  leTripleDES,
  leBlowfish,
  leAES128,
  leAES192,
  leAES256,
  leCast128,
  leRC4,
  leDefault  // no algorithm
};
// The cipher name of the encryption pragma.
const char* LiteEncryptionAlgorithmName(TLiteEncryptionAlgorithm value);

enum TConnectMode : uint8_t { cmDefault, cmReadWrite, cmReadOnly };

// The system's texts used by this unit.
inline constexpr const char* SEmptySQLStatement = "No SQL statement provided";
inline constexpr const char* SNotRows = "SQL statement doesn't return rows";
inline constexpr const char* SRestrictionMustBeSet = "%s restriction must be set";

// Date or time value of an engine text (see LiteClasses_Connection.cpp):
// two or more separators give a formatted date-time, one a floating-point
// number (a Julian day with nativeDate), none an integer (Unix seconds with
// nativeDate, days without). fraction receives up to three digits after a
// final "." of a converted text; the result leaves them out. 0 (and no
// fraction) when the text does not convert.
TDateTime StrToDateTimeValue(Word dataType, std::string_view text, char dateSeparator,
                             std::string& fraction, bool nativeDate, const std::string& timeFormat,
                             const std::string& dateFormat, char timeSeparator);

// Whether the formats are the engine's own ('-', "yyyy-mm-dd", ':',
// "hh:nn:ss"), in which TryReadEngineDateText may read a text.
bool IsEngineDateFormat(char dateSeparator, const std::string& dateFormat, char timeSeparator,
                        const std::string& timeFormat);
// The engine's own texts "yyyy-mm-dd", "yyyy-mm-dd hh:nn:ss" and "hh:nn:ss",
// the last two with or without a fraction ".d...", read as StrToDateTimeValue
// reads them in the engine's own formats, in one pass with no copy: the
// value, the milliseconds of the fraction's first three digits (padded on the
// right) and whether there was a fraction. False for any other text, which
// StrToDateTimeValue decides.
bool TryReadEngineDateText(Word dataType, std::string_view text, TDateTime& value,
                           int& milliseconds, bool& hasFraction);

// ---------------------------------------------------------------------------

class TSQLiteConnection : public TCRConnection {
  VEX_CLASS(TSQLiteConnection, TCRConnection)

 public:
  TSQLiteConnection();
  // Disconnects, then frees the managers, type object, command and record.
  ~TSQLiteConnection() override;

  TCRCommandClass GetCommandClass() override;
  TCRRecordSetClass GetRecordSetClass() override;
  TCRTransactionClass GetTransactionClass() override;
  TCRLoaderClass GetLoaderClass() override;
  TCRMetaDataClass GetMetaDataClass() override;
  TCRMapRulesClass GetMapRulesClass() override;

  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  void Ping() override;
  void Assign(TCRConnection* source) override;
  void AssignConnect(TCRConnection* source) override;
  bool CheckIsValid() override { return true; }
  std::string GetServerVersion() override;
  std::string GetServerVersionFull() override;
  std::string GetClientVersion() override;
  bool CanChangeDatabase() override { return false; }
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;

  // Raises an ESQLiteError of the code and message through the reconnect
  // protocol (a silent abort when the handler suppresses it).
  virtual void ProcessError(int errorCode, const std::string& errorMsg, TComponent* component);

  // Runs the connection's own statements through the internal command.
  void ExecCommand(const std::string& sql);
  // Nothing for 0; otherwise raises the handle's error (see ProcessError).
  void Check(int errorCode);
  // The open's failure to find or create the file, with its path.
  std::string CannotOpenMessage() const;

  TSQLiteTypes& GetTypes();
  TSQLiteCollationManager& GetCollationManager();
  TSQLiteFunctionManager& GetFunctionManager();

  // UTF-8 (true) or ANSI bytes at the engine boundary.
  bool IsUnicodeDataBase() const { return FUseUnicode || !FASCIIDataBase; }
  // Our UTF-8 text as engine bytes, and back.
  AnsiString EncodeString(const std::string& utf8) const;
  AnsiString EncodeString(const std::string& utf8, bool useUTF8) const;
  AnsiString EncodeString(std::u16string_view text) const;
  AnsiString EncodeString(std::u16string_view text, bool useUTF8) const;
  // From ANSI record bytes to engine bytes.
  AnsiString EncodeAnsi(std::string_view ansi) const;
  std::string DecodeString(std::string_view engineBytes) const;
  // Engine bytes as ANSI or UTF-16 record text.
  AnsiString DecodeStringA(std::string_view engineBytes) const;
  AnsiString DecodeStringA(std::string_view engineBytes, bool useUTF8) const;
  std::u16string DecodeStringW(std::string_view engineBytes) const;
  std::u16string DecodeStringW(std::string_view engineBytes, bool useUTF8) const;

  // Key and rekey with the cipher of EncryptionAlgorithm (a codec build only).
  void EncryptDatabase(const std::string& newKey);
  void ReleaseDatabaseMemory();
  // 1 read-only, 0 read-write, -1 no such database ("main" when empty).
  int GetDatabaseReadOnly(const std::string& databaseName);
  // The previous value of the engine limit.
  int Limit(int id, int newVal);

  TSQLite3API& API() { return *FAPI; }
  sqlite3* Handle() const { return FAPI->SQLite; }
  bool UseUnicode() const { return FUseUnicode; }
  bool ASCIIDataBase() const { return FASCIIDataBase; }
  int CharLength() const { return FCharLength; }
  const std::string& DateFormat() const { return FDateFormat; }
  const std::string& TimeFormat() const { return FTimeFormat; }
  bool NativeDate() const { return FNativeDate; }
  bool ForeignKeys() const { return FForeignKeys; }
  bool UseStaticLibrary() const { return FStaticLibrary; }
  TLiteEncryptionAlgorithm EncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  TConnectMode ConnectMode() const { return FConnectMode; }
  int64_t LastInsertId() const { return FLastInsertId; }
  void SetLastInsertId(int64_t value) { FLastInsertId = value; }
  // The open flags Connect passes (for the settings as they are now).
  int OpenFlags() const;

  // Insert shapes (LiteInsertShape.h). Where they are kept, a command runs an
  // INSERT of literal values through the prepared statement of its shape,
  // kept here by the shape's text until the connection disconnects or a
  // statement that may change the schema runs. Off by default.
  bool KeepsInsertShapes() const { return FKeepsInsertShapes; }
  void SetKeepsInsertShapes(bool value);
  // The statement of a shape, prepared on its first use; null when the shape
  // does not prepare (the text itself then reports why). joinsRun: whether it
  // may run inside an insert run.
  sqlite3_stmt* InsertShapeStatement(const std::string& shape, bool& joinsRun);
  void ClearInsertShapes();
  // True while a command steps a statement that inserts exactly one row
  // (InsertsOneRow, LiteInsertShape.h): a virtual table's source may then
  // write that row as a statement of one row, with no statement transaction.
  bool StepsOneRowInsert() const { return FStepsOneRowInsert; }
  void SetStepsOneRowInsert(bool value) { FStepsOneRowInsert = value; }

  // Insert runs. Where the connection holds them (off by default), statements
  // that each insert one row into a table whose source takes no transaction
  // for such a statement (TVirtualData::OneRowInsertTakesNoTransaction) run
  // one after another inside one transaction of the engine's, a run, instead
  // of each beginning and committing one of its own:
  //   - a run begins as such a statement is about to be stepped while no
  //     statement of the connection is halfway through a change (whose
  //     commit would move into the run); a BEGIN that fails begins none, and
  //     the statement runs on its own;
  //   - it ends, its transaction committed, before any other statement is
  //     prepared or stepped (BeforePrepare, BeforeStep: the engine decides
  //     some things as it prepares, a PRAGMA that sets a flag is ignored
  //     inside a transaction), before a table statement the engine does not
  //     run (EndInsertRun) and before the connection disconnects; nothing of
  //     the run's statements lies in its transaction, so a commit that fails
  //     is rolled back and loses nothing;
  //   - the sources see each statement's rows as before; only the calls that
  //     begin and end a statement's transaction reach them once a run, and
  //     they do nothing for these statements;
  //   - the engine answers as before: changes(), total_changes() and
  //     last_insert_rowid() count each statement; an error of one statement
  //     ends that statement alone; one that ends the engine's transaction
  //     (an interrupt) ends the run, and the next statement begins another.
  // States: no run (the engine commits each statement), a run open.
  bool HoldsInsertRuns() const { return FHoldsInsertRuns; }
  void SetHoldsInsertRuns(bool value);
  // Before a statement is stepped; joinsRun: the statement may run inside a
  // run (TSQLiteCommand's FJoinsInsertRun).
  void BeforeStep(bool joinsRun) {
    if (FHoldsInsertRuns) StepInsertRun(joinsRun);
  }
  // Before the engine prepares the statements of text (engine bytes): a
  // run ends unless text is one statement that inserts one row.
  void BeforePrepare(std::string_view text) {
    if (FInsertRunOpen) PrepareInInsertRun(text);
  }
  // Ends an open run: its transaction commits, or, where the commit fails,
  // is rolled back, which loses nothing (the run's statements keep nothing in
  // it). Raises the engine's error only when it stays open.
  void EndInsertRun();
  // The writes the engine has named to the connection's authorizer so far,
  // and how many of them inserted into a table whose source takes no
  // transaction for one row; a statement may join a run when its prepare
  // named exactly one write, such an insert, and its text inserts one row.
  struct TInsertRunMark {
    uint64_t Writes = 0;
    uint64_t RunInserts = 0;
  };
  TInsertRunMark InsertRunMark() const { return {FAuthorizedWrites, FAuthorizedRunInserts}; }
  bool PreparedOneRunInsert(const TInsertRunMark& before) const {
    return FAuthorizedWrites - before.Writes == 1 && FAuthorizedRunInserts - before.RunInserts == 1;
  }

 protected:
  void SetStaticLibrary(bool value);

  std::unique_ptr<TSQLiteCommand> FCommand;
  std::unique_ptr<TSQLiteTypes> FLiteTypes;
  std::unique_ptr<TSQLiteCollationManager> FCollationManager;
  std::unique_ptr<TSQLiteFunctionManager> FFunctionManager;
  std::string FClientLibrary;
  bool FUseUnicode = false;
  bool FASCIIDataBase = false;
  int32_t FCharLength = 1;
  std::string FEncryptionKey;
  std::string FDateFormat;
  std::string FTimeFormat;
  bool FNativeDate = true;
  bool FEnableSharedCache = false;
  bool FEnableLoadExtension = false;
  int32_t FBusyTimeout = 0;
  bool FReadUncommitted = false;
  bool FDefaultCollations = true;
  int64_t FLastInsertId = 0;
  bool FKeepsInsertShapes = false;
  bool FStepsOneRowInsert = false;
  // A kept insert shape's statement, and whether it may join a run.
  struct TInsertShapeStatement {
    std::unique_ptr<TLiteStatement> Statement;
    bool JoinsRun = false;
  };
  std::unordered_map<std::string, TInsertShapeStatement> FInsertShapes;
  // Insert runs (HoldsInsertRuns).
  bool FHoldsInsertRuns = false;
  bool FInsertRunOpen = false;
  // True while the connection prepares or steps its own BEGIN or COMMIT of a
  // run: an authorizer that refuses transaction statements lets these pass.
  bool FOwnTransactionStatement = false;
  uint64_t FAuthorizedWrites = 0;
  uint64_t FAuthorizedRunInserts = 0;
  // Called by the authorizer of a connection that holds runs for each write
  // the engine names while it prepares a statement, and again for a write
  // that inserts into a table whose source takes no transaction for one row.
  void NoteAuthorizedWrite() { ++FAuthorizedWrites; }
  void NoteRunInsert() { ++FAuthorizedRunInserts; }
  bool FForeignKeys = true;
  bool FStaticLibrary = false;
  bool FForceCreateDatabase = false;
  // Whether the engine guards the handle with a mutex of its own. Off only
  // for a connection that one thread alone ever drives (the virtual-table
  // engine): the engine then takes no lock in each of its calls.
  bool FHandleMutex = true;
  TLiteEncryptionAlgorithm FEncryptionAlgorithm = leTripleDES;
  TConnectMode FConnectMode = cmDefault;
  std::unique_ptr<TSQLite3API> FAPI;

 private:
  // The key bytes (ANSI) through sqlite3_key or sqlite3_rekey, with their
  // byte count.
  void ApplyKey(const std::string& key, bool rekey);
  void StepInsertRun(bool joinsRun);
  void PrepareInInsertRun(std::string_view text);
  // Whether a statement of the handle is halfway through a change (stepped,
  // not reset, not read-only).
  bool ChangeInProgress() const;
  // Prepares (once) and steps the run's BEGIN, COMMIT or ROLLBACK; the
  // engine's result code.
  int StepOwnTransactionStatement(std::unique_ptr<TLiteStatement>& statement, const char* sql);

  std::unique_ptr<TLiteStatement> FRunBegin;
  std::unique_ptr<TLiteStatement> FRunCommit;
  std::unique_ptr<TLiteStatement> FRunRollback;
};

class TSQLiteTransaction : public TCRSQLTransaction {
  VEX_CLASS(TSQLiteTransaction, TCRSQLTransaction)

 public:
  void StartTransaction() override;

 protected:
  void ExecuteStatement(const std::string& sql) override;

 private:
  TSQLiteConnection* FirstConnection() const;
};

// ---------------------------------------------------------------------------

class TSQLiteParamDesc : public TParamDesc {
  VEX_CLASS(TSQLiteParamDesc, TParamDesc)

 public:
  // The name in the executable SQL (blanks of a quoted name as "_").
  const std::string& NormalizedName() const { return FNormalizedName; }
  void SetNormalizedName(const std::string& value) { FNormalizedName = value; }

 private:
  std::string FNormalizedName;
};

class TSQLiteCommandMetaclass : public TCRCommandMetaclass {
 public:
  using TCRCommandMetaclass::TCRCommandMetaclass;
  TCRTableInfoClass GetTableInfoClass() const override;
  TSQLInfoClass GetSQLInfoClass() const override;
  TSQLParserClass GetParserClass() const override { return &TLiteParser::StaticClass(); }
  TParamDescClass GetParamDescClass() const override { return &TSQLiteParamDesc::StaticClass(); }
  TCRMapRulesClass GetMapRulesClass() const override { return &TLiteMapRules::StaticClass(); }
};

// Command state:
//   csInactive  no statement; Prepare makes one
//   csPrepared  a statement is ready; Execute steps it
//   csExecuted  a query's first row is ready (the record set reads on)
//   csFetching  the record set is reading rows; Execute does nothing
//   csFetched   the record set met the end
class TSQLiteCommand : public TCRCommand {
 public:
  using TMetaclassType = TSQLiteCommandMetaclass;
  VEX_CLASS(TSQLiteCommand, TCRCommand)

 public:
  // Date format "yyyy-mm-dd" ("-"), time format "hh:nn:ss" (":").
  TSQLiteCommand();
  ~TSQLiteCommand() override;

  void CreateBatchCommand() override {}
  void InternalExecuteBatch(int iters, int offset) override;
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override { return static_cast<bool>(FStmt); }
  void Execute() override;
  void SetConnection(TCRConnection* value) override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState value) override { FCursorState = value; }
  void SetSQL(const std::string& value) override;
  std::string ParseSQL(const std::string& sql, TParamDescs* params,
                       const std::string& renamePrefix) override;
  void ParseSQLType() override;
  // Raises "SQLite does not support stored procedures".
  std::string CreateProcCall(const std::string& name, bool needDescribe, bool isQuery) override;
  bool GetProp(int prop, Variant& value) override;
  // Runs the whole text once per batch row.
  virtual void InternalExecute();

  // The connection's Check of a result code; success (0) returns at once.
  void ExecCommandCheck(int code) {
    if (code != 0) FailCommandCheck(code);
  }
  void FailCommandCheck(int code);
  // The command type of the prepared statement; its column count.
  int SetCommandType();
  // The binding formats from the connection's date and time formats.
  void InitFormatSettings();

  TSQLiteConnection* LiteConnection() const { return FLiteConnection; }
  sqlite3_stmt* Stmt() const { return FStmt.Get(); }
  int ExecResult() const { return FExecResult; }
  int RowsAffected() const { return FRowsAffected; }
  bool IsCursorPragma() const { return FIsCursorPragma; }
  void SetLockAfterExecute(bool value) { FLockAfterExecute = value; }
  char DateSeparator() const { return FDateSeparator; }
  const std::string& ShortDateFormat() const { return FShortDateFormat; }
  char TimeSeparator() const { return FTimeSeparator; }
  const std::string& ShortTimeFormat() const { return FShortTimeFormat; }

 protected:
  // Binds the parameters of one batch row.
  void BindParamValues(int row);
  void BindParam(int index, TParamDesc* param, int row);
  void PrepareCurrent();
  // Prepares the first statement of the text again unless it is the one
  // prepared; a failure leaves the command unprepared and raises.
  void RewindToFirstStatement();
  // Runs the text through its connection's statement of its insert shape;
  // false (nothing run) when it has none.
  bool ExecuteInsertShape();

  std::string FCommandSQL;                // the SQL as engine bytes
  const char* FCurrentCommand = nullptr;  // start of the statement to prepare
  const char* FCommandTail = nullptr;     // first byte after the prepared statement
  int32_t FCommandLength = 0;             // bytes left from FCurrentCommand; 0: encode again
  bool FIsCursorPragma = false;
  bool FOneRowInsert = false;  // the prepared statement inserts one row (InsertsOneRow)
  // It inserts one row into a table whose source takes no transaction for it:
  // it may run inside an insert run (TSQLiteConnection::HoldsInsertRuns).
  bool FJoinsInsertRun = false;
  TSQLiteConnection* FLiteConnection = nullptr;
  // The bytes of each text parameter of the prepared statement, by index
  // less one: bound without a copy, so each stays unchanged until its
  // parameter is bound again; sized once per prepared statement, before it
  // has bindings (declared before FStmt, which goes first).
  std::vector<AnsiString> FBoundTexts;
  TLiteStatement FStmt;
  TCursorState FCursorState = csInactive;
  int32_t FExecResult = 0;
  int32_t FRowsAffected = 0;
  bool FLockAfterExecute = false;
  char FDateSeparator = '-';
  std::string FShortDateFormat = "yyyy-mm-dd";
  char FTimeSeparator = ':';
  std::string FShortTimeFormat = "hh:nn:ss";
  TInsertShape FInsertShape;  // the last text's shape, kept for its buffers
};

// Bytes handed to the engine with their destructor kind (SQLITE_STATIC when
// the bytes belong to a live blob, else SQLITE_TRANSIENT over Bytes).
struct TLiteBytes {
  std::string Bytes;
  const void* Data = nullptr;
  int Size = 0;
  sqlite3_destructor_type Destructor = SQLITE_TRANSIENT;
};

class TSQLiteTypes : public TObject {
  VEX_CLASS(TSQLiteTypes, TObject)

 public:
  explicit TSQLiteTypes(TSQLiteConnection* connection) : FConnection(connection) {}

  static Word GetInternalType(int typeCode);
  void DetectDataType(int typeOID, int typeModifier, Word& dataType, Word& subDataType, int& length,
                      int& scale, int& size, bool& fixed, bool longStrings, bool flatBuffers,
                      bool enableBCD, bool enableFMTBCD, bool fieldsAsText);
  // The engine storage class name of a data type; needConvertToText for the
  // temporal types.
  static std::string GetSQLiteType(Word dataType, bool& needConvertToText);
  static Word GetVarType(TVarType varType);
  // Text of a date or time value (ANSI).
  static AnsiString ConvertToText(Word dataType, const Variant& value);
  static TLiteBytes ConvertBlob(const Variant& value);
  // The text of a memo value, encoded by the connection.
  AnsiString ConvertMemo(const Variant& value) const;

 private:
  TSQLiteConnection* FConnection;
};

// ---------------------------------------------------------------------------

class TSQLiteTableInfo : public TCRTableInfo {
  VEX_CLASS(TSQLiteTableInfo, TCRTableInfo)

 public:
  using TCRTableInfo::TCRTableInfo;
  std::string GetTableNameFull() const override { return FTableNameFull; }
  void SetTableNameFull(const std::string& value) override { FTableNameFull = value; }
  int KeyCount() const { return FKeyCount; }
  void SetKeyCount(int value) { FKeyCount = value; }

 private:
  std::string FTableNameFull;
  int32_t FKeyCount = 0;
};

class TSQLiteRecordSet : public TCRRecordSet {
  VEX_CLASS(TSQLiteRecordSet, TCRRecordSet)

 public:
  // FetchAll off, FetchRows 25.
  TSQLiteRecordSet();
  ~TSQLiteRecordSet() override;

  std::unique_ptr<TCRCommand> CreateCommand() override;
  void SetCommand(TCRCommand* value) override;
  bool ExtFieldsInfoIsInternal() override;
  bool IdentityFieldIsData() override { return true; }
  void RequestFieldsInfo(const std::vector<TSQLObjectInfo>& tables,
                         TCRColumnsInfo& columns) override;
  void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) override;
  bool NeedUnPrepareAfterFetch() override { return !FPrepared; }
  void ExecCommand(int iters = 1, int offset = 0) override;
  void DetectIdentityField() override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  void SetToEnd() override;
  void ExplicitInitFields() override;

  virtual Word DeclTypeToDBType(const std::string& typeName, int& length, int& scale);
  virtual Word DBTypeToDataType(const std::string& typeName, Word dbType, int& scale, int& length);

  TSQLiteCommand& LiteCommand() { return static_cast<TSQLiteCommand&>(*GetCommand()); }

 protected:
  void InternalPrepare() override;
  void InternalClose() override;
  void DescribeFields() override;

  void DescribeFieldDesc(TCRFieldDesc* field, int index);
  // A table's columns with their default expressions, from the catalogue.
  struct TColumnDefault {
    std::string Name;
    std::string Default;
  };
  std::vector<TColumnDefault> ReadColumnDefaults(const std::string& tableName);
  // The updating table's fields take their columns' default expressions.
  void FillDefaultExpressions();
  void InternalPrefetch();
  // Each field's value of the current row into the record, through the
  // reader of the field's data type (TColumnRead, in the record set unit);
  // the fields and their readers are worked out once a block (TFetchColumn).
  struct TColumnRead;
  struct TFetchColumn;
  std::vector<TFetchColumn> FetchColumns(void* recBuf);
  void ReadRow(void* recBuf, const std::vector<TFetchColumn>& columns);
  void DumpRow(void* recBuf);
  // The blobs of a fetched record keep no rollback copy.
  void CommitFetchedBlobs(void* recBuf);
  void ExecCheck(int code);
  TSQLiteConnection& LiteConnection();

  bool FDumpData = false;
  bool FUnknownAsString = false;
  bool FAdvancedTypeDetection = false;
  bool FHasUndefinedFields = false;
  bool FInExplicitInit = false;
  std::vector<int32_t> FFieldTypes;
};

// ---------------------------------------------------------------------------

// "NAME(a, b)" -> "NAME" with length a and scale b (-1 when absent or not an
// integer).
void ParseTypeLength(std::string& typeName, int& length, int& scale);

class TSQLiteMetaData : public TCRMetaData {
  VEX_CLASS(TSQLiteMetaData, TCRMetaData)

 public:
  // Reads a CREATE TABLE text into columns and constraints; never raises
  // for bad SQL. With an empty tableName the name after TABLE is taken.
  static void ParseTableSQL(const std::string& sql, std::string& tableName, TTableMembers& members);

 protected:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
  void InternalGetMetaDataKindsList(TStringList& list) override;
  TData* GetTables(TStrings* restrictions) override;
  void CreateColumnsFields() override;
  TData* GetColumns(TStrings* restrictions) override;
  TData* GetProcedures(TStrings* restrictions) override;
  TData* GetProcedureParameters(TStrings* restrictions) override;
  TData* GetIndexes(TStrings* restrictions) override;
  TData* GetIndexColumns(TStrings* restrictions) override;
  TData* GetConstraints(TStrings* restrictions) override;
  TData* GetConstraintColumns(TStrings* restrictions) override;

 private:
  TSQLiteConnection& Connection();
  // Opens the metadata record set on the SQL (fetch all).
  void OpenQuery(const std::string& sql);
  // The parsed CREATE TABLE text of the table named by the restriction.
  TTableMembers ReadTableMembers(const std::string& tableName);
};

class TSQLiteInfo : public TSQLInfo {
  VEX_CLASS(TSQLiteInfo, TSQLInfo)

 public:
  explicit TSQLiteInfo(TSQLParserClass parserClass) : TSQLInfo(parserClass) {}
  char LeftQuote() const override { return '['; }
  char RightQuote() const override { return ']'; }
  TIdentCase IdentCase() const override { return icMixed; }
  bool ParamQuoteAllowed() const override { return false; }
  // Two characters or more, opened by ", [ or ` and closed by ", ] or `.
  bool IsQuoted(const std::string& value) const override;
  // "database.table": the schema part becomes the catalogue.
  void SplitObjectName(const std::string& name, TSQLObjectInfo& info) const override;
  void ParseTablesInfo(const std::string& sql, TCRTablesInfo& tablesInfo) const override;
};

// The shared rules (exist between unit start-up and shut-down).
TSQLiteInfo& LiteSQLInfo();

class TSQLiteLoader : public TCRSimpleLoader {
  VEX_CLASS(TSQLiteLoader, TCRSimpleLoader)

 public:
  void InternalPrepare() override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;
  void Finish() override;

 protected:
  std::unique_ptr<TCRCommand> CreateCommand() override;
  void FlushRow() override;

 private:
  TCRTransaction* UsedTransaction() const;
  void CommitAndRestart();

  bool FAutoCommit = false;
  bool FAutoCommitIsUsed = false;
  int32_t FAutoCommitRowCount = 0;
};

}  // namespace vex
