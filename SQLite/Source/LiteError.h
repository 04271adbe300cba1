// ESQLiteError: an error of the embedded engine: the engine's (extended)
// result code and its message. The connection raises it for every engine
// result code other than 0 (TSQLiteConnection::Check).
#pragma once

#include <string>

#include "DBAccess.h"

namespace vex {

class ESQLiteError : public EDAError {
 public:
  ESQLiteError(int errorCode, const std::string& errorMsg) : EDAError(errorCode, errorMsg) {}

  // The connection stays usable after any engine error.
  bool IsFatalError() const override { return false; }
  // The constraint code 19 and the extended codes built on it (2067 for a
  // unique key, 1555 for a primary key, ...). Only the primary result code
  // (the low byte) counts, so codes such as 23 that share its bits are not
  // key violations (LiteErrorTest pins 23 and 1).
  bool IsKeyViolation() const override { return (ErrorCode() & 0xFF) == 19; }

  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }
};

}  // namespace vex
