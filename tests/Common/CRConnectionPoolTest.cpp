/*
 * Runs connection pools against fake connections and checks when a connection is created, reused,
 * kept or destroyed. A test fills in Params and calls Get, the manager picks or makes the pool for
 * those parameters, the pool creates TPoolConnection objects, and ReturnToPool sends them back.
 * The connection switches and counter, the pool timing and the event sink are static or global, so
 * the fixture sets them up before a test and restores or checks them afterwards. A test has to
 * return what it took, because the fixture expects no live connection once the manager is gone.
 */
#include "CRConnectionPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>

#include "FakeProvider.h"
#include "SysUtils.h"

namespace vex {
namespace {

using test::TFakeConnection;

// A fake connection whose validity, connect failures and connection time a
// test decides; counts the live objects so that destruction can be seen
// without touching a freed one.
class TPoolConnection : public TFakeConnection {
  VEX_CLASS(TPoolConnection, TFakeConnection)

 public:
  TPoolConnection() { ++Live; }
  ~TPoolConnection() override { --Live; }

  void Connect(const std::string& connectString) override {
    // Counts down, so a value of 1 makes just the next connect fail. The throw comes before the
    // base class connects, which leaves the object unconnected.
    if (FailConnects > 0) {
      --FailConnects;
      throw test::EFakeServerError("fake server: connection refused");
    }
    TFakeConnection::Connect(connectString);
  }
  // Both conditions are needed: a connection that is not open fails its check even while Valid is
  // true.
  bool CheckIsValid() override { return Valid && FConnected; }

  // Atomic because several tests create and destroy connections from more than one thread.
  static inline std::atomic<int> Live{0};
  static inline std::atomic<int> FailConnects{0};
  static inline std::atomic<bool> Valid{true};
};

class TTestPool : public TCRLocalConnectionPool {
  VEX_CLASS(TTestPool, TCRLocalConnectionPool)

 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;
  // Tells the pool which class to create, which is how the fakes get into the real pooling code.
  TCRConnectionClass GetConnectionClass() override { return &TPoolConnection::StaticClass(); }
};

class TTestManagerClass : public TCRConnectionPoolManagerMetaclass {
 public:
  using TCRConnectionPoolManagerMetaclass::TCRConnectionPoolManagerMetaclass;
  // The base version fails an assertion, as the last test shows, so a usable metaclass has to
  // supply its own index. It is kept in a static because the setter is const.
  int GetPoolManagerIndex() const override { return Index; }
  void SetPoolManagerIndex(int index) const override { Index = index; }
  static inline int Index = -1;
};

class TTestManager : public TCRConnectionPoolManager {
 public:
  using TMetaclassType = TTestManagerClass;
  VEX_CLASS(TTestManager, TCRConnectionPoolManager)

 public:
  TCRConnectionPool* CreateConnectionPool(const TCRConnectionParameters& parameters) override {
    return new TTestPool(this, parameters);
  }
};

class ConnectionPoolTest : public ::testing::Test {
 protected:
  // The switches are static and keep what the previous test left in them, so they are reset here,
  // before a manager exists.
  ConnectionPoolTest() {
    TPoolConnection::FailConnects = 0;
    TPoolConnection::Valid = true;
    TSQLMonitorClassBase::AttachPoolSink([this](const TPoolEvent& event) {
      // Events can arrive from a waiting thread or from worker threads, so both lists are filled
      // under the lock.
      std::lock_guard<std::mutex> guard(FEventsLock);
      Events.push_back(event.Message);
      // Empty details are dropped, so positions in Details do not match positions in Events.
      if (!event.Detail.empty()) Details.push_back(event.Detail);
    });
    Manager = CreatePoolManager(&TTestManager::StaticClass(), DefaultSQLMonitorClass());
    Params.Username = "scott";
    Params.Server = "db1";
    Params.Password = "Tiger";
  }
  // The order matters. The manager goes first, while the sink can still take its closing events;
  // then the sink, which captures this, is detached before the lists are destroyed. The last check
  // catches any connection that a test or a pool failed to free.
  ~ConnectionPoolTest() override {
    Manager.reset();
    TSQLMonitorClassBase::AttachPoolSink(nullptr);
    PoolTiming().Reset();
    EXPECT_EQ(TPoolConnection::Live, 0);
  }

