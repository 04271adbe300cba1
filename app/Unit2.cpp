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
      C1(Owned<TVexConnection>(this, "C1")),
      DBFVexProvider1(Owned<TDBFVexProvider>(this, "DBFVexProvider1")) {
  SetName("DB");
  // The streamed properties, in stream order, then Loaded(); Connected is
  // not among them (see the header).
  C1.Loading();
  C1.SetProviderName("DBF");
  C1.SetDatabase("d:\\xxx");
  C1.SpecificOptions().Add("DBF.DBFFormat=dfdBaseIII");
  C1.SpecificOptions().Add("DBF.Direct=True");
  C1.SetLoginPrompt(false);
  C1.Loaded();
}

TDB::~TDB() {
  if (DB == this) DB = nullptr;
}

}  // namespace vex
