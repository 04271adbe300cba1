// ODBCClasses: the ODBC provider's engine objects over the provider contract.
//
//   TODBCConnection   one ODBC connection handle, opened with SQLDriverConnect
//                     from a connection string it composes; holds a reference
//                     to the process-wide environment from its first connect
//                     until it is destroyed, and a token for each connect
//                     that its statements keep. Turns every failed call into an
//                     EODBCError routed through the contract's DoError.
//   TODBCTransaction  autocommit off with an isolation level; commit or
//                     rollback, then autocommit on again; savepoints in SQL.
//   TODBCCommand      one statement handle (present exactly while prepared,
//                     and gone with the connect it was made on):
//                     binds parameters into native buffers, sends long values
//                     as data at execution, runs single rows or parameter
//                     arrays, reads output parameters back, builds procedure
//                     calls, and maps library data types to ODBC C and SQL
//                     types.
//   TODBCParamDesc    a parameter with its native value and indicator buffers
//                     (one slot per array row; indicators are SQLLEN wide).
//   TODBCSQLInfo      identifier rules with the connection's identifier case.
//
// Implementation files: ODBCClasses_Connection.cpp, ODBCClasses_Command.cpp,
// ODBCClasses_Params.cpp (binding), ODBCClasses_Values.cpp (each type's
// parameter and fetched values), ODBCClasses_RecordSet.cpp (with the field
// type rules). Objects are used by one thread at a time.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_RecordSet.h"
#include "CRAccess_SQLInfo.h"
#include "CRParser.h"
#include "DASQLGenerator.h"  // SNoSQLStatement
#include "ODBCCall.h"
#include "ODBCError.h"

namespace vex {

class TODBCConnection;
class TODBCCommand;

enum TDSNType : uint8_t { ntAuto, ntName, ntFile, ntConnectionString };

// Property codes of the ODBC provider.
constexpr int prDSNType = 1004;
constexpr int prDetectFieldsOnPrepare = 1005;
constexpr int prVarBinaryAsBlob = 1007;
constexpr int prLongVarBinaryAsBlob = 1008;
constexpr int prColumnWiseBinding = 1009;
constexpr int prDriverManager = 1010;

// The text of a memo parameter sent at execution, as it goes to the driver:
// UTF-16, the ANSI text of a memo converted from the process ANSI code page
// (a driver takes narrow text in the driver manager's code set, UTF-8 here).
std::u16string InputMemoText(const Variant& value, TSharedObject* object);

// Bytes of a time's buffer, fetched or bound: a time goes to and from the
// driver as text (ODBC's time structure has no fraction of a second), and
// "hh:mm:ss.ffffff" with a date before it or a zone after it fits.
constexpr int kODBCTimeTextSize = 32;

// The ODBC provider's lexer is the SQL lexer.
using TODBCParser = TSQLParser;

// Sub data types of this provider only: stored and compared, never converted.
constexpr Word dtODBCBlobLike = 100;
constexpr Word dtODBCMemoLike = 101;
constexpr Word dtODBCWideMemoLike = 102;
constexpr Word dtODBCNumeric = 103;

// A value for a connection-string attribute: braced (every "}" doubled)
// when it holds ";", "{" or "}", bare otherwise, since drivers keep the
// braces of a braced value that needs none.
std::string QuoteConnectionValue(const std::string& value);

class TODBCSQLInfo : public TSQLInfo {
  VEX_CLASS(TODBCSQLInfo, TSQLInfo)

 public:
  explicit TODBCSQLInfo(TSQLParserClass parserClass) : TSQLInfo(parserClass) {}
  // The connection's identifier case; icMixed without a connection.
  TIdentCase IdentCase() const override;
  void SetConnection(TODBCConnection* value) { FConnection = value; }

 private:
  TODBCConnection* FConnection = nullptr;
};

class TODBCParamDesc : public TParamDesc {
  VEX_CLASS(TODBCParamDesc, TParamDesc)

