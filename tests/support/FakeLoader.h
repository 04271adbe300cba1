// TFakeLoader: the simple loader over the fake provider's command, so that
// the loader component can be driven on a connection that supports several
// transactions at once (FakeVexProvider.h). Rows land in the fake server's
// database; its log shows the transaction statements.
//
// Test-only code.
#pragma once

#include "CRAccess_Loader.h"
#include "FakeProvider.h"

namespace vex::test {

class TFakeLoader : public TCRSimpleLoader {
  VEX_CLASS(TFakeLoader, TCRSimpleLoader)

 protected:
  std::unique_ptr<TCRCommand> CreateCommand() override { return std::make_unique<TFakeCommand>(); }
};

}  // namespace vex::test
