// The server enumerator over the default service backend (which has no
// system calls behind it) and over a fake network of machines.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "CRServerEnumerator.h"
#include "Exceptions.h"
#include "NetServices.h"
#include "StringLists.h"

namespace vex {
namespace {

// A network of machines with their services. A machine marked slow answers
// its service list only after Release(). Calls are logged; thread-safe.
class TFakeNetServices : public TNetServices {
 public:
  struct TMachine {
    std::vector<TNetServiceEntry> Services;
    bool Slow = false;
  };

  // "localhost" is the machine reached without a name.
  std::map<std::string, TMachine> Machines;
  // The names NetServerEnum reports. They are kept apart from Machines, so "localhost" can have
  // services and still not be in the workstation list.
  std::vector<std::string> Workstations;
  uint32_t ServerEnumResult = 0;
  uint32_t StartResult = 0;

  // A null Machine means the local computer: it is logged as "(local)" but looked up as
  // "localhost", so the log shows whether the caller passed a name. Logging comes before the
  // lookup, so a failed open is recorded too, and no handle is made for it.
  uint32_t OpenSCManager(const std::string* Machine, uint32_t Access, TSCHandle& Handle) override {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string name = Machine ? *Machine : std::string("localhost");
    Log.push_back("open manager " + (Machine ? name : std::string("(local)")) +
                  (Access == GENERIC_READ ? " read" : " all"));
    if (!Machines.count(name)) return 53;  // the network path was not found
    Handle = NewHandle(name);
    return 0;
  }
  // The handle stands for a path such as "web/w3svc", built from the manager's name. The service
  // is not looked up here, so a wrong name shows only later, when QueryServiceStatus returns 1060.
  uint32_t OpenService(TSCHandle Manager, const std::string& ServiceName, uint32_t,
                       TSCHandle& Handle) override {
    std::lock_guard<std::mutex> guard(FLock);
    Log.push_back("open service " + ServiceName);
    Handle = NewHandle(FHandles.at(Manager) + "/" + ServiceName);
    return 0;
  }
  uint32_t CloseServiceHandle(TSCHandle Handle) override {
    std::lock_guard<std::mutex> guard(FLock);
    Log.push_back("close " + FHandles.at(Handle));
    return 0;
  }
  uint32_t EnumServicesStatus(TSCHandle Manager, uint32_t ServiceType, uint32_t ServiceState,
                              std::vector<TNetServiceEntry>& Services) override {
    std::unique_lock<std::mutex> guard(FLock);
    EXPECT_EQ(ServiceType, SERVICE_WIN32);
    EXPECT_EQ(ServiceState, SERVICE_STATE_ALL);
    ++EnumCalls;
    const TMachine& machine = Machines.at(FHandles.at(Manager));
    // Waiting on the condition variable gives up FLock, so the other machines can answer and
    // Release() can get in while this one is held. The call was counted before the wait, so
    // Enums() includes scans that are still blocked.
    if (machine.Slow) FReleased.wait(guard, [this] { return FRelease; });
    Services = machine.Services;
    return 0;
  }
  uint32_t QueryServiceStatus(TSCHandle Service, uint32_t& CurrentState) override {
    std::lock_guard<std::mutex> guard(FLock);
    const std::string path = FHandles.at(Service);
    // The path is split at its first slash, so machine names in the fake must not contain one.
    const size_t slash = path.find('/');
    for (const TNetServiceEntry& e : Machines.at(path.substr(0, slash)).Services)
      if (e.ServiceName == path.substr(slash + 1)) {
        CurrentState = e.CurrentState;
        return 0;
      }
    return 1060;  // no such service
  }
  uint32_t StartService(TSCHandle, const std::vector<std::string>& Args) override {
    std::lock_guard<std::mutex> guard(FLock);
    // The arguments are kept even when StartResult reports a failure, and each call replaces those
    // of the call before.
    StartArgs = Args;
    Log.push_back("start");
    return StartResult;
  }
  uint32_t ControlService(TSCHandle, uint32_t Control, uint32_t& CurrentState) override {
    std::lock_guard<std::mutex> guard(FLock);
    Log.push_back("control " + std::to_string(Control));
    CurrentState = 3;
    return 0;
  }
  uint32_t NetServerEnum(uint32_t ServerType, std::vector<std::string>& Names) override {
    std::lock_guard<std::mutex> guard(FLock);
    EXPECT_EQ(ServerType, SV_TYPE_WORKSTATION);
    ++ServerEnumCalls;
    Names = Workstations;
    return ServerEnumResult;
  }

