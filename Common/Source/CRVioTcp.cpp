/*
 * Opens, binds and accepts TCP connections and moves bytes over them, keeping failures either as a
 * last error or as an exception. Connect and Bind both go through TryConnect, which resolves the
 * name, creates the socket, connects or binds according to FConnectMode and then applies timeouts
 * and buffer sizes. A server calls Bind, then Listen, then Accept or the BeginAccept and EndAccept
 * pair. FSd holds the descriptor shared by these calls, and the two cached addresses live no
 * longer than the connection they describe.
 */
#include "CRVioTcp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

namespace vex {

namespace {

// An idle connection is probed after 15 seconds without traffic, then once a second while the peer
// stays silent.
constexpr int KeepAliveIdleSeconds = 15;
constexpr int KeepAliveIntervalSeconds = 1;
constexpr int LingerSeconds = 5;

std::string Quoted(const char* prefix, const std::string& address, const char* suffix) {
  return std::string(prefix) + "'" + address + "'" + suffix;
}

// The code in decimal and, after a dollar sign, in hexadecimal: 111 gives "111($6F)". A negative
// resolver code shows its 32-bit pattern, so -2 gives "-2($FFFFFFFE)".
std::string CodeText(int32_t code) {
  char text[48];
  std::snprintf(text, sizeof text, "%d($%X)", code, static_cast<uint32_t>(code));
  return text;
}

// Best effort: the result is ignored, so a system that refuses the option does not stop the
// connection. SetSocketOption is the variant that raises.
void SetIntOption(int sd, int level, int name, int value) {
  setsockopt(sd, level, name, &value, sizeof value);
}

}  // namespace

TCRVioTcp::~TCRVioTcp() {
  // An exception leaving a destructor would end the process, so errors of the close are dropped
  // here.
  try {
    Close();
  } catch (...) {
  }
}

// For ivIPv6 the family is forced only when the text looks like an IPv6 literal: it has a colon
// and otherwise just letters, digits, '%' or '/'. "fe80::1%eth0" gives AF_INET6, while "localhost"
// (no colon) and "my-host" (a hyphen) give AF_UNSPEC and leave the choice to the resolver.
int TCRVioTcp::ResolveFamily(const std::string& address, TIPVersion version) {
  switch (version) {
    case ivIPv4:
      return AF_INET;
    case ivIPv6: {
      bool colon = false;
      for (char c : address) {
        if (c == ':') {
          colon = true;
        } else if (!std::isalnum(static_cast<unsigned char>(c)) && c != '%' && c != '/') {
          return AF_UNSPEC;
        }
      }
      return colon ? AF_INET6 : AF_UNSPEC;
    }
    default:
      return AF_UNSPEC;
  }
}

int TCRVioTcp::Resolve(const std::string& address, const addrinfo& hints, addrinfo** result) {
  return getaddrinfo(address.c_str(), nullptr, &hints, result);
}

bool TCRVioTcp::TryConnect() {
  TCRVio::TryConnect();
  // State of an earlier attempt is cleared first: a leftover FAborted would make CreateSocket
  // refuse, and a leftover remote address would trip the assertion in InternalConnect.
  FAborted = false;
  FLocalSockAddr.reset();
  FRemoteSockAddr.reset();
  ClearLastError();
  if (Host().empty()) SetHost("localhost");
  const std::string address = FConnectMode == cmConnect ? Host() : BindAddress();
  // -1 selects a blocking connect without a limit, used for a timeout of zero or less. The product
  // is formed in 64 bits and capped: 3000000 seconds would be 3000000000 ms, above INT32_MAX, and
  // becomes 2147483647.
  int32_t timeoutMs = -1;
  if (GetConnectionTimeout() > 0) {
    const int64_t ms = int64_t{GetConnectionTimeout()} * 1000;
    timeoutMs = ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
  }
  bool result = InternalConnect(address, Port(), timeoutMs);
  if (result) {
    try {
      // These settings need an existing socket, hence their place after the connect. A send
      // timeout of 0 and buffer sizes equal to DefaultBufferSize are not applied, which leaves the
      // system's own values in force; the receive timeout is set even when it is 0.
      if (FConnectMode == cmConnect) ApplyNoDelay(FSd);
      if (GetSendTimeout() != 0) SetSendTimeout(GetSendTimeout());
      SetReceiveTimeout(GetReceiveTimeout());
      if (SendBuffer() != DefaultBufferSize) SetSendBuffer(SendBuffer());
      if (ReceiveBuffer() != DefaultBufferSize) SetReceiveBuffer(ReceiveBuffer());
    } catch (...) {
      // A setter that raises must not leave a connected but half-configured socket behind.
      CloseSocket();
      throw;
    }
  }
  // InternalConnect closes the socket itself after a failed connect or bind, but not after a
  // failed resolution, where a socket from before may still be open.
  if (!result) CloseSocket();
  return result;
}

bool TCRVioTcp::CreateSocket(int family) {
  // The FAborted test and the store into FSd happen under one lock, so a close that takes the same
  // lock comes either before the test or after the descriptor is stored, not in between.
  std::lock_guard<std::recursive_mutex> guard(hLockSd);
  if (FAborted) {
    SetLastError("Socket was aborted", 0);
    return false;
  }
  // SOCK_CLOEXEC keeps the descriptor from leaking into programs started by this process.
  const int sd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
  if (sd < 0) {
    // errno is copied at once, since building the error text may call functions that overwrite it.
    const int code = errno;
    SetLastError(SocketErrorText("Cannot create TCP/IP socket:\r\n", code), code);
    return false;
  }
  SetIntOption(sd, SOL_SOCKET, SO_KEEPALIVE, 1);
  SetIntOption(sd, IPPROTO_TCP, TCP_KEEPIDLE, KeepAliveIdleSeconds);
  SetIntOption(sd, IPPROTO_TCP, TCP_KEEPINTVL, KeepAliveIntervalSeconds);
  // Stored last, so other threads see the descriptor only once its keep-alive options are set.
  FSd = sd;
  return true;
}

// Resolves the address, creates a socket of the family found unless one is open already, and binds
// or connects it to the first address of the list. On failure it returns false with the reason in
// the last error; on success FRemoteSockAddr holds the address used.
bool TCRVioTcp::InternalConnect(const std::string& address, int32_t port, int32_t timeoutMs) {
  addrinfo hints{};
  hints.ai_family = ResolveFamily(address, IPVersion());
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* resolved = nullptr;
  const int rc = Resolve(address, hints, &resolved);
  if (rc != 0 || resolved == nullptr) {
    // EAI_SYSTEM only says that the reason is in errno; other resolver codes are reported as they
    // are.
    const int32_t code = rc == EAI_SYSTEM ? errno : rc;
    SetLastError(Quoted("Unknown host ", address, ".\r\nSocket Error Code: ") + CodeText(code),
                 code);
    if (resolved) freeaddrinfo(resolved);
    return false;
  }
  // Frees the address list on each way out from here. The address is copied into target below, so
  // it outlives the list.
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> holder(resolved, &freeaddrinfo);
  if (FSd < 0 && !CreateSocket(resolved->ai_family)) return false;

  TSockAddr target;
  std::memcpy(&target.Storage, resolved->ai_addr, resolved->ai_addrlen);
  target.Length = resolved->ai_addrlen;
  // Resolve passes no service name, so the resolved address carries no port and it is filled in
  // here, in network byte order.
  const uint16_t netPort = htons(static_cast<uint16_t>(port));
  if (target.Family() == AF_INET6) {
    reinterpret_cast<sockaddr_in6*>(&target.Storage)->sin6_port = netPort;
  } else {
    reinterpret_cast<sockaddr_in*>(&target.Storage)->sin_port = netPort;
  }
  // One copy of the descriptor serves the whole attempt, even if FSd changes meanwhile.
  const int sd = FSd;
  const auto* addr = reinterpret_cast<const sockaddr*>(&target.Storage);

  if (FConnectMode == cmBind) {
    // Must precede bind: it lets a restarted server take its port again while old connections are
    // still in TIME_WAIT.
    SetIntOption(sd, SOL_SOCKET, SO_REUSEADDR, 1);
    if (bind(sd, addr, target.Length) != 0) {
      const int code = errno;
      SetLastError(SocketErrorText(Quoted("Cannot bind to address ", address, ":\r\n"), code),
                   code);
      CloseSocket();
      return false;
    }
  } else {
    const std::string failure = Quoted("Cannot connect to server on host ", address, ":\r\n");
    if (timeoutMs < 0) {
      int result;
      do {
        result = connect(sd, addr, target.Length);
      } while (result != 0 && errno == EINTR);
      if (result != 0) {
        const int code = errno;
        SetLastError(SocketErrorText(failure, code), code);
        CloseSocket();
        return false;
      }
    } else {
      // In non-blocking mode connect returns at once, usually with EINPROGRESS, and WaitForConnect
      // can then bound the wait.
      const int flags = fcntl(sd, F_GETFL);
      fcntl(sd, F_SETFL, flags | O_NONBLOCK);
      if (connect(sd, addr, target.Length) != 0) {
        int code = errno;
        std::string text;
        bool timedOut = false;
        if (code == EINPROGRESS || code == EWOULDBLOCK) {
          // The call replaces code with the final outcome. Empty text without timedOut means the
          // connection was made, so the failure branch below is skipped.
          text = WaitForConnect(timeoutMs, timedOut, code);
        } else {
          text = SocketErrorText(failure, code);
        }
        if (timedOut || !text.empty()) {
          if (timedOut && text.empty())
            text = Quoted("Cannot connect to server on host ", address, ": Connection timed out");
          SetLastError(text, code);
          CloseSocket();
          return false;
        }
      }
      // Back to the former mode, so that later receives and sends wait for the peer again. The
      // failure path needs no such step because it closes the socket.
      fcntl(sd, F_SETFL, flags);
    }
  }
  VEX_ASSERT(!FRemoteSockAddr);
  FRemoteSockAddr = std::make_unique<TSockAddr>(target);
  return true;
}

// Waits for the socket to become writable, which happens both when a connect succeeds and when it
// fails. SO_ERROR then tells which: 0 for success, otherwise the reason, such as ECONNREFUSED. On
// a timeout the text stays empty and the caller supplies it.
std::string TCRVioTcp::WaitForConnect(int32_t milliseconds, bool& timedOut, int32_t& errorCode) {
  timedOut = false;
  const int sd = FSd;
  pollfd pfd{sd, POLLOUT, 0};
  int result;
  do {
    result = poll(&pfd, 1, milliseconds);
  } while (result < 0 && errno == EINTR);
  if (result == 0) {
    timedOut = true;
    errorCode = ETIMEDOUT;
    return std::string();
  }
  int code = result < 0 ? errno : 0;
  if (code == 0) {
    socklen_t len = sizeof code;
    if (getsockopt(sd, SOL_SOCKET, SO_ERROR, &code, &len) != 0) code = errno;
  }
  errorCode = code;
  if (code == 0) return std::string();
  const std::string address = FConnectMode == cmConnect ? Host() : BindAddress();
  return SocketErrorText(Quoted("Cannot connect to server on host ", address, ":\r\n"), code);
}

// Turns off Nagle's algorithm, so small packets go out without waiting for earlier ones to be
// acknowledged.
void TCRVioTcp::ApplyNoDelay(int sd) { SetIntOption(sd, IPPROTO_TCP, TCP_NODELAY, 1); }

void TCRVioTcp::Connect() {
  FConnectMode = cmConnect;
  if (TryConnect()) return;
  if (LastError().empty()) throw SocketException("Unknown socket error");
  throw SocketException(LastError(), 0, LastErrorCode());
}

// Uses the TryConnect path in bind mode. FConnectMode goes back to cmConnect on success, failure
// and exception alike, because a later TryConnect would otherwise bind instead of connecting.
void TCRVioTcp::Bind() {
  if (FSd >= 0) throw SocketException("Socket error");
  // The wildcard address listens on all interfaces; versions other than ivIPv4 take the IPv6 one.
  if (BindAddress().empty()) SetBindAddress(IPVersion() == ivIPv4 ? "0.0.0.0" : "::");
  FConnectMode = cmBind;
  bool result;
  try {
    result = TryConnect();
  } catch (...) {
    FConnectMode = cmConnect;
    throw;
  }
  FConnectMode = cmConnect;
  if (result) return;
  if (LastError().empty()) throw SocketException("Unknown socket error");
  throw SocketException(LastError(), 0, LastErrorCode());
}

void TCRVioTcp::Listen(int32_t backlog) {
  CheckSocket();
  try {
    // With linger on, closing the socket may wait up to 5 seconds for unsent data to go out.
    linger value{1, LingerSeconds};
    setsockopt(FSd, SOL_SOCKET, SO_LINGER, &value, sizeof value);
    if (listen(FSd, backlog) != 0) {
      const int code = errno;
      throw SocketException(
          SocketErrorText("Error on listening for incoming connection:\r\n", code), 0, code);
    }
  } catch (...) {
    // A failed listen gives up the bound socket too, so the caller has to Bind again before
    // another try.
    CloseSocket();
    throw;
  }
}

void TCRVioTcp::Accept(int& newSd, std::unique_ptr<TSockAddr>& from) {
  CheckSocket();
  from = std::make_unique<TSockAddr>();
  // Length goes in as the room available and comes back as the size of the peer's address.
  from->Length = sizeof from->Storage;
  int sd;
  do {
    sd = accept4(FSd, reinterpret_cast<sockaddr*>(&from->Storage), &from->Length, SOCK_CLOEXEC);
  } while (sd < 0 && errno == EINTR);
  if (sd < 0) {
    const int code = errno;
    // On failure the caller gets a null address and newSd keeps its value.
    from.reset();
    throw SocketException(
        SocketErrorText("Error on accepting of incoming connection attempt:\r\n", code), 0, code);
  }
  newSd = sd;
}

// Takes over newSd and the peer's address; the returned object is then responsible for closing the
// socket.
std::unique_ptr<TCRVioTcp> TCRVioTcp::CreateNew(int newSd, std::unique_ptr<TSockAddr> from,
                                                int listeningSd) {
  auto vio = std::make_unique<TCRVioTcp>();
  // The qualified call runs only the base part. The TCP override would resolve a host and connect
  // anew.
  vio->TCRVio::TryConnect();
  vio->FSd = newSd;
  vio->FRemoteSockAddr = std::move(from);
  vio->ApplyNoDelay(newSd);
  // The accepted socket takes the listening socket's keep-alive setting; if that cannot be read,
  // its own stays.
  int keepAlive = 0;
  socklen_t len = sizeof keepAlive;
  if (getsockopt(listeningSd, SOL_SOCKET, SO_KEEPALIVE, &keepAlive, &len) == 0)
    SetIntOption(newSd, SOL_SOCKET, SO_KEEPALIVE, keepAlive);
  return vio;
}

void TCRVioTcp::ShutDown(int how) {
  CheckSocket();
  shutdown(FSd, how);
}

int32_t TCRVioTcp::GetSocketOption(int level, int name) {
  CheckSocket();
  int value = 0;
  socklen_t len = sizeof value;
  if (getsockopt(FSd, level, name, &value, &len) != 0) {
    const int code = errno;
    throw SocketException(SocketErrorText("Error on retrieving socket options:\r\n", code), 0,
                          code);
  }
  return value;
}

void TCRVioTcp::SetSocketOption(int level, int name, int32_t value) {
  CheckSocket();
  const int v = value;
  if (setsockopt(FSd, level, name, &v, sizeof v) != 0) {
    const int code = errno;
    throw SocketException(SocketErrorText("Error on setting socket options:\r\n", code), 0, code);
  }
}

// Asks the system once and caches the answer until TryConnect or CloseSocket drops it, so the
// reference must not be kept beyond those. After a bind to port 0 this is where the port chosen by
// the system shows up.
const TSockAddr& TCRVioTcp::LocalAddr() {
  CheckSocket();
  if (!FLocalSockAddr) {
    auto addr = std::make_unique<TSockAddr>();
    addr->Length = sizeof addr->Storage;
    if (getsockname(FSd, reinterpret_cast<sockaddr*>(&addr->Storage), &addr->Length) != 0) {
      const int code = errno;
      throw SocketException("Socket error.\r\nSocket Error Code = " + CodeText(code), 0, code);
    }
    FLocalSockAddr = std::move(addr);
  }
  return *FLocalSockAddr;
}

// The sizes of sockaddr_in6 (28) and sockaddr_in (16). A null address or another family counts as
// IPv4.
int32_t TCRVioTcp::GetSockAddrSize(const TSockAddr* addr) {
  return addr != nullptr && addr->Family() == AF_INET6 ? 28 : 16;
}

std::string TCRVioTcp::IPText(const TSockAddr& addr) {
  if (addr.Family() == AF_INET) {
    char text[INET_ADDRSTRLEN];
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr.Storage);
    inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return text;
  }
  if (addr.Family() == AF_INET6) {
    const auto* bytes = reinterpret_cast<const sockaddr_in6*>(&addr.Storage)->sin6_addr.s6_addr;
    std::string text;
    for (int i = 0; i < 8; ++i) {
      char group[8];
      // Each group joins two bytes, high byte first: 0x20 and 0x01 give "2001". Leading zeros are
      // dropped but runs of zero groups are not shortened, so the loopback address reads
      // "0:0:0:0:0:0:0:1".
      std::snprintf(group, sizeof group, "%x", (bytes[2 * i] << 8) | bytes[2 * i + 1]);
      if (i > 0) text += ':';
      text += group;
    }
    return text;
  }
  throw SocketException("Unknown socket error");
}

