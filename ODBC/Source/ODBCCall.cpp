/*
 * Loads the ODBC driver manager at run time, binds its entry points by name and keeps the one
 * shared environment handle. GetODBCEnvironment hands out the shared object; InitEnvironment then
 * loads the library if needed, fills the entry-point record and publishes a handle set to ODBC 3.
 * Failed calls are turned into EODBCError objects from the diagnostic records. Tear-down runs in
 * reverse: handle, library, then the record. One global lock guards the library name and the
 * shared instance, while each environment's recursive lock guards its load and set-up.
 */
#include "ODBCCall.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <dlfcn.h>

#include <algorithm>
#include <clocale>
#include <cstring>
#include <vector>

#include "CodePages.h"
#include "Format.h"
#include "ODBCError.h"
#include "Startup.h"

namespace vex {

// Our declarations must match the driver manager's.
static_assert(sizeof(::SQLLEN) == sizeof(SQLLEN) && sizeof(::SQLULEN) == sizeof(SQLULEN));
static_assert(sizeof(::SQLWCHAR) == sizeof(SQLWCHAR));
static_assert(sizeof(::SQLRETURN) == sizeof(SQLRETURN) && sizeof(::SQLINTEGER) == sizeof(int32_t));
// Equal sizes would not reveal differing indicator values, so these are compared by value.
static_assert(SQL_NO_TOTAL == SQL_NO_TOTAL_ && SQL_NULL_DATA == SQL_NULL_DATA_);

bool IsODBCError(int returnCode) {
  // Only the low 16 bits count and they are read as signed, so 65535 and -1 both mean SQL_ERROR.
  const auto code = static_cast<int16_t>(returnCode & 0xFFFF);
  return code != SQL_SUCCESS && code != SQL_SUCCESS_WITH_INFO;
}

namespace {

// Function-local statics are built on first use, so these three work even when called during
// another unit's static initialisation.
std::mutex& GlobalLock() {
  static std::mutex lock;
  return lock;
}
std::string& LibraryName() {
  static std::string name = "odbc32.dll";
  return name;
}
// A weak reference, so this slot never keeps the environment alive; the connections holding it do.
std::weak_ptr<TODBCEnvironment>& Instance() {
  static std::weak_ptr<TODBCEnvironment> instance;
  return instance;
}

// Bound in place of an export the driver manager lacks.
template <class R, class... A>
R NotLinked(A...) {
  throw Exception("CLI function is not linked");
}
// The signature comes from the field, so the stub has the same parameters and return type as the
// missing export. A missing export therefore does not fail the load; only calling it raises.
template <class R, class... A>
void Bind(HMODULE lib, R (*&field)(A...), const char* name) {
  if (void* address = GetProcAddress(lib, name))
    field = reinterpret_cast<R (*)(A...)>(address);
  else
    field = &NotLinked<R, A...>;
}

// Stops at the first zero or at capacity, so an unterminated buffer is never read past its end. A
// state of "HY000" in six characters yields five.
std::u16string TerminatedText(const SQLWCHAR* buffer, size_t capacity) {
  size_t length = 0;
  while (length < capacity && buffer[length] != 0) ++length;
  return std::u16string(buffer, length);
}

// unixODBC keeps process-wide caches (its ini and driver lists) that outlive
// every handle; unloading it would orphan them. The library stays mapped
// once loaded (as the drivers do with DontDLClose), while the environment
// still frees its handle and a new name still loads another library.
void KeepResident(HMODULE lib) {
  // Any symbol of the library serves to find its file path through dladdr. RTLD_NOLOAD then maps
  // nothing new and only adds the no-delete flag to the loaded library. Without the symbol or the
  // path the library is simply not pinned.
  void* symbol = GetProcAddress(lib, "SQLAllocHandle");
  Dl_info info{};
  if (symbol && dladdr(symbol, &info) && info.dli_fname)
    dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

std::string DriverManagerName() {
  std::lock_guard guard(GlobalLock());
  // The copy is made while the lock is held, so a concurrent setter cannot change the string
  // midway.
  return LibraryName();
}

void SetDriverManagerName(const std::string& value) {
  std::lock_guard guard(GlobalLock());
  LibraryName() = value;
}

IODBCEnvironment GetODBCEnvironment() {
  std::lock_guard guard(GlobalLock());
  // Yields null once the last holder has let go, in which case a fresh environment replaces the
  // expired one. Holding the lock across both steps keeps two threads from making one each.
  IODBCEnvironment env = Instance().lock();
  if (!env) {
    env = std::make_shared<TODBCEnvironment>();
    Instance() = env;
  }
  return env;
}

// Null until InitEnvironment has published the handle.
SQLHANDLE TODBCCliAPI::SQLHEnv() const { return FODBCEnv->SQLHEnv(); }

std::vector<TODBCDiagRecord> TODBCCliAPI::GetDiagRecords(SQLSMALLINT handleType,
                                                         SQLHANDLE handle) const {
  // Record numbers count up until the driver answers no data (or fails);
  // the bound stops a driver that never does.
  constexpr SQLSMALLINT kMaxRecords = 256;
  // The largest buffer length an SQLSMALLINT can carry.
  constexpr SQLSMALLINT kMaxChars = 32767;
  std::vector<TODBCDiagRecord> records;
  std::vector<SQLWCHAR> text(512, 0);
  for (SQLSMALLINT number = 1; number <= kMaxRecords; ++number) {
    SQLWCHAR state[6] = {0};
    SQLINTEGER nativeError = 0;
    SQLSMALLINT textLength = 0;
    // Captures by reference, so the second call sees the enlarged buffer and its new size.
    auto read = [&] {
      return SQLGetDiagRec(handleType, handle, number, state, &nativeError, text.data(),
                           static_cast<SQLSMALLINT>(text.size()), &textLength);
    };
    SQLRETURN rc = read();
    // Truncated: once more into a buffer of the length the driver gave.
    if (rc == SQL_SUCCESS_WITH_INFO && textLength >= static_cast<SQLSMALLINT>(text.size()) &&
        text.size() < static_cast<size_t>(kMaxChars)) {
      // One more than the reported length leaves room for the terminator: a 700-character message
      // gets 701. The larger buffer is kept for the records that follow.
      text.assign(std::min<size_t>(static_cast<size_t>(textLength) + 1, kMaxChars), 0);
      rc = read();
    }
    // No data (100) counts as an error here, which is the normal way out of the loop.
    if (IsODBCError(rc)) break;
    state[5] = 0;
    text.back() = 0;  // a driver that fills the whole buffer leaves no terminator
    records.push_back({Utf16ToUtf8(TerminatedText(state, 6)), nativeError,
                       Utf16ToUtf8(TerminatedText(text.data(), text.size()))});
    // Cleared so that no rest of this message can show up in the next record.
    std::fill(text.begin(), text.end(), 0);
  }
  return records;
}

std::unique_ptr<EODBCError> TODBCCliAPI::GetODBCError(SQLSMALLINT handleType, SQLHANDLE handle,
                                                      int errorCode) const {
  std::vector<TODBCDiagRecord> records = GetDiagRecords(handleType, handle);
  // A handle without records of its own falls back to the environment's; for an environment handle
  // that would repeat the same query.
  if (records.empty() && handleType != SQL_HANDLE_ENV_)
    records = GetDiagRecords(SQL_HANDLE_ENV_, SQLHEnv());
  return std::make_unique<EODBCError>(static_cast<int16_t>(errorCode & 0xFFFF), std::move(records));
}

// Runs before the members are destroyed, so the environment handle is freed while the entry points
// still lead into a loaded library.
TODBCEnvironment::~TODBCEnvironment() { FreeLib(); }

std::unique_ptr<TODBCCliAPI> TODBCEnvironment::CreateCliAPI() {
  return std::make_unique<TODBCCliAPI>(this);
}

void TODBCEnvironment::InitFunctions() {
  // Takes no lock itself; LoadLib calls it with FLock held. A record that already exists is left
  // as it is, which is why FreeLib must drop it.
  if (FCli) return;
  FCli = CreateCliAPI();
  TODBCCliAPI& c = *FCli;
  HMODULE l = FLib;
  // Names ending in W select the UTF-16 forms that the SQLWCHAR parameters need.
  Bind(l, c.SQLAllocHandle, "SQLAllocHandle");
  Bind(l, c.SQLBindCol, "SQLBindCol");
  Bind(l, c.SQLBindParameter, "SQLBindParameter");
  Bind(l, c.SQLCloseCursor, "SQLCloseCursor");
  Bind(l, c.SQLColAttributeInt, "SQLColAttributeW");
  Bind(l, c.SQLColAttributeStr, "SQLColAttributeW");
  Bind(l, c.SQLColumns, "SQLColumnsW");
  Bind(l, c.SQLConnect, "SQLConnectW");
  Bind(l, c.SQLDataSources, "SQLDataSourcesW");
  Bind(l, c.SQLDescribeCol, "SQLDescribeColW");
  Bind(l, c.SQLDisconnect, "SQLDisconnect");
  Bind(l, c.SQLDriverConnect, "SQLDriverConnectW");
  Bind(l, c.SQLDrivers, "SQLDriversW");
  Bind(l, c.SQLEndTran, "SQLEndTran");
  Bind(l, c.SQLExecDirect, "SQLExecDirectW");
  Bind(l, c.SQLExecute, "SQLExecute");
  Bind(l, c.SQLFetch, "SQLFetch");
  Bind(l, c.SQLFetchScroll, "SQLFetchScroll");
  Bind(l, c.SQLFreeHandle, "SQLFreeHandle");
  Bind(l, c.SQLFreeStmt, "SQLFreeStmt");
  Bind(l, c.SQLGetConnectAttrInt, "SQLGetConnectAttrW");
  Bind(l, c.SQLGetConnectAttrStr, "SQLGetConnectAttrW");
  Bind(l, c.SQLGetCursorName, "SQLGetCursorNameW");
  Bind(l, c.SQLGetData, "SQLGetData");
  Bind(l, c.SQLGetDescFieldInt, "SQLGetDescFieldW");
  Bind(l, c.SQLGetDescFieldStr, "SQLGetDescFieldW");
  Bind(l, c.SQLGetDiagField, "SQLGetDiagFieldW");
  Bind(l, c.SQLGetDiagRec, "SQLGetDiagRecW");
  Bind(l, c.SQLGetEnvAttrInt, "SQLGetEnvAttr");
  Bind(l, c.SQLGetInfoInt, "SQLGetInfoW");
  Bind(l, c.SQLGetInfoStr, "SQLGetInfoW");
  Bind(l, c.SQLGetStmtAttrPtr, "SQLGetStmtAttr");
  Bind(l, c.SQLMoreResults, "SQLMoreResults");
  Bind(l, c.SQLNumResultCols, "SQLNumResultCols");
  Bind(l, c.SQLGetTypeInfo, "SQLGetTypeInfo");
  Bind(l, c.SQLParamData, "SQLParamData");
  Bind(l, c.SQLPrepare, "SQLPrepareW");
  Bind(l, c.SQLProcedureColumns, "SQLProcedureColumnsW");
  Bind(l, c.SQLProcedures, "SQLProceduresW");
  Bind(l, c.SQLPutData, "SQLPutData");
  Bind(l, c.SQLRowCount, "SQLRowCount");
  Bind(l, c.SQLSetConnectAttrInt, "SQLSetConnectAttrW");
  Bind(l, c.SQLSetConnectAttrStr, "SQLSetConnectAttrW");
  Bind(l, c.SQLSetCursorName, "SQLSetCursorNameW");
  Bind(l, c.SQLSetDescFieldPtr, "SQLSetDescFieldW");
  Bind(l, c.SQLSetDescFieldInt, "SQLSetDescFieldW");
  Bind(l, c.SQLSetEnvAttrInt, "SQLSetEnvAttr");
  Bind(l, c.SQLSetPos, "SQLSetPos");
  Bind(l, c.SQLSetStmtAttrPtr, "SQLSetStmtAttrW");
  Bind(l, c.SQLSetStmtAttrInt, "SQLSetStmtAttrW");
  Bind(l, c.SQLSetStmtAttrStr, "SQLSetStmtAttrW");
  Bind(l, c.SQLSpecialColumns, "SQLSpecialColumnsW");
  Bind(l, c.SQLPrimaryKeys, "SQLPrimaryKeysW");
  Bind(l, c.SQLForeignKeys, "SQLForeignKeysW");
  Bind(l, c.SQLStatistics, "SQLStatisticsW");
  Bind(l, c.SQLTables, "SQLTablesW");
  Bind(l, c.SQLColumnPrivileges, "SQLColumnPrivilegesW");
  Bind(l, c.SQLTablePrivileges, "SQLTablePrivilegesW");
}

void TODBCEnvironment::LoadLib() {
  std::lock_guard guard(FLock);
  if (FLib) return;
  // Read at each load, so a new name takes effect only after FreeLib. This takes the global lock
  // while FLock is held; code holding the global lock must therefore not wait for FLock.
  const std::string name = DriverManagerName();
  // unixODBC converts wide calls for drivers without wide entry points
  // through the code set of LC_CTYPE: in the C locale it narrows UTF-16 to
  // low bytes.
  std::setlocale(LC_CTYPE, "C.UTF-8");
  FLib = LoadLibrary(name);
  // FLib stays null, so a later call tries again.
  if (!FLib) throw Exception("Cannot load client library: " + name);
  KeepResident(FLib);
  try {
    InitFunctions();
  } catch (...) {
    // Undoes the half-finished load; otherwise FLib would be set and the next LoadLib would return
    // without bound entry points. FreeLib locks FLock again, which a recursive mutex allows.
    FreeLib();
    throw;
  }
}

void TODBCEnvironment::FreeLib() {
  std::lock_guard guard(FLock);
  if (!FLib) return;
  // The handle must go first, since freeing it calls into the library through FCli.
  FreeEnvironment();
  FreeLibrary(FLib);
  FLib = nullptr;
  // Dropped so that the next load binds afresh, perhaps to another library. Connection and
  // statement handles point to this record and must be freed before it.
  FCli.reset();
}

void TODBCEnvironment::InitEnvironment() {
  std::lock_guard guard(FLock);
  // Relaxed is enough, because the flag is written only under this same lock.
  if (FInited.load(std::memory_order_relaxed)) return;
  if (!FLib) LoadLib();
  // Set up in a handle of its own: until its ODBC version is set, a
  // connection allocated under it is refused ("Function sequence error").
  TODBCEnvHandle handle;
  SQLRETURN rc = handle.Alloc(*FCli, nullptr);
  if (IsODBCError(rc)) throw Exception(Format("Can't initialize SQL environment. Error %d", {rc}));
  // If the version is refused, the throw destroys the local handle, which frees it, and FSQLHEnv
  // stays untouched.
  rc = FCli->SQLSetEnvAttrInt(handle.Get(), SQL_ATTR_ODBC_VERSION, IntPtr(SQL_OV_ODBC3), 0);
  if (IsODBCError(rc)) throw Exception(Format("Can't initialize SQL environment. Error %d", {rc}));
  FSQLHEnv = std::move(handle);
  // Pairs with the acquire load in IsInited: a thread that sees true also sees the finished
  // handle.
  FInited.store(true, std::memory_order_release);
}

// Withdraws the flag before freeing the handle. The library and its entry points stay loaded, so
// InitEnvironment can set up a new handle later.
void TODBCEnvironment::FreeEnvironment() {
  std::lock_guard guard(FLock);
  FInited.store(false, std::memory_order_release);
  FSQLHEnv.Free();
}

}  // namespace vex
