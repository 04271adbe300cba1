// Unit start-up: every unit that builds static state (lexer tables, registries,
// encodings) registers one Initialize routine with a rank; StartupUnits() runs
// them once, lowest rank first, and ShutdownUnits() runs the finalizers in
// reverse. Registration only appends to a function-local list, so the order in
// which static registrars run across files does not matter.
//
// Ranks: platform 100-199, Common 200-399, front 400-449, SQLite 450-499,
// virtual 500-549, ODBC 550-599, DBF 600-649, monitor 650-699, app 700+.
#pragma once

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

}  // namespace vex