  // The cast holds because TTestManager creates no other kind of pool. The index must refer to a
  // pool that still exists.
  TTestPool* Pool(int index = 0) { return static_cast<TTestPool*>(Manager->Pools(index)); }
  TCRConnection* Get() { return Manager->InternalGetConnection(Params); }
  // A connection obtained by this probe is returned at once, so a successful call does not use up
  // a slot for later steps.
  std::string ErrorOfGet() {
    try {
      TCRConnection* c = Get();
      c->ReturnToPool();
    } catch (const Exception& e) {
      return e.Message();
    }
    return "no error";
  }

  std::unique_ptr<TCRConnectionPoolManager> Manager;
  TCRConnectionParameters Params;
  std::vector<std::string> Events;
  std::vector<std::string> Details;

 private:
  std::mutex FEventsLock;
};

TEST_F(ConnectionPoolTest, HandsOutKeepsAndReusesAConnection) {
  TCRConnection* first = Get();
  ASSERT_EQ(Manager->PoolCount(), 1);
  EXPECT_TRUE(first->GetConnected());
  EXPECT_EQ(first->Pool(), Pool());
  EXPECT_EQ(first->GetUsername(), "scott");
  EXPECT_EQ(first->GetServer(), "db1");
  EXPECT_EQ(first->GetPassword(), "Tiger");
  EXPECT_EQ(Pool()->TakenConnectionsCount(), 1);

  first->ReturnToPool();
  EXPECT_EQ(first->Pool(), nullptr);
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 1);
  EXPECT_EQ(Pool()->TotalConnectionsCount(), 1);

  TCRConnection* again = Get();
  // The same pointer and a live count of 1 together show reuse: no second object was made. The
  // expected events agree, with one creation for two hand-outs.
  EXPECT_EQ(again, first);
  EXPECT_EQ(TPoolConnection::Live, 1);
  again->ReturnToPool();

  const std::vector<std::string> expected = {
      "Connection pool created",
      "Connection created in pool",
      "Connection taken from pool. Pool has 0 connection(s)",
      "Connection returned to pool. Pool has 1 connection(s)",
      "Connection taken from pool. Pool has 0 connection(s)",
      "Connection returned to pool. Pool has 1 connection(s)",
  };
  EXPECT_EQ(Events, expected);
  // Only the creation of the pool carries a detail text. It lists the parameters without the
  // password.
  ASSERT_EQ(Details.size(), 1u);
  EXPECT_EQ(Details[0],
            "Username=scott\rServer=db1\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime="
            "0\rValidate=False\r");
}

TEST_F(ConnectionPoolTest, NoMonitorClassSendsNothing) {
  // A second manager beside the fixture's own, made without a monitor class. That Events stays
  // empty also shows that creating the fixture's manager reported nothing.
  auto quiet = CreatePoolManager(&TTestManager::StaticClass(), nullptr);
  quiet->InternalGetConnection(Params)->ReturnToPool();
  quiet.reset();
  EXPECT_TRUE(Events.empty());
  // The class itself sends nothing while no sink is attached.
  TSQLMonitorClassBase::AttachPoolSink(nullptr);
  Get()->ReturnToPool();
  EXPECT_TRUE(Events.empty());
}

TEST_F(ConnectionPoolTest, FullPoolRaisesAfterTheWaitAndAReturnWithinItServesTheWaiter) {
  Params.MaxPoolSize = 1;
  // Kept short because this call is meant to run into the time limit.
  PoolTiming().BusyWaitMs = 20;
  TCRConnection* first = Get();
  EXPECT_EQ(ErrorOfGet(), "Maximum connections reached in pool");

  // Long enough that a slow machine does not time out. Whether the waiter asks before or after the
  // return does not matter; it gets the same connection either way.
  PoolTiming().BusyWaitMs = 30000;
  std::future<TCRConnection*> waiter = std::async(std::launch::async, [this] { return Get(); });
  first->ReturnToPool();
  TCRConnection* second = waiter.get();
  EXPECT_EQ(second, first);
  second->ReturnToPool();
}

TEST_F(ConnectionPoolTest, ScheduledClearDestroysConnectionsAtReturnAndHandOut) {
  TCRConnection* out = Get();
  TCRConnection* idle = Get();
  idle->ReturnToPool();
  // Only marks the connections; both still exist after this call. The next return or hand-out
  // carries out the destruction.
  Pool()->ScheduleClear();
  out->ReturnToPool();  // destroyed, not kept
  EXPECT_EQ(TPoolConnection::Live, 1);
  EXPECT_EQ(Events.back(), "Connection destroyed in pool. Pool has 1 connection(s)");
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 1);
  TCRConnection* fresh = Get();  // the idle one is destroyed, a new one made
  EXPECT_EQ(TPoolConnection::Live, 1);
  EXPECT_EQ(Pool()->TakenConnectionsCount(), 1);
  fresh->ReturnToPool();
  // The mark does not extend to connections made after it, so the new one is kept.
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 1);
}

