// TDataSet: the framework's dataset component.
#pragma once

#include "Components.h"

namespace vex {

// States of a dataset (State()):
//   state           meaning                                    allows
//   dsInactive      closed                                     Open; field definitions
//   dsBrowse        open, looking at the current record        navigation, Edit, Insert, Delete
//   dsEdit          the current record is being changed        field writes, Post, Cancel
//   dsInsert        a new record is being entered              field writes, Post, Cancel
//   dsSetKey        a key (range) buffer is being edited       field writes to that buffer
//   dsCalcFields    calculated fields of a record are computed  writes of calculated fields
//   dsFilter        a record is shown to the record filter     reads of that record
//   dsNewValue      new values of an applied record            reads (writes when the Part allows)
//   dsOldValue      old values of the current record          reads
//   dsCurValue      the database's present values             reads
//   dsBlockRead     records are read in a block, no controls   navigation
//   dsInternalCalc  internal calculated fields are computed    writes of those fields
//   dsOpening       an asynchronous open is running            nothing
// The states from dsSetKey on, apart from dsBlockRead and dsOpening, are
// temporary: EnterTempState switches into them without telling controls.
enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsSetKey,
  dsCalcFields,
  dsFilter,
  dsNewValue,
  dsOldValue,
  dsCurValue,
  dsBlockRead,
  dsInternalCalc,
  dsOpening
};

class TDataSet : public TComponent {
  VEX_CLASS(TDataSet, TComponent)

 public:
  explicit TDataSet(TComponent* AOwner);
  ~TDataSet() override;

  TDataSetState State() const { return FState; }
  bool Active() const { return FState != dsInactive; }
  void SetActive(bool Value);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

 protected:
  virtual void OpenCursorBuffers(bool InfoQuery);
  virtual void CloseCursorBuffers();
  void SetState(TDataSetState Value);

 private:
  TDataSetState FState = dsInactive;
};

}  // namespace vex
