// The ways a program creates the front end's components. The connection,
// transaction, SQL component and datasets are usable only after their second
// construction step (AfterConstruction makes their option objects): a plain
// `new` or std::make_unique left them half made, and the first call crashed
// on a null pointer. Built with one of the VEX_MISUSE_* macros the file holds
// such a form, whose build must fail (CMakeLists.txt); without one it holds
// the supported forms, which build and run.
#include <cstdio>
#include <memory>

#include "Startup.h"
#include "Vex.h"

int main() {
#if defined(VEX_MISUSE_MAKE_UNIQUE_CONNECTION)
  auto connection = std::make_unique<vex::TVexConnection>(nullptr);
#elif defined(VEX_MISUSE_NEW_CONNECTION)
  delete new vex::TVexConnection(nullptr);
#elif defined(VEX_MISUSE_MAKE_UNIQUE_QUERY)
  auto query = std::make_unique<vex::TVexQuery>(nullptr);
#elif defined(VEX_MISUSE_NEW_QUERY)
  delete new vex::TVexQuery(nullptr);
#elif defined(VEX_MISUSE_MAKE_UNIQUE_SQL)
  auto sql = std::make_unique<vex::TVexSQL>(nullptr);
#elif defined(VEX_MISUSE_NEW_TRANSACTION)
  delete new vex::TVexTransaction(nullptr);
#else
  vex::StartupUnits();
  {
    // Without an owner the caller owns the component; with one, the owner.
    auto connection = vex::Construct<vex::TVexConnection>(nullptr);
    connection->SetProviderName("ODBC");
    if (connection->SpecificOptions().Count() != 0) return 1;
    auto* transaction = vex::Construct<vex::TVexTransaction>(connection.get()).release();
    transaction->SetDefaultConnection(connection.get());
    auto query = vex::Construct<vex::TVexQuery>(nullptr);
    query->SetConnection(connection.get());
    if (query->SpecificOptions().Count() != 0) return 1;
    // The descriptor creates the same way.
    std::unique_ptr<vex::TComponent> sql = vex::TVexSQL::StaticClass().Create(connection.get());
    static_cast<vex::TVexSQL*>(sql.get())->SetConnection(connection.get());
    sql.release();
  }
  vex::ShutdownUnits();
  std::printf("two_step_forms: ok\n");
#endif
  return 0;
}
