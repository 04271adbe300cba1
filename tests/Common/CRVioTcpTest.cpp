// The TCP transport against peers the tests open themselves on 127.0.0.1
// (ephemeral ports only). Every wait has a deadline.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "CRVioTcp.h"
#include "SysUtils.h"

namespace vex {
namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds, rounded down. The steady clock is not moved by changes of the system time,
// so the limits in the tests hold.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A listening socket on 127.0.0.1 with an ephemeral port; connections are
// accepted by the test when it wants them.
class Listener {
 public:
  // The port in the zeroed address is 0, which makes the system pick a free one; getsockname then
  // reads it back. The kernel completes handshakes into the listen queue by itself, so a test can
  // connect first and call Accept later on the same thread.
  explicit Listener(int backlog = 4) {
    FSd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(FSd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    EXPECT_EQ(listen(FSd, backlog), 0);
    socklen_t len = sizeof addr;
    getsockname(FSd, reinterpret_cast<sockaddr*>(&addr), &len);
    FPort = ntohs(addr.sin_port);
  }
  // Closes the accepted sockets too, so a test must not close a descriptor from Accept itself.
  // Reset is the way to end one early.
  ~Listener() {
    for (int sd : FAccepted) close(sd);
    close(FSd);
  }
  int Port() const { return FPort; }
  // The next queued connection, or -1 when none arrives within 2 s.
  int Accept() {
    // Polling first gives the wait its limit; a plain accept on this blocking socket could hang
    // the test.
    pollfd pfd{FSd, POLLIN, 0};
    if (poll(&pfd, 1, 2000) != 1) return -1;
    const int sd = accept(FSd, nullptr, nullptr);
    if (sd >= 0) FAccepted.push_back(sd);
    return sd;
  }
  // Closes an accepted socket with a reset instead of an orderly end.
  void Reset(int sd) {
    // Lingering switched on with a time of zero makes close drop unsent data and send a reset.
    linger reset{1, 0};
    setsockopt(sd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    // The descriptor leaves the list before it is closed. Otherwise the destructor would close the
    // same number again, which by then may belong to another socket.
    std::erase(FAccepted, sd);
    close(sd);
  }

 private:
  int FSd = -1;
  int FPort = 0;
  std::vector<int> FAccepted;
};

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a broken connection into
// an error return where a signal would end the process. A failed ASSERT here leaves only this
// helper, not the calling test.
void SendAll(int sd, const std::vector<uint8_t>& data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = send(sd, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    ASSERT_GT(n, 0);
    done += static_cast<size_t>(n);
  }
}

// Returns fewer bytes than asked when the peer ends, fails or stays silent for 2 s, so a
// comparison with the expected data fails where it would otherwise hang. The limit applies to each
// wait, not to the whole transfer.
std::vector<uint8_t> ReceiveExactly(int sd, size_t count) {
  std::vector<uint8_t> data(count);
  size_t done = 0;
  while (done < count) {
    pollfd pfd{sd, POLLIN, 0};
    if (poll(&pfd, 1, 2000) != 1) break;
    const ssize_t n = recv(sd, data.data() + done, count - done, 0);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  data.resize(done);
  return data;
}

std::vector<uint8_t> Pattern(size_t count) {
  std::vector<uint8_t> data(count);
  // Gives 3, 10, 17 and so on; index 36 gives 255 and index 37 wraps to 6. Since 7 is odd, the
  // sequence repeats only after 256 bytes, so lost or shifted bytes show up in a comparison.
  for (size_t i = 0; i < count; ++i) data[i] = static_cast<uint8_t>(i * 7 + 3);
  return data;
}

// A port nobody listens on: bound once, then released.
int ClosedPort() {
  // The socket is bound but never listens. After the close nothing answers on the port, so a
  // connect to it is refused.
  const int sd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(sd);
  return ntohs(addr.sin_port);
}

class ConnectedVio : public ::testing::Test {
 protected:
  // Connect can finish before Accept is called because the connection waits in the listen queue.
  // The fatal assertion keeps the test body from running without a peer.
  void SetUp() override {
    FVio.SetHost("127.0.0.1");
    FVio.SetPort(FListener.Port());
    FVio.Connect();
    FPeer = FListener.Accept();
    ASSERT_GE(FPeer, 0);
  }
  // Members are destroyed in reverse order, so the transport goes before the listener and the peer
  // socket that the listener owns.
  Listener FListener;
  TCRVioTcp FVio;
  int FPeer = -1;
};

TEST_F(ConnectedVio, WritesAndReadsBothWays) {
  EXPECT_TRUE(FVio.GetConnected());
  EXPECT_EQ(FVio.GetRemoteIP(), "127.0.0.1");
  EXPECT_EQ(FVio.GetRemotePort(), FListener.Port());
  EXPECT_EQ(FVio.GetLocalIP(), "127.0.0.1");
  EXPECT_GT(FVio.GetLocalPort(), 0);
  EXPECT_EQ(FVio.GetSocketOption(IPPROTO_TCP, TCP_NODELAY), 1);
  EXPECT_EQ(FVio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE), 1);

  const auto out = Pattern(70000);
  // The full count must come back although the peer starts to read only on the next line. Until
  // then the data rests in the socket buffers of the two ends.
  EXPECT_EQ(FVio.Write(out.data(), 0, static_cast<int32_t>(out.size())), 70000);
  EXPECT_EQ(ReceiveExactly(FPeer, out.size()), out);

  const auto in = Pattern(300);
  SendAll(FPeer, in);
  ASSERT_TRUE(FVio.WaitForData(2000));
  std::vector<uint8_t> got(300);
  EXPECT_EQ(FVio.Read(got.data(), 0, 300), 300);
  EXPECT_EQ(got, in);
  EXPECT_TRUE(FVio.LastError().empty());
}

// A read of 10 bytes takes all 100 from the socket and keeps 90 in the transport's own buffer.
// GetAvailable looks at the socket only, so it answers 0 while BufferedCount still answers 90.
TEST_F(ConnectedVio, SmallReadKeepsTheRestInTheBuffer) {
  const auto in = Pattern(100);
  SendAll(FPeer, in);
  ASSERT_TRUE(FVio.WaitForData(2000));
  std::vector<uint8_t> got(100);
  EXPECT_EQ(FVio.Read(got.data(), 0, 10), 10);
  EXPECT_EQ(FVio.BufferedCount(), 90);
  EXPECT_EQ(FVio.GetAvailable(), 0);  // nothing left on the socket itself
  EXPECT_EQ(FVio.Read(got.data(), 10, 90), 90);
  EXPECT_EQ(FVio.BufferedCount(), 0);
  EXPECT_EQ(got, in);
}

// No wait precedes the read, so Read itself has to block and gather bytes until the requested 5000
// are there. None of them may remain in the transport's buffer.
TEST_F(ConnectedVio, LargeReadBypassesTheBuffer) {
  const auto in = Pattern(5000);
  SendAll(FPeer, in);
  std::vector<uint8_t> got(5000);
  EXPECT_EQ(FVio.Read(got.data(), 0, 5000), 5000);
  EXPECT_EQ(FVio.BufferedCount(), 0);
  EXPECT_EQ(got, in);
}

TEST_F(ConnectedVio, ReceiveTimeoutEndsAReadWithTheReadError) {
  // The receive timeout counts in seconds and WaitForData in milliseconds. The read below must
  // therefore last about 1000 ms; the lower limit of 900 leaves room for timer rounding.
  FVio.SetReceiveTimeout(1);
  EXPECT_FALSE(FVio.WaitForData(50));
  const auto start = Clock::now();
  uint8_t byte = 0;
  EXPECT_EQ(FVio.Read(&byte, 0, 1), 0);
  EXPECT_GE(MsSince(start), 900);
  EXPECT_LT(MsSince(start), 5000);
  // EAGAIN is what a receive reports when its time runs out. It tells this zero apart from the
  // zero at the end of the stream, which leaves the error code at 0.
  EXPECT_EQ(FVio.LastErrorCode(), EAGAIN);
  EXPECT_EQ(FVio.LastError().rfind("Error on data reading from the connection:\r\n", 0), 0u)
      << FVio.LastError();
}

TEST_F(ConnectedVio, PeerThatClosesGivesEndOfStream) {
  SendAll(FPeer, Pattern(5));
  // Ends only the peer's sending side, after the five bytes, so the transport sees an orderly end
  // and no reset.
  shutdown(FPeer, SHUT_WR);
  std::vector<uint8_t> got(10);
  EXPECT_EQ(FVio.Read(got.data(), 0, 10), 5);
  // The end of the stream counts as readable, so the wait succeeds although no byte will follow.
  // The next read answers 0 without an error.
  EXPECT_TRUE(FVio.WaitForData(2000));
  EXPECT_EQ(FVio.Read(got.data(), 0, 10), 0);
  EXPECT_EQ(FVio.LastErrorCode(), 0);
}

TEST_F(ConnectedVio, WriteAfterResetAnswersZeroWithTheWriteError) {
  FListener.Reset(FPeer);
  ASSERT_TRUE(FVio.WaitForData(2000));  // the reset has arrived
  const auto out = Pattern(64);
  int32_t written = 0;
  // A write may still be accepted before the system reports the broken connection, hence up to
  // three tries. The loop stops once an error code is recorded, so written holds the answer of the
  // failing call.
  for (int i = 0; i < 3 && FVio.LastErrorCode() == 0; ++i)
    written = FVio.Write(out.data(), 0, static_cast<int32_t>(out.size()));
  EXPECT_EQ(written, 0);
  EXPECT_NE(FVio.LastErrorCode(), 0);
  EXPECT_EQ(FVio.LastError().rfind("Error on data writing to the connection:\r\n", 0), 0u)
      << FVio.LastError();
}

// The setters must refuse while a socket is open, and the text has to appear both in the exception
// and in LastError. The bind address shares the message of the host.
TEST_F(ConnectedVio, EndpointCannotChangeWhileConnected) {
  struct Case {
    std::function<void()> change;
    const char* message;
  };
  const Case cases[] = {
      {[&] { FVio.SetHost("127.0.0.2"); }, "Cannot change host for the active connection"},
      {[&] { FVio.SetBindAddress("127.0.0.1"); }, "Cannot change host for the active connection"},
      {[&] { FVio.SetPort(FListener.Port() + 1); }, "Cannot change port for the active connection"},
      {[&] { FVio.SetIPVersion(ivIPv6); },
       "Cannot change TCP/IP version for the active connection"},
  };
  for (const auto& c : cases) {
    try {
      c.change();
      ADD_FAILURE() << "no error for " << c.message;
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), c.message);
      EXPECT_EQ(FVio.LastError(), c.message);
    }
  }
  EXPECT_EQ(FVio.Host(), "127.0.0.1");
  FVio.Close();
  EXPECT_FALSE(FVio.GetConnected());
  FVio.SetPort(FListener.Port() + 1);  // closed: allowed
  EXPECT_EQ(FVio.Port(), FListener.Port() + 1);
}

// What the receive callback collected, handed over to the test thread.
struct Received {
  // Guards the members below, which the receive callback writes and the test thread reads.
  std::mutex lock;
  std::condition_variable changed;
  std::string data;
  int ends = 0;
  bool closed = false;
  std::string error;