 public:
  TODBCParamDesc() = default;
  ~TODBCParamDesc() override { TODBCParamDesc::FreeBuffer(); }

  void FreeBuffer() override;
  // A new type or direction frees both buffers; a new size frees them for
  // the string and byte types only.
  void SetDataType(Word value) override;
  void SetParamType(TParamDirection value) override;
  void SetSize(int value) override;
  // The blob of array row index, nil when the value holds no object;
  // "Cannot convert type" when it holds an object that is not a blob.
  TBlob* GetBlob(int index);

  bool EnableMSec() const { return FEnableMSec; }
  void SetEnableMSec(bool value) { FEnableMSec = value; }
  int BufferSize() const { return FBufferSize; }

 private:
  friend class TODBCCommand;
  std::vector<uint8_t> FBuffer;  // FBufferSize bytes per row
  int32_t FBufferSize = -1;      // -1: not yet sized
  std::vector<SQLLEN> FIndicator;
  bool FEnableMSec = true;
};

class TODBCCommandMetaclass : public TCRCommandMetaclass {
 public:
  using TCRCommandMetaclass::TCRCommandMetaclass;
  TSQLParserClass GetParserClass() const override { return &TODBCParser::StaticClass(); }
  TSQLInfoClass GetSQLInfoClass() const override { return &TODBCSQLInfo::StaticClass(); }
  TParamDescClass GetParamDescClass() const override { return &TODBCParamDesc::StaticClass(); }
};

class TODBCCommand : public TCRCommand {
 public:
  using TMetaclassType = TODBCCommandMetaclass;
  VEX_CLASS(TODBCCommand, TCRCommand)

 public:
  TODBCCommand() = default;
  ~TODBCCommand() override;

  void CreateBatchCommand() override {}
  bool NeedBatchTransaction() override { return false; }
  void InternalExecuteBatch(int iters, int offset) override;
  void Prepare() override;
  void Unprepare() override;
  // False once the connect the statement was made on has ended.
  bool GetPrepared() override { return static_cast<bool>(FStmt); }
  void Execute() override;
  void SetConnection(TCRConnection* value) override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState value) override;
  std::string CreateProcCall(const std::string& name, bool needDescribe, bool isQuery) override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;

  // ctStatement for fewer than one result column, else ctCursor.
  virtual void DetectCommandType();
  virtual void PrepareStatement();
  virtual void ExecuteStatement();
  virtual SQLSMALLINT GetCDataType(Word dataType, Word subDataType);
  virtual SQLSMALLINT GetSQLDataType(Word dataType, Word subDataType);
  virtual void AdjustBindSize(TODBCParamDesc* param, SQLULEN& columnSize,
                              SQLSMALLINT& decimalDigits) {
    (void)param, (void)columnSize, (void)decimalDigits;
  }
  virtual int GetLongBinarySize(int size) { return size < 2147483647 ? size : 0; }
  virtual Word GetInternalSubType(SQLSMALLINT sqlType, bool isUnsigned);
  // Library data type, sub type, length, scale and fixed flag of an ODBC
  // column or parameter; fetchConverterType is the destination type a map
  // rule chose (0: none).
  virtual void DescribeFieldType(SQLSMALLINT sqlType, int64_t columnSize, bool fieldsAsString,
                                 bool flatBuffers, bool longStrings, bool isUnsigned, bool& fixed,
                                 int& scale, int& length, Word& subDataType, Word& dataType,
                                 Word fetchConverterType, int decimalDigits);
  // Raises "Data type is not supported".
  virtual SQLSMALLINT GetTypeByName(const std::string& typeName, int& columnSize,
                                    int& decimalDigits);

