// Connections that use one table statement after statement take turns with
// it, threads of this process as separately started programs do: a writer
// that updates every row again and again beside three readers, readers
// beside a writer, and two writers. Each connection runs its statement until
// every other one has run its own a few times; none may fail waiting, and a
// thread's statement waits only for about the statements the others are
// running when it comes (counted, not timed). The writer is one side of each
// case: its readers wait for it, and it waits for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "FileLocks.h"

namespace vex::test {
namespace {

const char* const kRead = "SELECT SUM(V) FROM t";
const char* const kWrite = "UPDATE t SET V = V + 1";

// Wide rows, so that a scan reads the table in many blocks, each under a use
// of the lock of its own, while a writer's statement holds it throughout.
constexpr int kRows = 2000;
// The statements each connection runs at least.
constexpr int kRounds = 4;
// A connection stops once all have run kRounds, or at this many.
constexpr int kMostStatements = 400;

// A turn that does not run out while the test's statements run, whatever
// the machine's speed: what is counted is the order of the turns.
class TLongTurn {
 public:
  TLongTurn() : FSaved(LockTurnMs()) { SetLockTurnMs(60000); }
  ~TLongTurn() { SetLockTurnMs(FSaved); }
  TLongTurn(const TLongTurn&) = delete;
  TLongTurn& operator=(const TLongTurn&) = delete;

 private:
  int FSaved;
};

struct TTurnsCase {
  const char* Name;
  std::vector<const char*> Statements;  // one connection each
  bool Processes;                       // all but the first in peer programs
};

const TTurnsCase kCases[] = {
    {"a writer beside three reader threads", {kWrite, kRead, kRead, kRead}, false},
    {"two writer threads", {kWrite, kWrite}, false},
    {"a writer beside three reader programs", {kWrite, kRead, kRead, kRead}, true},
};

// One connection's run: its statements' verdicts, and for each statement
// the most statements any other connection completed while it ran.
struct TRun {
  std::vector<std::string> Errors;
  int Done = 0;
  std::vector<int> OthersDuring;
  // The middle of those counts: a statement whose thread the system set
  // aside before it asked for the lock (a loaded machine) sees the others
  // run on meanwhile, which says nothing of the turns; a thread the lock
  // passes over sees it statement after statement.
  int MiddleOthersDuring() const {
    std::vector<int> sorted = OthersDuring;
    std::sort(sorted.begin(), sorted.end());
    return sorted.empty() ? 0 : sorted[sorted.size() / 2];
  }
};

class DBFTakingTurns : public DBFDirectTest, public ::testing::WithParamInterface<TTurnsCase> {};

TEST_P(DBFTakingTurns, EveryConnectionGetsItsTurnAndNoneFails) {
  const TTurnsCase& c = GetParam();
  Open("dfdBaseIV");
  Exec("CREATE TABLE t (ID numeric(8), V numeric(10), PAD char(200))");
  Exec(
      "INSERT INTO t SELECT value, 0, 'pad' FROM (WITH RECURSIVE n(value) AS (SELECT 1 UNION "
      "ALL SELECT value + 1 FROM n WHERE value < " +
      std::to_string(kRows) + ") SELECT value FROM n)");
  Connection->Disconnect();
  const TLongTurn turn;

  const size_t count = c.Statements.size();
  std::vector<std::atomic<int>> done(count);
  auto allDone = [&] {
    return std::all_of(done.begin(), done.end(), [](const auto& d) { return d >= kRounds; });
  };
  auto othersDone = [&](size_t self) {
    std::vector<int> counts;
    for (size_t i = 0; i < count; ++i) counts.push_back(i == self ? 0 : done[i].load());
    return counts;
  };
  std::vector<TRun> runs(count);
  std::vector<std::unique_ptr<TVexConnection>> connections;
  std::vector<std::unique_ptr<TSqlPeer>> peers;
  for (size_t i = 0; i < count; ++i) {
    if (c.Processes && i > 0) {
      peers.push_back(std::make_unique<TSqlPeer>(Dir.Path(), "dfdBaseIV"));
      ASSERT_EQ(peers.back()->Run("SELECT COUNT(*) FROM t"), "ok");
      connections.emplace_back();
      continue;
    }
    connections.push_back(MakeConnection("dfdBaseIV"));
    connections.back()->Connect();
    connections.back()->ExecSQL("SELECT COUNT(*) FROM t");
    peers.emplace_back();
  }
  std::vector<std::thread> threads;
  for (size_t i = 0; i < count; ++i) {
    threads.emplace_back([&, i] {
      TRun& run = runs[i];
      while (!allDone() && run.Done < kMostStatements) {
        const std::vector<int> before = othersDone(i);
        std::string error;
        if (peers[i]) {
          const std::string verdict = peers[i]->Run(c.Statements[i]);
          if (verdict != "ok") error = verdict;
        } else {
          error = ErrorOf([&] { connections[i]->ExecSQL(c.Statements[i]); });
          if (error == "(no error)") error.clear();
        }
        const std::vector<int> after = othersDone(i);
        int most = 0;
        for (size_t j = 0; j < count; ++j) most = std::max(most, after[j] - before[j]);
        run.OthersDuring.push_back(most);
        if (!error.empty()) run.Errors.push_back(error);
        run.Done = ++done[i];
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (auto& peer : peers) {
    if (peer) {
      EXPECT_EQ(peer->Finish(), 0);
    }
  }

  int writes = 0;
  for (size_t i = 0; i < count; ++i) {
    SCOPED_TRACE("connection " + std::to_string(i) + ": " + c.Statements[i]);
    EXPECT_EQ(runs[i].Errors, std::vector<std::string>{});
    EXPECT_GE(runs[i].Done, kRounds);
    // Each other connection finished what it was running when this one
    // came, and at most a statement or two more (one begun while this one
    // came back for the lock between its steps, say): never a run of them,
    // as it does when the lock goes to it between two reads of a scan.
    if (!c.Processes) {
      EXPECT_LE(runs[i].MiddleOthersDuring(), 3) << ::testing::PrintToString(runs[i].OthersDuring);
    }
    if (c.Statements[i] == kWrite) writes += runs[i].Done;
  }
  // Every update reached every row once.
  Open("dfdBaseIV");
  EXPECT_EQ(Query("SELECT COUNT(*), MIN(V), MAX(V) FROM t"),
            std::vector<std::string>{std::to_string(kRows) + "|" + std::to_string(writes) + "|" +
                                     std::to_string(writes)});
}

INSTANTIATE_TEST_SUITE_P(Connections, DBFTakingTurns, ::testing::ValuesIn(kCases),
                         [](const auto& info) {
                           std::string name;
                           for (const char* p = info.param.Name; *p; ++p)
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           return name;
                         });

}  // namespace
}  // namespace vex::test
