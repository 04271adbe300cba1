// TTestLoader: the loader component of the tests. Its provider loader class
// is the one its connection's provider connection object answers
// (TCRConnection::GetLoaderClass), and its field type map the class its
// connection's provider answers: TSQLiteLoader on the engine's test
// provider, TDBFDirectLoader on the DBF provider in Direct mode.
// RecreateColumns switches the column writing that matches the table's own
// columns by name (NeedRecreateColumns); LoaderClass, when set, replaces the
// connection's loader class.
//
// Test-only code.
#pragma once

#include "DALoader.h"

namespace vex::test {

class TTestLoader : public TDALoader {
  VEX_CLASS(TTestLoader, TDALoader)

 public:
  using TDALoader::TDALoader;

  TCRLoaderClass GetLoaderClass() override;
  TFieldTypeMapClass GetFieldTypeMapClass() override;
  bool NeedRecreateColumns() const override { return RecreateColumns; }

  bool RecreateColumns = false;
  TCRLoaderClass LoaderClass = nullptr;
};

}  // namespace vex::test
