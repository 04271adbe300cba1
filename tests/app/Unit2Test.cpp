// The converter's data module: its components in declaration order, with
// the properties its form gives them, and nothing opened or connected.
#include "Unit2.h"

#include <gtest/gtest.h>

#include "DBFVexProvider.h"
#include "Vex.h"

namespace vex {
namespace {

TEST(DataModule, HoldsItsComponentsInDeclarationOrder) {
  TDB module;
  struct Expected {
    const char* name;
    TClass cls;
    TComponent* component;
  } expected[] = {
      {"QR", &TVexQuery::StaticClass(), &module.QR},
      {"QW", &TVexQuery::StaticClass(), &module.QW},
      {"C1", &TVexConnection::StaticClass(), &module.C1},
      {"TW", &TVexTransaction::StaticClass(), &module.TW},
      {"DBFVexProvider1", &TDBFVexProvider::StaticClass(), &module.DBFVexProvider1},
  };
  ASSERT_EQ(module.ComponentCount(), 5);
  for (int i = 0; i < 5; ++i) {
    const Expected& e = expected[i];
    SCOPED_TRACE(e.name);
    TComponent* component = module.Components(i);
    EXPECT_EQ(component, e.component);
    EXPECT_EQ(component->Name(), e.name);
    EXPECT_TRUE(component->IsExactly(e.cls));
    EXPECT_EQ(component->Owner(), &module);
    EXPECT_FALSE(component->ComponentState().Contains(csLoading)) << "Loaded ran";
  }
}

TEST(DataModule, BindsQWToTWAndOpensNothing) {
  TDB module;
  EXPECT_EQ(module.TW.DefaultConnection(), &module.C1);
  // QW's own transaction is TW; QR has none, and no connection either.
  EXPECT_EQ(module.QW.TCustomDADataSet::GetTransaction(), &module.TW);
  EXPECT_EQ(module.QW.Transaction(), &module.TW);
  EXPECT_EQ(module.QR.TCustomDADataSet::GetTransaction(), nullptr);
  EXPECT_EQ(module.QR.Transaction(), nullptr);
  for (TVexQuery* query : {&module.QR, &module.QW}) {
    EXPECT_EQ(query->Connection(), nullptr);
    EXPECT_FALSE(query->Active());
    EXPECT_FALSE(query->Prepared());
    EXPECT_EQ(query->SQL().Count(), 0);
  }
  EXPECT_FALSE(module.C1.Connected());
  EXPECT_FALSE(module.TW.Active());
  EXPECT_EQ(module.C1.ProviderName(), "DBF");
}

// TW goes before QW when the module is freed: QW lets go of it.
TEST(DataModule, FreeingTheTransactionReleasesTheQuery) {
  TDB module;
  delete &module.TW;
  EXPECT_EQ(module.QW.TCustomDADataSet::GetTransaction(), nullptr);
  EXPECT_EQ(module.ComponentCount(), 4);
}

}  // namespace
}  // namespace vex
