#include "DBFIndexesVex.h"

#include "DBFDBase.h"

namespace vex {

bool TDBFIndexFile::HoldingUnbroken() const {
  const uint64_t held = FDBF->UpdateLockHeld();
  return held != 0 && held == FCacheHeldUnder;
}

void TDBFIndexFile::Refresh() {
  if (FileStream() && FDBF->ConnectMode() != cmExclusive && HoldingUnbroken()) {
    FinishLoad();
    return;
  }
  Open();
}

}  // namespace vex
