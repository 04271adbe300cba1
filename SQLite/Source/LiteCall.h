// TSQLite3API: the one record of engine entry points an engine connection
// calls through. It is filled from the engine linked into the program
// (direct mode) or from an engine library loaded by name, under one
// process-wide lock. Entry points that are not available stand as stubs that
// raise "SQLite function is not linked"; the four codec entry points (key and
// rekey) raise the no-encryption text instead, except in direct mode, where
// they are the codec of our VFS layer (LiteVfs.h). A record belongs to one
// connection and is used by its thread.
//
// The engine's own header is part of this unit's interface: the record's
// fields have the engine's published signatures.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string>

#include "Metaclass.h"

// The codec hooks (key bytes and their count; the _v2 forms name the database
// as well). The engine header declares them only for codec builds; they are
// declared here for their signatures alone and never referenced.
extern "C" {
int sqlite3_key(sqlite3* db, const void* key, int keyLength);
int sqlite3_key_v2(sqlite3* db, const char* dbName, const void* key, int keyLength);
int sqlite3_rekey(sqlite3* db, const void* key, int keyLength);
int sqlite3_rekey_v2(sqlite3* db, const char* dbName, const void* key, int keyLength);
}

namespace vex {

// The entry points of the record, in order: X for an ordinary one, K for a
// codec hook. The last one, sqlite3_total_changes, lets a command count only
// the rows a statement itself changed (sqlite3_changes keeps the count of
// the last changing statement across others). Memory the engine frees or
// that came from its sqlite3_malloc goes through sqlite3_free of the same
// record.
// clang-format off
#define VEX_LITE_ENTRY_POINTS(X, K) \
  X(sqlite3_malloc) \
  X(sqlite3_free) \
  X(sqlite3_open) \
  X(sqlite3_open16) \
  X(sqlite3_open_v2) \
  X(sqlite3_close) \
  X(sqlite3_errcode) \
  X(sqlite3_extended_errcode) \
  X(sqlite3_extended_result_codes) \
  X(sqlite3_errmsg) \
  X(sqlite3_last_insert_rowid) \
  X(sqlite3_changes) \
  X(sqlite3_prepare_v2) \
  X(sqlite3_step) \
  X(sqlite3_reset) \
  X(sqlite3_finalize) \
  X(sqlite3_column_count) \
  X(sqlite3_column_type) \
  X(sqlite3_column_name) \
  X(sqlite3_column_origin_name) \
  X(sqlite3_column_table_name) \
  X(sqlite3_column_database_name) \
  X(sqlite3_column_decltype) \
  X(sqlite3_table_column_metadata) \
  X(sqlite3_column_blob) \
  X(sqlite3_column_bytes) \
  X(sqlite3_column_double) \
  X(sqlite3_column_int) \
  X(sqlite3_column_int64) \
  X(sqlite3_column_text) \
  X(sqlite3_column_value) \
  X(sqlite3_db_mutex) \
  X(sqlite3_mutex_enter) \
  X(sqlite3_mutex_leave) \
  X(sqlite3_bind_parameter_count) \
  X(sqlite3_bind_parameter_name) \
  X(sqlite3_bind_blob) \
  X(sqlite3_bind_zeroblob) \
  X(sqlite3_bind_double) \
  X(sqlite3_bind_int) \
  X(sqlite3_bind_int64) \
  X(sqlite3_bind_null) \
  X(sqlite3_bind_text) \
  X(sqlite3_result_blob) \
  X(sqlite3_result_double) \
  X(sqlite3_result_error) \
  X(sqlite3_result_error16) \
  X(sqlite3_result_error_toobig) \
  X(sqlite3_result_error_nomem) \
  X(sqlite3_result_error_code) \
  X(sqlite3_result_int) \
  X(sqlite3_result_int64) \
  X(sqlite3_result_null) \
  X(sqlite3_result_text) \
  X(sqlite3_result_text16) \
  X(sqlite3_result_text16le) \
  X(sqlite3_result_text16be) \
  X(sqlite3_result_value) \
  X(sqlite3_result_zeroblob) \
  X(sqlite3_value_blob) \
  X(sqlite3_value_bytes) \
  X(sqlite3_value_bytes16) \
  X(sqlite3_value_double) \
  X(sqlite3_value_int) \
  X(sqlite3_value_int64) \
  X(sqlite3_value_text) \
  X(sqlite3_value_text16) \
  X(sqlite3_value_type) \
  X(sqlite3_user_data) \
  X(sqlite3_libversion) \
  X(sqlite3_libversion_number) \
  X(sqlite3_create_collation) \
  X(sqlite3_create_collation16) \
  X(sqlite3_create_function) \
  X(sqlite3_create_function16) \
  X(sqlite3_overload_function) \
  X(sqlite3_create_module) \
  X(sqlite3_create_module_v2) \
  X(sqlite3_declare_vtab) \
  X(sqlite3_vtab_config) \
  X(sqlite3_vtab_collation) \
  X(sqlite3_vtab_nochange) \
  X(sqlite3_value_nochange) \
  X(sqlite3_enable_shared_cache) \
  X(sqlite3_enable_load_extension) \
  X(sqlite3_busy_timeout) \
  X(sqlite3_busy_handler) \
  X(sqlite3_set_authorizer) \
  X(sqlite3_get_autocommit) \
  X(sqlite3_next_stmt) \
  X(sqlite3_stmt_busy) \
  X(sqlite3_stmt_readonly) \
  K(sqlite3_key) \
  K(sqlite3_key_v2) \
  K(sqlite3_rekey) \
  K(sqlite3_rekey_v2) \
  X(sqlite3_backup_init) \
  X(sqlite3_backup_step) \
  X(sqlite3_backup_finish) \
  X(sqlite3_backup_remaining) \
  X(sqlite3_backup_pagecount) \
  X(sqlite3_db_release_memory) \
  X(sqlite3_db_readonly) \
  X(sqlite3_limit) \
  X(sqlite3_uri_parameter) \
  X(sqlite3_total_changes)
// clang-format on

// The system's texts.
inline constexpr const char* SSQLiteNotLinked = "SQLite function is not linked";
inline constexpr const char* SSQLiteNoEncryption =
    "SQLite DLL that you are using does not support SQLite database encryption. \r"
    "Please download a new DLL or recompile the existing one with encryption support. ";
inline constexpr const char* SDirectModeDisabled = "Direct Mode is disabled";
inline constexpr const char* SCannotLoadClientLibrary = "Cannot load client library: ";
inline constexpr const char* SStoredProcNotSupported = "SQLite does not support stored procedures";
inline constexpr const char* SIncorrectParameter = "Incorrect parameter.";
inline constexpr const char* SEncryptionAlgorithmNotSpecified =
    "Encryption algorithm not specified";
inline constexpr const char* SEncryptionKeyMustBeEmpty =
    "The EncryptionKey property must be empty when no encryption algorithm specified";
inline constexpr const char* SKeyOrCipherMayBeWrong =
    " (the encryption key or the encryption algorithm may be wrong)";

// Raise a plain Exception with the texts above.
[[noreturn]] void NotLinkedStub();
[[noreturn]] void NoEncryptionStub();

class TSQLite3API : public TObject {
  VEX_CLASS(TSQLite3API, TObject)

