#include "DBFServicesVex.h"

#include "DBFClassesVex.h"
#include "DBFConnectionVex.h"
#include "DBFEngineVex.h"

namespace vex {

bool TCustomDBFDataSetUpdater::GetIdentityFieldValue(Variant& Value) {
  auto* recordSet = dynamic_cast<TDBFDirectRecordSet*>(FDataSet->IRecordSet());
  TDBFConnection* connection = recordSet != nullptr ? recordSet->DBFConnection() : nullptr;
  if (connection == nullptr || !connection->LastGeneratedValue()) return false;
  Value = Variant(*connection->LastGeneratedValue());
  return true;
}

void TCustomDBFDataSetService::CreateUpdater() {
  ReplaceUpdater(std::make_unique<TCustomDBFDataSetUpdater>(this));
}

std::unique_ptr<TCRCommand> TDBFLoader::CreateCommand() { return std::make_unique<TDBFCommand>(); }

}  // namespace vex