TEST_F(ConnectionPoolTest, AfterInvalidateAReturnedConnectionMustPassItsCheck) {
  TCRConnection* a = Get();
  TCRConnection* b = Get();
  // Nothing is checked at this point. The check comes when each connection is returned, so the
  // value of Valid at that moment decides.
  Pool()->Invalidate();
  a->ReturnToPool();  // valid: kept
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 1);
  TPoolConnection::Valid = false;
  b->ReturnToPool();  // fails its check: destroyed
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 1);
  EXPECT_EQ(TPoolConnection::Live, 1);
  // A connection marked not valid never goes back.
  TPoolConnection::Valid = true;
  TCRConnection* c = Get();
  c->SetIsValid(false);
  c->ReturnToPool();
  // A count of zero shows that the connection kept earlier is gone too: either it was the one
  // handed out as c, or it was destroyed on the way.
  EXPECT_EQ(TPoolConnection::Live, 0);
}

TEST_F(ConnectionPoolTest, ValidateParameterChecksAnIdleConnectionBeforeHandingItOut) {
  Params.Validate = true;
  TCRConnection* a = Get();
  a->ReturnToPool();
  TPoolConnection::Valid = false;
  // Validate is off by default. With it on, the failed check costs the caller nothing but a new
  // connection; no error reaches Get.
  TCRConnection* b = Get();  // a fails the check: destroyed, b is new
  EXPECT_EQ(TPoolConnection::Live, 1);
  EXPECT_EQ(Pool()->TakenConnectionsCount(), 1);
  TPoolConnection::Valid = true;
  b->ReturnToPool();
}

TEST_F(ConnectionPoolTest, ConnectionOlderThanItsLifetimeIsDestroyedOnReturn) {
  Params.ConnectionLifeTime = 1000;
  uint32_t now = 0;
  // Replaces the clock, so that the test sets the age itself and need not wait.
  PoolTiming().TickCount = [&now] { return now; };
  TCRConnection* c = Get();
  // The limit is inclusive: an age of exactly 1000 is kept, and 1001 is destroyed.
  now = c->ConnectionTime() + 1000;
  c->ReturnToPool();
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 1);
  c = Get();
  now = c->ConnectionTime() + 1001;
  c->ReturnToPool();
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 0);
  EXPECT_EQ(TPoolConnection::Live, 0);
}