  // Raises the statement's error when returnCode failed.
  void Check(SQLRETURN returnCode);
  // Reads a long column piece by piece into blob; false for NULL or empty.
  // Pieces are read into sharedPiece when there is one (a short value is
  // copied out of it, a long one takes it, leaving sharedPiece nil), else
  // into pieces of the blob's piece size.
  bool ReadLongData(TBlob* blob, SQLUSMALLINT column, PPieceHeader& sharedPiece, Word dataType);

  SQLHANDLE Stmt() const { return FStmt.Get(); }
  TODBCConnection* Connection() const { return FConnection; }
  int64_t RowsAffected() const { return FRowsAffected; }
  bool BatchSupported() const { return FBatchSupported; }
  uint32_t CommandTimeout() const { return FCommandTimeout; }

 protected:
  // ValueLength is the longest value to write (characters, bytes for ANSI
  // text and bytes) of a string or bytes parameter whose size is unset.
  void AllocBindBuffers(TODBCParamDesc* param, int rows, int valueLength = 0);
  void WriteParamValues(TODBCParamDesc* param, int rows, int offset, int& precision, int& scale,
                        bool& dataAtExec, bool isInput);
  void BindParams();
  SQLRETURN PutDataAtExecParams();
  void PutParamData(const Variant& value, TSharedObject* object, Word dataType);
  void ReadOutParams();
  void ReadParamValues(TODBCParamDesc* param, int rows);
  void InitProcParams(const std::string& name);
  TODBCCliAPI& Cli() const;
  friend class TODBCRecordSet;

  // Releases the statement of a direct run: kept (its cursor closed) for the
  // next one, freed when the driver refuses to close it.
  void KeepDirectStmt();

  TODBCStmtHandle FStmt;
  // A statement run once without parameters goes to the driver in one call
  // (SQLExecDirect) on a statement handle kept from one such run to the next:
  //   FDirectExec  set by Execute around its Prepare: the text is converted
  //                into FDirectText and not prepared
  //   FDirectText  the text ExecuteStatement runs directly; empty otherwise
  //   FDirectStmt  the kept handle between direct runs (FStmt during one),
  //                its query time-out FDirectStmtTimeout
  //   FStmtTimeout the query time-out set on FStmt (0: the driver's default)
  bool FDirectExec = false;
  std::u16string FDirectText;
  TODBCStmtHandle FDirectStmt;
  uint32_t FDirectStmtTimeout = 0;
  uint32_t FStmtTimeout = 0;
  TCursorState FCursorState = csInactive;
  int64_t FRowsAffected = 0;
  bool FRecordSetExec = false;
  uint32_t FCommandTimeout = 0;
  bool FBatchSupported = false;
  int32_t FParamsProcessedType = 0;
  // Parameter statuses the driver writes during an array execution: ODBC
  // writes SQLUSMALLINT values (see OdbcCommandTest.ArrayStatusesAre16Bit).
  std::vector<SQLUSMALLINT> FParamsProcessedArray;
  SQLULEN FParamsProcessedCount = 0;
  std::vector<int> FDataAtExecParams;
  bool FLockReadOutParams = false;
  TODBCConnection* FConnection = nullptr;
};

// A result column of an ODBC statement with its fetch sizes: FetchFieldSize
// is its space in a fetch buffer, BindFieldSize the buffer length given to
// SQLBindCol (0 for fixed-size C types, -1 for long data read later).
class TODBCFieldDesc : public TCRFieldDesc {
  VEX_CLASS(TODBCFieldDesc, TCRFieldDesc)

 public:
  explicit TODBCFieldDesc(const TDataClass* recordSetClass) : TCRFieldDesc(recordSetClass) {}
  // Also decides whether the value needs converting between the fetch
  // buffer and the record.
  void SetDataType(Word value) override;

  int32_t FetchFieldSize() const { return FFetchFieldSize; }
  int32_t BindFieldSize() const { return FBindFieldSize; }
  bool IsConverted() const { return FIsConverted; }

 private:
  friend class TODBCRecordSet;
  int32_t FFetchFieldSize = 0;
  int32_t FBindFieldSize = 0;
  bool FIsConverted = false;
};

