// DBFMemos: the memo file of one table (".DBT", ".FPT", ".SMT"), which keeps
// the values of memo, general and blob fields; the record holds only a
// reference. One object per open table, owned by the table object; not
// thread-safe.
//
// Committed values stand still: a record read as committed may have its memo
// read later (the engine asks a column after the record), and it still finds
// its own value, because
//   - values are only appended, at the first whole block past the end of the
//     file, never written over an old value in place; the blocks of a value
//     an edit replaced are not reused while the table is open by anyone
//     (they stay unreferenced until a PACK);
//   - a ROLLBACK (and a put-back journal) cuts the file back only to its size
//     before that transaction (DBFJournal.h): only the transaction's own
//     blocks go, and the next append may take them again;
//   - only whole-table statements, which hold the table exclusively (PACK,
//     ZAP, ALTER ...), rewrite the file.
// A record read where a transaction that has not ended shows through (that
// transaction's own thread) may refer to blocks a rollback cuts off: its
// reader reads the memos with the record and keeps them (SetKeepValues).
//
// The header's next-free number is written after each value but never
// trusted (a number of 0 or a stale low one, which other writers' files have,
// would overwrite values; DBFMemos.StaleNextFreeBlockNeverOverwrites), so an
// interrupted write leaves an unreferenced tail only, and other programs
// (dbfread, XBase readers) read the file as any memo file of its format.
// Every opener of the file, in this process or another, places its values
// under the file's update lock, so two writers never get the same blocks.
//
// Block numbers count blocks of BlockSize() bytes from the start of the file;
// block 0 holds the header. A file is untrusted: every block number and length
// is checked against the file size before it is read.
//
// An open file is in one of two states, chosen by Open:
//   writable   opened for reading and writing (shared, or exclusively under
//              cmExclusive): values are read, appended and zapped as above.
//   read-only  opened for reading alone and shared, whatever the connect
//              mode (the memo file of a table that may only be read): values
//              are read as in the writable state, and nothing in this object
//              writes or takes the update lock, which needs write access;
//              Write and ZapMemo raise, naming the file, before they touch it.
//              Opening and reading write nothing in either state: the header
//              is read, and its next-free number is only corrected in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "DBFUtils.h"
#include "Streams.h"

namespace vex {

// Where a memo format keeps its header fields and how it stores a value: a
// table in DBFMemos.cpp.
struct TDBFMemoLayout;

// The base class is the dBase III memo file: 512-byte blocks, values ended by
// 0x1A 0x1A. It reads and writes every format after the format's layout; a
// subclass names its format's layout.
class TDBFMemoFile {
 public:
  // Names the memo file of an existing table (isNew false) or of a new one
  // (isNew true); nothing is opened yet: call Open or CreateMemo afterwards.
  // Text values are stored in codePage (0: the process's ANSI code page), the
  // code page of the table's fields.
  TDBFMemoFile(std::string fileName, bool isNew, TDBFConnectMode mode, unsigned codePage);
  virtual ~TDBFMemoFile();
  TDBFMemoFile(const TDBFMemoFile&) = delete;
  TDBFMemoFile& operator=(const TDBFMemoFile&) = delete;

  // Creates the file (replacing an existing one) holding only its header.
  void CreateMemo();
  // Opens the existing file (writable, or read-only when forReading: see the
  // states above) and reads and checks its header.
  void Open(bool forReading = false);
  bool ReadOnly() const { return FReadOnly; }
  // Resets the file to an empty one of its format.
  void ZapMemo();
  // Appends the bytes of the value stored at block startIndex to blob; len is
  // the length the reference knows (HiPer-Six only).
  void Read(std::string& blob, int64_t startIndex, int64_t len);
  // Appends the value; returns its first block and sets byteSize to the bytes stored.
  // Forgets the kept values.
  uint32_t Write(const TVirtualValue& value, int64_t& byteSize);
  // Kept values: while keeping (SetKeepValues(true)) every value Read reads
  // is kept, and Read answers a block and length it kept from memory until
  // ForgetKeptValues (the table calls it before each record it reads).
  void SetKeepValues(bool keep) { FKeepValues = keep; }
  void ForgetKeptValues() {
    if (!FKeptValues.empty()) FKeptValues.clear();
  }