  bool WaitFor(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> guard(lock);
    // The condition is checked under the lock before the first wait, so a notification sent
    // earlier is not missed. On a timeout the result is the condition's last value.
    return changed.wait_for(guard, std::chrono::seconds(2), done);
  }
};

TEST_F(ConnectedVio, ReceivesAsynchronouslyUntilThePeerCloses) {
  Received got;
  uint8_t buffer[64];
  // Kept in a named std::function and captured by reference, so the callback can pass itself to
  // the next BeginReceive. It has to stay alive as long as a receive may be pending.
  std::function<void(TCRVio&)> callback = [&](TCRVio& vio) {
    int32_t n = 0;
    std::string error;
    try {
      // EndReceive claims the finished receive: it returns the byte count, gives 0 at the end of
      // the stream, or throws. On a throw n stays 0, so nothing is appended and no new receive
      // starts.
      n = vio.EndReceive();
    } catch (const SocketException& e) {
      error = e.Message();
    }
    {
      std::lock_guard<std::mutex> guard(got.lock);
      got.data.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
      ++got.ends;
      // An error sets this flag as well, since n is 0 then too. That is why the test checks the
      // error text separately.
      got.closed = n == 0;
      got.error = error;
    }
    // The next receive starts only after the bytes have been copied out, because it writes into
    // the same buffer. The lock is already released here, so a callback that came at once could
    // take it.
    if (n > 0) vio.BeginReceive(buffer, 0, sizeof buffer, callback);
    got.changed.notify_all();
  };
  FVio.BeginReceive(buffer, 0, sizeof buffer, callback);
  // Nothing has been sent yet, so the first receive is still pending and a second one must be
  // refused.
  EXPECT_THROW(FVio.BeginReceive(buffer, 0, sizeof buffer, callback), SocketException);

  SendAll(FPeer, {'o', 'n', 'e'});
  ASSERT_TRUE(got.WaitFor([&] { return got.data == "one"; })) << got.data;
  SendAll(FPeer, {'t', 'w', 'o'});
  ASSERT_TRUE(got.WaitFor([&] { return got.data == "onetwo"; })) << got.data;
  shutdown(FPeer, SHUT_WR);
  ASSERT_TRUE(got.WaitFor([&] { return got.closed; }));
  EXPECT_EQ(got.error, "");  // an orderly end is no error
  // The transport belongs to the fixture and outlives the locals of this test, so it is closed
  // before the buffer, the callback and the collected state go away.
  FVio.Close();
  EXPECT_THROW(FVio.EndReceive(), SocketException);  // nothing begun
}

TEST_F(ConnectedVio, CloseStopsAWaitingReceiveThread) {
  uint8_t buffer[16];
  bool called = false;
  FVio.BeginReceive(buffer, 0, sizeof buffer, [&](TCRVio&) { called = true; });
  Sleep(20);  // let the thread reach its wait for data
  const auto start = Clock::now();
  // The peer sends nothing, so only Close itself can end the wait. It has to do so in under a
  // second, and without running the callback for the abandoned receive.
  FVio.Close();
  EXPECT_LT(MsSince(start), 1000);
  EXPECT_FALSE(FVio.GetConnected());
  EXPECT_FALSE(called);
}

TEST(CRVioTcp, RefusedConnectRaisesTheConnectError) {
  const int port = ClosedPort();
  // A refusal has to give the same error and message with the connection timeout at 0 and at 2.
  for (int timeout : {0, 2}) {
    TCRVioTcp vio("127.0.0.1", ivIPv4, port);
    vio.SetConnectionTimeout(timeout);
    try {
      vio.Connect();
      ADD_FAILURE() << "connected to a closed port";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.ErrorCode(), ECONNREFUSED);
      EXPECT_EQ(e.Message(),
                SocketErrorText("Cannot connect to server on host '127.0.0.1':\r\n", ECONNREFUSED));
    }
    EXPECT_FALSE(vio.GetConnected());
  }
  // The code appears in decimal and then in hexadecimal: 111 is 6 * 16 + 15, hence $6F.
  EXPECT_EQ(SocketErrorText("x:\r\n", ECONNREFUSED),
            "x:\r\nConnection refused.\r\nSocket Error Code: 111($6F)");
}

