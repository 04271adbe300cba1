// TDBFStatementMark: where a statement inside a transaction began, so that
// a statement that fails is undone alone and the transaction goes on (as
// the engine's statement journal makes a failed statement of a transaction
// all or nothing). Owned by the table object (TDBFDBase) from the
// statement's start to its end; not thread-safe (one table object, one
// thread).
//
// The rules:
//   - From the statement's first change on, the mark stands between each
//     stream of the table (table, memo and index file) and the stream's
//     guard, the transaction's journal (DBFJournal.h). Before a change of
//     bytes that lay below the stream's size at the mark, it keeps those
//     bytes as the stream presents them then (held changes included), each
//     byte once, and then lets the journal see the change.
//   - Undo writes the kept bytes back through the streams, so that the
//     journal saves whatever they overwrite for the transaction's own
//     rollback, and cuts each stream back to its size at the mark: the
//     files read as they did when the statement began. What the table
//     object keeps in memory (record count, header, index pages) is read
//     again by the table.
//   - Release (the statement went through) lets go of the streams and
//     forgets the bytes: the transaction keeps the statement's changes.
//   - It keeps in memory the bytes the statement overwrote below the sizes
//     at the mark, no more (appends past the sizes are cut, not kept).
//
// States:
//   Marked     the statement runs; not yet between the streams and their
//              guards (no change yet).
//   Watching   between them: changes keep their bytes.
//   Ended      released or undone: it watches nothing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Streams.h"

namespace vex {

class TDBFStatementMark : public TFileChangeGuard {
 public:
  TDBFStatementMark() = default;
  // Lets go of every stream it still watches.
  ~TDBFStatementMark() override;
  TDBFStatementMark(const TDBFStatementMark&) = delete;
  TDBFStatementMark& operator=(const TDBFStatementMark&) = delete;

  // Marked -> Watching: stands between each stream (nullptr ones skipped)
  // and its guard; the sizes now are the sizes at the mark.
  void Watch(const std::vector<TFileStream*>& streams);
  // Where the table already holds bytes as the stream presents them (the
  // records it read): count bytes at offset into out, or false. The mark
  // asks it before it reads a stream.
  using TKnownBytes = std::function<bool(TFileStream&, int64_t offset, char* out, size_t count)>;
  void SetKnownBytes(TKnownBytes known) { FKnownBytes = std::move(known); }
  bool Watching() const { return !FWatched.empty(); }
  void BeforeChange(TFileStream& stream, int64_t offset, int64_t count) override;
  // The same, with the bytes there now (an edited record as it was read, a
  // tag's page as cached): kept from them, not read again, and told the
  // guard after the mark.
  void BeforeChangeOf(TFileStream& stream, int64_t offset, int64_t count,
                      const char* before) override;
  // Puts the bytes back and cuts the streams (Ended). Raises naming the
  // file when a write or a cut fails; the caller then knows the streams are
  // not as at the mark.
  void Undo();
  // Ended, keeping the statement's changes.
  void Release();

 private:
  struct TWatched {
    TFileStream* Stream;
    TFileChangeGuard* Inner;  // the guard the mark stands before
    int64_t Size;             // at the mark
    // The ranges kept: offset -> bytes as they were, none overlapping.
    std::map<int64_t, std::string> Kept;
  };
  TWatched* Find(TFileStream& stream);
  void Keep(TWatched& watched, int64_t from, int64_t to);
  void LetGo();

  std::vector<TWatched> FWatched;
  TKnownBytes FKnownBytes;
  // The bytes BeforeChangeOf was told, while it keeps them (nullptr: none).
  const char* FBefore = nullptr;
  int64_t FBeforeAt = 0;
  int64_t FBeforeCount = 0;
};

}  // namespace vex
