/*
 * Binds the DtcGetTransactionManagerEx pointer at run time and turns failing OLE results into
 * exceptions. The pointer starts at a throwing stub, moves to the library's export or a supplied
 * function, and returns to the stub on unload. One lock guards these changes but not calls made
 * through the pointer, so an unload must not overlap such a call.
 */
#include "DtcLoader.h"

#include "DynLibs.h"
#include "Startup.h"
#include "SyncObjs.h"
#include "SysUtils.h"

namespace vex {

const TGUID IID_ITransactionDispenser = {
    0x3A6AD9E1, 0x23B9, 0x11CF, {0xAD, 0x60, 0x00, 0xAA, 0x00, 0xA7, 0x4C, 0xCD}};
const TGUID IID_ITransaction = {
    0x0FB15084, 0xAF41, 0x11CE, {0xBD, 0x2B, 0x20, 0x4C, 0x4F, 0x4F, 0x50, 0x20}};

void OleCheck(HRESULT hr) {
  // The unsigned cast keeps the raw 32 bits for the hex text: hr = -1 gives "OLE error FFFFFFFF".
  if (Failed(hr)) throw EOleSysError("OLE error " + IntToHex(static_cast<uint32_t>(hr), 8), hr);
}

namespace {

HRESULT NotLinkedGetTransactionManagerEx(const char*, const char*, const TGUID&, uint32_t, void*,
                                         void**) {
  throw Exception("Function is not linked");
}

// Unit state, guarded by Lock().
//   loaded  the entry point is final: from the library, or supplied
//   library the loaded library, nil when none (or supplied entry point)
bool loaded = false;
HMODULE library = nullptr;

TCriticalSection& Lock() {
  static TCriticalSection lock;
  return lock;
}

void InitializeDtcLoader() { Lock(); }

void FinalizeDtcLoader() { UnloadDtcLibrary(); }

TUnitRegistrar registrar(330, "DtcLoader", &InitializeDtcLoader, &FinalizeDtcLoader);

}  // namespace

TDtcGetTransactionManagerEx DtcGetTransactionManagerEx = &NotLinkedGetTransactionManagerEx;

void LoadDtcLibrary() {
  TCriticalSectionGuard guard(Lock());
  // Also true after SetDtcEntryPoint, so a supplied entry point stays until UnloadDtcLibrary
  // clears the flag.
  if (loaded) return;
  HMODULE handle = LoadLibrary("xolehlp.dll");
  if (!handle) throw Exception("Can not find xolehlp.dll");
  if (void* entry = GetProcAddress(handle, "DtcGetTransactionManagerEx"))
    DtcGetTransactionManagerEx = reinterpret_cast<TDtcGetTransactionManagerEx>(entry);
  library = handle;
  loaded = true;
}

void UnloadDtcLibrary() {
  TCriticalSectionGuard guard(Lock());
  if (!loaded) return;
  // The handle is null when the entry point came from SetDtcEntryPoint.
  if (library) FreeLibrary(library);
  library = nullptr;
  loaded = false;
  DtcGetTransactionManagerEx = &NotLinkedGetTransactionManagerEx;
}

bool DtcLibraryLoaded() {
  TCriticalSectionGuard guard(Lock());
  return loaded;
}

void SetDtcEntryPoint(TDtcGetTransactionManagerEx entryPoint) {
  TCriticalSectionGuard guard(Lock());
  if (library) FreeLibrary(library);
  library = nullptr;
  // A null argument selects the stub yet still counts as loaded, so LoadDtcLibrary then does
  // nothing.
  DtcGetTransactionManagerEx = entryPoint ? entryPoint : &NotLinkedGetTransactionManagerEx;
  loaded = true;
}

}  // namespace vex
