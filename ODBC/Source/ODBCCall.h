// ODBCCall: the ODBC driver manager, loaded at run time.
//
//   TODBCCliAPI       the entry points of the loaded driver manager (wide
//                     forms where ODBC has them), bound by name; a missing
//                     export is bound to a stub that raises "CLI function is
//                     not linked" when called. Owned by its environment. Tests
//                     may replace single entries to fake a driver's answers.
//   TODBCHandle<Kind> owns one environment or connection handle: frees it
//                     through the entry-point record that allocated it when
//                     Free is called, when another handle is allocated into
//                     it and when it is destroyed. The record must outlive
//                     the handle. Move-only.
//   TODBCDbcToken     the life of one connection handle between its connect
//                     and its disconnect. The connection invalidates it when
//                     it disconnects, since the driver manager then frees
//                     every statement made on the handle; a reconnect makes
//                     a new token.
//   TODBCStmtHandle   owns one statement handle together with the token of
//                     the connection it was made on. Once that token is
//                     invalid the statement is gone: Get() answers nil and
//                     Free only forgets it, so a statement outliving its
//                     connect never frees or uses a stale handle, which a
//                     new statement may have taken meanwhile
//                     (OdbcCommandTest.StatementOutlivingItsConnectIsNotFreed).
//                     Move-only.
//   TODBCEnvironment  the one process-wide environment: loads the library,
//                     binds the entry points and owns the ODBC environment
//                     handle. Shared (IODBCEnvironment) by every ODBC
//                     connection; the last reference unloads the library.
//                     Load, free and set-up are serialised by its lock.
//
// ODBC types as this driver manager (unixODBC, 64-bit) declares them:
// SQLLEN/SQLULEN are 8 bytes, SQLWCHAR is 16-bit. Every text crossing the
// boundary is UTF-16; buffers are sized in 16-bit characters.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "DynLibs.h"
#include "Exceptions.h"
#include "Metaclass.h"

namespace vex {

class EODBCError;
struct TODBCDiagRecord;
class TODBCEnvironment;

using SQLRETURN = int16_t;
using SQLSMALLINT = int16_t;
using SQLUSMALLINT = uint16_t;
using SQLINTEGER = int32_t;
using SQLUINTEGER = uint32_t;
using SQLLEN = int64_t;
using SQLULEN = uint64_t;
using SQLPOINTER = void*;
using SQLHANDLE = void*;
using SQLWCHAR = char16_t;

// Return codes, handle types and the null-data indicator.
constexpr SQLRETURN SQL_SUCCESS_ = 0;
constexpr SQLRETURN SQL_SUCCESS_WITH_INFO_ = 1;
constexpr SQLRETURN SQL_STILL_EXECUTING_ = 2;
constexpr SQLRETURN SQL_NEED_DATA_ = 99;
constexpr SQLRETURN SQL_NO_DATA_ = 100;
constexpr SQLRETURN SQL_ERROR_ = -1;
constexpr SQLSMALLINT SQL_HANDLE_ENV_ = 1;
constexpr SQLSMALLINT SQL_HANDLE_DBC_ = 2;
constexpr SQLSMALLINT SQL_HANDLE_STMT_ = 3;
constexpr SQLLEN SQL_NULL_DATA_ = -1;
constexpr SQLLEN SQL_DATA_AT_EXEC_ = -2;
constexpr SQLLEN SQL_NO_TOTAL_ = -4;

// False for success (0) and success with information (1), true for every
// other code of the low 16 bits, no data (100) and need data (99) included:
// callers that expect those compare first.
bool IsODBCError(int returnCode);

class TODBCCliAPI : public TObject {
  VEX_CLASS(TODBCCliAPI, TObject)

