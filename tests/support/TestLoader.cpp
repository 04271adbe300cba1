/*
 * Answers which loader class and field type map a test loader uses by asking its connection and
 * that connection's provider.
 */
#include "TestLoader.h"

#include "Vex.h"

namespace vex::test {

TCRLoaderClass TTestLoader::GetLoaderClass() {
  if (LoaderClass) return LoaderClass;
  TCustomDAConnection* connection = UsedConnection();
  VEX_ASSERT(connection != nullptr);
  // The connection object is made on demand, because the next line dereferences it.
  if (!TDBAccessUtils::GetIConnection(connection)) TDBAccessUtils::CreateIConnection(connection);
  return TDBAccessUtils::GetIConnection(connection)->GetLoaderClass();
}

TFieldTypeMapClass TTestLoader::GetFieldTypeMapClass() {
  auto* connection = dynamic_cast<TVexConnection*>(UsedConnection());
  VEX_ASSERT(connection != nullptr && connection->Provider() != nullptr);
  return connection->Provider()->GetFieldTypeMapClass();
}

}  // namespace vex::test
