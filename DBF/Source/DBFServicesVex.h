// DBFServicesVex: what the DBF provider changes of the ODBC provider's
// dataset services and loader.
//
//   TCustomDBFDataSetService   the dataset service of the DBF provider: its
//                              updater is a TCustomDBFDataSetUpdater.
//   TCustomDBFDataSetUpdater   reads back the number that a table file
//                              generated for an inserted record's
//                              autoincrement field.
//   TDBFLoader                 the loader of the road without Direct: one
//                              parameterised INSERT per row through a
//                              TDBFCommand.
//
// Owned as their ODBC bases are; used by one thread at a time.
#pragma once

#include "ODBCServices.h"

namespace vex {

class TCustomDBFDataSetUpdater : public TCustomODBCDataSetUpdater {
  VEX_CLASS(TCustomDBFDataSetUpdater, TCustomODBCDataSetUpdater)

 public:
  using TCustomODBCDataSetUpdater::TCustomODBCDataSetUpdater;

  // The number the table file generated for the last insert on the Direct
  // road (kept by the DBF connection). False when that insert generated
  // none, and on the road without Direct, where no such number is known:
  // the engine's row id is a record number, and writing it (or 0) into the
  // field would key later edits and deletes of the record on a wrong value
  // (DBFServices.IdentityValueIsTheGeneratedNumber).
  bool GetIdentityFieldValue(Variant& Value) override;
};

class TCustomDBFDataSetService : public TCustomODBCDataSetService {
  VEX_CLASS(TCustomDBFDataSetService, TCustomODBCDataSetService)

 public:
  using TCustomODBCDataSetService::TCustomODBCDataSetService;

  void CreateUpdater() override;
};

class TDBFLoader : public TODBCLoader {
  VEX_CLASS(TDBFLoader, TODBCLoader)

 protected:
  std::unique_ptr<TCRCommand> CreateCommand() override;
};

}  // namespace vex