// A resolver that knows no name: no test sends a name to DNS.
class NoResolverVio : public TCRVioTcp {
 protected:
  int Resolve(const std::string&, const addrinfo&, addrinfo**) override { return EAI_NONAME; }
};

TEST(CRVioTcp, UnknownHostIsReportedWithTheResolverCode) {
  NoResolverVio vio;
  vio.SetHost("nohost.invalid");
  EXPECT_FALSE(vio.TryConnect());
  // The resolver's code is negative. Its hexadecimal form is the 32-bit pattern: -2 becomes
  // $FFFFFFFE. TryConnect answers false and keeps the text, while Connect raises an exception for
  // the same failure.
  EXPECT_EQ(vio.LastError(), "Unknown host 'nohost.invalid'.\r\nSocket Error Code: -2($FFFFFFFE)");
  EXPECT_THROW(vio.Connect(), SocketException);
}

// Closes the transport while its connect resolves the address, as another
// thread closing it would.
class ClosedWhileResolvingVio : public TCRVioTcp {
 protected:
  int Resolve(const std::string& address, const addrinfo& hints, addrinfo** result) override {
    // The close comes first and the real lookup still runs, so the address resolves normally. The
    // connect can fail only by noticing that it was closed in the meantime.
    CloseSocket();
    return TCRVioTcp::Resolve(address, hints, result);
  }
};

