// DtcLoader: the distributed transaction coordinator, reached through its
// client library "xolehlp.dll" (mapped by the platform's library loader),
// loaded on first use. The unit keeps a loaded flag, the library handle and
// one entry point, DtcGetTransactionManagerEx, which points to a stub that
// raises "Function is not linked" until a library supplies it. Loading is
// serialised by the unit's critical section (created at unit start-up).
//
// The coordinator's dispenser and transaction objects are reached through the
// two small interfaces below (the OLE Transactions interfaces
// ITransactionDispenser and ITransaction, reduced to the calls the
// distributed transaction makes). Results are OLE result codes: negative
// values are failures. Objects handed out by the coordinator belong to the
// caller (deleting one releases it).
#pragma once

#include <cstdint>

#include "Exceptions.h"
#include "Guid.h"

namespace vex {

using HRESULT = int32_t;
constexpr HRESULT S_OK = 0;
inline bool Failed(HRESULT hr) { return hr < 0; }

// An OLE result code that reports a failure.
class EOleSysError : public Exception {
 public:
  EOleSysError(std::string message, HRESULT errorCode)
      : Exception(std::move(message)), FErrorCode(errorCode) {}
  HRESULT ErrorCode() const noexcept { return FErrorCode; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  HRESULT FErrorCode;
};

// Raises EOleSysError "OLE error %.8X" when hr is a failure code.
void OleCheck(HRESULT hr);

// ITransaction {0FB15084-AF41-11CE-BD2B-204C4F4F5020}.
class ICRTransactionSC {
 public:
  virtual ~ICRTransactionSC() = default;
  virtual HRESULT Commit(bool retaining, uint32_t grfTC, uint32_t grfRM) = 0;
  virtual HRESULT Abort(const void* reason, bool retaining, bool async) = 0;
};

// ITransactionDispenser {3A6AD9E1-23B9-11CF-AD60-00AA00A74CCD}.
class ICRTransactionDispenserSC {
 public:
  virtual ~ICRTransactionDispenserSC() = default;
  // transaction receives a new object owned by the caller.
  virtual HRESULT BeginTransaction(void* outer, int32_t isoLevel, uint32_t isoFlags, void* options,
                                   ICRTransactionSC** transaction) = 0;
};

extern const TGUID IID_ITransactionDispenser;
extern const TGUID IID_ITransaction;

// OLE Transactions isolation levels.
constexpr int32_t ISOLATIONLEVEL_READUNCOMMITTED = 0x100;
constexpr int32_t ISOLATIONLEVEL_READCOMMITTED = 0x1000;
constexpr int32_t ISOLATIONLEVEL_REPEATABLEREAD = 0x10000;
constexpr int32_t ISOLATIONLEVEL_SERIALIZABLE = 0x100000;

// DtcGetTransactionManagerEx(host, transaction manager name, interface id,
// options, configuration, out object): on success *object holds the
// dispenser, an ICRTransactionDispenserSC* owned by the caller.
using TDtcGetTransactionManagerEx = HRESULT (*)(const char* host, const char* tmName,
                                                const TGUID& riid, uint32_t options, void* config,
                                                void** object);

// The entry point; the stub until a library (or SetDtcEntryPoint) binds it.
extern TDtcGetTransactionManagerEx DtcGetTransactionManagerEx;

// Loads "xolehlp.dll" once; raises "Can not find xolehlp.dll" when it cannot
// be loaded (the unit then stays unloaded and a later call tries again). A
// library without the entry point leaves the stub in place.
void LoadDtcLibrary();
// Frees the library when loaded, clears the flag and puts the stub back.
void UnloadDtcLibrary();
bool DtcLibraryLoaded();
// Marks the unit loaded with the given entry point and no library: how an
// embedding program (or a test) supplies its own coordinator.
void SetDtcEntryPoint(TDtcGetTransactionManagerEx entryPoint);

}  // namespace vex