// The record set of an ODBC statement: describes the result columns and
// fetches rows into the record blocks. Without converted or complex fields
// and with row-wise binding the driver fetches FetchRows rows per SQLFetch
// straight into the record blocks; otherwise it fetches into a separate
// fetch buffer (row-wise, or column-wise when the connection asks for it)
// and ReadFetchedValue stores each value into its record. Text of the ANSI
// types is fetched as UTF-16, since the driver manager hands narrow text
// over as UTF-8, not in the ANSI code page. Long data (a column without a
// length) makes the fetch go one row per SQLFetch, the long column read in
// pieces with SQLGetData. The driver's 8-byte indicators share the record's
// indicator slots and are turned into the storage's null flags after each
// fetch.
// The class-level answers of the ODBC record sets: the slots the driver
// fills hold exactly its C values.
class TODBCRecordSetMetaclass : public TDataMetaclass {
 public:
  using TDataMetaclass::TDataMetaclass;
  // dtInt8 and dtUInt8 take 1 byte (SQL_C_STINYINT, SQL_C_UTINYINT) and
  // dtBytes its length (no terminator); other types as the storage says.
  int GetBufferSize(Word dataType, int lengthInChars) const override;
};

class TODBCRecordSet : public TCRRecordSet {
 public:
  using TMetaclassType = TODBCRecordSetMetaclass;
  VEX_CLASS(TODBCRecordSet, TCRRecordSet)

 public:
  // How rows are fetched, decided before the first fetch of an open.
  struct TFetchMode {
    bool HasLobs = false;      // some field has no fixed fetch size
    bool NeedConvert = false;  // complex or converted fields exist
    bool OneByOne = false;     // one row per SQLFetch
    bool ByColumns = false;    // column-wise binding
  };

  TODBCRecordSet();
  ~TODBCRecordSet() override;

  std::unique_ptr<TCRCommand> CreateCommand() override;
  int GetIndicatorItemSize() const override { return static_cast<int>(sizeof(SQLLEN)); }
  const TFieldDesc::TMetaclassType& GetFieldDescType() const override {
    return TODBCFieldDesc::StaticClass();
  }
  bool ExtFieldsInfoIsInternal() override { return false; }
  bool IdentityFieldIsData() override { return true; }
  // Completes the select list from the driver's catalogue: the table of
  // each column without one, "*" expanded into the table's columns, and
  // with DefaultValues the columns' defaults. Looks at the updating table,
  // or at every table with FieldsOrigin.
  void RequestFieldsInfo(const std::vector<TSQLObjectInfo>& tables,
                         TCRColumnsInfo& columns) override;
  void ExecCommand(int iters = 1, int offset = 0) override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;

  TODBCCommand& Command() { return static_cast<TODBCCommand&>(*GetCommand()); }
  // How the last block was fetched: true when several rows came per SQLFetch.
  bool FetchedByBlock() const { return FFetchedByBlock; }
  const TFetchMode& FetchMode() const { return FFetchMode; }

  virtual int GetFetchFieldSize(TODBCFieldDesc* field);
  virtual int GetBindFieldSize(TODBCFieldDesc* field);
  // Stores the fetched value of field (length bytes at source, or in the
  // record's own slot when needCopy is false) into the record recBuf; false
  // when the value is NULL.
  virtual bool ReadFetchedValue(TODBCFieldDesc* field, const uint8_t* source, bool needCopy,
                                SQLLEN length, void* recBuf);