TEST(CRVioTcp, CloseDuringConnectAbortsIt) {
  Listener listener;
  ClosedWhileResolvingVio vio;
  vio.SetHost("127.0.0.1");
  vio.SetPort(listener.Port());
  EXPECT_FALSE(vio.TryConnect());
  EXPECT_EQ(vio.LastError(), "Socket was aborted");
  EXPECT_FALSE(vio.GetConnected());
}

TEST(CRVioTcp, StoredSocketSettingsApplyOnConnect) {
  Listener listener;
  TCRVioTcp vio("127.0.0.1", ivIPv4, listener.Port());
  // There is no socket yet, so both sizes have to be remembered and set once Connect creates one.
  vio.SetSendBuffer(65536);
  vio.SetReceiveBuffer(32768);
  vio.Connect();
  // The system doubles the requested sizes for its own bookkeeping.
  EXPECT_GE(vio.GetSocketOption(SOL_SOCKET, SO_SNDBUF), 65536);
  EXPECT_GE(vio.GetSocketOption(SOL_SOCKET, SO_RCVBUF), 32768);
  vio.SetSendBuffer(20000);  // applied at once while connected
  EXPECT_GE(vio.GetSocketOption(SOL_SOCKET, SO_SNDBUF), 20000);
  // The upper limit proves the change: the earlier setting reads back as at least 65536, while
  // 20000 doubled is 40000.
  EXPECT_LT(vio.GetSocketOption(SOL_SOCKET, SO_SNDBUF), 65536);
}

