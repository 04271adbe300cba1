// The transport option records as persistent objects (copying between
// records of the same class only) and the I/O handler component's base
// operations.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "CRVioOptions.h"
#include "CRVioSocket.h"
#include "Exceptions.h"

namespace {

using namespace vex;

// A descendant with a class name of its own: the class-name rule keeps the
// records apart even though the C++ types are related.
class TTunnelOptions : public THttpOptions {
  VEX_CLASS(TTunnelOptions, THttpOptions)
};

// Each setter gets a value unlike the others, so a field that Assign dropped or mixed up with
// another would fail its own check below.
TEST(VioOptionsTest, SSHAssignCopiesEveryField) {
  TSSHOptions source;
  EXPECT_FALSE(source.Enabled());
  EXPECT_EQ(source.Port(), 0);
  source.SetEnabled(true);
  source.SetHostname("gate");
  source.SetPort(22);
  source.SetUsername("user");
  source.SetPassword("secret");
  source.SetClientKey("client.key");
  source.SetServerKey("server.pub");
  source.SetPath("/keys");
  TSSHOptions copy;
  copy.Assign(&source);
  EXPECT_TRUE(copy.Enabled());
  EXPECT_EQ(copy.Hostname(), "gate");
  EXPECT_EQ(copy.Port(), 22);
  EXPECT_EQ(copy.Username(), "user");
  EXPECT_EQ(copy.Password(), "secret");
  EXPECT_EQ(copy.ClientKey(), "client.key");
  EXPECT_EQ(copy.ServerKey(), "server.pub");
  EXPECT_EQ(copy.Path(), "/keys");
}

TEST(VioOptionsTest, HttpAssignCopiesIntoItsOwnProxy) {
  THttpOptions source;
  source.SetEnabled(true);
  source.SetUrl("http://tunnel");
  source.ProxyOptions().SetHostname("proxy");
  source.ProxyOptions().SetPort(3128);
  THttpOptions copy;
  // The address is taken before Assign, so the later comparison shows that the nested record was
  // filled in place and not replaced by another object.
  TProxyOptions* ownProxy = &copy.ProxyOptions();
  copy.Assign(&source);
  EXPECT_TRUE(copy.Enabled());
  EXPECT_TRUE(copy.Equals(&source));
  EXPECT_EQ(&copy.ProxyOptions(), ownProxy);
  // The source changes after the copy. The copy must still answer 3128, which shows that the two
  // records share no proxy state.
  source.ProxyOptions().SetPort(8080);
  EXPECT_EQ(copy.ProxyOptions().Port(), 3128);

  // SetProxyOptions copies the whole record and does not merge it. The hostname "proxy" that came
  // in with Assign is gone afterwards, because this local record never had one set.
  TProxyOptions proxy;
  proxy.SetUsername("p");
  copy.SetProxyOptions(proxy);
  EXPECT_EQ(&copy.ProxyOptions(), ownProxy);
  EXPECT_EQ(copy.ProxyOptions().Username(), "p");
  EXPECT_EQ(copy.ProxyOptions().Hostname(), "");
}

// Every pair of different class names raises the assign error and leaves
// the destination as it was; so does a nil source.
TEST(VioOptionsTest, AssignBetweenDifferentClassesFails) {
  THttpOptions http;
  http.SetUrl("u");
  TTunnelOptions tunnel;
  tunnel.SetUrl("t");
  TProxyOptions proxy;
  TSSLOptions ssl;
  TSSHOptions ssh;
  ssh.SetHostname("h");
  struct TCase {
    const char* Name;
    TPersistent* Dest;
    const TPersistent* Source;
    const char* Message;
  };
  // The pointers are of the base type TPersistent, so the refusal has to come from the class names
  // at run time. The two tunnel rows show that inheritance helps in neither direction.
  const TCase cases[] = {
      {"ssh to ssl", &ssl, &ssh, "Cannot assign a TSSHOptions to a TSSLOptions"},
      {"ssl to ssh", &ssh, &ssl, "Cannot assign a TSSLOptions to a TSSHOptions"},
      {"http to proxy", &proxy, &http, "Cannot assign a THttpOptions to a TProxyOptions"},
      {"base to descendant", &tunnel, &http, "Cannot assign a THttpOptions to a TTunnelOptions"},
      {"descendant to base", &http, &tunnel, "Cannot assign a TTunnelOptions to a THttpOptions"},
      {"nil", &ssh, nullptr, "Cannot assign a nil to a TSSHOptions"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    try {
      c.Dest->Assign(c.Source);
      // Reached only when Assign returns normally. ADD_FAILURE records the failure without leaving
      // the test, so the remaining rows still run.
      ADD_FAILURE() << "no error";
    } catch (const EConvertError& e) {
      // The message names the class of the source first and that of the destination second. A null
      // source is worded as "a nil".
      EXPECT_EQ(e.Message(), c.Message);
    }
  }
  // These three served as destinations in the loop, some of them more than once, so one check at
  // the end covers their failed assignments.
  EXPECT_EQ(http.Url(), "u");
  EXPECT_EQ(tunnel.Url(), "t");
  EXPECT_EQ(ssh.Hostname(), "h");
}

TEST(VioOptionsTest, IOHandlerIsAComponentOfItsOwner) {
  TComponent owner(nullptr);
  auto* handler = new TCRIOHandler(&owner);
  handler->SetName("Handler");
  // The component was named "Handler", so finding it as "handler" shows that the lookup ignores
  // case.
  EXPECT_EQ(owner.FindComponent("handler"), handler);
  // The owner frees it (the sanitizer reports a leak otherwise).
}

// The base operations fall into three groups: the first three calls work and give neutral answers,
// Connect raises the abstract error, and the operations in the table raise an assertion error.
TEST(VioOptionsTest, IOHandlerBaseOperations) {
  TCRIOHandler handler;
  handler.PrepareHandler();
  EXPECT_EQ(handler.GetHandlerData(), 0);
  EXPECT_EQ(handler.GetHandlerKind(), "");
  EXPECT_THROW(handler.Connect("host", 1, nullptr, nullptr, nullptr, nullptr, ivIPv4),
               EAbstractError);

  uint8_t buffer[4] = {};
  TObject connection;
  const std::vector<std::pair<const char*, std::function<void()>>> notOverridden = {
      {"VerifyHandler", [&] { handler.VerifyHandler(); }},
      {"Disconnect", [&] { handler.Disconnect(&connection); }},
      {"ReadNoWait", [&] { handler.ReadNoWait(&connection, buffer, 0, 4); }},
      {"Read", [&] { handler.Read(&connection, buffer, 0, 4); }},
      {"Write", [&] { handler.Write(&connection, buffer, 0, 4); }},
      {"WaitForData", [&] { handler.WaitForData(&connection, 0); }},
      {"GetTimeout", [&] { handler.GetTimeout(&connection); }},
      {"SetTimeout", [&] { handler.SetTimeout(&connection, 5); }},
  };
  for (const auto& [name, call] : notOverridden) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const EAssertionFailed& e) {
      // A match at position 0 means that the message starts with this text. The line number after
      // it is left open, so edits to the source file do not break the test.
      EXPECT_EQ(
          e.Message().rfind("Not overriden in an inherited class (CRVioOptions.cpp, line ", 0), 0u)
          << e.Message();
    }
  }
}

}  // namespace
