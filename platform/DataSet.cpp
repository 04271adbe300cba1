#include "DataSet.h"

#include <cassert>

namespace vex {

TDataSet::TDataSet(TComponent* AOwner) : TComponent(AOwner) {}

// Every dataset class closes in its own destructor.
TDataSet::~TDataSet() { assert(FState == dsInactive); }

void TDataSet::SetActive(bool Value) {
  if (Value == Active()) return;
  if (Value) {
    OpenCursorBuffers(false);
    SetState(dsBrowse);
  } else {
    SetState(dsInactive);
    CloseCursorBuffers();
  }
}

void TDataSet::OpenCursorBuffers(bool) {}
void TDataSet::CloseCursorBuffers() {}
void TDataSet::SetState(TDataSetState Value) { FState = Value; }

}  // namespace vex