TEST(CRVioTcp, BeginConnectCanBeRetriedAfterAFailure) {
  Listener listener;
  TCRVioTcp vio;
  EXPECT_THROW(vio.EndConnect(), SocketException);  // nothing begun
  // The failed attempt must leave the object ready for the next BeginConnect on the same
  // transport.
  EXPECT_THROW(vio.BeginConnect("127.0.0.1", ClosedPort(), nullptr, ivIPv4), SocketException);
  int calls = 0;
  vio.BeginConnect(
      "127.0.0.1", listener.Port(), [&](TCRVioTcp&) { ++calls; }, ivIPv4);
  // Checked without any wait, so the callback must have run before BeginConnect returned.
  // EndConnect is still called afterwards to complete the pair.
  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(vio.GetConnected());
  EXPECT_THROW(vio.BeginConnect("127.0.0.1", listener.Port(), nullptr, ivIPv4), SocketException);
  vio.EndConnect();
}

TEST(CRVioTcp, ConnectionTimeoutAbandonsAPendingConnect) {
  Listener listener(0);
  // Fill the accept queue until a further connect stays pending.
  std::vector<int> fillers;
  bool pending = false;
  for (int i = 0; i < 16 && !pending; ++i) {
    const int sd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    fillers.push_back(sd);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(listener.Port()));
    connect(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    pollfd pfd{sd, POLLOUT, 0};
    // A connect on the loopback finishes at once while the queue has room, which makes the socket
    // writable. Silence for 200 ms therefore means that this connect is stuck, and the transport's
    // own attempt should get stuck too.
    pending = poll(&pfd, 1, 200) == 0;
  }
  if (!pending) {
    for (int sd : fillers) close(sd);
    GTEST_SKIP() << "the system completed every connect to a full accept queue";
  }
  TCRVioTcp vio("127.0.0.1", ivIPv4, listener.Port());
  vio.SetConnectionTimeout(2);
  const auto start = Clock::now();
  EXPECT_FALSE(vio.TryConnect());
  const auto elapsed = MsSince(start);
  EXPECT_GE(elapsed, 1900);
  EXPECT_LT(elapsed, 4000);
  // A timeout has its own wording: the reason follows on the same line and there is no socket
  // error code, unlike the refused connect.
  EXPECT_EQ(vio.LastError(), "Cannot connect to server on host '127.0.0.1': Connection timed out");
  EXPECT_FALSE(vio.GetConnected());
  for (int sd : fillers) close(sd);
}

