// ODBCConnectionString: the connection-string builders of the ODBC
// provider. TCustomODBCConnectionStringBuilder declares the server, user,
// password, timeout and Unicode parameters after the common ones;
// TODBCConnectionStringBuilder adds the DSN type and the binary options.
// Owned by a connection component; used on its thread.
#pragma once

#include "CRConnectionString.h"

namespace vex {

// Type information of TDSNType, for options and connection strings.
extern const TEnumTypeInfo DSNTypeInfo;

class TCustomODBCConnectionStringBuilder : public TCRConnectionStringBuilder {
  VEX_CLASS(TCustomODBCConnectionStringBuilder, TCRConnectionStringBuilder)

 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  void InitParams() override;
};

class TODBCConnectionStringBuilder : public TCustomODBCConnectionStringBuilder {
  VEX_CLASS(TODBCConnectionStringBuilder, TCustomODBCConnectionStringBuilder)

 public:
  using TCustomODBCConnectionStringBuilder::TCustomODBCConnectionStringBuilder;

 protected:
  void InitParams() override;
};

}  // namespace vex
