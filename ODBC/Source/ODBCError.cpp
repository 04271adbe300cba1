/*
 * Turns the diagnostic records of a failed ODBC call into one exception.
 */
#include "ODBCError.h"

namespace vex {

namespace {

std::string JoinedText(const std::vector<TODBCDiagRecord>& records) {
  std::string text;
  for (size_t i = 0; i < records.size(); ++i) {
    if (i > 0) text += '\n';
    text += records[i].Message;
  }
  return text;
}

}  // namespace

// The base class is initialised first, so it reads records before the move; the body must read
// FRecords instead.
EODBCError::EODBCError(int returnCode, std::vector<TODBCDiagRecord> records)
    : EDAError(records.empty() ? 0 : records.front().NativeErrorCode, JoinedText(records)),
      FReturnCode(returnCode),
      FRecords(std::move(records)) {
  if (!FRecords.empty()) {
    FState = FRecords.front().State;
    FNativeErrorCode = FRecords.front().NativeErrorCode;
  }
}

}  // namespace vex