 protected:
  void InternalPrepare() override;
  void InternalClose() override;
  void DescribeFields() override;
  void AllocFetchBuffer() override;
  void FreeFetchBuffer() override;
  void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) override;
  // Every record of a new block starts with all fields NULL and, when there
  // are complex fields, with their objects.
  void InitBlock(PBlockHeader block) override;
  bool NeedUnPrepareAfterFetch() override { return !FPrepared; }

 private:
  // The C type a field is fetched as.
  SQLSMALLINT FetchCType(TODBCFieldDesc* field);
  // Bytes between two values of a column block (column-wise binding).
  int ColumnStride(TODBCFieldDesc* field);
  // Bytes the driver writes for the field's fixed-size C type (0: sized by
  // the buffer).
  int FixedFetchSize(TODBCFieldDesc* field);
  bool IsBound(TFieldDesc* field) const;
  bool SetFetchAttributes();
  void BindColumns(void* target);
  void PrepareRecord(void* recBuf);
  void CopyFetchedRows(PBlockHeader block, int first, int count);
  // Long values of the current row (fields bound with size -1), read through
  // sharedPiece (made here when nil, freed by the caller).
  void ReadLongFields(void* recBuf, PPieceHeader& sharedPiece);
  // An ANSI memo's value of the current row: read as UTF-16 through
  // sharedPiece and stored in the code page as one piece. False for NULL.
  bool ReadLongAnsiText(TODBCFieldDesc* field, void* recBuf, PPieceHeader sharedPiece);
  // Appends count bytes to a fetched blob as one piece: the fetched value is
  // the blob's content, not a change to roll back
  // (test OdbcRecordSetTest.FetchedBlobsKeepTheirBytesOnCancel).
  static void AppendFetchedBytes(TBlob* blob, const void* data, size_t count);
  // The per-type readers of ReadFetchedValue (ODBCClasses_Values.cpp).
  friend struct TODBCFetchedValue;
  // Stores chars UTF-16 units at source into the ANSI slot of field: at
  // most the slot less its terminator, as the storage would store them.
  void PutAnsiText(TODBCFieldDesc* field, void* recBuf, const uint8_t* source, size_t chars);

  bool FFieldsAsString = false;
  bool FHasConvertedFields = false;
  TFetchMode FFetchMode;
  int32_t FFetchBufferDataSize = 0;
  int32_t FFetchBufferRowSize = 0;
  bool FFetchedByBlock = false;
  // The driver refused block fetching for this result: row by row for the
  // rest of it, although the fetch mode is decided again for each block
  // fetched without a fetch buffer.
  bool FBlockFetchRefused = false;
  SQLULEN FRowsObtained = 0;
  // Block fetch through the fetch buffer: the columns stay bound to it (and
  // the fetch attributes set) from the first block of a fetch buffer to its
  // release, since no bound address moves between blocks.
  bool FBufferBound = false;
  // Row by row: the statement's row array size is known to be 1.
  bool FSingleRowSet = false;
  // The bound data fields with their index in Fields(), gathered by each
  // FetchBlock for the binding and copying of that block.
  std::vector<std::pair<TODBCFieldDesc*, int>> FBoundFields;
  // The UTF-16 text of the long value being read, kept between values.
  std::u16string FLongText;
};

class TODBCTransaction : public TCRSQLTransaction {
  VEX_CLASS(TODBCTransaction, TCRSQLTransaction)

 public:
  void StartTransaction() override;

 protected:
  void ExecuteStatement(const std::string& sql) override;
  // Through the driver (SQLEndTran), then autocommit on again.
  void EndNativeTransaction(bool commit) override;

 private:
  TODBCConnection* FirstConnection();
};

class TODBCConnection : public TCRConnection {
  VEX_CLASS(TODBCConnection, TCRConnection)

 public:
  TODBCConnection();
  // Disconnects, then releases the environment (which may unload the
  // driver manager).
  ~TODBCConnection() override;

  std::unique_ptr<TSQLInfo> CreateSQLInfo() override;
  TCRCommandClass GetCommandClass() override { return &TODBCCommand::StaticClass(); }
  TCRRecordSetClass GetRecordSetClass() override;
  TCRTransactionClass GetTransactionClass() override { return &TODBCTransaction::StaticClass(); }
  TCRLoaderClass GetLoaderClass() override;
  TCRMetaDataClass GetMetaDataClass() override;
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

