// A socket stream: host, port and IP version of the peer, socket timeouts
// (seconds) and buffer sizes, applied to the socket as soon as one exists.
// Creating and closing the socket is serialised, so that a close from
// another thread cannot race a socket being created.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "CRVio.h"

namespace vex {

enum TIPVersion : uint8_t { ivIPv4 = 0, ivIPv6 = 1, ivIPBoth = 2 };

class TCRVioSocket : public TCRVio {
 public:
  static constexpr int32_t DefaultBufferSize = 8192;

  TCRVioSocket();
  TCRVioSocket(const std::string& hostname, TIPVersion ipVersion, int32_t port);
  ~TCRVioSocket() override;

  const std::string& BindAddress() const { return FBindAddress; }
  void SetBindAddress(const std::string& value);
  const std::string& Host() const { return FHostName; }
  void SetHost(const std::string& value);
  int32_t Port() const { return FPort; }
  void SetPort(int32_t value);
  TIPVersion IPVersion() const { return FIPVersion; }
  void SetIPVersion(TIPVersion value);
  int32_t SendBuffer() const { return FSendBuffer; }
  void SetSendBuffer(int32_t value);
  int32_t ReceiveBuffer() const { return FReceiveBuffer; }
  void SetReceiveBuffer(int32_t value);

  int32_t GetConnectionTimeout() override { return FConnectionTimeout; }
  void SetConnectionTimeout(int32_t value) override { FConnectionTimeout = value; }
  int32_t GetSendTimeout() override { return FSendTimeout; }
  void SetSendTimeout(int32_t value) override;
  int32_t GetReceiveTimeout() override { return FReceiveTimeout; }
  void SetReceiveTimeout(int32_t value) override;
  bool GetConnected() override { return FSd >= 0; }
  // Shuts the sending side of the socket.
  void Shutdown() override;
  void ReleaseHandle() override { CloseSocket(); }
  // True when the socket is readable within the time (negative: no limit).
  bool WaitForData(int32_t milliseconds) override;

  virtual void CloseSocket();
  virtual int GetSocket() { return FSd; }

 protected:
  virtual void InitSocket();
  // Shuts both sides, which wakes a receive thread waiting for data.
  void Interrupt() override;
  // Raises "Cannot change ... for the active connection" while connected.
  void CheckInactive(const char* what);
  void CheckSocket();

  std::recursive_mutex hLockSd;
  std::atomic<int> FSd{-1};
  std::atomic<bool> FAborted{false};

 private:
  std::string FBindAddress;
  std::string FHostName;
  int32_t FPort = 0;
  int32_t FConnectionTimeout = 0;
  int32_t FSendTimeout = 0;
  int32_t FReceiveTimeout = 30;
  int32_t FSendBuffer = DefaultBufferSize;
  int32_t FReceiveBuffer = DefaultBufferSize;
  TIPVersion FIPVersion = ivIPv4;
};

}  // namespace vex
