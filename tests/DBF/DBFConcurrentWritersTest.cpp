// Two writers on one table through SQL at the same time, as two threads of
// this process (a connection each) and as two separately started programs:
// each inserts rows with memos, updates and deletes its own earlier rows.
// Afterwards every acknowledged statement's effect is in the table, found by
// a full scan, through each tag, and by dbfread.
//
// The size of the run: VEX_CONCURRENT_STATEMENTS statements per writer
// (default 300; 60 for the writers that make the table) and
// VEX_CONCURRENT_RUNS runs in a row (default 1).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DBFDirectSupport.h"
#include "DBFPeerSupport.h"
#include "DBFTestSupport.h"

namespace vex::test {
namespace {

int EnvironmentCount(const char* name, int fallback) {
  const char* text = std::getenv(name);
  const int value = text ? std::atoi(text) : 0;
  return value > 0 ? value : fallback;
}

struct TRowValue {
  std::string Name;
  std::optional<std::string> Note;  // none: NULL
  bool Empty = false;               // an empty memo (no block): dbfread reads ""
  std::string NoteSql;              // the memo as the statement writes it
};

// One writer's statements, made up front from a seed, and the rows they
// leave when each is acknowledged. A writer changes only rows it inserted.
class TWriterScript {
 public:
  TWriterScript(int writer, int statements, unsigned seed) : FWriter(writer) {
    std::mt19937 random(seed);
    std::map<int, TRowValue> live;
    int nextId = 0;
    for (int i = 0; i < statements; ++i) {
      const unsigned pick = random() % 10;
      if (live.empty() || pick < 5) {
        const int id = (writer + 1) * 1000000 + ++nextId;
        const TRowValue value = NewValue(random, id, 0);
        Add("INSERT INTO t VALUES (" + std::to_string(id) + ", '" + value.Name + "', " +
                value.NoteSql + ")",
            id, value);
        live[id] = value;
        continue;
      }
      auto it = live.begin();
      std::advance(it, random() % live.size());
      const int id = it->first;
      if (pick < 8) {
        const TRowValue value = NewValue(random, id, i);
        Add("UPDATE t SET NAME = '" + value.Name + "', NOTE = " + value.NoteSql +
                " WHERE ID = " + std::to_string(id),
            id, value);
        it->second = value;
      } else {
        Add("DELETE FROM t WHERE ID = " + std::to_string(id), id, std::nullopt);
        live.erase(it);
      }
    }
  }

  const std::vector<std::string>& Lines() const { return FLines; }

  // The rows after the statements whose verdict is "ok"; a row touched by a
  // failed statement is left out (its state is not known) and named in
  // failures.
  void Apply(const std::vector<std::string>& verdicts, std::map<int, TRowValue>& rows,
             std::vector<std::string>& failures, std::set<int>& unknown) const {
    for (size_t i = 0; i < FLines.size(); ++i) {
      const TChange& change = FChanges[i];
      const std::string verdict = i < verdicts.size() ? verdicts[i] : "(no answer)";
      if (verdict != "ok") {
        failures.push_back("writer " + std::to_string(FWriter) + ": " + FLines[i].substr(0, 60) +
                           ": " + verdict);
        unknown.insert(change.Id);
        rows.erase(change.Id);
        continue;
      }
      if (unknown.count(change.Id)) continue;
      if (change.Value) {
        rows[change.Id] = *change.Value;
      } else {
        rows.erase(change.Id);
      }
    }
  }

 private:
  struct TChange {
    int Id;
    std::optional<TRowValue> Value;  // none: deleted
  };

  void Add(std::string line, int id, std::optional<TRowValue> value) {
    FLines.push_back(std::move(line));
    FChanges.push_back({id, std::move(value)});
  }

