/*
 * Declares the ODBC connection-string parameters with their aliases, property codes, types and
 * defaults. Each InitParams calls its base first, so the common parameters come before the more
 * specific ones.
 */
#include "ODBCConnectionString.h"

#include "CRAccess.h"
#include "ODBCClasses.h"

namespace vex {

const TEnumTypeInfo DSNTypeInfo{"TDSNType", {"ntAuto", "ntName", "ntFile", "ntConnectionString"}};

void TCustomODBCConnectionStringBuilder::InitParams() {
  TCRConnectionStringBuilder::InitParams();
  AddParam(ppNormal, "Server", {}, prServer, cptString, StringToProp(""));
  AddParam(ppNormal, "User ID", {"User", "UID", "User Name", "UserName"}, prUsername, cptString,
           StringToProp(""));
  AddParam(ppNormal, "Password", {"PWD"}, prPassword, cptString, StringToProp(""));
  // The default of 15 equals that of TODBCConnectionParameters::ConnectionTimeout; change both
  // together to keep them in step.
  AddParam(ppNormal, "Connection Timeout",
           {"ConnectionTimeout", "Connect Timeout", "ConnectTimeout"}, prConnectionTimeout,
           cptInteger, Variant(15));
  AddParam(ppNormal, "Use Unicode", {"UseUnicode"}, prUseUnicode, cptBoolean, Variant(false));
}

void TODBCConnectionStringBuilder::InitParams() {
  TCustomODBCConnectionStringBuilder::InitParams();
  // The default is the enum's integer value, the same form in which InitConnection passes
  // prDSNType; DSNTypeInfo supplies the names.
  AddParam(ppNormal, "DSN Type", {"DSNType"}, prDSNType, cptEnumeration,
           Variant(static_cast<int32_t>(ntAuto)), &DSNTypeInfo);
  AddParam(ppNormal, "DetectFieldsOnPrepare", {}, prDetectFieldsOnPrepare, cptBoolean,
           Variant(false));
  AddParam(ppNormal, "VarBinaryAsBlob", {}, prVarBinaryAsBlob, cptBoolean, Variant(false));
  AddParam(ppNormal, "LongVarBinaryAsBlob", {}, prLongVarBinaryAsBlob, cptBoolean, Variant(true));
}

}  // namespace vex
