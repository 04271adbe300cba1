#include "Unit2.h"

#include "DBFVexProvider.h"
#include "Vex.h"

namespace vex {

TDB* DB = nullptr;

namespace {

// A component owned by `owner` (which frees it).
template <class T>
T& Owned(TComponent* owner, const std::string& name) {
  T& component = *Construct<T>(owner).release();
  component.SetName(name);
  return component;
}

}  // namespace

TDB::TDB()
    : TComponent(nullptr),
      QR(Owned<TVexQuery>(this, "QR")),
      QW(Owned<TVexQuery>(this, "QW")),
      C1(Owned<TVexConnection>(this, "C1")),
      TW(Owned<TVexTransaction>(this, "TW")),
      DBFVexProvider1(Owned<TDBFVexProvider>(this, "DBFVexProvider1")) {
  SetName("DB");
  // As a stream reads the module: every component is loading while its
  // properties are assigned in stream order; the references to other
  // components follow once all exist; then each component's Loaded().
  // Connected is not among C1's properties (see the header).
  for (int i = 0; i < ComponentCount(); ++i) Components(i)->Loading();
  C1.SetProviderName("DBF");
  C1.SetDatabase("d:\\xxx");
  C1.SpecificOptions().Add("DBF.DBFFormat=dfdBaseIII");
  C1.SpecificOptions().Add("DBF.Direct=True");
  C1.SetLoginPrompt(false);
  QW.SetTransactionProp(&TW);
  TW.SetDefaultConnection(&C1);
  for (int i = 0; i < ComponentCount(); ++i) Components(i)->Loaded();
}

TDB::~TDB() {
  if (DB == this) DB = nullptr;
}

}  // namespace vex