 public:
  // Every entry point a stub; not initialised, not direct.
  TSQLite3API();
  // Uninitialises when initialised.
  ~TSQLite3API() override;
  TSQLite3API(const TSQLite3API&) = delete;
  TSQLite3API& operator=(const TSQLite3API&) = delete;

  // Copies the handle and every entry point from source (not the library,
  // its name or the flags).
  virtual void Assign(const TSQLite3API& source);

  // Binds the entry points once (see LiteCall.cpp); raises "Cannot load
  // client library: <name>" when a library does not load.
  void Initialize();
  // Frees a loaded library; the entry points are left as they are.
  void UnInitialize();

  // The handle's extended error code, or 0 without a handle or entry point.
  void GetLiteErrorCode(int& errorCode) const;
  // The engine's message for the handle (UTF-8).
  void GetLiteErrorMsg(std::string& errorMsg) const;
  // The text of a result code ("Unknown error" for codes without one).
  static void GetPredefinedErrorMsg(int errorCode, std::string& errorMsg);
  static std::string PredefinedErrorMsg(int errorCode);
  // False when an entry point of column origins is a stub.
  bool IsMetaDataAPIAvailable() const;

  // Whether an entry point is the not-linked stub.
  template <class F>
  static bool IsNotLinked(F entry) {
    return entry == NotLinkedEntry<F>();
  }

  bool Initialized() const { return FInitialized; }
  bool Direct() const { return FDirect; }
  void SetDirect(bool value) { FDirect = value; }
  const std::string& ClientLibrary() const { return FClientLibrary; }
  void SetClientLibrary(const std::string& value) { FClientLibrary = value; }

  void* hLiteLib = nullptr;
  sqlite3* SQLite = nullptr;

#define VEX_LITE_FIELD(name) decltype(&::name) name;
  VEX_LITE_ENTRY_POINTS(VEX_LITE_FIELD, VEX_LITE_FIELD)
#undef VEX_LITE_FIELD

 private:
  template <class F>
  struct TStub;
  template <class R, class... A>
  struct TStub<R (*)(A...)> {
    static R NotLinked(A...) { NotLinkedStub(); }
    static R NoEncryption(A...) { NoEncryptionStub(); }
  };
  template <class R, class... A>
  struct TStub<R (*)(A..., ...)> {
    static R NotLinked(A..., ...) { NotLinkedStub(); }
    static R NoEncryption(A..., ...) { NoEncryptionStub(); }
  };

 public:
  template <class F>
  static F NotLinkedEntry() {
    return &TStub<F>::NotLinked;
  }
  template <class F>
  static F NoEncryptionEntry() {
    return &TStub<F>::NoEncryption;
  }

 private:
  void SetStubs();
  void LoadStaticLibrary();
  void LoadClientLibrary();
  void InitFunctions();

  std::string FClientLibrary;
  bool FDirect = false;
  bool FInitialized = false;
};

}  // namespace vex