  // The flag is set under the lock, so a scan cannot miss the signal between testing it and going
  // to sleep. It is never set back: after one Release() slow machines answer at once.
  void Release() {
    {
      std::lock_guard<std::mutex> guard(FLock);
      FRelease = true;
    }
    FReleased.notify_all();
  }
  std::vector<std::string> TakeLog() {
    std::lock_guard<std::mutex> guard(FLock);
    // Takes the entries and leaves the log empty, so each check sees only the calls made since the
    // one before.
    return std::exchange(Log, {});
  }
  int Enums() {
    std::lock_guard<std::mutex> guard(FLock);
    return EnumCalls;
  }

  std::vector<std::string> Log;
  std::vector<std::string> StartArgs;
  int EnumCalls = 0;
  int ServerEnumCalls = 0;

 private:
  // Must be called with FLock held, since it changes the handle table. Numbers start at 1 and are
  // not reused, so 0 is never a valid handle, and a closed handle still has its name for the log.
  TSCHandle NewHandle(const std::string& what) {
    FHandles[++FNext] = what;
    return FNext;
  }

  std::mutex FLock;
  std::condition_variable FReleased;
  bool FRelease = false;
  std::map<TSCHandle, std::string> FHandles;
  TSCHandle FNext = 0;
};

std::vector<std::string> Items(const TStrings& list) {
  std::vector<std::string> items;
  for (int i = 0; i < list.Count(); ++i) items.push_back(list[i]);
  return items;
}

TEST(CRServerEnumeratorTest, TheDefaultBackendHasNoSystemCalls) {
  // The backend is shared by the whole process; null selects the default one, so the test does not
  // depend on what was set before.
  SetNetServices(nullptr);
  TCRNetManager manager;
  TStringList list;
  const std::vector<std::pair<const char*, std::function<void()>>> calls = {
      {"workstations", [&] { TCRNetManager::GetServerList(list); }},
      {"by keywords", [&] { manager.GetServerList(list, "sql", 1, 60); }},
      {"service names", [] { TCRNetManager::GetServiceNames("localhost"); }},
      {"status", [] { TCRNetManager::GetServiceStatus("db1", "svc"); }},
      {"start", [] { TCRNetManager::ServiceStart("db1", "svc", "a b"); }},
      {"stop", [] { TCRNetManager::ServiceStop("db1", "svc"); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    try {
      call();
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "Function is not linked");
    }
  }
  // Timeout 0 asks nothing: the list is only cleared.
  list.Add("old");
  manager.GetServerList(list, "sql", 0, 60);
  EXPECT_EQ(list.Count(), 0);
}

TEST(CRServerEnumeratorTest, TheBaseEnumeratorListsNothingAndHasNoProperties) {
  TCRServerEnumerator enumerator;
  TStringList list;
  list.Add("x");
  enumerator.GetServerList(list);
  EXPECT_EQ(list.Count(), 0);
  Variant value;
  EXPECT_THROW(enumerator.SetProp(1, Variant(1)), EAssertionFailed);
  EXPECT_THROW(enumerator.GetProp(1, value), EAssertionFailed);
}

class NetManagerTest : public testing::Test {
 protected:
  // The word "sql" is in the names of db1 and db2 only, once they are lower-cased. The fake is
  // held by the test as well as by the backend, so a test can change machines or read counters
  // while a manager uses it.
  void SetUp() override {
    Fake = std::make_shared<TFakeNetServices>();
    Fake->Workstations = {"db1", "db2", "web"};
    Fake->Machines["db1"].Services = {{"MSSQL$A", "SQL SERVER (A)", 4}};
    Fake->Machines["db2"].Services = {{"pgsql", "PostgreSQL Database", 1}};
    Fake->Machines["web"].Services = {{"w3svc", "World Wide Web Publishing", 4}};
    Fake->Machines["localhost"].Services = {{"Spooler", "Print Spooler", 4}};
    Previous = SetNetServices(Fake);
  }
  // Managers are local to the test bodies, so they are gone, with their scans finished, before the
  // backend is switched back.
  void TearDown() override { SetNetServices(Previous); }

  std::shared_ptr<TFakeNetServices> Fake;
  std::shared_ptr<TNetServices> Previous;
};

// The first search matches the display name "SQL SERVER (A)" in lower case, the second the service
// name "pgsql". Each search has its own manager, because a second keyword within the cache timeout
// would be answered from the cache without a scan.
TEST_F(NetManagerTest, KeywordsMatchLowerCasedNamesAndAreNotLowerCasedThemselves) {
  TStringList list;
  {
    TCRNetManager manager;
    manager.GetServerList(list, "sql server", 5, 60);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"db1"}));
    // Two keywords, one per line: "pgsql" is a service name.
    TCRNetManager second;
    second.GetServerList(list, "nothing\npgsql", 5, 60);
    EXPECT_EQ(Items(list), (std::vector<std::string>{"db2"}));
  }
  // A capital letter never matches; with no cache at all the list stays the
  // whole network, as the scan found it.
  TCRNetManager manager;
  manager.GetServerList(list, "SQL", 5, 60);
  manager.WaitForScans();
  EXPECT_TRUE(manager.CachedServers("SQL").empty());
  EXPECT_EQ(Items(list), (std::vector<std::string>{"db1", "db2", "localhost", "web"}));
}

