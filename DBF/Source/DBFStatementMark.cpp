/*
 * Keeps the old bytes of watched streams as a statement changes them, so that the statement can be
 * undone alone. Watch puts the object in front of each stream's guard; both change callbacks then
 * go through Keep, which stores only the parts not held yet, before passing the change on to the
 * inner guard. Undo and Release both start with LetGo, which hands the streams back to their
 * former guards.
 */
#include "DBFStatementMark.h"

#include <algorithm>

#include "Exceptions.h"
#include "Format.h"

namespace vex {

// Without Undo the changes stay in the files. The streams are raw pointers used here, so they must
// outlive the mark.
TDBFStatementMark::~TDBFStatementMark() { LetGo(); }

void TDBFStatementMark::Watch(const std::vector<TFileStream*>& streams) {
  for (TFileStream* stream : streams) {
    // A stream already watched keeps its first size and guard; watching it twice would make the
    // mark its own inner guard and recurse without end.
    if (!stream || Find(*stream)) continue;
    FWatched.push_back({stream, stream->ChangeGuard(), stream->Size(), {}});
    stream->SetChangeGuard(this);
  }
}

TDBFStatementMark::TWatched* TDBFStatementMark::Find(TFileStream& stream) {
  for (TWatched& watched : FWatched)
    if (watched.Stream == &stream) return &watched;
  return nullptr;
}

void TDBFStatementMark::BeforeChange(TFileStream& stream, int64_t offset, int64_t count) {
  TWatched* watched = Find(stream);
  if (!watched) return;
  // Clipped to the size at the mark: with size 100, a change of 90..120 keeps 90..100, and a pure
  // append keeps nothing.
  Keep(*watched, offset, std::min(offset + count, watched->Size));
  if (watched->Inner) watched->Inner->BeforeChange(stream, offset, count);
}

void TDBFStatementMark::BeforeChangeOf(TFileStream& stream, int64_t offset, int64_t count,
                                       const char* before) {
  TWatched* watched = Find(stream);
  if (!watched) return;
  FBefore = before;
  FBeforeAt = offset;
  FBeforeCount = count;
  try {
    Keep(*watched, offset, std::min(offset + count, watched->Size));
  } catch (...) {
    // The pointer is the caller's, so it must not outlast this call even when Keep raises.
    FBefore = nullptr;
    throw;
  }
  FBefore = nullptr;
  if (watched->Inner) watched->Inner->BeforeChangeOf(stream, offset, count, before);
}

// Keeps the bytes from..to that no range kept yet.
void TDBFStatementMark::Keep(TWatched& watched, int64_t from, int64_t to) {
  auto read = [&](int64_t at, int64_t end) {
    if (FBefore && at >= FBeforeAt && end <= FBeforeAt + FBeforeCount) {
      watched.Kept.emplace(at, std::string(FBefore + (at - FBeforeAt), size_t(end - at)));
      return;
    }
    std::string bytes(size_t(end - at), '\0');
    if (!(FKnownBytes && FKnownBytes(*watched.Stream, at, bytes.data(), bytes.size())) &&
        watched.Stream->ReadAt(at, bytes.data(), bytes.size()) != end - at) {
      throw EStreamError(Format("%s: the %d bytes at offset %d could not be read to keep them",
                                {watched.Stream->FileName(), end - at, at}));
    }
    watched.Kept.emplace(at, std::move(bytes));
  };
  // The first kept range that ends after from.
  auto next = watched.Kept.upper_bound(from);
  // The range starting at or before from may still reach past it.
  if (next != watched.Kept.begin()) {
    auto previous = std::prev(next);
    if (previous->first + int64_t(previous->second.size()) > from) next = previous;
  }
  // Fills only the gaps: with 10..20 and 30..40 kept, a change of 15..35 reads just 20..30.
  // Inserting into the map leaves next valid.
  int64_t at = from;
  while (at < to) {
    if (next == watched.Kept.end() || next->first >= to) {
      read(at, to);
      return;
    }
    if (next->first > at) read(at, next->first);
    at = std::max(at, next->first + int64_t(next->second.size()));
    ++next;
  }
}

void TDBFStatementMark::LetGo() {
  for (TWatched& watched : FWatched) {
    // A guard set over the mark since then is left in place.
    if (watched.Stream->ChangeGuard() == this) watched.Stream->SetChangeGuard(watched.Inner);
  }
}

void TDBFStatementMark::Undo() {
  LetGo();
  // Moved out first, so the mark watches nothing even if a write below raises.
  std::vector<TWatched> watched = std::move(FWatched);
  FWatched.clear();
  for (TWatched& w : watched) {
    // First the size (a cut the statement made is undone before the bytes
    // below it come back), then the bytes.
    if (w.Stream->Size() != w.Size) w.Stream->SetSize(w.Size);
    for (const auto& [offset, bytes] : w.Kept) {
      if (w.Stream->WriteAt(offset, bytes.data(), bytes.size()) != int64_t(bytes.size())) {
        throw EStreamError(
            Format("%s: the %d bytes at offset %d the statement overwrote could not be put back",
                   {w.Stream->FileName(), int64_t(bytes.size()), offset}));
      }
    }
  }
}

void TDBFStatementMark::Release() {
  LetGo();
  FWatched.clear();
}

}  // namespace vex
