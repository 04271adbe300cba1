#include "DBFIndexesVex.h"

#include "DBFDBase.h"
#include "Streams.h"

namespace vex {

uint16_t TDBFIndexFile::OpenMode() const {
  // An exclusive hold is a write lock, which a file open for reading cannot take.
  if (FDBF->ReadOnly()) return fmOpenRead | fmShareDenyNone;
  return fmOpenReadWrite | (HeldExclusively() ? fmShareExclusive : fmShareDenyNone);
}

bool TDBFIndexFile::HeldExclusively() const { return FDBF->HeldExclusively(); }

void TDBFIndexFile::RefuseWriteIfReadOnly() const { FDBF->RefuseChangeIfReadOnly(); }

bool TDBFIndexFile::HoldingUnbroken() const {
  const uint64_t held = FDBF->UpdateLockHeld();
  return held != 0 && held == FCacheHeldUnder;
}

void TDBFIndexFile::Refresh() {
  if (FileStream() && !HeldExclusively() && HoldingUnbroken()) {
    FinishLoad();
    return;
  }
  Open();
}

}  // namespace vex
