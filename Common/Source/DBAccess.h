// DBAccess: the provider-neutral data-access components and the error
// protocol of the library.
//
//   EDAError  base of every data-access error that carries a provider error
//             code (the engine, ODBC and front-end errors derive from it).
//             Component() names the component whose operation failed; the
//             layer that raises sets it. IsFatalError answers whether the
//             connection to the database is lost.
#pragma once

#include <functional>
#include <string>

#include "Exceptions.h"
#include "Metaclass.h"
#include "Variants.h"

namespace vex {

// ---------------------------------------------------------------------------
// Errors

class EDAError : public EDatabaseError {
 public:
  using EDatabaseError::EDatabaseError;
  EDAError(int errorCode, std::string message)
      : EDatabaseError(std::move(message)), FErrorCode(errorCode) {}

  int ErrorCode() const noexcept { return FErrorCode; }
  void SetErrorCode(int value) noexcept { FErrorCode = value; }

  // True when the connection is no longer usable (failover may follow).
  virtual bool IsFatalError() const { return false; }
  virtual bool IsKeyViolation() const { return false; }

  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  int FErrorCode = 0;
};

// The system's texts.
inline constexpr const char* SConnectionParameterUnknown = "Connection parameter is unknown";
inline constexpr const char* SCannotConnect = "Cannot connect to database";
inline constexpr const char* SConnectionNotDefined = "Connection is not defined";
inline constexpr const char* SMultipleTransactionsNotSupported =
    "Multiple transactions are not supported by the database";
inline constexpr const char* SConnectionIsClosed = "Connection is not connected";

// ---------------------------------------------------------------------------
// Plug-in points of the layers above

// Classes of the component layer that units above this one define (the SQL
// component, datasets, metadata, tools) and engine classes of theirs that
// take provider options. Those units fill their slot at start-up; an empty
// slot matches no object.
struct TDAClassSlot {
  TClass Class = nullptr;
  // The object's property setter (engine classes only).
  std::function<bool(TObject* Obj, int Prop, const Variant& Value)> SetProp;

  bool Matches(const TObject* obj) const { return Class && obj && obj->InheritsFrom(Class); }
};

struct TDAClassSlots {
  TDAClassSlot CustomDAConnection;
  TDAClassSlot DATransaction;
  TDAClassSlot CustomDASQL;
  TDAClassSlot CustomDADataSet;
  TDAClassSlot DAMetaData;
  TDAClassSlot DAScript;
  TDAClassSlot DALoader;
  TDAClassSlot DADump;
  TDAClassSlot DAAlerter;
  TDAClassSlot CRServerEnumerator;
  TDAClassSlot DAScriptProcessor;
  TDAClassSlot DADumpProcessor;
  TDAClassSlot DADataSetService;
};
TDAClassSlots& DAClassSlots();

}  // namespace vex