 public:
  using TAllocHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*);
  using TBindCol = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
  using TBindParameter = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT,
                                       SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN,
                                       SQLLEN*);
  using THandleOnly = SQLRETURN (*)(SQLHANDLE);
  using TColAttribute = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER,
                                      SQLSMALLINT, SQLSMALLINT*, SQLLEN*);
  // Catalog functions: statement, then (text, length) pairs.
  using TCatalog4 = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                  SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT);
  using TCatalog3 = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                  SQLWCHAR*, SQLSMALLINT);
  using TConnect = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                 SQLWCHAR*, SQLSMALLINT);
  using TDataSources = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                     SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);
  using TDescribeCol = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                     SQLSMALLINT*, SQLULEN*, SQLSMALLINT*, SQLSMALLINT*);
  using TDriverConnect = SQLRETURN (*)(SQLHANDLE, SQLPOINTER, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                       SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT);
  using TEndTran = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT);
  using TExecDirect = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLINTEGER);
  using TFetchScroll = SQLRETURN (*)(SQLHANDLE, SQLSMALLINT, SQLLEN);
  using TFreeHandle = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE);
  using TFreeStmt = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT);
  using TGetAttr = SQLRETURN (*)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);
  using TSetAttr = SQLRETURN (*)(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER);
  using TCursorName = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);
  using TSetCursorName = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT);
  using TGetData = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
  using TGetDescField = SQLRETURN (*)(SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER,
                                      SQLINTEGER*);
  using TSetDescField = SQLRETURN (*)(SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER);
  using TGetDiagField = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER,
                                      SQLSMALLINT, SQLSMALLINT*);
  using TGetDiagRec = SQLRETURN (*)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*,
                                    SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*);
  using TGetInfo = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*);
  using TNumResultCols = SQLRETURN (*)(SQLHANDLE, SQLSMALLINT*);
  using TGetTypeInfo = SQLRETURN (*)(SQLHANDLE, SQLSMALLINT);
  using TParamData = SQLRETURN (*)(SQLHANDLE, SQLPOINTER*);
  using TPrepare = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLINTEGER);
  using TPutData = SQLRETURN (*)(SQLHANDLE, SQLPOINTER, SQLLEN);
  using TRowCount = SQLRETURN (*)(SQLHANDLE, SQLLEN*);
  using TSetPos = SQLRETURN (*)(SQLHANDLE, SQLULEN, SQLUSMALLINT, SQLUSMALLINT);
  using TSpecialColumns = SQLRETURN (*)(SQLHANDLE, SQLUSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                        SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT,
                                        SQLUSMALLINT);
  using TForeignKeys = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                     SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*,
                                     SQLSMALLINT, SQLWCHAR*, SQLSMALLINT);
  using TStatistics = SQLRETURN (*)(SQLHANDLE, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                    SQLWCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT);

  explicit TODBCCliAPI(TODBCEnvironment* env) : FODBCEnv(env) {}

  // The environment's handle.
  SQLHANDLE SQLHEnv() const;
  // A new error from every diagnostic record of the handle (or, when it has
  // none, of the environment); the caller raises or frees it.
  std::unique_ptr<EODBCError> GetODBCError(SQLSMALLINT handleType, SQLHANDLE handle,
                                           int errorCode) const;
  // The diagnostic records of a handle in record order, each text read
  // whole however long the driver says it is.
  std::vector<TODBCDiagRecord> GetDiagRecords(SQLSMALLINT handleType, SQLHANDLE handle) const;

  TODBCEnvironment* FODBCEnv;
  // Several fields are typed views of one export: the Int, Str and Ptr views
  // take the value argument as an integer cast to a pointer, a text buffer or
  // a plain pointer, and are bound to the same address.
  TAllocHandle SQLAllocHandle = nullptr;
  TBindCol SQLBindCol = nullptr;
  TBindParameter SQLBindParameter = nullptr;
  THandleOnly SQLCloseCursor = nullptr;
  TColAttribute SQLColAttributeInt = nullptr;
  TColAttribute SQLColAttributeStr = nullptr;
  TCatalog4 SQLColumns = nullptr;
  TConnect SQLConnect = nullptr;
  TDataSources SQLDataSources = nullptr;
  TDescribeCol SQLDescribeCol = nullptr;
  THandleOnly SQLDisconnect = nullptr;
  TDriverConnect SQLDriverConnect = nullptr;
  TDataSources SQLDrivers = nullptr;
  TEndTran SQLEndTran = nullptr;
  TExecDirect SQLExecDirect = nullptr;
  THandleOnly SQLExecute = nullptr;
  THandleOnly SQLFetch = nullptr;
  TFetchScroll SQLFetchScroll = nullptr;
  TFreeHandle SQLFreeHandle = nullptr;
  TFreeStmt SQLFreeStmt = nullptr;
  TGetAttr SQLGetConnectAttrInt = nullptr;
  TGetAttr SQLGetConnectAttrStr = nullptr;
  TCursorName SQLGetCursorName = nullptr;
  TGetData SQLGetData = nullptr;
  TGetDescField SQLGetDescFieldInt = nullptr;
  TGetDescField SQLGetDescFieldStr = nullptr;
  TGetDiagField SQLGetDiagField = nullptr;
  TGetDiagRec SQLGetDiagRec = nullptr;
  TGetAttr SQLGetEnvAttrInt = nullptr;
  TGetInfo SQLGetInfoInt = nullptr;
  TGetInfo SQLGetInfoStr = nullptr;
  TGetAttr SQLGetStmtAttrPtr = nullptr;
  THandleOnly SQLMoreResults = nullptr;
  TNumResultCols SQLNumResultCols = nullptr;
  TGetTypeInfo SQLGetTypeInfo = nullptr;
  TParamData SQLParamData = nullptr;
  TPrepare SQLPrepare = nullptr;
  TCatalog4 SQLProcedureColumns = nullptr;
  TCatalog3 SQLProcedures = nullptr;
  TPutData SQLPutData = nullptr;
  TRowCount SQLRowCount = nullptr;
  TSetAttr SQLSetConnectAttrInt = nullptr;
  TSetAttr SQLSetConnectAttrStr = nullptr;
  TSetCursorName SQLSetCursorName = nullptr;
  TSetDescField SQLSetDescFieldPtr = nullptr;
  TSetDescField SQLSetDescFieldInt = nullptr;
  TSetAttr SQLSetEnvAttrInt = nullptr;
  TSetPos SQLSetPos = nullptr;
  TSetAttr SQLSetStmtAttrPtr = nullptr;
  TSetAttr SQLSetStmtAttrInt = nullptr;
  TSetAttr SQLSetStmtAttrStr = nullptr;
  TSpecialColumns SQLSpecialColumns = nullptr;
  TCatalog3 SQLPrimaryKeys = nullptr;
  TForeignKeys SQLForeignKeys = nullptr;
  TStatistics SQLStatistics = nullptr;
  TCatalog4 SQLTables = nullptr;
  TCatalog4 SQLColumnPrivileges = nullptr;
  TCatalog3 SQLTablePrivileges = nullptr;
};

