// VexConnectionString: the connection-string builders of the universal
// connection. TVexConnectionStringBuilder holds "Provider Name" alone and
// checks it against the provider registry; every other parameter lives in
// its extension: the provider's own builder (the provider's
// GetConnectionStringClass) or, without one, TVexConnectionDefStringBuilder
// with the server, user, password, database and port parameters. Owned by
// its connection component; used on the component's thread.
#pragma once

#include "CRConnectionString.h"

namespace vex {

// Codes of the universal connection's own parameters.
constexpr int cpProviderName = -1001;

class TVexConnectionStringBuilder : public TConnectionStringBuilder {
  VEX_CLASS(TVexConnectionStringBuilder, TConnectionStringBuilder)

 public:
  using TConnectionStringBuilder::TConnectionStringBuilder;

  // The table, then the extension builder.
  void AfterConstruction() override;

 protected:
  void InitParams() override;
  // A non-blank provider name must name a registered provider (the
  // registry's provider error otherwise).
  void SetParamValue(TConnectionStringParam* param, const Variant& value) override;
  // The extension's class when set, else TVexConnectionDefStringBuilder.
  void CreateExtStringBuilder() override;
};

class TVexConnectionDefStringBuilder : public TCRConnectionStringBuilder {
  VEX_CLASS(TVexConnectionDefStringBuilder, TCRConnectionStringBuilder)

 public:
  using TCRConnectionStringBuilder::TCRConnectionStringBuilder;

 protected:
  void InitParams() override;
};

}  // namespace vex
