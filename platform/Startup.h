// Unit start-up: every unit that builds static state (lexer tables, registries,
// encodings) registers one Initialize routine with a rank; StartupUnits() runs
// them once, lowest rank first, and ShutdownUnits() runs the finalizers in
// reverse. Registration only appends to a function-local list, so the order in
// which static registrars run across files does not matter.
//
// Ranks: platform 100-199, Common 200-399, front 400-449, SQLite 450-499,
// virtual 500-549, ODBC 550-599, DBF 600-649, monitor 650-699, app 700+.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>

#include "Exceptions.h"

namespace vex {

using TUnitRoutine = void (*)();

void RegisterUnit(int rank, const char* name, TUnitRoutine initialize,
                  TUnitRoutine finalize = nullptr);

// Runs every registered Initialize once, in rank order (then name order).
void StartupUnits();
// Runs the finalizers of the units started, in reverse order.
void ShutdownUnits();
bool UnitsStarted();

// Static registrar: `static vex::TUnitRegistrar reg(210, "MemUtils", &Init);`
struct TUnitRegistrar {
  TUnitRegistrar(int rank, const char* name, TUnitRoutine initialize,
                 TUnitRoutine finalize = nullptr) {
    RegisterUnit(rank, name, initialize, finalize);
  }
};

// A unit's state that start-up allows and the first use builds: Start marks
// the unit started (its Initialize), Get builds the state once, under a
// lock, and hands it out from then on, and Stop (its Finalize) frees it and
// clears the mark. A use before start-up or after shutdown fails the check
// that names the unit. A process that never uses the state never pays for it.
template <class T>
class TUnitState {
 public:
  void Start() {
    std::lock_guard guard(FLock);
    FStarted = true;
  }
  void Stop() {
    std::lock_guard guard(FLock);
    FStarted = false;
    FReady.store(nullptr, std::memory_order_release);
    FState.reset();
  }
  // usedEarly: the check's message, as "LiteDataTypeMap used before unit start-up".
  T& Get(const char* usedEarly) {
    if (T* state = FReady.load(std::memory_order_acquire)) return *state;
    std::lock_guard guard(FLock);
    VEX_ASSERT_MSG(FStarted, usedEarly);
    if (!FState) {
      FState = std::make_unique<T>();
      FReady.store(FState.get(), std::memory_order_release);
    }
    return *FState;
  }

 private:
  std::mutex FLock;  // guards FStarted and the building and freeing of FState
  bool FStarted = false;
  std::unique_ptr<T> FState;
  std::atomic<T*> FReady{nullptr};
};

}  // namespace vex
