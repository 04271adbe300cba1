/*
 * Tests a table format against the provider's own options, rewrites the connection's option lines,
 * and tells from the live connection object whether inserts can be grouped.
 */
#include "TableConnection.h"

#include "DBFConnectionVex.h"
#include "Vex.h"
#include "VexProvider.h"

namespace vex {

bool IsConnectionOptionValue(const TVexConnection& connection, const std::string& name,
                             const std::string& value) {
  const TVexProvider* provider = connection.Provider();
  const TOptionsList* options = provider ? provider->GetConnectionOptions() : nullptr;
  const TOption* option = options ? options->OptionByName(name) : nullptr;
  if (!option) return false;
  // Validate reports a refused value by throwing, so reaching the end of the try block means the
  // value is accepted.
  try {
    option->Validate(value);
  } catch (const Exception&) {
    return false;
  }
  return true;
}

void SetTableConnectionOptions(TVexConnection& connection, const std::string& tableFormat) {
  TStrings& options = connection.SpecificOptions();
  options.Clear();
  // With tableFormat "dfdBaseIII" the fifth line becomes "DBFFormat=dfdBaseIII"; the old lines are
  // already gone by then, so check the format beforehand.
  for (const std::string& line :
       {std::string("CodePage=dpDefault"), std::string("ColumnWiseBinding=False"),
        std::string("ConnectionTimeOut=15"), std::string("ConnectMode=cmShared"),
        "DBFFormat=" + tableFormat, std::string("Direct=true"),
        std::string("IndexOnReading=ikNative"), std::string("UseUnicode=False")})
    options.Add(line);
}

bool GathersInsertsInTransaction(const TCustomDAConnection& connection) {
  // The cast gives null for a null pointer as well as for another provider's connection, so
  // Direct() is reached only on a DBF one.
  const auto* dbf = dynamic_cast<const TDBFConnection*>(connection.IConnection());
  return dbf && dbf->Direct() && connection.Connected();
}

}  // namespace vex