TEST(CRVioTcp, BoundTransportAcceptsAnotherTransport) {
  TCRVioTcp server;
  server.SetBindAddress("127.0.0.1");
  server.Bind();
  server.Listen(4);
  EXPECT_THROW(server.Bind(), SocketException);  // already has a socket
  // No port was set, so the system chose one when the socket was bound; the client needs the real
  // number.
  const int port = server.GetLocalPort();
  ASSERT_GT(port, 0);

  TCRVioTcp client("127.0.0.1", ivIPv4, port);
  client.Connect();
  bool called = false;
  // The client's connection already waits in the queue, so the accept completes and calls back
  // before BeginAccept returns. The new transport stays with the server until EndAccept hands it
  // over, once only; until then another BeginAccept is refused.
  server.BeginAccept([&](TCRVioTcp&) { called = true; });
  EXPECT_TRUE(called);
  EXPECT_THROW(server.BeginAccept(nullptr), SocketException);  // unclaimed accept
  auto accepted = server.EndAccept();
  ASSERT_TRUE(accepted);
  EXPECT_THROW(server.EndAccept(), SocketException);
  // The port pair shows that the accepted transport is the other end of this client's connection.
  EXPECT_EQ(accepted->GetRemotePort(), client.GetLocalPort());

  const auto data = Pattern(40);
  EXPECT_EQ(client.Write(data.data(), 0, 40), 40);
  std::vector<uint8_t> got(40);
  EXPECT_EQ(accepted->Read(got.data(), 0, 40), 40);
  EXPECT_EQ(got, data);
}

TEST(CRVioTcp, WithoutASocket) {
  TCRVioTcp vio;
  uint8_t byte = 0;
  EXPECT_FALSE(vio.GetConnected());
  // Write reports a missing socket by answering 0 and setting LastError. The calls in the table
  // below raise an exception for the same condition.
  EXPECT_EQ(vio.Write(&byte, 0, 1), 0);
  EXPECT_EQ(vio.LastError(), "Error on data writing to the connection: Invalid socket");
  const std::function<void()> calls[] = {
      [&] { vio.ReadNoWait(&byte, 0, 1); },
      [&] { vio.WriteNoWait(&byte, 0, 1); },
      [&] { vio.WaitForData(0); },
      [&] { vio.GetSocketOption(SOL_SOCKET, SO_KEEPALIVE); },
      [&] { vio.GetLocalIP(); },
      [&] { vio.Listen(1); },
  };
  for (const auto& call : calls) {
    try {
      call();
      ADD_FAILURE() << "no error without a socket";
    } catch (const SocketException& e) {
      EXPECT_EQ(e.Message(), "Socket not connected");
    }
  }
}

