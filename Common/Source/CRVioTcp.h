// The TCP stream: name resolution, connecting (optionally within a
// connection timeout), binding, listening and accepting, socket options and
// the local and remote addresses.
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CRVioSocket.h"

namespace vex {

enum TCRConnectMode : uint8_t { cmBind = 0, cmConnect = 1 };

// A socket address as the system hands it out.
struct TSockAddr {
  sockaddr_storage Storage{};
  socklen_t Length = 0;
  int Family() const { return Storage.ss_family; }
};

class TCRVioTcp : public TCRVioSocket {
 public:
  using TCallback = std::function<void(TCRVioTcp&)>;

  TCRVioTcp() = default;
  TCRVioTcp(const std::string& hostname, TIPVersion ipVersion, int32_t port)
      : TCRVioSocket(hostname, ipVersion, port) {}
  ~TCRVioTcp() override;

  // True when connected (connect mode) or bound (bind mode).
  bool TryConnect() override;
  // Raises SocketException with the last error when the connect fails.
  void Connect() override;
  void Bind();
  void Listen(int32_t backlog);
  // Accepts one connection: its socket and the peer's address.
  void Accept(int& newSd, std::unique_ptr<TSockAddr>& from);
  // A connected transport over an accepted socket.
  static std::unique_ptr<TCRVioTcp> CreateNew(int newSd, std::unique_ptr<TSockAddr> from,
                                              int listeningSd);
  void ShutDown(int how);
  int32_t GetSocketOption(int level, int name);
  void SetSocketOption(int level, int name, int32_t value);
  std::string GetLocalIP();
  int32_t GetLocalPort();
  std::string GetRemoteIP();
  int32_t GetRemotePort();
  static int32_t GetSockAddrSize(const TSockAddr* addr);
  // The address as text: dotted IPv4, or the eight IPv6 groups in hexadecimal.
  static std::string IPText(const TSockAddr& addr);
  // The address family a resolution asks for.
  static int ResolveFamily(const std::string& address, TIPVersion version);

  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t GetAvailable() override;
  void CloseSocket() override;

  // Connects synchronously, then calls the callback when there is one.
  void BeginConnect(const std::string& host, int32_t port, const TCallback& callback,
                    TIPVersion ipVersion);
  void EndConnect();
  // Accepts synchronously into a new transport, then calls the callback.
  void BeginAccept(const TCallback& callback);
  std::unique_ptr<TCRVioTcp> EndAccept();

 protected:
  // Waits up to the time for the pending connect: empty text when it
  // succeeded, the error text otherwise; timedOut when the time passed.
  virtual std::string WaitForConnect(int32_t milliseconds, bool& timedOut, int32_t& errorCode);
  // getaddrinfo; tests replace it so that no name goes to a resolver.
  virtual int Resolve(const std::string& address, const addrinfo& hints, addrinfo** result);

 private:
  // One receive or send call on the socket, an error kept as the last error.
  int32_t Transfer(const char* errorPrefix, const std::function<ssize_t(int sd)>& call);
  bool InternalConnect(const std::string& address, int32_t port, int32_t timeoutMs);
  bool CreateSocket(int family);
  void ApplyNoDelay(int sd);
  const TSockAddr& LocalAddr();

  std::unique_ptr<TSockAddr> FLocalSockAddr;
  std::unique_ptr<TSockAddr> FRemoteSockAddr;
  TCRConnectMode FConnectMode = cmConnect;
  bool FBeginConnect = false;
  bool FBeginAccept = false;
  std::unique_ptr<TCRVioTcp> FAcceptedSocket;
};

}  // namespace vex