namespace {

int32_t PortOf(const TSockAddr& addr) {
  if (addr.Family() == AF_INET)
    return ntohs(reinterpret_cast<const sockaddr_in*>(&addr.Storage)->sin_port);
  if (addr.Family() == AF_INET6)
    return ntohs(reinterpret_cast<const sockaddr_in6*>(&addr.Storage)->sin6_port);
  throw SocketException("Unknown socket error");
}

}  // namespace

std::string TCRVioTcp::GetLocalIP() { return IPText(LocalAddr()); }
int32_t TCRVioTcp::GetLocalPort() { return PortOf(LocalAddr()); }

std::string TCRVioTcp::GetRemoteIP() {
  CheckSocket();
  if (!FRemoteSockAddr) throw SocketException("Socket not connected");
  return IPText(*FRemoteSockAddr);
}

int32_t TCRVioTcp::GetRemotePort() {
  CheckSocket();
  if (!FRemoteSockAddr) throw SocketException("Socket not connected");
  return PortOf(*FRemoteSockAddr);
}

// Repeats the call while signals interrupt it. A failure returns 0, as does a receive at the end
// of the stream; the last error tells them apart, which is why it is cleared first. A missing
// socket raises instead.
int32_t TCRVioTcp::Transfer(const char* errorPrefix, const std::function<ssize_t(int sd)>& call) {
  const int sd = FSd;
  if (sd < 0) throw SocketException("Socket not connected");
  ClearLastError();
  ssize_t n;
  do {
    n = call(sd);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    const int code = errno;
    SetLastError(SocketErrorText(errorPrefix, code), code);
    return 0;
  }
  return static_cast<int32_t>(n);
}

