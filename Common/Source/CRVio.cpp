/*
 * Serves small reads from a read-ahead buffer, repeats single transport calls until a request is
 * met, and runs asynchronous receives on a separate thread. BeginReceive stores the target and
 * sets the event; Execute waits for data and runs the callback, which collects the bytes through
 * EndReceive and may begin again. FLock guards the target and the event, while FEvClose serializes
 * closing. TryConnect allocates the buffer and undoes the closing state that Close leaves behind.
 */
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

// The code appears in decimal and as unsigned hexadecimal: 104 gives "104($68)", -1 gives
// "-1($FFFFFFFF)".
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

TAsyncReceiveThread::~TAsyncReceiveThread() {
  Terminate();
  if (FThread.joinable()) {
    if (IsCurrentThread())
      FThread.detach();
    else
      FThread.join();
  }
}

void TAsyncReceiveThread::Start() {
  FThread = std::thread([this] { Execute(); });
}

void TAsyncReceiveThread::SetTarget(uint8_t* buffer, int32_t offset, int32_t size,
                                    const TCallback& callback) {
  std::lock_guard<std::mutex> guard(FLock);
  FBuffer = buffer;
  FOffset = offset;
  FSize = size;
  FCallbackProc = callback;
}

void TAsyncReceiveThread::SetEvent() {
  std::lock_guard<std::mutex> guard(FLock);
  FDataAvailable = true;
  FChanged.notify_all();
}

// Although the flag is atomic, it is set under FLock: otherwise the notification could fall
// between the waiter's check and its sleep, and be lost.
void TAsyncReceiveThread::Terminate() {
  std::lock_guard<std::mutex> guard(FLock);
  FTerminated = true;
  FChanged.notify_all();
}

void TAsyncReceiveThread::WaitFor() {
  if (FThread.joinable() && !IsCurrentThread()) FThread.join();
}

void TAsyncReceiveThread::Execute() {
  try {
    while (!FTerminated) {
      {
        std::unique_lock<std::mutex> lock(FLock);
        FChanged.wait(lock, [this] { return FDataAvailable || FTerminated; });
      }
      if (FTerminated) break;
      // Waits without FLock, so SetTarget and SetEvent are not blocked meanwhile. A false result
      // leaves the event set, and the loop waits for data again.
      const bool ready = FVio.WaitForData(-1);
      if (FTerminated) break;
      if (ready) {
        TCallback callback;
        {
          std::lock_guard<std::mutex> guard(FLock);
          // Reset before the callback runs: a BeginReceive made inside it sets the event again,
          // which a later reset would wipe out. The callback is copied because that call replaces
          // FCallbackProc, and runs unlocked because EndReceive takes FLock through Target.
          FDataAvailable = false;
          callback = FCallbackProc;
        }
        if (callback) callback(FVio);
      }
    }
  } catch (...) {
    // A failing wait or callback ends the receiving; the stream stays usable.
  }
  FFinished = true;
}

TCRVio::~TCRVio() { StopReceiveThread(); }

void TCRVio::StopReceiveThread() {
  FEndedThreads.clear();
  if (!FReceiveThread) return;
  // The flag must be set before Interrupt, so that a thread woken from WaitForData finds it and
  // leaves its loop.
  FReceiveThread->Terminate();
  FReceiveThread->SetEvent();
  if (!FReceiveThread->IsCurrentThread()) {
    Interrupt();
    FReceiveThread->WaitFor();
  }
}

void TCRVio::Close() {
  std::lock_guard<std::recursive_mutex> guard(FEvClose);
  // FClosing stays set until the next TryConnect, so a repeated Close does no more than wait for
  // the receive thread.
  if (FClosing) {
    if (FReceiveThread && !FReceiveThread->IsCurrentThread()) FReceiveThread->WaitFor();
    return;
  }
  FClosing = true;
  Shutdown();
  StopReceiveThread();
  ReleaseHandle();
}

void TCRVio::BeginReceive(uint8_t* buffer, int32_t offset, int32_t size,
                          const TAsyncReceiveThread::TCallback& callback) {
  if (FBeginReceive) throw SocketException("Input/Output error");
  FBeginReceive = true;
  FStoppedAsyncReceiving = false;
  if (FReceiveThread && FReceiveThread->Terminated()) {
    // Restart: the old thread has ended, or ends once the callback running
    // on it returns; then it is joined when the stream closes.
    if (FReceiveThread->IsCurrentThread())
      FEndedThreads.push_back(std::move(FReceiveThread));
    else
      FReceiveThread.reset();
  }
  const bool start = !FReceiveThread;
  if (start) FReceiveThread = std::make_unique<TAsyncReceiveThread>(*this);
  FReceiveThread->SetTarget(buffer, offset, size, callback);
  if (start) FReceiveThread->Start();
  FReceiveThread->SetEvent();
}

int32_t TCRVio::EndReceive() {
  if (!FBeginReceive) throw SocketException("Input/Output error");
  int32_t count = 0;
  if (!FStoppedAsyncReceiving && FReceiveThread) {
    uint8_t* buffer;
    int32_t offset;
    int32_t size;
    FReceiveThread->Target(buffer, offset, size);
    count = ReadNoWait(buffer, offset, size);
    if (count < 1) {
      // The next BeginReceive finds this thread terminated and starts a new one. FBeginReceive is
      // cleared ahead of the throw, or that call would be refused.
      FReceiveThread->Terminate();
      FBeginReceive = false;
      if (!FLastError.empty()) throw SocketException(FLastError, 0, FLastErrorCode);
    }
  }
  FBeginReceive = false;
  return count;
}

void TCRVio::StopAsyncReceiving() {
  FStoppedAsyncReceiving = true;
  if (FReceiveThread) {
    FReceiveThread->Terminate();
    FReceiveThread->SetEvent();
  }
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
  // A drained buffer goes back to position 0: with 100 bytes held and 90 delivered, a request for
  // 20 copies 10 and resets both counters.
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
  // The limit applies to what is still missing: with 100 bytes buffered, a request for 2100 leaves
  // 2000 and refills the buffer, while one for 3000 leaves 2900 and reads straight into the
  // caller's memory. Bytes still missing mean the buffer is drained, so the refill overwrites
  // nothing undelivered.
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
    // Three calls in a row without progress end the loop, with a pause after the first two; any
    // progress restores all three. The result can therefore be below the requested count.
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
