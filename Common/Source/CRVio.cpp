#include "CRVio.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "SysUtils.h"

namespace vex {

SocketException::SocketException(std::string message, int helpContext, int32_t errorCode)
    : Exception(std::move(message)), FErrorCode(errorCode) {
  SetHelpContext(helpContext);
}

std::string SocketErrorText(const std::string& prefix, int32_t errorCode) {
  char code[48];
  std::snprintf(code, sizeof code, "%d($%X)", errorCode, static_cast<uint32_t>(errorCode));
  return prefix + SysErrorMessage(errorCode) + ".\r\nSocket Error Code: " + code;
}

void TCRVio::SetTimeout(int32_t value) {
  SetReceiveTimeout(value);
  SetConnectionTimeout(value);
}

bool TCRVio::TryConnect() {
  FClosing = false;
  FBuffer.assign(ReadBufferSize, 0);
  FBufferLen = 0;
  FBufferPos = 0;
  return true;
}

void TCRVio::Close() {
  std::lock_guard<std::recursive_mutex> guard(FEvClose);
  if (FClosing) return;
  FClosing = true;
  Shutdown();
  ReleaseHandle();
}

void TCRVio::SetLastError(std::string text, int32_t code) {
  FLastError = std::move(text);
  FLastErrorCode = code;
}

int32_t TCRVio::CopyFromBuffer(uint8_t* buffer, int32_t count) {
  const int32_t n = std::min(count, FBufferLen - FBufferPos);
  if (n > 0) {
    std::memcpy(buffer, FBuffer.data() + FBufferPos, static_cast<size_t>(n));
    FBufferPos += n;
  }
  if (FBufferPos >= FBufferLen) {
    FBufferPos = 0;
    FBufferLen = 0;
  }
  return n;
}

int32_t TCRVio::Read(uint8_t* buffer, int32_t offset, int32_t count) {
  int32_t delivered = CopyFromBuffer(buffer + offset, count);
  offset += delivered;
  count -= delivered;
  if (count > 0 && count < SmallReadLimit && !FBuffer.empty()) {
    const int32_t n = ReadNoWait(FBuffer.data(), 0, static_cast<int32_t>(FBuffer.size()));
    if (n <= 0 && FLastErrorCode != 0) return delivered;
    FBufferPos = 0;
    FBufferLen = std::max(n, 0);
    const int32_t copied = CopyFromBuffer(buffer + offset, count);
    delivered += copied;
    offset += copied;
    count -= copied;
  }
  while (count > 0) {
    const int32_t n = ReadNoWait(buffer, offset, count);
    if (n <= 0) break;
    delivered += n;
    offset += n;
    count -= n;
  }
  return delivered;
}

int32_t TCRVio::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  constexpr int Attempts = 3;
  int32_t written = 0;
  int left = Attempts;
  while (count > 0) {
    const int32_t n = WriteNoWait(buffer, offset, count);
    if (n > 0) {
      written += n;
      offset += n;
      count -= n;
      left = Attempts;
      continue;
    }
    if (FLastErrorCode != 0 || --left == 0) break;
    Sleep(10);
  }
  return written;
}

bool TCRVio::WaitForData(int32_t) {
  VEX_ASSERT(false);
  return false;
}

}  // namespace vex