  virtual IODBCEnvironment GetEnvironment() { return GetODBCEnvironment(); }
  virtual std::string GetConnectionString();
  virtual void AfterDriverConnect() {}
  virtual bool IsCommentAllowed() { return true; }
  virtual bool IsEmptyStringAllowed() { return true; }
  virtual bool IsBlockFetchAllowed() { return FDriverODBCVer >= 0x300; }
  virtual bool IsReturnValueAllowed() { return true; }
  virtual bool IsOutParamInOut() { return false; }
  // Raises (or, when the error handler says so, aborts silently) the error
  // of the handle's first diagnostic record.
  virtual void ProcessError(SQLSMALLINT handleType, SQLHANDLE handle, TComponent* component,
                            SQLRETURN errorCode);
  virtual std::string GetCurrentCatalog() { return std::string(); }
  virtual std::string GetCachedCatalog();
  virtual std::string GetCurrentSchema() { return std::string(); }
  virtual std::string GetCachedSchema();

  // Raises the connection's error when returnCode failed.
  void Check(SQLRETURN returnCode);
  // Runs SQL without a result.
  void ExecSQL(const std::string& sql);
  // A transaction of the caller's own, for work that must be all or nothing
  // (a load, an updater's change). States: autocommit on -> Begin (true:
  // autocommit off, the own transaction open) -> End (commit or rollback,
  // then autocommit on again, also when the end failed, whose error is then
  // raised). Begin answers false and changes nothing inside the program's
  // transaction (autocommit off), which the work then goes with.
  bool BeginOwnTransaction();
  void EndOwnTransaction(bool commit);
  std::string GetDriverODBCVersion();
  // An information text of the driver (SQLGetInfo).
  std::string GetInfoText(SQLUSMALLINT infoType);

  TODBCCliAPI& Cli() const;
  SQLHANDLE SQLHDbc() const { return FSQLHDbc; }
  // The token of the current connect, which statements made now keep (made
  // when there is none, as for a connection set up without Connect).
  const IODBCDbcToken& DbcToken();
  const IODBCEnvironment& ODBCEnv() const { return FODBCEnv; }
  bool UseUnicode() const { return FUseUnicode; }
  TDSNType DSNType() const { return FDSNType; }
  uint16_t DriverODBCVer() const { return FDriverODBCVer; }
  TIdentCase IdentCase() const { return FIdentCase; }
  bool DetectFieldsOnPrepare() const { return FDetectFieldsOnPrepare; }
  bool VarBinaryAsBlob() const { return FVarBinaryAsBlob; }
  bool LongVarBinaryAsBlob() const { return FLongVarBinaryAsBlob; }
  bool ColumnWiseBinding() const { return FColumnWiseBinding; }
  uint32_t ConnectionTimeout() const { return FConnectionTimeout; }

 protected:
  IODBCEnvironment FODBCEnv;
  // The handle in use: FDbcHandle's own, or that of the connection this one
  // was assigned from (AssignConnect), which owns it.
  SQLHANDLE FSQLHDbc = nullptr;
  TODBCDbcHandle FDbcHandle;  // freed before FODBCEnv goes
  // Invalidated by the disconnect of the connection that owns the handle.
  IODBCDbcToken FDbcToken;
  bool FUseUnicode = false;
  uint32_t FConnectionTimeout = 0;
  TDSNType FDSNType = ntAuto;
  uint16_t FDriverODBCVer = 0;
  TIdentCase FIdentCase = icMixed;
  bool FDetectFieldsOnPrepare = true;
  bool FVarBinaryAsBlob = false;
  bool FLongVarBinaryAsBlob = false;
  bool FColumnWiseBinding = false;
  std::string FCachedCatalog;
  std::string FCachedSchema;
};

}  // namespace vex
