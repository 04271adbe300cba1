/*
 * Decides how an index file is opened and when what was read of it may still be used.
 */
#include "DBFIndexesVex.h"

#include <atomic>

#include "DBFDBase.h"
#include "Streams.h"

namespace vex {

uint64_t TDBFIndexFile::NewTagsVersion() {
  static std::atomic<uint64_t> last{0};
  return last.fetch_add(1, std::memory_order_relaxed) + 1;
}

uint16_t TDBFIndexFile::OpenMode() const {
  // An exclusive hold is a write lock, which a file open for reading cannot take.
  if (FDBF->ReadOnly()) return fmOpenRead | fmShareDenyNone;
  return fmOpenReadWrite | (HeldExclusively() ? fmShareExclusive : fmShareDenyNone);
}

bool TDBFIndexFile::HeldExclusively() const { return FDBF->HeldExclusively(); }

void TDBFIndexFile::RefuseWriteIfReadOnly() const { FDBF->RefuseChangeIfReadOnly(); }

bool TDBFIndexFile::HoldingUnbroken() const {
  const uint64_t held = FDBF->UpdateLockHeld();
  // Without the test for 0, holding no lock would match a cache that was read under none.
  return held != 0 && held == FCacheHeldUnder;
}

void TDBFIndexFile::Refresh() {
  // What was read is kept only for an open, shared file; an exclusive holder goes on to Open.
  if (FileStream() && !HeldExclusively() && HoldingUnbroken()) {
    FinishLoad();
    return;
  }
  Open();
}

}  // namespace vex
