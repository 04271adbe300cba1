// EODBCError: a failed ODBC call. The inherited error code is the call's
// return code (sign-extended 16-bit), the message the driver's diagnostic
// text; State is the five-character SQLSTATE, NativeErrorCode the driver's
// own number.
#pragma once

#include <cstdint>
#include <string>

#include "DBAccess.h"

namespace vex {

class EODBCError : public EDAError {
 public:
  EODBCError(int errorCode, std::string errorMsg, std::string state, int32_t nativeErrorCode)
      : EDAError(errorCode, std::move(errorMsg)),
        FState(std::move(state)),
        FNativeErrorCode(nativeErrorCode) {}

  const std::string& State() const noexcept { return FState; }
  int32_t NativeErrorCode() const noexcept { return FNativeErrorCode; }
  // ODBC errors never start a reconnect by themselves.
  bool IsFatalError() const override { return false; }
  // The integrity-constraint class "23".
  bool IsKeyViolation() const override { return FState.compare(0, 2, "23") == 0; }

  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  std::string FState;
  int32_t FNativeErrorCode;
};

}  // namespace vex