// With no flags set, recv on a blocking socket waits for the first data or the socket's timeout,
// and it may return fewer bytes than count.
int32_t TCRVioTcp::ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) {
  return Transfer("Error on data reading from the connection:\r\n",
                  [&](int sd) { return recv(sd, buffer + offset, static_cast<size_t>(count), 0); });
}

// May accept fewer bytes than count; the result says how many were taken.
int32_t TCRVioTcp::WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) {
  // MSG_NOSIGNAL: a peer that has gone away gives an error, never SIGPIPE.
  return Transfer("Error on data writing to the connection:\r\n", [&](int sd) {
    return send(sd, buffer + offset, static_cast<size_t>(count), MSG_NOSIGNAL);
  });
}

int32_t TCRVioTcp::Write(const uint8_t* buffer, int32_t offset, int32_t count) {
  // Tested here so that writing to a closed socket returns 0 with a last error, where Transfer
  // would raise.
  if (FSd < 0) {
    SetLastError("Error on data writing to the connection: Invalid socket", 0);
    return 0;
  }
  return TCRVioSocket::Write(buffer, offset, count);
}

int32_t TCRVioTcp::GetAvailable() {
  CheckSocket();
  // The number of bytes that can be read without waiting; 0 does not tell an idle peer from one
  // that has closed.
  int waiting = 0;
  if (ioctl(FSd, FIONREAD, &waiting) != 0) {
    const int code = errno;
    throw SocketException(SocketErrorText("Error on retrieving socket options:\r\n", code), 0,
                          code);
  }
  return waiting;
}

