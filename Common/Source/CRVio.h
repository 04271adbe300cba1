// The abstract byte stream under the library's network connections: timeouts,
// a 32 KB read-ahead buffer for small reads, a write loop that retries a
// stalled peer, and the record of the last transport error. Descendants
// supply the socket and the single read and write calls.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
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

class TCRVio;

// The thread of an asynchronous receive: waits for its event, then for data
// on the stream, then resets the event and calls the callback (on this thread).
class TAsyncReceiveThread {
 public:
  using TCallback = std::function<void(TCRVio&)>;

  explicit TAsyncReceiveThread(TCRVio& vio) : FVio(vio) {}
  ~TAsyncReceiveThread();
  void Start();
  void SetEvent();
  void Terminate();
  bool Terminated() const { return FTerminated; }
  bool Finished() const { return FFinished; }
  bool IsCurrentThread() const { return std::this_thread::get_id() == FThread.get_id(); }
  // Waits for the thread to end (never from the thread itself).
  void WaitFor();

  void SetTarget(uint8_t* buffer, int32_t offset, int32_t size, const TCallback& callback);
  void Target(uint8_t*& buffer, int32_t& offset, int32_t& size) {
    std::lock_guard<std::mutex> guard(FLock);
    buffer = FBuffer;
    offset = FOffset;
    size = FSize;
  }

 private:
  void Execute();

  uint8_t* FBuffer = nullptr;
  int32_t FOffset = 0;
  int32_t FSize = 0;
  TCallback FCallbackProc;

  TCRVio& FVio;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FChanged;
  bool FDataAvailable = false;  // the manual-reset event
  std::atomic<bool> FTerminated{false};
  std::atomic<bool> FFinished{false};
};

class TCRVio {
 public:
  // Size of the read-ahead buffer a connect allocates.
  static constexpr int32_t ReadBufferSize = 32768;
  // Reads below this size go through the read-ahead buffer.
  static constexpr int32_t SmallReadLimit = 2048;

  TCRVio() = default;
  virtual ~TCRVio();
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

  // Starts waiting for data on the receive thread; the callback then
  // collects it with EndReceive. A second begin raises "Input/Output error".
  void BeginReceive(uint8_t* buffer, int32_t offset, int32_t size,
                    const TAsyncReceiveThread::TCallback& callback);
  // Reads once into the buffer given to BeginReceive; the count. Nothing
  // read ends the receive thread (raising the last error when there is one).
  int32_t EndReceive();
  void StopAsyncReceiving();

  const std::string& LastError() const { return FLastError; }
  int32_t LastErrorCode() const { return FLastErrorCode; }
  // Bytes read ahead and not yet delivered.
  int32_t BufferedCount() const { return FBufferLen - FBufferPos; }

 protected:
  void SetLastError(std::string text, int32_t code);
  void ClearLastError() { SetLastError(std::string(), 0); }
  bool Closing() const { return FClosing; }
  // Wakes a receive thread that waits for data, so that it can end.
  virtual void Interrupt() {}

 private:
  int32_t CopyFromBuffer(uint8_t* buffer, int32_t count);
  void StopReceiveThread();

  std::atomic<bool> FClosing{false};
  std::atomic<bool> FBeginReceive{false};
  std::unique_ptr<TAsyncReceiveThread> FReceiveThread;
  // Threads replaced by a restart from their own callback, joined at close.
  std::vector<std::unique_ptr<TAsyncReceiveThread>> FEndedThreads;
  std::atomic<bool> FStoppedAsyncReceiving{false};
  std::recursive_mutex FEvClose;
  std::string FLastError;
  int32_t FLastErrorCode = 0;
  std::vector<uint8_t> FBuffer;
  int32_t FBufferLen = 0;
  int32_t FBufferPos = 0;
};

}  // namespace vex
