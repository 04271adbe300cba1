/*
 * Collects unit routines in one locked table, runs a sorted copy of it at start-up and records
 * each unit that got through, so that shutdown can walk that record backwards.
 */
#include "Startup.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace vex {
namespace {

struct TUnitEntry {
  int Rank;
  std::string Name;
  TUnitRoutine Initialize;
  TUnitRoutine Finalize;
};

struct TUnitTable {
  std::mutex Lock;
  std::vector<TUnitEntry> Entries;
  std::vector<TUnitEntry> Started;
  bool Running = false;
};

TUnitTable& Table() {
  static TUnitTable table;
  return table;
}

}  // namespace

void RegisterUnit(int rank, const char* name, TUnitRoutine initialize, TUnitRoutine finalize) {
  TUnitTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  t.Entries.push_back({rank, name, initialize, finalize});
}

void StartupUnits() {
  TUnitTable& t = Table();
  std::vector<TUnitEntry> pending;
  {
    std::lock_guard<std::mutex> guard(t.Lock);
    if (t.Running) return;
    // Set before the first routine runs, so a nested or second call returns at once, and
    // UnitsStarted already answers true during start-up.
    t.Running = true;
    // The routines run from a copy without the lock held, so they may call back into this table
    // without a deadlock.
    pending = t.Entries;
  }
  std::stable_sort(pending.begin(), pending.end(), [](const TUnitEntry& a, const TUnitEntry& b) {
    return a.Rank != b.Rank ? a.Rank < b.Rank : a.Name < b.Name;
  });
  for (const TUnitEntry& e : pending) {
    if (e.Initialize) e.Initialize();
    // Recorded only after Initialize returns: a unit whose routine throws is not finalized.
    std::lock_guard<std::mutex> guard(t.Lock);
    t.Started.push_back(e);
  }
}

void ShutdownUnits() {
  TUnitTable& t = Table();
  std::vector<TUnitEntry> started;
  {
    std::lock_guard<std::mutex> guard(t.Lock);
    started.swap(t.Started);
    t.Running = false;
  }
  for (auto it = started.rbegin(); it != started.rend(); ++it)
    if (it->Finalize) it->Finalize();
}

bool UnitsStarted() {
  TUnitTable& t = Table();
  std::lock_guard<std::mutex> guard(t.Lock);
  return t.Running;
}

}  // namespace vex
