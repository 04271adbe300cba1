/*
 * Has record sets create commands that skip the ODBC prepare only when their connection is a
 * Direct TDBFConnection.
 */
#include "DBFClassesVex.h"

#include "DBFConnectionVex.h"

namespace vex {

void TDBFCommand::Prepare() {
  auto* connection = dynamic_cast<TDBFConnection*>(Connection());
  if (connection && connection->Direct()) return;
  TODBCCommand::Prepare();
}

std::unique_ptr<TCRCommand> TDBFRecordSet::CreateCommand() {
  return std::make_unique<TDBFCommand>();
}

}  // namespace vex
