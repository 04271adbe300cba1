/*
 * Fills and empties the record of SQLite entry points through which a connection calls the engine.
 * A new record holds only stubs that raise an exception; Initialize replaces them with the linked
 * engine's functions or with addresses looked up in a loaded library, and UnInitialize releases
 * that library. One macro list drives the stubbing, copying and binding, so an entry point added
 * there is covered by all of them. The remaining methods turn the engine's error state and result
 * codes into numbers and texts.
 */
#include "LiteCall.h"

#include <iterator>
#include <mutex>

#include "DynLibs.h"
#include "Exceptions.h"
#include "LiteVfs.h"

namespace vex {

namespace {

// Serialises Initialize and UnInitialize of every record.
std::mutex& InitLock() {
  // Built on the first call, so a record may be initialised even while static objects are still
  // being constructed.
  static std::mutex lock;
  return lock;
}

// The position is the primary result code, 0 to 26, so entries must not be reordered or left out;
// 5, for example, gives "The database file is locked".
const char* const kPredefinedErrors[] = {
    "not an error",
    "SQL error or missing database",
    "Internal logic error in SQLite",
    "Access permission denied",
    "Callback routine requested an abort",
    "The database file is locked",
    "A table in the database is locked",
    "A malloc() failed",
    "Attempt to write a readonly database",
    "Operation terminated by sqlite3_interrupt()",
    "Some kind of disk I/O error occurred",
    "The database disk image is malformed",
    "NOT USED. Table or record not found",
    "Insertion failed because database is full",
    "Unable to open the database file",
    "NOT USED. Database lock protocol error",
    "Database is empty ",
    "The database schema changed",
    "String or BLOB exceeds size limit",
    "Abort due to constraint violation",
    "Data type mismatch",
    "Library used incorrectly",
    "Uses OS features not supported on host",
    "Authorization denied",
    "Auxiliary database format error",
    "2nd parameter to sqlite3_bind out of range",
    "File opened that is not a database file",
};

// An extended code is its primary code plus a multiple of 256: 778 is 10 + 3 * 256, a write
// variant of I/O error 10.
const struct {
  int Code;
  const char* Name;
} kExtendedErrors[] = {
    {261, "SQLITE_BUSY_RECOVERY"},     {262, "SQLITE_LOCKED_SHAREDCACHE"},
    {264, "SQLITE_READONLY_RECOVERY"}, {266, "SQLITE_IOERR_READ"},
    {267, "SQLITE_CORRUPT_VTAB"},      {270, "SQLITE_CANTOPEN_NOTEMPDIR"},
    {516, "SQLITE_ABORT_ROLLBACK"},    {520, "SQLITE_READONLY_CANTLOCK"},
    {522, "SQLITE_IOERR_SHORT_READ"},  {526, "SQLITE_CANTOPEN_ISDIR"},
    {778, "SQLITE_IOERR_WRITE"},       {1034, "SQLITE_IOERR_FSYNC"},
    {1290, "SQLITE_IOERR_DIR_FSYNC"},  {1546, "SQLITE_IOERR_TRUNCATE"},
    {1802, "SQLITE_IOERR_FSTAT"},      {2058, "SQLITE_IOERR_UNLOCK"},
    {2314, "SQLITE_IOERR_RDLOCK"},     {2570, "SQLITE_IOERR_DELETE"},
    {2826, "SQLITE_IOERR_BLOCKED"},    {3082, "SQLITE_IOERR_NOMEM"},
    {3338, "SQLITE_IOERR_ACCESS"},     {3594, "SQLITE_IOERR_CHECKRESERVEDLOCK"},
    {3850, "SQLITE_IOERR_LOCK"},       {4106, "SQLITE_IOERR_CLOSE"},
    {4362, "SQLITE_IOERR_DIR_CLOSE"},  {4618, "SQLITE_IOERR_SHMOPEN"},
    {4874, "SQLITE_IOERR_SHMSIZE"},    {5130, "SQLITE_IOERR_SHMLOCK"},
    {5386, "SQLITE_IOERR_SHMMAP"},     {5642, "SQLITE_IOERR_SEEK"},
};

}  // namespace

// The record never points here directly: the typed wrappers of TStub call it, and IsNotLinked
// compares against those wrappers.
void NotLinkedStub() { throw Exception(SSQLiteNotLinked); }

void NoEncryptionStub() { throw Exception(SSQLiteNoEncryption); }

// The entry point fields have no initialisers of their own, so without this they would hold
// indeterminate addresses.
TSQLite3API::TSQLite3API() { SetStubs(); }

// Does not close the SQLite handle. With a loaded library the handle has to be closed earlier, as
// sqlite3_close lives in that library.
TSQLite3API::~TSQLite3API() {
  if (FInitialized) UnInitialize();
}

void TSQLite3API::SetStubs() {
#define VEX_LITE_STUB(name) name = NotLinkedEntry<decltype(name)>();
#define VEX_LITE_CODEC_STUB(name) name = NoEncryptionEntry<decltype(name)>();
  VEX_LITE_ENTRY_POINTS(VEX_LITE_STUB, VEX_LITE_CODEC_STUB)
#undef VEX_LITE_STUB
#undef VEX_LITE_CODEC_STUB
}

// The target's initialised flag stays as it was, so copying gives it no library to free. Copied
// addresses from a loaded library are valid only while the source keeps that library loaded.
void TSQLite3API::Assign(const TSQLite3API& source) {
  SQLite = source.SQLite;
#define VEX_LITE_COPY(name) name = source.name;
  VEX_LITE_ENTRY_POINTS(VEX_LITE_COPY, VEX_LITE_COPY)
#undef VEX_LITE_COPY
}

// Set the direct flag and the library name beforehand; a later change does not rebind anything.
// The direct flag must also keep its value until UnInitialize, which reads it to decide whether to
// free a library.
void TSQLite3API::Initialize() {
  std::lock_guard<std::mutex> guard(InitLock());
  if (FInitialized) return;
  if (!FDirect)
    LoadClientLibrary();
  else
    LoadStaticLibrary();
  // Set only after loading succeeded: when LoadClientLibrary raises, the record stays
  // uninitialised and Initialize can be tried again.
  FInitialized = true;
}

void TSQLite3API::UnInitialize() {
  std::lock_guard<std::mutex> guard(InitLock());
  if (!FInitialized) return;
  FInitialized = false;
  // After FreeLibrary the bound addresses point into unloaded code, so no entry point may be
  // called until Initialize has run again.
  if (!FDirect && hLiteLib != nullptr) {
    FreeLibrary(hLiteLib);
    hLiteLib = nullptr;
  }
}

// The engine linked into the program. It has no codec of its own: the key and
// rekey entries are the codec of our VFS layer (LiteVfs).
void TSQLite3API::LoadStaticLibrary() {
// The leading :: is needed because the bare name means the record's field inside this method.
#define VEX_LITE_STATIC(name) name = &::name;
// Expands to nothing, so the engine's own codec symbols are never referenced and the program links
// without them.
#define VEX_LITE_CODEC_STATIC(name)
  VEX_LITE_ENTRY_POINTS(VEX_LITE_STATIC, VEX_LITE_CODEC_STATIC)
#undef VEX_LITE_STATIC
#undef VEX_LITE_CODEC_STATIC
  sqlite3_key = &LiteCodecKey;
  sqlite3_key_v2 = &LiteCodecKeyV2;
  sqlite3_rekey = &LiteCodecRekey;
  sqlite3_rekey_v2 = &LiteCodecRekeyV2;
}

void TSQLite3API::LoadClientLibrary() {
  // The default is stored in the field, so ClientLibrary() reports it from then on.
  if (FClientLibrary.empty()) FClientLibrary = "sqlite3.dll";
  hLiteLib = LoadLibrary(FClientLibrary);
  if (hLiteLib == nullptr) throw Exception(SCannotLoadClientLibrary + FClientLibrary);
  InitFunctions();
}

// Binds every entry point by its name; a missing one stays a stub and fails
// only when it is called. The codec hooks stay the no-encryption stub until
// the program brings its own codec.
void TSQLite3API::InitFunctions() {
// The else branch matters on a second binding: it replaces an address left from a library that has
// since been freed.
#define VEX_LITE_BIND(name)                            \
  if (void* address = GetProcAddress(hLiteLib, #name)) \
    name = reinterpret_cast<decltype(name)>(address);  \
  else                                                 \
    name = NotLinkedEntry<decltype(name)>();
// The library is not even asked for these names, so its own key functions stay unused if it
// exports them.
#define VEX_LITE_CODEC_BIND(name) name = NoEncryptionEntry<decltype(name)>();
  VEX_LITE_ENTRY_POINTS(VEX_LITE_BIND, VEX_LITE_CODEC_BIND)
#undef VEX_LITE_BIND
#undef VEX_LITE_CODEC_BIND
}

// A result of 0 can also mean that there is no handle or no such entry point, so it does not prove
// success.
void TSQLite3API::GetLiteErrorCode(int& errorCode) const {
  errorCode = 0;
  if (SQLite != nullptr && !IsNotLinked(sqlite3_extended_errcode))
    errorCode = sqlite3_extended_errcode(SQLite);
}

void TSQLite3API::GetLiteErrorMsg(std::string& errorMsg) const {
  // Unlike GetLiteErrorCode this has no check for a stub, so it raises the not-linked exception on
  // an unbound record. The text belongs to the engine and later calls may overwrite it, hence the
  // copy.
  const char* text = sqlite3_errmsg(SQLite);
  errorMsg = text != nullptr ? text : "";
}

// Primary codes are looked up by position, then come the two step results 100 and 101, then the
// extended codes by search. An extended code outside the table is not reduced to its primary code:
// 2067 (19 + 8 * 256) gives "Unknown error".
std::string TSQLite3API::PredefinedErrorMsg(int errorCode) {
  constexpr int kCount = static_cast<int>(std::size(kPredefinedErrors));
  if (errorCode >= 0 && errorCode < kCount) return kPredefinedErrors[errorCode];
  if (errorCode == 100) return "sqlite3_step() has another row ready";
  if (errorCode == 101) return "sqlite3_step() has finished executing";
  for (const auto& e : kExtendedErrors)
    if (e.Code == errorCode) return std::string("SQLite extended error: ") + e.Name;
  return "Unknown error";
}

void TSQLite3API::GetPredefinedErrorMsg(int errorCode, std::string& errorMsg) {
  errorMsg = PredefinedErrorMsg(errorCode);
}

// All three are needed to trace a column to its source. SQLite exports them only when built with
// column metadata, so a loaded library may lack them.
bool TSQLite3API::IsMetaDataAPIAvailable() const {
  return !IsNotLinked(sqlite3_column_origin_name) && !IsNotLinked(sqlite3_column_table_name) &&
         !IsNotLinked(sqlite3_column_database_name);
}

}  // namespace vex
