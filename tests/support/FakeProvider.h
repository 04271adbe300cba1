// FakeProvider: a scripted provider over the provider contract, for tests.
//
//   TFakeServer      one "database server": an in-memory SQLite database that
//                    outlives the connections to it (a reconnect finds the
//                    same data), the log of what reached it, and switches
//                    that make it refuse connects or fail statements.
//   TFakeConnection  connects to its server (its own unless AttachServer
//                    names a shared one); can be made to fail and reconnect.
//   TFakeCommand     runs its SQL in the server's SQLite database, binding
//                    the parameter descriptors; a batch command binds the
//                    rows [offset, offset + iters) of its owner's arrays.
//                    A query's rows are read into memory at execution.
//                    Failures go through the connection's DoError.
//   TFakeRecordSet   describes a query's columns (integer, float or UTF-16
//                    text by the declared type) and serves the rows the
//                    command read, FetchRows at a time, forward or backward.
//   TFakeTransaction BEGIN / COMMIT / ROLLBACK / savepoints on the server of
//                    every listed connection.
//   TFakePool        a pool that records what it is given back.
//   TFakeDtc         a coordinator (dispenser and transactions) installed
//                    through SetDtcEntryPoint, with a log of its calls.
//
// Test-only code: single-threaded; the static switches are reset by each
// test that uses them.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_RecordSet.h"
#include "CRAccess_SQLInfo.h"
#include "DBAccess.h"
#include "DtcLoader.h"

struct sqlite3;

namespace vex::test {

// An error of the fake server (SQLite's text, or the scripted failure). A
// lost connection is fatal; AllFatal makes every error fatal.
class EFakeServerError : public EDAError {
 public:
  explicit EFakeServerError(std::string message, bool fatal = false)
      : EDAError(0, std::move(message)), FFatal(fatal) {}
  bool IsFatalError() const override { return FFatal || AllFatal; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

  static inline bool AllFatal = false;

 private:
  bool FFatal;
};

class TFakeServer {
 public:
  TFakeServer();
  ~TFakeServer();
  TFakeServer(const TFakeServer&) = delete;
  TFakeServer& operator=(const TFakeServer&) = delete;

  // Runs SQL without parameters; raises EFakeServerError with SQLite's text.
  void Exec(const std::string& sql);
  // Every row of a query, its columns as text joined by "|" (NULL as "NULL").
  std::vector<std::string> Query(const std::string& sql);
  sqlite3* Handle() const { return FDb; }

  // What reached the server, in order: "CONNECT", "DISCONNECT timeout=<n>",
  // the SQL of every statement run (transaction statements included).
  std::vector<std::string> Log;
  // Connects fail while Down, and the next RefuseConnects connects fail.
  bool Down = false;
  int RefuseConnects = 0;
  // The next statement fails as a lost connection (a fatal error).
  bool LoseConnection = false;
  // Connects fail with a plain Exception (not a data-access error) while set.
  bool DownPlain = false;
  // The row index (of a batch) the server rejects; -1 for none.
  int FailRow = -1;

 private:
  sqlite3* FDb = nullptr;
};

// Identifier rules of the fake: the base rules, with RETURNING detection
// switched by a test.
class TFakeSQLInfo : public TSQLInfo {
  VEX_CLASS(TFakeSQLInfo, TSQLInfo)

 public:
  explicit TFakeSQLInfo(TSQLParserClass parserClass) : TSQLInfo(parserClass) {}
  bool DetectReturningSQLType() const override { return ReturningDetected; }
  // The keyword code the fake takes for a cursor statement (0: none).
  bool IsCursorSQLType(int code) const override {
    return CursorKeyword != 0 && code == CursorKeyword;
  }

  static inline bool ReturningDetected = false;
  static inline int CursorKeyword = 0;
};

class TFakeCommandMetaclass : public TCRCommandMetaclass {
 public:
  using TCRCommandMetaclass::TCRCommandMetaclass;
  TSQLParserClass GetParserClass() const override { return &TSQLParser::StaticClass(); }
  TSQLInfoClass GetSQLInfoClass() const override { return &TFakeSQLInfo::StaticClass(); }
};

class TFakeConnection;

class TFakeCommand : public TCRCommand {
 public:
  using TMetaclassType = TFakeCommandMetaclass;
  VEX_CLASS(TFakeCommand, TCRCommand)

 public:
  struct TColumn {
    std::string Name;
    Word DataType;
    int Length;
  };

  ~TFakeCommand() override;
  bool GetPrepared() override { return FCursorState >= csPrepared; }
  // Describes the result columns (a query becomes a cursor command).
  void Prepare() override;
  void Execute() override;
  TCursorState GetCursorState() override { return FCursorState; }
  void SetCursorState(TCursorState value) override { FCursorState = value; }
  std::string CreateProcCall(const std::string& name, bool needDescribe, bool isQuery) override;
  // prRowsAffected: rows changed by the last Execute; the rest as the base.
  bool GetProp(int prop, Variant& value) override;
  // While KeepsCursors is set, a cursor given to the command is kept (one
  // reference; nothing reads it); otherwise the base refuses it.
  TCRCursor* GetCursor() override { return FCursor; }
  void SetCursor(TCRCursor* value) override;
  static inline bool KeepsCursors = false;
  // Makes the command report itself executing (a non-blocking statement).
  void SetExecuting(bool value) { FExecuting = value; }

