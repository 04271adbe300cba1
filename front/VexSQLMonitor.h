// VexSQLMonitor: the SQL monitor of the Vex components. The first
// TVexSQLMonitor created is the active one until it is destroyed; monitors
// created meanwhile are never used (registration happens at construction).
// Not thread-safe, like the components that report to it.
#pragma once

#include "DASQLMonitor.h"

namespace vex {

class TVexSQLMonitorMetaclass : public TDASQLMonitorMetaclass {
 public:
  using TDASQLMonitorMetaclass::TDASQLMonitorMetaclass;
  TCustomDASQLMonitor* GetActiveMonitor() const override;
  // "Vexlink".
  std::string GetCaption() const override { return "Vexlink"; }
};

class TVexSQLMonitor : public TCustomDASQLMonitor {
 public:
  using TMetaclassType = TVexSQLMonitorMetaclass;
  VEX_CLASS(TVexSQLMonitor, TCustomDASQLMonitor)
  VEX_CONSTRUCT_ONLY

 public:
  explicit TVexSQLMonitor(TComponent* Owner) : TCustomDASQLMonitor(Owner) {}
  // Clears the active instance when it is this one.
  ~TVexSQLMonitor() override;

 protected:
  void RegisterActiveMonitor() override;
};

// The monitor class the Vex components name.
inline TSQLMonitorClass VexSQLMonitorClass() { return &TVexSQLMonitor::StaticClass(); }

}  // namespace vex
