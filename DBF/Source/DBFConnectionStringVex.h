// DBFConnectionStringVex: the connection-string builder of the DBF provider
// (the ODBC parameters, then the folder, the Direct switch and the table
// settings) and the type information of the DBF setting enumerations, which
// the provider's options share. Owned by a connection component; used on its
// thread.
#pragma once

#include "ODBCConnectionString.h"

namespace vex {

// Type information of TDBFFormat, TDBFCodePage, TDBFConnectMode and TDBFIndexKind.
extern const TEnumTypeInfo DBFFormatInfo;
extern const TEnumTypeInfo DBFCodePageInfo;
extern const TEnumTypeInfo DBFConnectModeInfo;
extern const TEnumTypeInfo DBFIndexKindInfo;

class TDBFConnectionStringBuilder : public TCustomODBCConnectionStringBuilder {
  VEX_CLASS(TDBFConnectionStringBuilder, TCustomODBCConnectionStringBuilder)

 public:
  using TCustomODBCConnectionStringBuilder::TCustomODBCConnectionStringBuilder;

 protected:
  void InitParams() override;
};

}  // namespace vex
