/*
 * Implements settings, closing and waiting for data on a POSIX socket. FSd holds the descriptor,
 * with -1 for none; timeouts and buffer sizes are stored at any time and go to the system only
 * while a descriptor is open. Methods that may meet a concurrent close read FSd once into a local,
 * so the check and the call use the same value.
 */
#include "CRVioSocket.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace vex {

namespace {

// Whole seconds only: 30 becomes 30 s and 0 µs. The system takes a zero time as no limit.
void ApplyTimeout(int sd, int option, int32_t seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  if (setsockopt(sd, SOL_SOCKET, option, &tv, sizeof tv) != 0) RaiseLastOSError();
}

void ApplyBufferSize(int sd, int option, int32_t bytes) {
  const int value = bytes;
  if (setsockopt(sd, SOL_SOCKET, option, &value, sizeof value) != 0) RaiseLastOSError();
}

}  // namespace

TCRVioSocket::TCRVioSocket() { InitSocket(); }

TCRVioSocket::TCRVioSocket(const std::string& hostname, TIPVersion ipVersion, int32_t port)
    : FHostName(hostname), FPort(port), FIPVersion(ipVersion) {
  InitSocket();
}

// Close has to run here, because virtual calls made from the base destructor no longer reach this
// class's Shutdown and Interrupt. Exceptions stop here, since one leaving a destructor would end
// the process.
TCRVioSocket::~TCRVioSocket() {
  try {
    Close();
  } catch (...) {
  }
}

void TCRVioSocket::InitSocket() {
  FSd = -1;
  FConnectionTimeout = 0;
  FReceiveTimeout = 30;
  FSendTimeout = 0;
  FSendBuffer = DefaultBufferSize;
  FReceiveBuffer = DefaultBufferSize;
  FAborted = false;
}

// The setters call this only for a changed value, so setting the current one again is accepted on
// an active connection.
void TCRVioSocket::CheckInactive(const char* what) {
  if (!GetConnected()) return;
  std::string text = std::string("Cannot change ") + what + " for the active connection";
  SetLastError(text, 0);
  throw SocketException(text);
}

void TCRVioSocket::CheckSocket() {
  if (FSd < 0) throw SocketException("Socket not connected");
}

void TCRVioSocket::SetBindAddress(const std::string& value) {
  if (value == FBindAddress) return;
  CheckInactive("host");
  FBindAddress = value;
}

void TCRVioSocket::SetHost(const std::string& value) {
  if (value == FHostName) return;
  CheckInactive("host");
  FHostName = value;
}

void TCRVioSocket::SetPort(int32_t value) {
  if (value == FPort) return;
  CheckInactive("port");
  FPort = value;
}

void TCRVioSocket::SetIPVersion(TIPVersion value) {
  if (value == FIPVersion) return;
  CheckInactive("TCP/IP version");
  FIPVersion = value;
}

void TCRVioSocket::SetSendTimeout(int32_t value) {
  FSendTimeout = value;
  if (FSd >= 0 && value >= 1) ApplyTimeout(FSd, SO_SNDTIMEO, value);
}

void TCRVioSocket::SetReceiveTimeout(int32_t value) {
  FReceiveTimeout = value;
  if (FSd >= 0) ApplyTimeout(FSd, SO_RCVTIMEO, value);
}

void TCRVioSocket::SetSendBuffer(int32_t value) {
  FSendBuffer = value;
  if (FSd >= 0 && value > 0) ApplyBufferSize(FSd, SO_SNDBUF, value);
}

void TCRVioSocket::SetReceiveBuffer(int32_t value) {
  FReceiveBuffer = value;
  if (FSd >= 0) ApplyBufferSize(FSd, SO_RCVBUF, value);
}

// Ends sending only; data from the peer can still be read.
void TCRVioSocket::Shutdown() {
  const int sd = FSd;
  if (sd >= 0) shutdown(sd, SHUT_WR);
}

// Shutting down both directions wakes a poll in WaitForData, yet keeps the descriptor open, so its
// number cannot be reused while the receive thread still holds it.
void TCRVioSocket::Interrupt() {
  const int sd = FSd;
  if (sd >= 0) shutdown(sd, SHUT_RDWR);
}

void TCRVioSocket::CloseSocket() {
  std::lock_guard<std::recursive_mutex> guard(hLockSd);
  FAborted = true;
  // The exchange lets just one caller obtain the descriptor; a second close could hit an unrelated
  // file that received the same number.
  const int sd = FSd.exchange(-1);
  if (sd >= 0) close(sd);
}

bool TCRVioSocket::WaitForData(int32_t milliseconds) {
  const int sd = FSd;
  if (sd < 0) throw SocketException("Socket not connected");
  pollfd pfd{sd, POLLIN, 0};
  int result;
  do {
    result = poll(&pfd, 1, milliseconds < 0 ? -1 : milliseconds);
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    const int code = errno;
    // The socket was closed during the wait: this counts as no data, not as an error.
    if (FSd < 0) return false;
    throw SocketException(SocketErrorText("Error on data waiting from the connection:\r\n", code),
                          0, code);
  }
  // A hang-up or error counts as ready too, so that the caller goes on to read and learns of it
  // there.
  return result > 0 && (pfd.revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

}  // namespace vex