TEST_F(ConnectionPoolTest, ParameterSetsShareAPoolWhenEqual) {
  TCRConnection* a = Get();
  // User names compare without regard to case, so this joins the first pool. The password below
  // differs from Tiger only in case and still gets a pool of its own.
  Params.Username = "SCOTT";
  TCRConnection* b = Get();
  EXPECT_EQ(Manager->PoolCount(), 1);
  Params.Password = "TIGER";
  TCRConnection* c = Get();
  EXPECT_EQ(Manager->PoolCount(), 2);
  for (TCRConnection* x : {a, b, c}) x->ReturnToPool();

  TCRConnectionParameters p, q;
  q.Assign(&p);
  EXPECT_TRUE(p.Equals(&q));
  // A null argument counts as unequal and is allowed.
  EXPECT_FALSE(p.Equals(nullptr));
  struct {
    const char* Name;
    std::function<void(TCRConnectionParameters&)> Change;
    bool Equal;
  } cases[] = {
      {"server differs only in case", [](TCRConnectionParameters& x) { x.Server = "DB"; }, true},
      {"user name", [](TCRConnectionParameters& x) { x.Username = "other"; }, false},
      {"password", [](TCRConnectionParameters& x) { x.Password = "pw"; }, false},
      {"min size", [](TCRConnectionParameters& x) { x.MinPoolSize = 1; }, false},
      {"max size", [](TCRConnectionParameters& x) { x.MaxPoolSize = 5; }, false},
      {"lifetime", [](TCRConnectionParameters& x) { x.ConnectionLifeTime = 5; }, false},
      {"validate", [](TCRConnectionParameters& x) { x.Validate = true; }, false},
      {"http url", [](TCRConnectionParameters& x) { x.HttpOptions().SetUrl("u"); }, false},
      {"http enabled is not compared",
       [](TCRConnectionParameters& x) { x.HttpOptions().SetEnabled(true); }, true},
  };
  p.Server = "db";
  for (const auto& k : cases) {
    SCOPED_TRACE(k.Name);
    TCRConnectionParameters r;
    // Starting from an exact copy, each case changes one property, so the result depends on that
    // property alone.
    r.Assign(&p);
    EXPECT_TRUE(r.Equals(&p));
    k.Change(r);
    EXPECT_EQ(r.Equals(&p), k.Equal);
  }
}

TEST_F(ConnectionPoolTest, PoolWithoutConnectionsDisappearsAtTheNextPass) {
  TCRConnection* c = Get();
  Pool()->ScheduleClear();
  c->ReturnToPool();
  // Losing its last connection does not remove a pool; that waits for the next validation pass.
  ASSERT_EQ(Manager->PoolCount(), 1);
  Manager->ValidatePools();
  EXPECT_EQ(Manager->PoolCount(), 0);
  EXPECT_EQ(Events.back(), "Connection pool destroyed");
}

TEST_F(ConnectionPoolTest, IdleConnectionsGoAfterEightUnusedPassesAndSurplusGoesGradually) {
  Params.MinPoolSize = 1;
  std::vector<TCRConnection*> taken;
  // All nine are held at the same time, which forces nine separate connections.
  for (int i = 0; i < 9; ++i) taken.push_back(Get());
  for (TCRConnection* c : taken) c->ReturnToPool();
  ASSERT_EQ(Pool()->PooledConnectionsCount(), 9);
  std::vector<int> idleAfterPass;
  for (int pass = 0; pass < 10; ++pass) {
    Manager->ValidatePools();
    // Once the pool itself has been removed, Pool() would have nothing to return, so a missing
    // pool is recorded as zero.
    idleAfterPass.push_back(Manager->PoolCount() ? Pool()->PooledConnectionsCount() : 0);
  }
  // Surplus over the minimum: 8, then about an eighth of it per pass; every
  // entry unused for eight passes goes at the ninth.
  const std::vector<int> expected = {9, 8, 7, 6, 5, 4, 3, 2, 0, 0};
  EXPECT_EQ(idleAfterPass, expected);
}

TEST_F(ConnectionPoolTest, ValidationLooksAtEveryEntryOfAFullRing) {
  Params.MaxPoolSize = 2;
  TCRConnection* a = Get();
  TCRConnection* b = Get();
  a->ReturnToPool();
  b->ReturnToPool();  // the ring is full: head and tail meet
  TPoolConnection::Valid = false;
  Pool()->Invalidate();
  // In a full ring head equals tail, just as in an empty one. A walk that stopped where they meet
  // would look at no entry and leave both connections in place.
  Pool()->ValidatePool();
  EXPECT_EQ(Pool()->PooledConnectionsCount(), 0);
  EXPECT_EQ(TPoolConnection::Live, 0);
}