// An integer attribute or option value handed over in the pointer argument.
inline SQLPOINTER IntPtr(intptr_t value) { return reinterpret_cast<SQLPOINTER>(value); }

template <SQLSMALLINT Kind>
class TODBCHandle {
 public:
  TODBCHandle() = default;
  ~TODBCHandle() { Free(); }
  TODBCHandle(const TODBCHandle&) = delete;
  TODBCHandle& operator=(const TODBCHandle&) = delete;
  TODBCHandle(TODBCHandle&& other) noexcept
      : FCli(other.FCli), FHandle(std::exchange(other.FHandle, nullptr)) {}
  TODBCHandle& operator=(TODBCHandle&& other) noexcept {
    if (this != &other) {
      Free();
      FCli = other.FCli;
      FHandle = std::exchange(other.FHandle, nullptr);
    }
    return *this;
  }

  // Frees the handle held, then allocates one of this kind under parent
  // (nil for an environment). The driver manager's answer; nothing is held
  // after a failure.
  SQLRETURN Alloc(TODBCCliAPI& cli, SQLHANDLE parent) {
    Free();
    SQLHANDLE handle = nullptr;
    const SQLRETURN rc = cli.SQLAllocHandle(Kind, parent, &handle);
    if (IsODBCError(rc)) return rc;
    FCli = &cli;
    FHandle = handle;
    return rc;
  }

  // Nothing when no handle is held; may be called again. The driver
  // manager's answer, success when nothing was held.
  SQLRETURN Free() noexcept {
    SQLHANDLE handle = std::exchange(FHandle, nullptr);
    if (handle == nullptr) return SQL_SUCCESS_;
    try {
      return FCli->SQLFreeHandle(Kind, handle);
    } catch (...) {
      return SQL_ERROR_;  // an entry point left unbound
    }
  }

  SQLHANDLE Get() const { return FHandle; }
  explicit operator bool() const { return FHandle != nullptr; }

 private:
  TODBCCliAPI* FCli = nullptr;
  SQLHANDLE FHandle = nullptr;
};

using TODBCEnvHandle = TODBCHandle<SQL_HANDLE_ENV_>;
using TODBCDbcHandle = TODBCHandle<SQL_HANDLE_DBC_>;

class TODBCDbcToken {
 public:
  bool IsValid() const { return FValid; }
  void Invalidate() { FValid = false; }

 private:
  bool FValid = true;
};

using IODBCDbcToken = std::shared_ptr<TODBCDbcToken>;

