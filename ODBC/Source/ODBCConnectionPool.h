// ODBCConnectionPool: pooling of ODBC connections. The parameters add the
// DSN type and the connection timeout to the pool key; a pool makes
// TODBCConnection objects and keeps the driver manager loaded while it
// holds connections; the manager makes such pools.
#pragma once

#include "CRConnectionPool.h"
#include "ODBCCall.h"
#include "ODBCClasses.h"

namespace vex {

class TODBCConnectionParameters : public TCRConnectionParameters {
  VEX_CLASS(TODBCConnectionParameters, TCRConnectionParameters)

 public:
  // Codes 4 (connection timeout) and 1004 (DSN type).
  bool SetProp(int prop, const Variant& value) override;
  // Also both ODBC fields when other is ODBC parameters.
  bool Equals(const TCRConnectionParameters* other) const override;

  TDSNType DSNType = ntAuto;
  int32_t ConnectionTimeout = 15;

 protected:
  void AssignTo(TPersistent* dest) const override;
};

class TODBCLocalConnectionPool : public TCRLocalConnectionPool {
  VEX_CLASS(TODBCLocalConnectionPool, TCRLocalConnectionPool)

 public:
  using TCRLocalConnectionPool::TCRLocalConnectionPool;
  // Destroys the idle connections before the environment reference goes.
  ~TODBCLocalConnectionPool() override;

  TCRConnectionClass GetConnectionClass() override { return &TODBCConnection::StaticClass(); }
  // DSN type, timeout and error handler from the parameters, then the rest.
  void InitConnection(TCRConnection* connection) override;
  // Keeps the connection's environment while the pool lives.
  bool InternalPutConnection(TCRConnection* connection) override;

  const IODBCEnvironment& Environment() const { return FODBCEnv; }

 private:
  IODBCEnvironment FODBCEnv;
};

class TODBCConnectionPoolManagerMetaclass : public TCRConnectionPoolManagerMetaclass {
 public:
  using TCRConnectionPoolManagerMetaclass::TCRConnectionPoolManagerMetaclass;
  int GetPoolManagerIndex() const override;
  void SetPoolManagerIndex(int index) const override;
};

class TODBCConnectionPoolManager : public TCRConnectionPoolManager {
 public:
  using TMetaclassType = TODBCConnectionPoolManagerMetaclass;
  VEX_CLASS(TODBCConnectionPoolManager, TCRConnectionPoolManager)

 public:
  TCRConnectionPool* CreateConnectionPool(
      const TCRConnectionParameters& connectionParameters) override;
};

}  // namespace vex
