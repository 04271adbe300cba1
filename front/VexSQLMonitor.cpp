#include "VexSQLMonitor.h"

namespace vex {

namespace {

// The active instance: the first monitor made, until it is destroyed.
TCustomDASQLMonitor* ActiveMonitor = nullptr;

}  // namespace

TCustomDASQLMonitor* TVexSQLMonitorMetaclass::GetActiveMonitor() const { return ActiveMonitor; }

TVexSQLMonitor::~TVexSQLMonitor() {
  // Deactivate while still the active instance (the finish message goes
  // out), then give the place up.
  try {
    SetActive(false);
  } catch (...) {
  }
  if (ActiveMonitor == this) ActiveMonitor = nullptr;
}

void TVexSQLMonitor::RegisterActiveMonitor() {
  if (!ActiveMonitor) ActiveMonitor = this;
}

}  // namespace vex