  // A name unique to the row's version (so that a lookup by name finds one
  // row) and a memo of 0 to 2500 characters, or NULL.
  static TRowValue NewValue(std::mt19937& random, int id, int version) {
    TRowValue value;
    value.Name = "n" + std::to_string(id) + "v" + std::to_string(version);
    value.NoteSql = "NULL";
    if (random() % 8 == 0) return value;
    const size_t length = random() % 2501;
    std::string note = std::to_string(id) + "/" + std::to_string(version) + ":";
    note += std::string(length, char('a' + random() % 26));
    note.resize(length);
    value.NoteSql = "'" + note + "'";
    // An empty memo takes no block: it reads back as NULL.
    if (length > 0) value.Note = note;
    value.Empty = length == 0;
    return value;
  }

  int FWriter;
  std::vector<std::string> FLines;
  std::vector<TChange> FChanges;
};

struct TWritersCase {
  const char* Name;
  const char* Option;
  TDBFFormat Format;
  bool Processes;  // two programs; else two threads of this one
  bool DbfreadMemos;
};

const TWritersCase kCases[] = {
    {"dBaseIV_threads", "dfdBaseIV", dfdBaseIV, false, false},
    {"dBaseIV_processes", "dfdBaseIV", dfdBaseIV, true, false},
    {"VisualFoxPro_threads", "dfVisualFoxPro", dfVisualFoxPro, false, true},
    {"VisualFoxPro_processes", "dfVisualFoxPro", dfVisualFoxPro, true, true},
};

std::string RowText(int id, const TRowValue& value) {
  return std::to_string(id) + "|" + value.Name + "|" + (value.Note ? *value.Note : "NULL");
}

std::vector<std::string> Sorted(std::vector<std::string> rows) {
  std::sort(rows.begin(), rows.end());
  return rows;
}

// The rows of one list missing from the other, shortened: "missing ..." and
// "extra ...", empty when the lists hold the same rows.
std::vector<std::string> Differences(std::vector<std::string> actual,
                                     std::vector<std::string> expected) {
  actual = Sorted(actual);
  expected = Sorted(expected);
  std::vector<std::string> missing, extra, result;
  std::set_difference(expected.begin(), expected.end(), actual.begin(), actual.end(),
                      std::back_inserter(missing));
  std::set_difference(actual.begin(), actual.end(), expected.begin(), expected.end(),
                      std::back_inserter(extra));
  for (const std::string& row : missing) result.push_back("missing " + row.substr(0, 60));
  for (const std::string& row : extra) result.push_back("extra " + row.substr(0, 60));
  return result;
}

class DBFConcurrentWritersTest : public DBFDirectTest,
                                 public ::testing::WithParamInterface<TWritersCase> {
 public:
  void CreateTable(const TWritersCase& c) {
    Open(c.Option);
    Exec("CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)");
    Exec("CREATE INDEX TID ON t ID");
    Exec("CREATE INDEX TNAME ON t NAME");
    Connection->Disconnect();
  }

  // The verdicts of each writer's lines, the writers running at once.
  std::vector<std::vector<std::string>> RunWriters(const TWritersCase& c,
                                                   const std::vector<TWriterScript>& scripts) {
    std::vector<std::vector<std::string>> verdicts(scripts.size());
    std::vector<std::thread> threads;
    if (c.Processes) {
      std::vector<std::unique_ptr<TSqlPeer>> peers;
      for (size_t w = 0; w < scripts.size(); ++w) {
        peers.push_back(std::make_unique<TSqlPeer>(Dir.Path(), c.Option));
        EXPECT_EQ(peers.back()->Run("SELECT COUNT(*) FROM t"), "ok");
      }
      for (size_t w = 0; w < scripts.size(); ++w) {
        threads.emplace_back([&, w] { verdicts[w] = peers[w]->RunScript(scripts[w].Lines()); });
      }
      for (std::thread& t : threads) t.join();
      for (auto& peer : peers) EXPECT_EQ(peer->Finish(), 0);
      return verdicts;
    }
    std::vector<std::unique_ptr<TVexConnection>> connections;
    for (size_t w = 0; w < scripts.size(); ++w) {
      connections.push_back(MakeConnection(c.Option));
      connections.back()->Connect();
      connections.back()->ExecSQL("SELECT COUNT(*) FROM t");
    }
    for (size_t w = 0; w < scripts.size(); ++w) {
      threads.emplace_back([&, w] {
        for (const std::string& line : scripts[w].Lines()) {
          const std::string error = ErrorOf([&] { connections[w]->ExecSQL(line); });
          verdicts[w].push_back(error == "(no error)" ? "ok" : "error: " + error);
        }
      });
    }
    for (std::thread& t : threads) t.join();
    return verdicts;
  }

  // The table holds exactly rows: by a full scan, by a WHERE on each tagged
  // column, through the tags themselves (both, or those the table has when
  // not bothTags), and as dbfread reads the files.
  void ExpectRows(const TWritersCase& c, const std::map<int, TRowValue>& rows,
                  const std::set<int>& unknown, bool bothTags = true) {
    std::vector<std::string> expected;
    for (const auto& [id, value] : rows) expected.push_back(RowText(id, value));
    Open(c.Option);
    std::vector<std::string> scanned;
    for (const std::string& row : Query("SELECT ID, NAME, NOTE FROM t")) {
      if (!unknown.count(std::stoi(row))) scanned.push_back(row);
    }
    EXPECT_EQ(Differences(scanned, expected), std::vector<std::string>{}) << "full scan";
    for (const auto& [id, value] : rows) {
      const std::vector<std::string> one{RowText(id, value)};
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE ID = " + std::to_string(id)), one);
      EXPECT_EQ(Query("SELECT ID, NAME, NOTE FROM t WHERE NAME = '" + value.Name + "'"), one);
    }
    Connection->Disconnect();

    // Through the tags: every record stands under its keys, once.
    auto t = CreateDBFTableObject(c.Format, Dir.Path(), "t", dpDefault, cmShared, ikNative);
    t->Open();
    if (bothTags) {
      ASSERT_NE(t->IndexFile(), nullptr);
      ASSERT_EQ(t->IndexFile()->GetIndexCount(), 2);
    }
    // The tag on each field (ID, NAME), -1 for none.
    int tagOf[2] = {-1, -1};
    for (int tag = 0; t->IndexFile() && tag < t->IndexFile()->GetIndexCount(); ++tag) {
      EXPECT_EQ(Walk(*t->IndexFile(), tag).size(), size_t(t->GetRecordCount())) << "tag " << tag;
      const int field = t->IndexFile()->GetIndexExpression(tag).FieldNo;
      if (field == 0 || field == 1) tagOf[field] = tag;
    }
    if (bothTags) {
      EXPECT_TRUE(tagOf[0] >= 0 && tagOf[1] >= 0);
    }
    size_t live = 0;
    for (t->First(); !t->Eof() && t->RecNo() >= 0; t->Next()) {
      ASSERT_TRUE(t->ReadRecord());
      if (t->GetRecordDeleted()) continue;
      const int id = std::stoi(Trim(t->GetFieldAsString(0)));
      if (!unknown.count(id)) ++live;
      const std::string name = Trim(t->GetFieldAsString(1));
      const std::vector<int32_t> at{t->RecNo() + 1};
      if (tagOf[0] >= 0) {
        EXPECT_EQ(
            Lookup(*t->IndexFile(), tagOf[0], t->GetIndexKeyData(VirtualInteger(id), 0, tagOf[0])),
            at)
            << "ID " << id;
      }
      if (tagOf[1] >= 0) {
        EXPECT_EQ(Lookup(*t->IndexFile(), tagOf[1], t->GetIndexKeyData(Str(name), 1, tagOf[1])), at)
            << "NAME " << name;
      }
    }
    EXPECT_EQ(live, rows.size());
    t.reset();

    // dbfread reads the files (dBase IV memos only by our block size: the
    // records without their memos there).
    std::vector<std::string> read = DbfreadRows(Dir.File("t.DBF"), c.DbfreadMemos);
    std::vector<std::string> wanted, got;
    for (const std::string& row : read) {
      if (!unknown.count(std::stoi(row))) got.push_back(row);
    }
    for (const auto& [id, value] : rows) {
      wanted.push_back(c.DbfreadMemos && !value.Empty
                           ? RowText(id, value)
                           : std::to_string(id) + "|" + value.Name + "|");
    }
    EXPECT_EQ(Differences(got, wanted), std::vector<std::string>{}) << "dbfread";
  }
};

TEST_P(DBFConcurrentWritersTest, EveryAcknowledgedStatementStays) {
  const TWritersCase& c = GetParam();
  const int statements = EnvironmentCount("VEX_CONCURRENT_STATEMENTS", 300);
  const int runs = EnvironmentCount("VEX_CONCURRENT_RUNS", 1);
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    if (run > 0) {
      for (const char* ext : {".DBF", ".DBT", ".MDX", ".FPT", ".CDX"}) {
        std::remove(Dir.File(std::string("t") + ext).c_str());
      }
    }
    CreateTable(c);
    std::vector<TWriterScript> scripts;
    for (int w = 0; w < 2; ++w) scripts.emplace_back(w, statements, unsigned(run * 2 + w + 1));
    const auto verdicts = RunWriters(c, scripts);
    std::map<int, TRowValue> rows;
    std::vector<std::string> failures;
    std::set<int> unknown;
    for (size_t w = 0; w < scripts.size(); ++w) {
      scripts[w].Apply(verdicts[w], rows, failures, unknown);
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    ExpectRows(c, rows, unknown);
    if (HasFailure()) break;
  }
}

// Two programs that each start by making the table and its two tags (a
// CREATE that meets the other's table replaces it while nobody holds it, or
// is refused; a CREATE INDEX likewise) and connecting again, then run their
// statements: every
// statement after the start succeeds, waiting out the other's whole-table
// statements, and nothing acknowledged is lost. Sized by the variables
// above (default 60 statements per writer here, to stay short in CI).
TEST_P(DBFConcurrentWritersTest, WritersThatEachMakeTheTableAtStartLoseNothing) {
  const TWritersCase& c = GetParam();
  if (!c.Processes) GTEST_SKIP() << "separately started programs";
  const int statements = EnvironmentCount("VEX_CONCURRENT_STATEMENTS", 60);
  const int runs = EnvironmentCount("VEX_CONCURRENT_RUNS", 1);
  // A connection serves the tables it found at connect and those it made:
  // one whose CREATE met the other's table connects again.
  const std::vector<std::string> start{"CREATE TABLE t (ID numeric(8), NAME char(20), NOTE memo)",
                                       "CREATE INDEX TID ON t ID", "CREATE INDEX TNAME ON t NAME",
                                       "disconnect", "connect"};
  for (int run = 0; run < runs; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    for (const auto& entry : std::filesystem::directory_iterator(Dir.Path())) {
      std::filesystem::remove(entry.path());
    }
    std::vector<TWriterScript> scripts;
    std::vector<std::unique_ptr<TSqlPeer>> peers;
    for (int w = 0; w < 2; ++w) {
      scripts.emplace_back(w, statements, unsigned(run * 2 + w + 1));
      peers.push_back(std::make_unique<TSqlPeer>(Dir.Path(), c.Option));
    }
    std::vector<std::vector<std::string>> verdicts(scripts.size());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < scripts.size(); ++w) {
      threads.emplace_back([&, w] {
        std::vector<std::string> lines = start;
        lines.insert(lines.end(), scripts[w].Lines().begin(), scripts[w].Lines().end());
        // Neither leaves before the other is done: a writer that has gone
        // holds its table no more, and a CREATE then replaces it rightly.
        lines.push_back("touch " + Dir.File("done" + std::to_string(w)));
        lines.push_back("wait " + Dir.File("done" + std::to_string(1 - w)));
        verdicts[w] = peers[w]->RunScript(lines);
      });
    }
    for (std::thread& t : threads) t.join();
    std::map<int, TRowValue> rows;
    std::vector<std::string> failures;
    std::set<int> unknown;
    for (size_t w = 0; w < scripts.size(); ++w) {
      EXPECT_EQ(peers[w]->Finish(), 0);
      ASSERT_GE(verdicts[w].size(), start.size());
      // The start's verdicts: made, or met the other's table or tag.
      verdicts[w].erase(verdicts[w].begin(), verdicts[w].begin() + std::ptrdiff_t(start.size()));
      scripts[w].Apply(verdicts[w], rows, failures, unknown);
    }
    EXPECT_EQ(failures, std::vector<std::string>{});
    ExpectRows(c, rows, unknown, false);
    if (HasFailure()) break;
  }
}

// A connection that searched the tags before another opener added enough
// keys to move their roots finds rows through them, its own and the other's:
// an UPDATE and a DELETE by ID and by NAME reach the row they name.
TEST_P(DBFConcurrentWritersTest, TagsGrownByAnotherOpenerAreSearchedWhole) {
  const TWritersCase& c = GetParam();
  CreateTable(c);
  Open(c.Option);
  Exec("INSERT INTO t VALUES (1, 'first', 'one')");
  Exec("INSERT INTO t VALUES (1000, 'zlast', 'own')");
  Exec("INSERT INTO t VALUES (1001, 'zzlast', 'own')");
  EXPECT_EQ(Query("SELECT ID FROM t WHERE ID = 1"), std::vector<std::string>{"1"});
  std::vector<std::string> lines;
  for (int id = 2; id <= 400; ++id) {
    lines.push_back("INSERT INTO t VALUES (" + std::to_string(id) + ", 'name" + std::to_string(id) +
                    "', NULL)");
  }
  if (c.Processes) {
    TSqlPeer peer(Dir.Path(), c.Option);
    for (const std::string& verdict : peer.RunScript(lines)) ASSERT_EQ(verdict, "ok");
  } else {
    auto other = MakeConnection(c.Option);
    other->Connect();
    for (const std::string& line : lines) other->ExecSQL(line);
  }
  Exec("UPDATE t SET NOTE = 'found' WHERE ID = 399");
  Exec("UPDATE t SET NOTE = 'found' WHERE NAME = 'name398'");
  Exec("DELETE FROM t WHERE ID = 400");
  Exec("DELETE FROM t WHERE NAME = 'name397'");
  // Its own rows, whose keys now lie under the moved roots.
  Exec("DELETE FROM t WHERE ID = 1000");
  Exec("UPDATE t SET NOTE = 'found' WHERE NAME = 'zzlast'");
  Connection->Disconnect();
  Open(c.Option);
  EXPECT_EQ(Query("SELECT ID, NOTE FROM t WHERE ID >= 397"),
            (std::vector<std::string>{"398|found", "399|found", "1001|found"}));
}

// Another connection of this thread holds the table for a transaction: a
// statement that reads through the tags neither waits for it nor fails (the
// holder changes nothing while this thread reads), and finds the rows
// committed by others.
TEST_P(DBFConcurrentWritersTest, AReadBesideATransactionOfThisThreadGoesOn) {
  const TWritersCase& c = GetParam();
  if (c.Processes) GTEST_SKIP() << "one thread's connections";
  CreateTable(c);
  Open(c.Option);
  Exec("INSERT INTO t VALUES (1, 'one', NULL)");
  auto other = MakeConnection(c.Option);
  other->Connect();
  other->ExecSQL("SELECT COUNT(*) FROM t");
  Exec("INSERT INTO t VALUES (2, 'two', NULL)");
  other->StartTransaction();
  other->ExecSQL("INSERT INTO t VALUES (3, 'three', NULL)");
  EXPECT_EQ(Query("SELECT ID FROM t WHERE ID >= 1"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(Query("SELECT ID FROM t WHERE NAME = 'two'"), std::vector<std::string>{"2"});
  other->Commit();
  EXPECT_EQ(Query("SELECT ID FROM t WHERE NAME = 'three'"), std::vector<std::string>{"3"});
}

INSTANTIATE_TEST_SUITE_P(Writers, DBFConcurrentWritersTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<TWritersCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
}  // namespace vex::test