TEST_F(NetManagerTest, ASecondCallWithinTheCacheTimeoutScansNothing) {
  TCRNetManager manager;
  TStringList list;
  manager.GetServerList(list, "sql", 5, 3600);
  manager.WaitForScans();
  EXPECT_EQ(Items(list), (std::vector<std::string>{"db1", "db2"}));
  // Four lists are read: those of the three workstations and that of localhost, which is scanned
  // although NetServerEnum does not name it.
  EXPECT_EQ(Fake->Enums(), 4);
  EXPECT_EQ(Fake->ServerEnumCalls, 1);
  // The keyword text is looked up without regard to case.
  manager.GetServerList(list, "SQL", 5, 3600);
  // "SQL" could match no service in a scan of its own, so this result can only come from the entry
  // cached for "sql".
  EXPECT_EQ(Items(list), (std::vector<std::string>{"db1", "db2"}));
  EXPECT_EQ(Fake->Enums(), 4);
  EXPECT_EQ(Fake->ServerEnumCalls, 1);
  // Another keyword within the timeout: the cache has nothing for it.
  manager.GetServerList(list, "spooler", 5, 3600);
  // A scan would have found "Spooler" on localhost. The empty list shows that the timeout covers
  // the whole cache and not single keywords.
  EXPECT_EQ(list.Count(), 0);
}

TEST_F(NetManagerTest, ASlowMachineStillEntersTheCacheAfterTheWait) {
  Fake->Machines["db2"].Slow = true;
  TCRNetManager manager;
  TStringList list;
  manager.GetServerList(list, "sql", 1, 3600);
  // The wait ends while db2 is still blocked, so the list has only what was found by then. The
  // scan itself goes on and adds db2 to the cache once it is released.
  EXPECT_EQ(Items(list), (std::vector<std::string>{"db1"}));
  Fake->Release();
  manager.WaitForScans();
  EXPECT_EQ(manager.CachedServers("sql"), (std::vector<std::string>{"db1", "db2"}));
  manager.GetServerList(list, "sql", 1, 3600);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"db1", "db2"}));
}

// The scan thread of a slow machine writes into the manager's cache after
// the caller stopped waiting; the manager must not go before it.
TEST_F(NetManagerTest, ShutdownWaitsForASlowScan) {
  Fake->Machines["db2"].Slow = true;
  std::atomic<bool> released{false};
  auto manager = std::make_unique<TCRNetManager>();
  TStringList list;
  manager->GetServerList(list, "sql", 1, 3600);
  // The destructor has to block until db2 answers, so another thread must release it. The flag is
  // set before Release(); if the destructor returned too early, it would still be false at the
  // check below.
  std::thread releaser([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    released = true;
    Fake->Release();
  });
  manager.reset();
  EXPECT_TRUE(released);
  releaser.join();
}

TEST_F(NetManagerTest, WorkstationListAndItsError) {
  TStringList list;
  list.Add("old");
  TCRNetManager::GetServerList(list);
  EXPECT_EQ(Items(list), (std::vector<std::string>{"db1", "db2", "web"}));
  Fake->ServerEnumResult = 53;
  try {
    TCRNetManager::GetServerList(list);
    ADD_FAILURE() << "no error";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "NetServerEnum error 53");
  }
}

