// How a program creates the front end's components. The connection,
// transaction, SQL component, datasets, SQL monitor and providers are usable
// only after their second construction step (AfterConstruction makes their
// option objects, registers the monitor): a plain `new` or std::make_unique
// left them half made, and the first call crashed on a null pointer. Built
// with one of the VEX_MISUSE_* macros, the file holds one such form, whose
// compilation must fail (CMakeLists.txt); without one it holds the supported
// forms, which build and run.
#include <cstdio>
#include <memory>

#include "ODBCVexProvider.h"
#include "Startup.h"
#include "Vex.h"
#include "VexSQLMonitor.h"

namespace {

// A program's own dataset class inherits the rule.
class TMyQuery : public vex::TVexQuery {
 public:
  using TVexQuery::TVexQuery;
};

bool Check(bool condition, const char* what) {
  if (!condition) std::fprintf(stderr, "two_step_forms: %s\n", what);
  return condition;
}

}  // namespace

int main() {
#if defined(VEX_MISUSE_MAKE_UNIQUE_CONNECTION)
  auto connection = std::make_unique<vex::TVexConnection>(nullptr);
#elif defined(VEX_MISUSE_NEW_CONNECTION)
  delete new vex::TVexConnection(nullptr);
#elif defined(VEX_MISUSE_MAKE_UNIQUE_QUERY)
  auto query = std::make_unique<vex::TVexQuery>(nullptr);
#elif defined(VEX_MISUSE_NEW_QUERY)
  delete new vex::TVexQuery(nullptr);
#elif defined(VEX_MISUSE_NEW_DESCENDANT)
  delete new TMyQuery(nullptr);
#elif defined(VEX_MISUSE_NEW_TRANSACTION)
  delete new vex::TVexTransaction(nullptr);
#elif defined(VEX_MISUSE_MAKE_UNIQUE_SQL)
  auto sql = std::make_unique<vex::TVexSQL>(nullptr);
#elif defined(VEX_MISUSE_NEW_SQL_MONITOR)
  delete new vex::TVexSQLMonitor(nullptr);
#elif defined(VEX_MISUSE_MAKE_UNIQUE_PROVIDER)
  auto provider = std::make_unique<vex::TODBCVexProvider>(nullptr);
#else
  vex::StartupUnits();
  bool ok = true;
  {
    // Without an owner the caller owns the component; with one, the owner.
    auto connection = vex::Construct<vex::TVexConnection>(nullptr);
    connection->SetProviderName("ODBC");
    ok &= Check(connection->SpecificOptions().Count() == 0, "connection options");
    auto* transaction = vex::Construct<vex::TVexTransaction>(connection.get()).release();
    transaction->SetDefaultConnection(connection.get());
    ok &= Check(transaction->SpecificOptions().Count() == 0, "transaction options");
    auto query = vex::Construct<TMyQuery>(nullptr);
    query->SetConnection(connection.get());
    ok &= Check(query->SpecificOptions().Count() == 0, "dataset options");
    // A descriptor creates the same way.
    std::unique_ptr<vex::TComponent> sql = vex::TVexSQL::StaticClass().Create(connection.get());
    auto* vexSql = static_cast<vex::TVexSQL*>(sql.release());
    vexSql->SetConnection(connection.get());
    ok &= Check(vexSql->SpecificOptions().Count() == 0, "SQL options");
    std::unique_ptr<vex::TComponent> provider =
        vex::TODBCVexProvider::StaticClass().Create(nullptr);
    ok &= Check(static_cast<vex::TVexProvider*>(provider.get())->GetConnectionOptions() != nullptr,
                "provider options");
    // The second step registers the first monitor as the active one.
    auto monitor = vex::Construct<vex::TVexSQLMonitor>(nullptr);
    ok &= Check(vex::TVexSQLMonitor::StaticClass().GetActiveMonitor() == monitor.get(),
                "active monitor");
  }
  vex::ShutdownUnits();
  if (!ok) return 1;
  std::printf("two_step_forms: ok\n");
#endif
  return 0;
}