  void Close();
  const std::string& FileName() const { return FFileName; }
  // The stream of the open file, through which every write of it goes
  // (nullptr: none open).
  TFileStream* FileStream() const { return FFileStream.get(); }
  uint32_t BlockSize() const { return FBlockSize; }
  uint32_t NextBlock() const { return FNextBlock; }

 protected:
  TDBFMemoFile(std::string fileName, bool isNew, TDBFConnectMode mode, unsigned codePage,
               const TDBFMemoLayout& layout);

  // Reads and checks the header of the open file (Open's second step).
  virtual void ReadHeader();
  // The bytes of the header, and the first block a value may take.
  int64_t HeaderSize() const;
  uint32_t FirstDataBlock() const;

  uint32_t FNextBlock = 1;

 private:
  // The file, its size, and errors naming it.
  TFileStream& Stream();
  int64_t FileSize();
  [[noreturn]] void Fail(const std::string& what) const;
  // Raises, naming the file, when it is open read-only: before any write.
  void RefuseWriteIfReadOnly() const;
  // Reads exactly count bytes at offset; a short read raises "DBT read error".
  std::string ReadAt(int64_t offset, int64_t count);
  void WriteAt(int64_t offset, const std::string& bytes);
  // The file offset of a block, checked to lie inside the file.
  int64_t BlockOffset(int64_t block);
  // The value forms: ended by a mark, after a head that holds the length, or
  // bare with the length kept in the record.
  void ReadMarked(std::string& blob, int64_t block);
  void ReadHeaded(std::string& blob, int64_t block);
  void ReadBare(std::string& blob, int64_t block, int64_t len);
  uint32_t AppendBare(const std::string& bytes);
  // Writes value bytes and zero fill from the next free block; returns the block.
  uint32_t AppendBlocks(const std::string& head, const std::string& body, const std::string& tail);
  // The first block past the end of the file, and never one of the header.
  // Call it under the update lock.
  uint32_t EndBlock();
  // Writes the next-free field of the header back.
  void WriteNextBlock();

  // Reads the value of a block from the file (Read without the kept values).
  void ReadFromFile(std::string& blob, int64_t startIndex, int64_t len);

  struct TKeptValue {
    int64_t Block, Len;
    std::string Bytes;
  };
  std::vector<TKeptValue> FKeptValues;
  bool FKeepValues = false;
  const TDBFMemoLayout& FLayout;
  std::string FHeader;
  uint32_t FBlockSize = 512;
  std::string FFileName;
  std::unique_ptr<TFileStream> FFileStream;
  TDBFConnectMode FMode;
  unsigned FCodePage;
  bool FReadOnly = false;
};

// dBase IV memo file: block size in the header, an 8-byte head (sign and
// length) before each value.
class TDBFIVMemo : public TDBFMemoFile {
 public:
  TDBFIVMemo(std::string fileName, bool isNew, TDBFConnectMode mode, unsigned codePage);
};

// FoxPro memo file: big-endian header and value heads (type and length).
class TDBFFoxProMemo : public TDBFMemoFile {
 public:
  TDBFFoxProMemo(std::string fileName, bool isNew, TDBFConnectMode mode, unsigned codePage);

 protected:
  void ReadHeader() override;
};

// HiPer-Six memo file: bare value bytes; the length lives in the record's reference.
class TDBFHiPerSixMemo : public TDBFMemoFile {
 public:
  TDBFHiPerSixMemo(std::string fileName, bool isNew, TDBFConnectMode mode, unsigned codePage);
};

}  // namespace vex