void TCRVioTcp::CloseSocket() {
  TCRVioSocket::CloseSocket();
  // Dropped with the socket, so a later connection cannot report the addresses of this one.
  FLocalSockAddr.reset();
  FRemoteSockAddr.reset();
}

// FBeginConnect stays set until EndConnect, and a second BeginConnect before that raises. A failed
// connect clears it, so the caller may try again without EndConnect.
void TCRVioTcp::BeginConnect(const std::string& host, int32_t port, const TCallback& callback,
                             TIPVersion ipVersion) {
  if (FBeginConnect) throw SocketException("Socket error");
  FBeginConnect = true;
  SetHost(host);
  SetPort(port);
  SetIPVersion(ipVersion);
  try {
    Connect();
  } catch (...) {
    FBeginConnect = false;
    throw;
  }
  if (callback) callback(*this);
}

void TCRVioTcp::EndConnect() {
  if (!FBeginConnect) throw SocketException("Socket error");
  FBeginConnect = false;
}

void TCRVioTcp::BeginAccept(const TCallback& callback) {
  // An accepted transport not yet collected by EndAccept also blocks a new accept, which would
  // otherwise replace and destroy it.
  if (FBeginAccept || FAcceptedSocket) throw SocketException("Socket error");
  FBeginAccept = true;
  int sd = -1;
  std::unique_ptr<TSockAddr> from;
  try {
    Accept(sd, from);
  } catch (...) {
    FBeginAccept = false;
    throw;
  }
  // Stored before the callback runs, so the callback may already call EndAccept.
  FAcceptedSocket = CreateNew(sd, std::move(from), FSd);
  if (callback) callback(*this);
}

std::unique_ptr<TCRVioTcp> TCRVioTcp::EndAccept() {
  if (!FBeginAccept || !FAcceptedSocket) throw SocketException("Socket error");
  FBeginAccept = false;
  // Ownership passes to the caller, and the emptied member allows the next BeginAccept.
  return std::move(FAcceptedSocket);
}

}  // namespace vex