  // Stored procedures the fake knows: name -> its parameters in order. The
  // call is "SELECT" of every parameter's marker (the command's text becomes
  // "SELECT ?, ..."); a parameter that reaches the server unbound is left
  // NULL and logged as "UNBOUND <name>".
  struct TProcParam {
    std::string Name;
    TParamDirection Direction;
  };
  static inline std::map<std::string, std::vector<TProcParam>> Procedures;

  // Statements run by the last Execute (rows of a batch, or 1).
  int Executions() const { return FExecutions; }
  // The columns and rows of the last query; Generation counts its executions.
  std::vector<TColumn> ResultColumns;
  std::vector<std::vector<Variant>> ResultRows;
  int Generation = 0;

 private:
  // Columns of a prepared statement; sets the command type.
  void Describe(void* statement);
  // Runs FSQL once per row; row -1 binds the scalar values.
  void RunRows(TParamDescs& params, int firstRow, int rowCount);

  TCursorState FCursorState = csInactive;
  TCRCursor* FCursor = nullptr;
  int FExecutions = 0;
  int FRowsAffected = 0;
};

class TFakeRecordSet : public TCRRecordSet {
  VEX_CLASS(TFakeRecordSet, TCRRecordSet)

 public:
  ~TFakeRecordSet() override;
  std::unique_ptr<TCRCommand> CreateCommand() override { return std::make_unique<TFakeCommand>(); }
  TFakeCommand& Command() { return static_cast<TFakeCommand&>(*GetCommand()); }

  int FetchCalls = 0;

 protected:
  void DescribeFields() override;
  void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) override;

 private:
  int FGeneration = -1;
  size_t FPosition = 0;      // next row forward
  size_t FBackPosition = 0;  // rows served from the end
};

// COMMIT, ROLLBACK and the savepoint statements go to every connection's
// server through the SQL transaction's one implementation of them.
class TFakeTransaction : public TCRSQLTransaction {
  VEX_CLASS(TFakeTransaction, TCRSQLTransaction)

 public:
  void StartTransaction() override;
  // COMMIT (ROLLBACK), then BEGIN again: the transaction stays active.
  void CommitRetaining() override;
  void RollbackRetaining() override;
  bool CanRestoreAfterFailover() override { return Restorable; }

  // Answer of CanRestoreAfterFailover.
  static inline bool Restorable = false;

 protected:
  void ExecuteStatement(const std::string& sql) override;
};

class TFakeConnection : public TCRConnection {
  VEX_CLASS(TFakeConnection, TCRConnection)

 public:
  TFakeConnection();
  ~TFakeConnection() override;

  // Uses a shared server instead of the connection's own (not owned).
  void AttachServer(TFakeServer* server) { FServerLink = server; }
  TFakeServer& Server() { return FServerLink ? *FServerLink : *FOwnServer; }

  void Connect(const std::string& connectString) override;
  void Disconnect() override;
  void Ping() override;
  void AssignConnect(TCRConnection* source) override;
  bool CheckIsValid() override { return FConnected; }
  bool CanChangeDatabase() override { return ChangeDatabaseConnected; }
  std::string GetServerVersion() override { return "1.0"; }
  std::string GetServerVersionFull() override { return "Fake server 1.0"; }
  std::string GetClientVersion() override { return "1.0"; }
  TCRCommandClass GetCommandClass() override { return &TFakeCommand::StaticClass(); }
  TCRRecordSetClass GetRecordSetClass() override;
  TCRTransactionClass GetTransactionClass() override { return &TFakeTransaction::StaticClass(); }
  // The fake has neither loader nor metadata.
  TCRLoaderClass GetLoaderClass() override { return nullptr; }
  TCRMetaDataClass GetMetaDataClass() override { return nullptr; }
  // Record the coordinator transaction; fail when FailEnlist is set.
  void Enlist(TMTSTransaction* transaction) override;
  void UnEnlist(TMTSTransaction* transaction) override;
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;

  // Made to fail: the next Enlist raises.
  bool FailEnlist = false;
  // Enlist/UnEnlist calls, "ENLIST" / "UNENLIST", in order.
  std::vector<std::string> EnlistLog;
  TMTSTransaction* EnlistedIn = nullptr;
  int ConnectCalls = 0;
  int DisconnectCalls = 0;
  // Answer of CanChangeDatabase (whether the database may change while connected).
  static inline bool ChangeDatabaseConnected = true;
  // Every property code set, in order; the values of the provider's own
  // codes (1000 and up), which the fake keeps without looking at them.
  std::vector<int> PropLog;
  std::map<int, Variant> ProviderProps;

 private:
  std::unique_ptr<TFakeServer> FOwnServer;
  TFakeServer* FServerLink = nullptr;
  int FConnectionTimeout = 15;
};

// A pool that records the connections given back; frees them when it does
// not keep them.
class TFakePool : public TCRConnectionPoolBase {
  VEX_CLASS(TFakePool, TCRConnectionPoolBase)

 public:
  bool PutConnection(TCRConnection* connection) override;

  bool Keep = true;
  std::vector<TCRConnection*> Returned;
};

// The fake coordinator. Install() binds it as the coordinator entry point
// and clears the log and the scripted results.
struct TFakeDtc {
  static void Install();
  static inline std::vector<std::string> Log;
  static inline HRESULT ManagerResult = S_OK;
  static inline HRESULT BeginResult = S_OK;
  static inline HRESULT CompleteResult = S_OK;
  static inline int32_t LastIsolationLevel = 0;
  static inline int DispensersCreated = 0;
};

}  // namespace vex::test
