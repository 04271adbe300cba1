// The abstract byte stream under the library's network connections: timeouts,
// a 32 KB read-ahead buffer for small reads, a write loop that retries a
// stalled peer, and the record of the last transport error. Descendants
// supply the socket and the single read and write calls.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "Exceptions.h"

namespace vex {

// A transport error; ErrorCode() is the errno value, or 0 for the
// transport's own errors.
class SocketException : public Exception {
 public:
  explicit SocketException(std::string message) : Exception(std::move(message)) {}
  SocketException(std::string message, int helpContext, int32_t errorCode);
  int32_t ErrorCode() const noexcept { return FErrorCode; }
  [[noreturn]] void Throw() const override { throw *this; }
  std::exception_ptr Clone() const override { return std::make_exception_ptr(*this); }

 private:
  int32_t FErrorCode = 0;
};

// "<text>.\r\nSocket Error Code: <code>($<CODE>)" with the system's text for
// the code: the tail every socket error message carries.
std::string SocketErrorText(const std::string& prefix, int32_t errorCode);

class TCRVio {
 public:
  // Size of the read-ahead buffer a connect allocates.
  static constexpr int32_t ReadBufferSize = 32768;
  // Reads below this size go through the read-ahead buffer.
  static constexpr int32_t SmallReadLimit = 2048;

  TCRVio() = default;
  virtual ~TCRVio() = default;
  TCRVio(const TCRVio&) = delete;
  TCRVio& operator=(const TCRVio&) = delete;

  virtual int32_t GetTimeout() { return GetReceiveTimeout(); }
  // Sets both the receive and the connection timeout.
  virtual void SetTimeout(int32_t value);
  virtual int32_t GetConnectionTimeout() { return 0; }
  virtual void SetConnectionTimeout(int32_t) {}
  virtual int32_t GetSendTimeout() { return 0; }
  virtual void SetSendTimeout(int32_t) {}
  virtual int32_t GetReceiveTimeout() { return 0; }
  virtual void SetReceiveTimeout(int32_t) {}
  virtual bool GetConnected() { return !FClosing; }
  virtual void Shutdown() {}
  virtual void ReleaseHandle() {}
  virtual int32_t GetAvailable() { return WaitForData(0) ? 1 : 0; }
  // Opens the stream and empties the read-ahead buffer; true on success.
  virtual bool TryConnect();
  virtual void Connect() = 0;
  virtual void Close();
  // One read or send call; 0 on an error, which is kept as the last error.
  virtual int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) = 0;
  virtual int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) = 0;
  // Bytes delivered: from the read-ahead buffer first, then from the stream
  // until it has nothing more or Count is reached.
  virtual int32_t Read(uint8_t* buffer, int32_t offset, int32_t count);
  // Bytes written; gives up on an error or after three stalled attempts.
  virtual int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count);
  virtual bool WaitForData(int32_t milliseconds);

  const std::string& LastError() const { return FLastError; }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  // Bytes read ahead and not yet delivered.
  int32_t BufferedCount() const { return FBufferLen - FBufferPos; }

 protected:
  void SetLastError(std::string text, int32_t code);
  void ClearLastError() { SetLastError(std::string(), 0); }
  bool Closing() const { return FClosing; }

 private:
  int32_t CopyFromBuffer(uint8_t* buffer, int32_t count);

  bool FClosing = false;
  std::recursive_mutex FEvClose;
  std::string FLastError;
  int32_t FLastErrorCode = 0;
  std::vector<uint8_t> FBuffer;
  int32_t FBufferLen = 0;
  int32_t FBufferPos = 0;
};

}  // namespace vex
