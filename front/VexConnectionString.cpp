/*
 * Sets up the parameter tables of the universal connection string and checks a provider name
 * before it is stored. AfterConstruction runs the base step first and then makes the extension
 * builder. The fallback extension gets this builder's own property getter and setter, so both work
 * on the same target.
 */
#include "VexConnectionString.h"

#include "CRAccess.h"
#include "SysUtils.h"
#include "VexProvider.h"

namespace vex {

void TVexConnectionStringBuilder::AfterConstruction() {
  TConnectionStringBuilder::AfterConstruction();
  CreateExtStringBuilder();
}

void TVexConnectionStringBuilder::InitParams() {
  AddParam(ppHighest, "Provider Name", {"ProviderName"}, cpProviderName, cptString,
           StringToProp(""));
}

void TVexConnectionStringBuilder::SetParamValue(TConnectionStringParam* param,
                                                const Variant& value) {
  // The check comes before the base call, so an unusable name throws without reaching the base
  // setter. A blank name skips the check. The trimmed copy serves the lookup alone; the base
  // receives the value as given.
  if (param->Code() == cpProviderName) {
    const std::string name = Trim(PropToString(value));
    if (!name.empty() && !VexProviders().GetProvider(name)) RaiseProviderError(name);
  }
  TConnectionStringBuilder::SetParamValue(param, value);
}

void TVexConnectionStringBuilder::CreateExtStringBuilder() {
  if (FExtStringBuilderClass)
    TConnectionStringBuilder::CreateExtStringBuilder();
  else
    FExtStringBuilder = CreateConnectionStringBuilder<TVexConnectionDefStringBuilder>(
        FGetPropMethod, FSetPropMethod);
}

void TVexConnectionDefStringBuilder::InitParams() {
  TCRConnectionStringBuilder::InitParams();
  AddParam(ppNormal, "Data Source", {"Server"}, prServer, cptString, StringToProp(""));
  AddParam(ppNormal, "User ID", {"User", "UID", "User Name", "UserName"}, prUsername, cptString,
           StringToProp(""));
  AddParam(ppNormal, "Password", {"PWD"}, prPassword, cptString, StringToProp(""));
  AddParam(ppNormal, "Database", {}, prDatabase, cptString, StringToProp(""));
  AddParam(ppNormal, "Port", {}, prPort, cptInteger, Variant(0));
}

}  // namespace vex
