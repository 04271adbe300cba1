// EODBCError: a failed ODBC call with every diagnostic record the driver
// (or the driver manager) posted for it, in record order. ErrorCode is the
// driver's native error code of the first record (0 when there is none),
// ReturnCode the failed call's return code (sign-extended 16-bit). State and
// NativeErrorCode are the first record's; the message holds the text of
// every record, one per line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "DBAccess.h"

namespace vex {

// One diagnostic record: the five-character SQLSTATE, the driver's own
// error number and its text.
struct TODBCDiagRecord {
  std::string State;
  int32_t NativeErrorCode = 0;
  std::string Message;
};

class EODBCError : public EDAError {
 public:
  // An error of one record.
  EODBCError(int returnCode, std::string errorMsg, std::string state, int32_t nativeErrorCode)
      : EODBCError(returnCode,
                   {TODBCDiagRecord{std::move(state), nativeErrorCode, std::move(errorMsg)}}) {}
  // An error of the records given, which may be none.
  EODBCError(int returnCode, std::vector<TODBCDiagRecord> records);

  const std::string& State() const noexcept { return FState; }
  int32_t NativeErrorCode() const noexcept { return FNativeErrorCode; }
  int ReturnCode() const noexcept { return FReturnCode; }
  const std::vector<TODBCDiagRecord>& Records() const noexcept { return FRecords; }
  // ODBC errors never start a reconnect by themselves.
  bool IsFatalError() const override { return false; }
  // The integrity-constraint class "23".
  bool IsKeyViolation() const override { return FState.compare(0, 2, "23") == 0; }

  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  std::string FState;
  int32_t FNativeErrorCode = 0;
  int FReturnCode;
  std::vector<TODBCDiagRecord> FRecords;
};

}  // namespace vex