TEST(CRVioTcp, AddressTextAndFamily) {
  TSockAddr v6;
  auto* in6 = reinterpret_cast<sockaddr_in6*>(&v6.Storage);
  in6->sin6_family = AF_INET6;
  inet_pton(AF_INET6, "2001:db8::a:ff00", &in6->sin6_addr);
  // IPText writes all eight groups, without leading zeros, and does not shorten a run of zeros to
  // "::".
  EXPECT_EQ(TCRVioTcp::IPText(v6), "2001:db8:0:0:0:0:a:ff00");
  // 28 and 16 are the sizes of sockaddr_in6 and sockaddr_in, so the size follows the family stored
  // in the address.
  EXPECT_EQ(TCRVioTcp::GetSockAddrSize(&v6), 28);

  TSockAddr v4;
  auto* in4 = reinterpret_cast<sockaddr_in*>(&v4.Storage);
  in4->sin_family = AF_INET;
  inet_pton(AF_INET, "10.1.2.3", &in4->sin_addr);
  EXPECT_EQ(TCRVioTcp::IPText(v4), "10.1.2.3");
  EXPECT_EQ(TCRVioTcp::GetSockAddrSize(&v4), 16);

  TSockAddr other;
  other.Storage.ss_family = AF_UNIX;
  EXPECT_THROW(TCRVioTcp::IPText(other), SocketException);

  struct Case {
    const char* address;
    TIPVersion version;
    int family;
  };
  // In these rows ivIPv4 gives AF_INET whatever the text looks like. With ivIPv6 only an IPv6
  // literal, with or without a zone, gives AF_INET6; a name or an IPv4 literal leaves the family
  // open, as ivIPBoth does.
  const Case cases[] = {
      {"::1", ivIPv4, AF_INET},         {"127.0.0.1", ivIPv4, AF_INET},
      {"::1", ivIPv6, AF_INET6},        {"fe80::1%eth0", ivIPv6, AF_INET6},
      {"localhost", ivIPv6, AF_UNSPEC}, {"127.0.0.1", ivIPv6, AF_UNSPEC},
      {"::1", ivIPBoth, AF_UNSPEC},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TCRVioTcp::ResolveFamily(c.address, c.version), c.family) << c.address;
}

TEST(CRVioTcp, ConnectsOverIPv6Loopback) {
  const int sd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  if (sd < 0 || bind(sd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (sd >= 0) close(sd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  listen(sd, 1);
  socklen_t len = sizeof addr;
  getsockname(sd, reinterpret_cast<sockaddr*>(&addr), &len);
  TCRVioTcp vio("::1", ivIPv6, ntohs(addr.sin6_port));
  // Nobody accepts on this socket; the connect completes from the listen queue alone.
  vio.Connect();
  EXPECT_EQ(vio.GetRemoteIP(), "0:0:0:0:0:0:0:1");
  vio.Close();
  close(sd);
}

// A stream whose single send call is scripted.
class ScriptedVio : public TCRVio {
 public:
  void Connect() override {}
  int32_t ReadNoWait(uint8_t*, int32_t, int32_t) override { return 0; }
  int32_t WriteNoWait(const uint8_t*, int32_t, int32_t count) override {
    ++Calls;
    // The first Progress calls take at most 3 bytes each. Later calls answer 0, either as a plain
    // stall or with an error recorded when FailWith is set.
    if (Calls <= Progress) return count > 3 ? 3 : count;
    if (FailWith != 0) SetLastError("failed", FailWith);
    return 0;
  }
  int Calls = 0;
  int Progress = 0;
  int32_t FailWith = 0;
};

TEST(CRVio, WriteRetriesAStalledPeerThreeTimes) {
  struct Case {
    int progress;
    int32_t failWith;
    int32_t written;
    int calls;
    int64_t minMs;
  };
  // The third row in full: calls 1 and 2 write 3 bytes each, calls 3 to 5 answer 0, and Write
  // gives up with 6 bytes after 5 calls. In the last row call 3 records an error, so Write ends
  // there without sleeping.
  const Case cases[] = {
      {0, 0, 0, 3, 20},     // three zero answers, two 10 ms sleeps
      {0, EPIPE, 0, 1, 0},  // an error ends it at once
      {2, 0, 6, 5, 20},     // progress resets the allowance
      {2, EPIPE, 6, 3, 0},
  };
  for (const auto& c : cases) {
    ScriptedVio vio;
    vio.Progress = c.progress;
    vio.FailWith = c.failWith;
    const uint8_t data[10] = {};
    const auto start = Clock::now();
    EXPECT_EQ(vio.Write(data, 0, 10), c.written);
    EXPECT_EQ(vio.Calls, c.calls);
    EXPECT_GE(MsSince(start), c.minMs);
    EXPECT_LT(MsSince(start), 1000);
  }
}

}  // namespace
}  // namespace vex
