/*
 * Carries ODBC settings from a pool's parameters to its connections and makes the pools.
 * InitConnection copies the settings into a connection; when one comes back, InternalPutConnection
 * takes a reference to its environment. A destructor's body runs before its members are destroyed,
 * so that reference still holds while the idle connections are cleared.
 */
#include "ODBCConnectionPool.h"

#include <atomic>

namespace vex {

namespace {
// Lives outside the metaclass objects, so their const setter can change it and they all share one
// value; it is -1 until set.
std::atomic<int> PoolManagerIndex{-1};
}

bool TODBCConnectionParameters::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prConnectionTimeout:
      ConnectionTimeout = value.ToInt32();
      return true;
    case prDSNType:
      DSNType = static_cast<TDSNType>(value.ToInt32());
      return true;
    default:
      return TCRConnectionParameters::SetProp(prop, value);
  }
}

bool TODBCConnectionParameters::Equals(const TCRConnectionParameters* other) const {
  if (!TCRConnectionParameters::Equals(other)) return false;
  // Parameters of another class are judged by the base comparison alone. Between two ODBC sets,
  // timeouts of 15 and 30 make them unequal even if the rest matches.
  if (auto* odbc = dynamic_cast<const TODBCConnectionParameters*>(other))
    return DSNType == odbc->DSNType && ConnectionTimeout == odbc->ConnectionTimeout;
  return true;
}

void TODBCConnectionParameters::AssignTo(TPersistent* dest) const {
  if (auto* odbc = dynamic_cast<TODBCConnectionParameters*>(dest)) {
    odbc->DSNType = DSNType;
    odbc->ConnectionTimeout = ConnectionTimeout;
  }
  TCRConnectionParameters::AssignTo(dest);
}

TODBCLocalConnectionPool::~TODBCLocalConnectionPool() {
  // The idle connections go first: the environment must outlive them.
  ClearPooledConnections();
}

void TODBCLocalConnectionPool::InitConnection(TCRConnection* connection) {
  // The cast is unchecked: the pool must have been built with TODBCConnectionParameters.
  auto& parameters = static_cast<TODBCConnectionParameters&>(*FConnectionParameters);
  connection->SetProp(prDSNType, Variant(static_cast<int32_t>(parameters.DSNType)));
  connection->SetProp(prConnectionTimeout, Variant(parameters.ConnectionTimeout));
  connection->SetOnError(parameters.OnError);
  TCRLocalConnectionPool::InitConnection(connection);
}

bool TODBCLocalConnectionPool::InternalPutConnection(TCRConnection* connection) {
  // A connection without an environment leaves the reference from an earlier one in place.
  if (auto* odbc = dynamic_cast<TODBCConnection*>(connection))
    if (odbc->ODBCEnv()) FODBCEnv = odbc->ODBCEnv();
  return TCRLocalConnectionPool::InternalPutConnection(connection);
}

int TODBCConnectionPoolManagerMetaclass::GetPoolManagerIndex() const { return PoolManagerIndex; }

void TODBCConnectionPoolManagerMetaclass::SetPoolManagerIndex(int index) const {
  PoolManagerIndex = index;
}

TCRConnectionPool* TODBCConnectionPoolManager::CreateConnectionPool(
    const TCRConnectionParameters& connectionParameters) {
  return new TODBCLocalConnectionPool(this, connectionParameters);
}

}  // namespace vex