// Codes 1, 4 and 7 map to stopped, running and paused. A code outside the known ones raises an
// error that names it in hexadecimal and decimal: 26 is $1A because 1 * 16 + 10 = 26.
TEST_F(NetManagerTest, ServiceStatesMapAndAnUnknownStateRaises) {
  Fake->Machines["db1"].Services = {{"a", "A", 1}, {"b", "B", 4}, {"c", "C", 7}};
  const TCRServicesInfo info = TCRNetManager::GetServiceNames("db1");
  ASSERT_EQ(info.size(), 3u);
  EXPECT_EQ(info[0].Status, ssStopped);
  EXPECT_EQ(info[1].Status, ssRunning);
  EXPECT_EQ(info[2].Status, ssPaused);
  EXPECT_EQ(info[2].DisplayName, "C");
  EXPECT_EQ(TCRNetManager::GetServiceStatus("db1", "b"), ssRunning);
  struct Case {
    uint32_t state;
    const char* message;
  } cases[] = {{8, "Unknown service status $8 (8)"},
               {26, "Unknown service status $1A (26)"},
               {0, "Unknown service status $0 (0)"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state);
    // Index 1 is service "b". The status is asked for anew at each call, so changing the fake
    // between calls is enough.
    Fake->Machines["db1"].Services[1].CurrentState = c.state;
    try {
      TCRNetManager::GetServiceStatus("db1", "b");
      ADD_FAILURE() << "no error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

// Blanks, tabs and line breaks separate arguments and repeated ones count once. Quotes are dropped
// but keep the blanks inside them, also in the middle of a word: x"y z"w is the single argument xy
// zw. An empty pair of quotes still gives an empty argument, and an unclosed quote runs to the end
// of the text.
TEST_F(NetManagerTest, ServiceStartSplitsItsParametersLikeACommandLine) {
  TCRNetManager::ServiceStart("db1", "MSSQL$A", "  -m \"C:\\data dir\"  ");
  EXPECT_EQ(Fake->StartArgs, (std::vector<std::string>{"-m", "C:\\data dir"}));
  TCRNetManager::ServiceStart("db1", "MSSQL$A", "   ");
  EXPECT_TRUE(Fake->StartArgs.empty());
  struct Case {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {"a\tb\nc", {"a", "b", "c"}},
      {"x\"y z\"w", {"xy zw"}},
      {"\"\" b", {"", "b"}},
      {"\"open", {"open"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(SplitServiceParams(c.text), c.args);
  }
}

TEST_F(NetManagerTest, HandlesCloseServiceFirstAlsoOnErrorAndTheLoopbackIsLocal) {
  Fake->TakeLog();
  Fake->StartResult = 1058;  // the service is disabled
  try {
    // The name is trimmed and compared without regard to case, so " LocalHost " counts as the
    // loopback and the manager is opened with no machine name.
    TCRNetManager::ServiceStart(" LocalHost ", "Spooler");
    ADD_FAILURE() << "no error";
  } catch (const EOSError& e) {
    EXPECT_EQ(e.ErrorCode(), 1058);
  }
  // Both handles are closed although the start failed, the service before the manager it was
  // opened from.
  EXPECT_EQ(Fake->TakeLog(),
            (std::vector<std::string>{"open manager (local) all", "open service Spooler", "start",
                                      "close localhost/Spooler", "close localhost"}));
  TCRNetManager::ServiceStop("web", "w3svc");
  EXPECT_EQ(Fake->TakeLog(),
            (std::vector<std::string>{"open manager web all", "open service w3svc", "control 1",
                                      "close web/w3svc", "close web"}));
  // A machine that cannot be reached: the operating-system error, nothing to close.
  EXPECT_THROW(TCRNetManager::GetServiceStatus("gone", "x"), EOSError);
  // Asking for a status opens the manager for reading only, while start and stop ask for full
  // access.
  EXPECT_EQ(Fake->TakeLog(), (std::vector<std::string>{"open manager gone read"}));
}

TEST(CRServerEnumeratorTest, TheProcessWideManagerExistsAfterStartUp) {
  EXPECT_NE(CRNetManager(), nullptr);
}

}  // namespace
}  // namespace vex