class TODBCStmtHandle {
 public:
  TODBCStmtHandle() = default;
  ~TODBCStmtHandle() { Free(); }
  TODBCStmtHandle(const TODBCStmtHandle&) = delete;
  TODBCStmtHandle& operator=(const TODBCStmtHandle&) = delete;
  TODBCStmtHandle(TODBCStmtHandle&& other) noexcept
      : FCli(other.FCli),
        FHandle(std::exchange(other.FHandle, nullptr)),
        FToken(std::move(other.FToken)) {}
  TODBCStmtHandle& operator=(TODBCStmtHandle&& other) noexcept {
    if (this != &other) {
      Free();
      FCli = other.FCli;
      FHandle = std::exchange(other.FHandle, nullptr);
      FToken = std::move(other.FToken);
    }
    return *this;
  }

  // Frees the statement held, then allocates one on the connection handle
  // dbc, whose current token is token. The driver manager's answer; nothing
  // is held after a failure.
  SQLRETURN Alloc(TODBCCliAPI& cli, SQLHANDLE dbc, IODBCDbcToken token) {
    VEX_ASSERT(token != nullptr);
    Free();
    SQLHANDLE handle = nullptr;
    const SQLRETURN rc = cli.SQLAllocHandle(SQL_HANDLE_STMT_, dbc, &handle);
    if (IsODBCError(rc)) return rc;
    FCli = &cli;
    FHandle = handle;
    FToken = std::move(token);
    return rc;
  }

  // Frees the statement while its connect lasts, else only forgets it;
  // nothing when none is held; may be called again. The driver manager's
  // answer, success when nothing was freed.
  SQLRETURN Free() noexcept {
    SQLHANDLE handle = std::exchange(FHandle, nullptr);
    const bool live = IsLive(FToken);
    FToken.reset();
    if (handle == nullptr || !live) return SQL_SUCCESS_;
    try {
      return FCli->SQLFreeHandle(SQL_HANDLE_STMT_, handle);
    } catch (...) {
      return SQL_ERROR_;  // an entry point left unbound
    }
  }

  // The statement while its connect lasts, else nil.
  SQLHANDLE Get() const { return FHandle != nullptr && IsLive(FToken) ? FHandle : nullptr; }
  // A statement is held and its connect lasts.
  explicit operator bool() const { return Get() != nullptr; }
  // A statement is held, whether or not its connect lasts.
  bool IsHeld() const { return FHandle != nullptr; }

 private:
  static bool IsLive(const IODBCDbcToken& token) { return token && token->IsValid(); }

  TODBCCliAPI* FCli = nullptr;
  SQLHANDLE FHandle = nullptr;
  IODBCDbcToken FToken;
};

class TODBCEnvironment : public TObject {
  VEX_CLASS(TODBCEnvironment, TObject)

 public:
  TODBCEnvironment() = default;
  // Clears the process-wide instance and unloads the library.
  ~TODBCEnvironment() override;
  TODBCEnvironment(const TODBCEnvironment&) = delete;
  TODBCEnvironment& operator=(const TODBCEnvironment&) = delete;

  virtual std::unique_ptr<TODBCCliAPI> CreateCliAPI();
  // Makes the entry-point record and binds it (nothing when it exists).
  virtual void InitFunctions();

  // Loads the library named by DriverManagerName(); "Cannot load client
  // library: <name>" when it fails.
  void LoadLib();
  void FreeLib();
  bool IsLoaded() const { return FLib != nullptr; }
  // Loads the library when needed and allocates the environment handle for
  // ODBC 3; "Can't initialize SQL environment. Error %d" when refused.
  // Threads may call it at once: the handle is made and set up under the
  // lock and published only when its ODBC version is set, so no thread
  // connects through a handle that is still being set up.
  void InitEnvironment();
  void FreeEnvironment();
  // The handle is published: allocated, its ODBC version set, the entry
  // points bound. Read without the lock.
  bool IsInited() const { return FInited.load(std::memory_order_acquire); }
  SQLHANDLE SQLHEnv() const { return FSQLHEnv.Get(); }
  TODBCCliAPI* Cli() const { return FCli.get(); }

 private:
  HMODULE FLib = nullptr;
  std::recursive_mutex FLock;
  std::unique_ptr<TODBCCliAPI> FCli;
  TODBCEnvHandle FSQLHEnv;           // freed before FCli goes
  std::atomic<bool> FInited{false};  // FSQLHEnv is set up; written under FLock
};

using IODBCEnvironment = std::shared_ptr<TODBCEnvironment>;

// The process-wide environment, made when there is none.
IODBCEnvironment GetODBCEnvironment();

// The driver manager's library name for the next load ("odbc32.dll", which
// maps to libodbc.so.2, at start-up).
std::string DriverManagerName();
void SetDriverManagerName(const std::string& value);

}  // namespace vex