// Counts the host's busy notifications for one test.
class TBusyCounter {
 public:
  // The hooks are global, so the previous ones are saved here and put back by the destructor. The
  // counts are static so that lambdas without captures can reach them, and are therefore zeroed
  // for each test.
  TBusyCounter() : FSavedStart(StartWaitProc), FSavedStop(StopWaitProc) {
    Begins = 0;
    Ends = 0;
    StartWaitProc = [] { ++Begins; };
    StopWaitProc = [] { ++Ends; };
  }
  ~TBusyCounter() {
    StartWaitProc = FSavedStart;
    StopWaitProc = FSavedStop;
  }
  // A copy would put the saved hooks back a second time, possibly over newer ones.
  TBusyCounter(const TBusyCounter&) = delete;
  TBusyCounter& operator=(const TBusyCounter&) = delete;

  static inline int Begins = 0;
  static inline int Ends = 0;

 private:
  TBusyProc FSavedStart;
  TBusyProc FSavedStop;
};

TEST_F(ConnectionPoolTest, FailedConnectGivesItsSlotBack) {
  TBusyCounter busy;
  // With a single slot, one lost to the failed connect would show: the second call would report
  // the maximum reached instead of succeeding.
  Params.MaxPoolSize = 1;
  PoolTiming().BusyWaitMs = 20;
  TPoolConnection::FailConnects = 1;
  EXPECT_EQ(ErrorOfGet(), "fake server: connection refused");
  EXPECT_EQ(Pool()->TakenConnectionsCount(), 0);
  EXPECT_EQ(TPoolConnection::Live, 0);
  // The host's busy state ends with the failed connect as with a good one.
  EXPECT_EQ(TBusyCounter::Begins, 1);
  EXPECT_EQ(TBusyCounter::Ends, 1);
  EXPECT_EQ(ErrorOfGet(), "no error");
  EXPECT_EQ(TBusyCounter::Begins, 2);
  EXPECT_EQ(TBusyCounter::Ends, 2);
}

TEST_F(ConnectionPoolTest, ClearKeepsAPoolWithTakenConnectionsUntilTheyReturn) {
  TCRConnection* out = Get();
  Get()->ReturnToPool();
  TCRConnectionPoolManager::Clear(&TTestManager::StaticClass());
  EXPECT_EQ(Manager->PoolCount(), 0);
  // The pool has left the active list but is held separately, because the connection still out has
  // to find it on return.
  EXPECT_EQ(Manager->ClearedPoolCount(), 1);
  EXPECT_EQ(TPoolConnection::Live, 1);  // the idle one went at once
  out->ReturnToPool();                  // its pool still exists; it is destroyed
  EXPECT_EQ(TPoolConnection::Live, 0);
  // The pass frees the cleared pool now that nothing is out.
  Manager->ValidatePools();
  EXPECT_EQ(Manager->ClearedPoolCount(), 0);

  // A pool with nothing out goes at once.
  Get()->ReturnToPool();
  TCRConnectionPoolManager::Clear(&TTestManager::StaticClass());
  EXPECT_EQ(Manager->ClearedPoolCount(), 0);
  EXPECT_EQ(TPoolConnection::Live, 0);
}

TEST_F(ConnectionPoolTest, AsyncClearMarksEveryConnectionForDestruction) {
  TCRConnection* out = Get();
  Get()->ReturnToPool();
  TCRConnectionPoolManager::AsyncClear(&TTestManager::StaticClass());
  out->ReturnToPool();
  // Unlike Clear, this leaves the idle connection in place. Only the one just returned is gone;
  // the pass below destroys the other and removes the pool.
  EXPECT_EQ(TPoolConnection::Live, 1);
  Manager->ValidatePools();
  EXPECT_EQ(TPoolConnection::Live, 0);
  EXPECT_EQ(Manager->PoolCount(), 0);
}

