#include "Exceptions.h"

#include <cerrno>
#include <cstring>

#include "Format.h"

namespace vex {

void AssertFailed(const char* message, const char* file, int line) {
  // The unit is named by its file name, without the folders.
  const char* unit = file;
  for (const char* p = file; *p; ++p)
    if (*p == '/' || *p == '\\') unit = p + 1;
  throw EAssertionFailed(Format("%s (%s, line %d)", message, unit, line));
}

std::string SysErrorMessage(int errorCode) {
  char buffer[256];
  // GNU strerror_r may return a static string instead of filling the buffer.
  const char* text = strerror_r(errorCode, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

void RaiseLastOSError() { RaiseLastOSError(errno); }

void RaiseLastOSError(int errorCode) {
  if (errorCode != 0)
    throw EOSError(Format("System Error.  Code: %d.\n%s", errorCode, SysErrorMessage(errorCode)),
                   errorCode);
  throw EOSError("A call to an OS function failed", 0);
}

void Abort() { throw EAbort("Operation aborted"); }

}  // namespace vex