TEST_F(ConnectionPoolTest, ConcurrentUsersNeverExceedTheMaximum) {
  Params.MaxPoolSize = 2;
  std::atomic<int> maxLive{0};
  auto worker = [&] {
    for (int i = 0; i < 40; ++i) {
      TCRConnection* c = Get();
      int live = TPoolConnection::Live;
      int seen = maxLive;
      // Raises the recorded maximum without a lock. A failed exchange reloads seen, so the loop
      // ends once this thread has stored its value or another has stored one at least as high.
      while (live > seen && !maxLive.compare_exchange_weak(seen, live)) {
      }
      c->ReturnToPool();
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) threads.emplace_back(worker);
  // Passes run against the workers on purpose, so removal of idle entries and pools overlaps with
  // hand-outs and returns.
  for (int v = 0; v < 20; ++v) Manager->ValidatePools();
  for (std::thread& t : threads) t.join();
  EXPECT_LE(maxLive, 2);
  // One of the passes may have removed the pool, in which case there are no counts to read.
  if (Manager->PoolCount() > 0) {
    EXPECT_EQ(Pool()->TakenConnectionsCount(), 0);
    EXPECT_LE(Pool()->PooledConnectionsCount(), 2);
  }
}

TEST_F(ConnectionPoolTest, ValidationThreadRunsPassesAtItsInterval) {
  // The interval is in place before the manager is made. The test never calls ValidatePools, so
  // only the manager's own thread can remove the pool.
  PoolTiming().ValidateIntervalMs = 5;
  auto manager = CreatePoolManager(&TTestManager::StaticClass(), nullptr);
  TCRConnection* c = manager->InternalGetConnection(Params);
  static_cast<TCRConnectionPool*>(c->Pool())->ScheduleClear();
  c->ReturnToPool();
  // Polls for up to 500 times 10 ms, about five seconds, and stops as soon as the pool is gone.
  for (int i = 0; i < 500 && manager->PoolCount() > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(manager->PoolCount(), 0);
}

TEST_F(ConnectionPoolTest, ClassOperationFindsOrMakesTheManager) {
  // Destroying the manager also takes it off the list that FindManager searches.
  Manager.reset();
  EXPECT_EQ(TCRConnectionPoolManager::FindManager(&TTestManager::StaticClass()), nullptr);
  TCRConnection* c = TCRConnectionPoolManager::GetConnection(&TTestManager::StaticClass(), Params,
                                                             DefaultSQLMonitorClass());
  TCRConnectionPoolManager* made =
      TCRConnectionPoolManager::FindManager(&TTestManager::StaticClass());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->SQLMonitorClass(), DefaultSQLMonitorClass());
  c->ReturnToPool();
  TCRConnection* d = TCRConnectionPoolManager::GetConnection(&TTestManager::StaticClass(), Params,
                                                             DefaultSQLMonitorClass());
  // Getting the same connection back shows that the second call found the existing manager and its
  // pool.
  EXPECT_EQ(d, c);
  d->ReturnToPool();
  // The global list owns it: hand it back to the fixture to free.
  Manager.reset(made);
}

TEST(ConnectionPoolBase, AbstractOperationsFailAssertions) {
  TCRConnectionParameters p;
  try {
    p.SetProp(1234, Variant(1));
    ADD_FAILURE() << "no assertion";
  } catch (const EAssertionFailed& e) {
    // A search with rfind from position 0 succeeds only at the very start, so the message has to
    // begin with the property number.
    EXPECT_EQ(e.Message().rfind("1234", 0), 0u) << e.Message();
  }
  EXPECT_THROW(TCRConnectionPoolManager::StaticClass().GetPoolManagerIndex(), EAssertionFailed);
  EXPECT_EQ(
      p.AsString(),
      "Username=\rServer=\rMinPoolSize=0\rMaxPoolSize=100\rConnectionLifeTime=0\rValidate=False\r");
}

}  // namespace
}  // namespace vex
