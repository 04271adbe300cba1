// DBFDBase: one open table file (".DBF") with its memo file and production
// index, and the dBase III, IV, V and VII formats. TDBFDBase is the dBase III
// table and the base of every format class; it owns its stream, memo object,
// index object and undo log, keeps one current record in a buffer and the
// records a scan read ahead in a read cache, and is not thread-safe (one
// object serves one thread).
//
// A table file is untrusted: the header, the descriptors and the record count
// are checked against each other and against the file size when it opens, so
// no later read leaves the file or the record buffer.
//
// Table file layout (little-endian, offsets from the start of the file)
//   offset          size                  content
//   0               32 (dBase VII 68)     header (kVersionAt ... below)
//   header size     32 per field (VII 48) field descriptors, then 0x0D
//   after 0x0D      any                   FoxPro fill / dBase VII property area
//   dataOffset      recLen per record     records: deletion flag, then fields
//   + n * recLen    1                     end mark 0x1A
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ByteOrder.h"
#include "DBFIndexesVex.h"
#include "DBFMemos.h"
#include "DBFReadBlocks.h"
#include "DBFUtils.h"
#include "LiteTableMembers.h"
#include "Streams.h"
#include "Variants.h"

namespace vex {

// Header fields
constexpr size_t kVersionAt = 0, kYearAt = 1, kNumRecsAt = 4, kDataOffsetAt = 8, kRecLenAt = 10,
                 kFlagsAt = 28, kLangDrvAt = 29, kLangDrvNameAt = 32;
constexpr size_t kHeaderSize = 32, kDBase7HeaderSize = 68;
// Descriptor fields (dBase III view; the FoxPro view overlays 18..31)
constexpr size_t kFieldTypeAt = 11, kFieldOffsetAt = 12, kFieldLenAt = 16, kFieldDecAt = 17,
                 kFPFlagsAt = 18, kFPAutoincNextAt = 19, kFPAutoincStepAt = 23, kFlagMDXAt = 31;
// Descriptor fields of dBase VII (48 bytes)
constexpr size_t kDB7TypeAt = 32, kDB7LenAt = 33, kDB7DecAt = 34, kDB7FlagMDXAt = 37,
                 kDB7AutoincNextAt = 42;
constexpr uint8_t kFlagProductionIndex = 0x01, kFlagMemo = 0x02;

// Where a field descriptor keeps its name, type letter, length and decimals.
struct TDBFDescriptorLayout {
  size_t NameSize, TypeAt, LenAt, DecAt;
};
constexpr TDBFDescriptorLayout kDescriptorLayout{11, kFieldTypeAt, kFieldLenAt, kFieldDecAt};
constexpr TDBFDescriptorLayout kDB7DescriptorLayout{32, kDB7TypeAt, kDB7LenAt, kDB7DecAt};

// A dBase VII standard field property (15 bytes in the property area).
struct TDBFDBase7StandardDescriptor {
  uint16_t GenNum = 0;
  uint16_t Offset = 0;  // field number counted from 1
  uint8_t Prop = 0;     // 1 required, 2 minimum, 3 maximum, 4 default, 6 constraint
  uint8_t FieldType = 0;
  uint8_t IsConstraint = 0;
  uint16_t DataOffset = 0;
  uint16_t DataLength = 0;
};

// Index objects are made through a factory per format (nullptr: no class).
using TDBFIndexFileClass = std::unique_ptr<TDBFIndexFile> (*)(TDBFDBase* parent,
                                                              const std::string& fileName,
                                                              bool isNew,
                                                              const TIndexFieldArray& fields);

// The format of an existing table file from its first byte, else the requested one.
TDBFFormat RecognizeDBFFormat(const std::string& fileName, TDBFFormat requested);
// The file name of a table name: the name with ".DBF" added, unless it
// already ends in ".dbf" (any case), when the name is the file's. A dot
// elsewhere is part of the name: table "t.v2" is file "t.v2.DBF", as the
// folder's file "t.v2.DBF" registers as table "t.v2"
// (DBFDottedNamesTest.EveryStatementFindsTheTable).
std::string TableFileName(const std::string& tableName);
// The table file of a table name in the folder database (TableFileName), as
// the name is written.
std::string TablePath(const std::string& database, const std::string& tableName);
// The path of the file in its folder whose name equals path's name without
// regard to case (an exact match first); path itself when there is none.
std::string FindFileNoCase(const std::string& path);
// Every file of the folder whose name equals the path's name without regard to case.
std::vector<std::string> FilesNoCase(const std::string& path);

// Which file a table's name named when its records were read: a rewrite
// (PACK, ZAP, ALTER, of this process or another) renames a new file over
// the table, with another device and inode, and the birth time tells a new
// file from an old one whose inode number the file system gave out again
// (0 where it keeps none). All 0: no file.
struct TDBFFileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  int64_t BornNs = 0;
  bool operator==(const TDBFFileIdentity&) const = default;
};

class TDBFJournal;
class TDBFStatementMark;
class TRewriteCommit;

class TDBFDBase {
 public:
  TDBFDBase(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
            TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);
  virtual ~TDBFDBase();
  TDBFDBase(const TDBFDBase&) = delete;
  TDBFDBase& operator=(const TDBFDBase&) = delete;

  // ---- Opening ----
  // Opens the file; true when the object is (or already was) open.
  virtual bool Open();
  // Closes the files. Inside a transaction that changed the table it commits
  // nothing: the files stay open until the transaction ends (which closes
  // them then, unless Open came in between).
  void Close();
  bool Active() const { return FStream != nullptr; }
  // Closes the table when an open fails part way, unless released: a failed
  // open leaves no file handle and no share lock behind.
  class TCloseOnFailure {
   public:
    explicit TCloseOnFailure(TDBFDBase& table) : FTable(&table) {}
    ~TCloseOnFailure() {
      if (FTable) FTable->Close();
    }
    TCloseOnFailure(const TCloseOnFailure&) = delete;
    TCloseOnFailure& operator=(const TCloseOnFailure&) = delete;
    void Release() { FTable = nullptr; }

   private:
    TDBFDBase* FTable;
  };
  const std::string& FileName() const { return FFileName; }
  // True when the open table's file may only be read: it could not be
  // opened for writing (a folder or medium the user may only read) and was
  // opened for reading. Every change (insert, edit, delete, a transaction's
  // writes) and every whole-table statement is refused then, before
  // anything is written, with an error naming the file and saying so; the
  // update lock, which needs write access, is never taken: records are read
  // as the file holds them. A journal or a commit list a writer left beside
  // such a table cannot be carried out: reading it is refused, saying why.
  // Its memo and index files are opened for reading alone too, and shared:
  // its memo values are read, and its searches go through its tags, as on a
  // table that may be written; the memo and index objects write nothing and
  // take no lock that needs write access (their own refusals stand behind
  // the table's).
  bool ReadOnly() const { return !FReadOnlyReason.empty(); }
  // True when this opener holds the table's files alone (cmExclusive on a
  // table that may be written): nobody else changes them, and what was read
  // stays true. A table that may only be read is held shared whatever the
  // connect mode, so it reads again, as a shared opener does, what a writer
  // elsewhere may have changed since.
  bool HeldExclusively() const { return FConnectMode == cmExclusive && !ReadOnly(); }
  // Raises that refusal when the table may only be read.
  void RefuseChangeIfReadOnly() const {
    if (ReadOnly()) RefuseChange();
  }
  TDBFFormat DBFFormat() const { return FDBFFormat; }
  // The format a message names. dBase IV and V tables share one class and
  // one file form (format dfdBaseV): an object made for a connection of
  // dBase IV is named so (NameFormatAs), as the connection names its format.
  std::string FormatName() const { return DBFFormatName(FNamedDBaseIV ? dfdBaseIV : FDBFFormat); }
  void NameFormatAs(TDBFFormat format) {
    if (FDBFFormat == dfdBaseV) FNamedDBaseIV = format == dfdBaseIV;
  }
  TDBFConnectMode ConnectMode() const { return FConnectMode; }
  TDBFCodePage CodePage() const { return FCodePage; }
  TDBFIndexKind IndexOnReading() const { return FIndexOnReading; }
  // The Windows code page of the text fields and memos (0: the process's ANSI page).
  unsigned TextCodePage() const { return FEncoding; }
  TDBFMemoFile* Memo() const { return FMemo.get(); }
  TDBFIndexFile* IndexFile() const { return FIndexFile.get(); }
  TIndexFileType IndexFileType() const { return FIndexFileType; }
  bool HasProductionIndex() const;
  uint8_t Version() const { return uint8_t(FHeader[kVersionAt]); }
  const std::string& Header() const { return FHeader; }

  // ---- Creation ----
  void CreateTable(const std::string& database, const std::string& tableName,
                   const TTableMembers& members);

  // ---- Navigation and records ----
  void First();
  void Next();
  bool Eof() const { return FCurrentRecNo >= GetRecordCount(); }
  int32_t RecNo() const { return FCurrentRecNo; }
  void SetRecno(int32_t value) { FCurrentRecNo = value; }
  int32_t GetRecordCount() const;
  void SetRecordCount(int32_t value);
  // Reads the current record into the record buffer, under a holding of the
  // table's update lock (LockUpdatesToRead), which other openers'
  // transactions keep from their first change to their end: a reader of
  // another thread or process waits for such a transaction (or a statement)
  // to end and reads the record whole, as committed. Without a holding
  // (another opener of this thread holds the lock for its transaction, and
  // nobody changes anything while this thread reads) it reads the record as
  // this thread's changes left it. A journal a gone writer left is put back
  // first, once per holding.
  //
  // A scan reads ahead: a record that follows the one read before and is
  // not cached brings a block of records into the read cache, and the next
  // ones come from there while the holding the block was read under lasts
  // (nobody else changed the file since); the block doubles from
  // kReadAheadMin to kReadAheadMax bytes while the scan goes on, so that a
  // scan cut by writes reads little more than it uses. Other records read
  // under a holding come from blocks of the file kept while it lasts (see
  // kReadBlock); every record read without a holding is read alone. Raises
  // for a record past the count and for one the file no longer holds whole
  // (never writes the table's records; a put-back journal does).
  bool ReadRecord();
  // True when the current record was read where a transaction that has not
  // ended may have changed it (this object's own, or another opener's of
  // this thread): a later ROLLBACK may cut off the memo blocks it refers to,
  // and a later append take them. Such a reader calls ReadRecordMemos.
  bool RecordUncommitted() const { return FRecordUncommitted; }
  // Reads the current record's memos now and keeps them with it: until the
  // next ReadRecord, its memo values come from there (TDBFMemoFile's kept
  // values). A memo that cannot be read is left to raise when asked.
  void ReadRecordMemos();
  // Forgets the records read ahead and the blocks kept, as whoever puts
  // back or may have written the file halfway must (a rollback, a failed
  // write). This object's own writes keep them: the bytes written are copied
  // in. Another opener's changes need no call: they come in only through a
  // break in the holding, and the blocks serve only under the holding they
  // were read under.
  void InvalidateReadCache() {
    ForgetReadAhead();
    FReadBlocks.Clear();
    FReadBlocksUnder = 0;
  }
  // Forgets the records read ahead, keeping the blocks.
  void ForgetReadAhead() {
    FReadCache.clear();
    FReadCacheAt = -1;
    FReadCacheUnder = 0;
    FReadAhead = kReadAheadMin;
  }
  // A sample's reads (a plan's look at records spread over the table) keep
  // no block: each goes through one block of room, which serves the next
  // read of the same block under the same holding until the sample ends. A
  // block kept is room taken for the object's life, and a sample's blocks
  // would serve nothing after it: its holding ends with it.
  void SetSampling(bool sampling) {
    FSampling = sampling;
    FSampleBlockAt = -1;
  }
  static constexpr int64_t kReadAheadMin = 4 * 1024, kReadAheadMax = 128 * 1024;
  // A record read out of order comes from a block of kReadBlock bytes of
  // the file (from a multiple of kReadBlock), read whole and kept while the
  // holding it was read under lasts, up to kReadBlocksBudget bytes (the
  // blocks read first; later ones serve once): updates by key read most
  // records from memory, and the file's cache answers one read per block.
  static constexpr int64_t kReadBlock = 4 * 1024;
  static constexpr size_t kReadBlocksBudget = 8 * 1024 * 1024;
  void WriteRecord();
  // Where record recNo (from 0) starts in the table file.
  int64_t RecordOffset(int32_t recNo) const {
    return int64_t(ReadLE16(ByteSpan(FHeader), kDataOffsetAt)) +
           int64_t(recNo) * int64_t(FCurrentRecordBuffer.size());
  }
  void WriteHeader();
  void WriteFieldDescriptor(int fieldNo);
  const std::string& RecordBuffer() const { return FCurrentRecordBuffer; }

  // ---- Fields ----
  int FieldCount() const { return FFieldCount; }
  std::string GetField(int fieldNo) const;
  int GetFieldNo(const std::string& fieldName) const;
  bool GetFieldIsKey(int fieldNo) const { return FKeyFields.at(fieldNo); }
  // Whether a tag the index file keeps unique (each key once) is on the
  // field: only such a tag makes the field a key of the table's rows. A tag
  // of CREATE INDEX or PRIMARY KEY holds every record's key, repeated ones
  // too (the DBF road keeps no key constraint), so it identifies no row.
  bool GetFieldIsUniqueKey(int fieldNo) const;
  int32_t GetFieldOffset(int fieldNo) const { return FOffsets.at(fieldNo); }
  int NullMaskFieldIndex() const { return FNullMaskFieldIndex; }

  virtual char GetFieldType(int fieldNo) const { return Descriptor(fieldNo)[FLayout->TypeAt]; }
  virtual int GetFieldDbfType(int fieldNo) const;
  virtual int GetFieldLength(int fieldNo) const;
  virtual int GetFieldNumDecimal(int fieldNo) const;
  virtual int GetFieldFlags(int) const { return 0; }
  virtual bool GetFieldNullable(int) const { return false; }
  virtual bool GetFieldTypeIsMemo(char letter) const { return letter == 'M' || letter == 'G'; }
  virtual AnsiString GetFieldName(int fieldNo) const;
  virtual bool IsSystemField(int) const { return false; }
  virtual bool IsFieldTypeAllowed(char letter) const;
  virtual bool IsIndexTypeAllowed(char letter) const;
  virtual int GetNullableFieldCount() const { return 0; }
  virtual int GetNullFlagsLength(int) const { return 0; }

  // ---- Values ----
  // The value of a field of the current record (unassigned when absent).
  virtual void GetFieldValue(int fieldNo, Variant& value);
  virtual bool GetFieldNull(int fieldNo);
  // Encodes the value into the field; an autoincrement field that generates
  // a number (generateAutoInc, on insert) hands it back in value.
  virtual void SetFieldValue(int fieldNo, TVirtualValue& value, bool generateAutoInc);
  // The field's decoded text (UTF-8), trailing blanks and control characters removed.
  std::string GetFieldAsString(int fieldNo);
  double GetFieldAsFloat(int fieldNo);
  // Readings of the text-coded letters straight from the record bytes, for
  // the engine's column values; each gives exactly what GetFieldValue gives
  // and false where the bytes are not in the plain form it reads (the
  // caller then takes GetFieldValue). The field is not null.
  //   N, F: digits without fraction, the value within 64 bits (what
  //         GetFieldValue gives a field without decimals).
  bool GetFieldAsExactInteger(int fieldNo, int64_t& value) const;
  // True when the format's null test of N and F fields is the common one
  // (GetCommonFieldNull: the field's last byte is a blank, or the field is
  // asterisks alone, another writer's number without a value). A format class
  // whose GetFieldNull answers otherwise for those letters clears
  // FCommonNumberNull (Visual FoxPro, which reads its null flags).
  bool CommonNumberNull() const { return FCommonNumberNull; }
  // GetFieldNull, then GetFieldAsExactInteger (whole) or GetFieldAsFloat, of
  // an N or F field of a format with the common null test, looking at the
  // field's bytes once: the engine reads such a column for every row. Null
  // is efNull; false where GetFieldAsExactInteger answers false.
  bool GetCommonNumberForEngine(int fieldNo, bool whole, TEngineFieldValue& value);
  // Whether the field's stored number (not blank) reads as the double, as
  // the engine reads it, and the engine holds it only as that double: not a
  // whole number of 64 bits of a field without decimals, nor a number of at
  // most 15 significant digits.
  bool StoredNumberReadsAs(int fieldNo, double value);
  //   D: the date as "yyyy-mm-dd" (the engine's text of the date value).
  bool GetFieldAsDateText(int fieldNo, char (&text)[10]) const;
  //   C: the text without trailing blanks when every byte is seven-bit
  //      (the same characters in every code page); a view of the record.
  bool GetFieldAsSevenBitText(int fieldNo, std::string_view& text) const;
  virtual void WriteMemoReference(int fieldNo, uint32_t blockNo, int64_t size);
  virtual std::string GetIndexKeyData(const TVirtualValue& value, int fieldNo, int idxNo);
  // Describes a field to the virtual tables; idx is the next Visual FoxPro
  // null-flag bit number (from 1 for the first field).
  virtual void DescribeField(int fieldNo, int& idx, TVirtualFieldDesc& fieldDesc);

  // ---- Changes and the undo log ----
  // Outside a transaction each change stands whole on disk when it returns:
  // an insert writes its record, then the header's record count.
  //
  // Inside a transaction (SetInTransaction(true)) the first change takes the
  // table's update lock (see TFileLocks::LockUpdates) and keeps it until
  // the commit or the rollback, so no other opener appends over records the
  // header does not count yet. Inserted records are gathered and written in
  // pieces past the counted ones; the header's count is written once, by
  // CommitTransaction. Edits and deletions are written at once and logged.
  // Every file of the table (table, memo, index) is watched by the
  // transaction's rollback journal (DBFJournal.h), which keeps the bytes
  // each change overwrites; removing it after the last write commits. A
  // crash before that leaves the journal, and the next opener that finds
  // its writer gone puts it back: the table is as it was before the
  // transaction, records, memos and keys alike. Another program that reads
  // the files without the journal meets the transaction's edits and
  // deletions while it runs, and after a crash until an opener of this
  // system puts the journal back.
  void InsertRecord(std::vector<TVirtualValue>& values);
  void EditRecord(std::vector<TVirtualValue>& values);
  // Before a statement reads a shared table (a scan, a search through the
  // tags): takes the table's update lock, so that no other opener's change
  // of the index pages or the record count is met halfway, and reads again
  // what other openers committed since (the record count, the index's
  // headers), so that the statement finds every committed row. False: no
  // lock was taken (an exclusive table, or another opener of this thread
  // holds it for a transaction and changes nothing meanwhile). A true call
  // ends with EndRead (nothing when the table was closed since: the close
  // let go of the lock). See TDBFReadLock.
  bool BeginRead();
  void EndRead();
  bool GetRecordDeleted() const;
  void SetRecordDeleted(bool value);
  bool InTransaction() const { return FInTransaction; }
  // True from the transaction's first change of this table to its end: the
  // table's update lock and journal are held, and only COMMIT or ROLLBACK
  // end them (Close, a release or a Refresh leave them to that end). A
  // whole-table statement on the table is refused meanwhile.
  bool ChangedInTransaction() const { return FTransactionBegun; }
  // True starts a transaction; false commits an open one.
  void SetInTransaction(bool value);
  // Called before SetInTransaction(true): the transaction is one
  // statement's (an UPDATE, DELETE or INSERT ... SELECT run as a transaction
  // of its own, so that one that fails changes nothing). Its journal entries
  // and all its changes wait in memory until its end (DBFJournal.h): a
  // statement that changed one row then writes it with no flush, under a
  // journal file it never flushes (none for one write), so that a kill
  // leaves the row wholly before or after; one that changed
  // more rows, or outgrew what it may hold, makes its journal durable first
  // and commits as a transaction; a rollback before the end finds nothing
  // written. The transaction's end clears it.
  void SetStatementAlone(bool value) { FStatementAlone = value; }
  void ClearTransactionData() { FTransactionChanges = 0; }
  // Writes the gathered records and the header's count, lets go of the
  // update lock and ends the transaction. The states of DBFJournal.h: a
  // failure before the commit point keeps the journal and the lock, and
  // every change and COMMIT raise until a rollback; one after it ends the
  // transaction as committed and raises saying its flush was not confirmed
  // (a rollback then raises too; a commit confirms it again).
  void CommitTransaction();
  // The transactions of several tables of one folder as one (a super-journal,
  // DBFJournal.h); each ends as CommitTransaction ends one (end: its
  // transaction data go and InTransaction becomes false).
  static void CommitTransactions(const std::vector<TDBFDBase*>& tables, bool end);
  // Puts the journal back: the table, memo and index files are as they
  // were before the transaction's first change, and this object reads them
  // again. Ends the transaction; when the put-back fails, the transaction
  // stays (the journal and the update lock with it) for another try.
  void RollbackTransaction();
  // The inserts, edits and deletions of the transaction so far (what they
  // changed is put back from the journal).
  int64_t TransactionChanges() const { return FTransactionChanges; }
  // A statement inside the transaction (nothing outside one): from
  // BeginStatement to EndStatement (its changes stay in the transaction) or
  // RollbackStatement (they are undone and the transaction goes on, as
  // before the statement). What it overwrites is kept in memory until then
  // (DBFStatementMark.h), by every statement, one that changes one row
  // too: the engine may change that row more than once (an UPDATE ... FROM
  // joins it to several rows), and a later change that fails leaves the
  // earlier ones to undo. A RollbackStatement that fails leaves the
  // transaction Broken: only its rollback goes on from there.
  void BeginStatement();
  void EndStatement();
  void RollbackStatement();
  // The holding of the table file's update lock this object keeps (in use
  // or idle; see TFileLocks::HeldTake), 0 when none. The same number at two
  // moments: no other opener changed the table's files in between.
  uint64_t UpdateLockHeld() const { return FStream ? FStream->Locks().HeldTake() : 0; }
  // Writes the records a transaction gathered (past the counted ones), so
  // that a read of this object finds them; nothing when there are none.
  void WritePendingRecords();

  // ---- Whole-file rewrites (DBFDBase_Rewrite.cpp, DBFDBase_Alter.cpp) ----
  // Every new file (table, memo, index) is written whole under a temporary
  // name and flushed; then a commit list naming the moves is written, and the
  // files are renamed over the old ones. An interruption before the list
  // stands leaves the old files; one after it is finished by the next Open.
  // A rewrite keeps other openers out only on an object opened Exclusive (as
  // the Direct road's table statements open theirs): from its first read
  // until its new files stand, the new table file included.
  // Removes deleted records (packDbf) and rewrites the memo file with only
  // the values the records refer to (packMemo); both false means both. The
  // index is rebuilt. The table is left open, except after a memo rewrite.
  virtual void PackTable(bool packMemo, bool packDbf);
  // Removes every record and empties the memo and index files; the table stays open.
  virtual void ZapTable();
  // Rebuilds every tag of the production index from the live records.
  virtual void ReindexTable();
  // ALTER TABLE: members hold exactly one column. Add appends the field (its
  // constraints may ask for a tag); Drop removes the field of that name with
  // its tags; Alter changes the type, length or decimals of the field of that
  // name in place, converting every value.
  void AlterTableAddField(const TTableMembers& members);
  void AlterTableDropField(const TTableMembers& members);
  void AlterTableAlterField(const TTableMembers& members);
  // Raises what AlterTableAddField (adding) or AlterTableAlterField would
  // raise about the one column's definition before writing anything (its
  // name taken by another field, its type or length), on the open table;
  // nothing when the field to alter is missing.
  void CheckAlterField(const TTableMembers& members, bool adding);
  // CREATE INDEX (members: the key column and one constraint naming the tag)
  // and DROP INDEX (each constraint names a tag).
  void AlterTableCreateIndex(const TTableMembers& members);
  void AlterTableDropIndex(const TTableMembers& members);
  // Deletes the memo file, the index file, then the table file; missing files
  // are skipped, so an interrupted drop can be run again.
  void DropTable();

  // ---- Files replaced under an opener ----
  // True when the table file this object has open is no longer the table:
  // another program renamed a new file over it or removed it. Such an object
  // reads and writes files that are no longer the table: it must open again.
  // Asked of the open table file only: a rewrite of this system replaces a
  // memo file only with its table file, and an index file alone only while
  // it holds the table exclusively, which no opener shares. A rewrite of
  // this system never replaces files under a shared opener at all (it
  // waits for no holder), so the question is about other programs: it is
  // asked once per holding of the update lock, not at every statement of a
  // run that keeps the lock (a system call each, a third of an insert).
  bool FilesReplaced();
  // The identity of the table file this object has open; all 0 when none
  // is open (or the file system cannot say).
  TDBFFileIdentity FileIdentity() const;
  // Delete the memo (index) file; an open table's header loses its mention.
  void DropMemoFile();
  void DropIndexFile();

 protected:
  virtual void FillFieldDescriptor(std::string& descriptor, TColumnInfo& column,
                                   int32_t& recordLength);
  virtual void SetIndexFlag(std::string& descriptor, const TConstraintInfo& constraint);
  virtual void SetMemoFlag(bool flag);
  virtual void OpenProductionIndex() {}
  virtual std::unique_ptr<TDBFMemoFile> NewMemo(const std::string& fileName, bool isNew);
  virtual TDBFIndexFileClass GetIndexClass() const { return nullptr; }
  virtual std::string GetMemoExt() const { return ".DBT"; }
  virtual std::string GetIndexExt() const { return {}; }
  // Writes the bytes a field holds without a value (used to clear a new record).
  virtual void ClearField(int fieldNo);
  // The encodings the formats share: letters C, N, F, D, L and the memo letters.
  void SetCommonFieldValue(int fieldNo, char letter, const TVirtualValue& value);
  bool GetCommonFieldNull(int fieldNo, char letter);
  void GetCommonFieldValue(int fieldNo, char letter, Variant& value);
  void SetMemoValue(int fieldNo, const TVirtualValue& value);
  // Reads the memo of a block into bytes; false without one.
  bool ReadMemo(int fieldNo, int64_t block, int64_t len, std::string& bytes);

  // Access to the descriptor and record bytes.
  // Inline: every value read or written asks for its field's type and bytes.
  std::string& Descriptor(int fieldNo) { return FFields.at(size_t(fieldNo)); }
  const std::string& Descriptor(int fieldNo) const { return FFields.at(size_t(fieldNo)); }
  std::string FieldBytes(int fieldNo) const;
  std::string_view FieldView(int fieldNo) const {
    return std::string_view(FCurrentRecordBuffer)
        .substr(size_t(FOffsets.at(fieldNo)), size_t(FLengths.at(fieldNo)));
  }
  void PutFieldBytes(int fieldNo, const std::string& bytes);  // exactly the field length
  uint8_t* FieldData(int fieldNo) {
    return reinterpret_cast<uint8_t*>(FCurrentRecordBuffer.data()) + FOffsets.at(fieldNo);
  }
  [[noreturn]] void Fail(const std::string& what) const;
  // The refusal of RefuseChangeIfReadOnly.
  [[noreturn]] void RefuseChange() const;
  [[noreturn]] void FailField(int fieldNo, const std::string& what) const;
  // A conversion error for a date field of the current record whose stored
  // text is no date, naming the table, the field and the record.
  [[noreturn]] void FailDateText(int fieldNo, const std::string& text) const;
  // Raises when the table has a production index that no class keeps, or a
  // tag whose keys cannot be built (a FOR filter, no single field).
  // Inline: every change asks, and the answer stands while the tags do.
  void CheckIndexKept() const {
    if (FIndexFile && FIndexFile->TagsVersion() == FKeysBuildableFor &&
        FFieldCount == FKeysBuildableFields)
      return;
    CheckIndexKeptAnew();
  }
  void CheckIndexKeptAnew() const;
  bool IndexKeysBuildable(int idxNo) const;
  // Raises before creation when a field's tag cannot be made: its keys
  // cannot be built, or are too long. The message names what was asked: a
  // primary key (CREATE TABLE, ALTER TABLE), or the index of CREATE INDEX
  // (its name given as createIndex).
  void CheckIndexFieldsBuildable(const TIndexFieldArray& fields,
                                 const std::string* createIndex = nullptr) const;
  // Whether a tag can be made on a field of the type: the format indexes the
  // type and this system builds its keys.
  bool TagBuildableOn(char letter) const;
  // The types of field a tag can be made on, as CREATE TABLE names them
  // ("char, numeric and date"); empty when the format has no index file.
  std::string IndexedTypeNames() const;
  // The longest key a tag of this format's index file can hold (0: no limit
  // beyond the field's own) and a tag's key length on field fieldNo.
  virtual int MaxIndexKeyLength() const { return 0; }
  virtual int IndexKeyLength(int fieldNo) const { return GetFieldLength(fieldNo); }
  void CheckIndexKeysBuildable() const;
  // The key type letters GetIndexKeyData builds.
  virtual std::string_view BuiltKeyTypes() const { return "CND"; }
  // The value a record's key is built from: the field's stored text.
  virtual TVirtualValue RecordKeyValue(int fieldNo);
  // The key of every tag for the current record buffer (none without index).
  std::vector<std::string> RecordKeys();
  // The keys of an edit: for every tag whose key's sources (its field and the
  // null flags) differ between before (the record as read) and the current
  // buffer, the key of each; empty for the others, whose key stands. False
  // when every key stands (no tag to change): the vectors are then left as
  // they were, and mean nothing.
  bool EditedRecordKeys(std::string& before, std::vector<std::string>& oldKeys,
                        std::vector<std::string>& newKeys);
  // Empties the index object (the table's own or a temporary copy bound in
  // its place) and adds the keys of every live record.
  void RebuildIndexKeys();
  // The file name of this table with its extension replaced (".TMP.DBF", ...).
  std::string SiblingName(const std::string& ext) const;
  // A copy of the production index file under the temporary index name,
  // opened with this table (nullptr without index file).
  std::unique_ptr<TDBFIndexFile> OpenIndexCopy();
  // A new production index file with the tags of fields, made with this table.
  std::unique_ptr<TDBFIndexFile> NewIndexFile(const std::string& fileName,
                                              const TIndexFieldArray& fields);
  // Makes such a file the open table's production index; the header says so.
  void AttachNewIndexFile(const std::string& fileName, const TIndexFieldArray& fields);
  // The header, the descriptors and the terminator (with the FoxPro area);
  // dataOffset and recLen of the header are set.
  std::string AssembleHeaderArea(std::string header, std::vector<std::string>& descriptors,
                                 int32_t recLen) const;
  // Fills the descriptor of an added or altered field from the one column and
  // its constraints, checking its length and that its name as stored repeats
  // no other field's (fieldNo: the field it replaces, FFieldCount for a new
  // one); returns its letter.
  char RefillDescriptor(std::string& descriptor, const TTableMembers& members, int fieldNo,
                        int32_t& length);
  // Writes the new table file: the header area, then every record (deleted
  // ones too) with bytes at..at+len replaced by insert, then the end mark.
  void WriteSplicedTable(const std::string& fileName, std::string headerArea, size_t at, size_t len,
                         const std::string& insert, const std::vector<int>& oldFieldOf,
                         const std::vector<std::string>& descriptors);
  // The fields' descriptors with Visual FoxPro record offsets set from 1.
  void SetRecordOffsets(std::vector<std::string>& descriptors) const;
  // Visual FoxPro: moves the null and length flag bits of each field from
  // the old record into the new one of the new descriptors (oldFieldOf: the
  // old field number of each new field, -1 for a new one).
  void CarryFlagBits(const std::string& oldRecord, std::string& newRecord,
                     const std::vector<int>& oldFieldOf,
                     const std::vector<std::string>& descriptors) const;
  // Replaces the keys of record recNo (counted from 0) tag by tag.
  void ReplaceRecordKeys(const std::vector<std::string>& oldKeys,
                         const std::vector<std::string>& newKeys, int32_t recNo);
  // The mode the table's files are opened in: read-write, with the share
  // lock of the connect mode.
  uint16_t StreamMode() const {
    return fmOpenReadWrite | (FConnectMode == cmExclusive ? fmShareExclusive : fmShareDenyNone);
  }
  // Opens the table file (FStream) for Open: the stream a rewrite held for
  // it, else the file with the connect mode's share lock. Under that lock no
  // rewrite of the file can begin; one interrupted after its commit list
  // stood, or finishing under another opener's hold of the old file, is
  // carried out first (FinishCommittedRewrite), and the file is opened again
  // when that replaced it.
  void OpenTableStream();
  // CreateTable's files, from the assembled header area (past the header):
  // the table file, the memo file (hasMemo) and the production index with
  // the tags of indexFields, put in place of the files of that name.
  void WriteNewTableFiles(const std::string& area, bool hasMemo,
                          const TIndexFieldArray& indexFields);
  // The rest of WriteNewTableFiles once the new table file holds its name:
  // the commit list moves the memo and index files in and removes others.
  void PlaceNewTableFiles(TRewriteCommit& commit, const std::string& memoName,
                          const std::string& indexName, bool hasMemo, bool hasIndex);
  // Carries out a rewrite's commit and closes the table. A rewrite that
  // moves a new table file into place (tableTmp, its temporary name) opens it
  // first, with the table's own share lock, and the next Open takes that
  // stream: the new file is held from the moment it stands.
  void CommitRewrite(TRewriteCommit& commit, const std::string& tableTmp);
  std::string ReadFileBytes(int64_t offset, int64_t count);
  void WriteFileBytes(int64_t offset, std::string_view bytes);
  // Shared mode, under the table's update lock: reads again what other
  // openers change (forAppend: the record count and, when the count moved,
  // the field descriptors with their autoincrement counters; always: the
  // index file's state). Nothing in Exclusive mode, where no other opener
  // exists.
  void ReloadSharedState(bool forAppend);
  // The record count and descriptors again, after another opener appended.
  void ReloadAfterOtherAppends(int32_t numRecs);
  // The first change of a transaction: takes the update lock for the rest
  // of it, reads the shared state and starts the journal, which watches
  // the table's files from here on.
  void BeginTransactionChange();
  // The statement's mark watches the streams from its first change on.
  void WatchStatementChanges();
  void ReleaseStatementMark();
  // The transaction's writes done: the gathered records, then the header
  // when the count moved; the journal's removal commits them, and the
  // update lock is let go.
  void FinishTransactionWrites();
  // The gathered records and the header's count; a failure breaks the journal.
  void WriteTransactionEnd();
  // After CommitJournals raised: an unconfirmed commit ends the hold.
  void AfterCommitFailure();
  // At Open, a journal beside the table: put back under the update lock.
  void PutBackJournalAtOpen();
  // Under the update lock, once per holding of it (and at Open when this
  // opener is the table's only one): a journal another opener left beside
  // the table belongs to a writer that is gone; it is put back and the
  // table read again. Nothing while this object's own transaction runs.
  void PutBackLeftJournal();
  // After a journal was put back: the header, the record count, the
  // descriptors and the index's state as the files now hold them.
  void ReloadAfterPutBack();
  void EndTransactionHold();
  // Checks one field's length against its type when a table opens.
  virtual void CheckFieldSize(int fieldNo, char letter, int length);
  // Assigns the Visual FoxPro null-flag bits in field order.
  virtual void AssignNullFlagBits() {}

  TDBFFormat FDBFFormat = dfdBaseIII;
  // See NameFormatAs.
  bool FNamedDBaseIV = false;
  // See CommonNumberNull.
  bool FCommonNumberNull = true;
  std::string FFileName;
  std::unique_ptr<TFileStream> FStream;
  // The stream the next Open takes instead of opening the table file (see
  // CommitRewrite).
  std::unique_ptr<TFileStream> FHeldStream;
  std::unique_ptr<TDBFMemoFile> FMemo;
  std::vector<std::string> FFields;  // descriptors as in the file
  int FFieldCount = 0;
  size_t FFieldSize = 32;
  const TDBFDescriptorLayout* FLayout = &kDescriptorLayout;
  std::vector<int32_t> FOffsets;
  std::vector<int32_t> FLengths;
  std::vector<bool> FKeyFields;
  std::string FHeader;
  size_t FHeaderSize = kHeaderSize;
  int32_t FCurrentRecNo = -1;
  int32_t FRecordCount = 0;  // the records the file holds (the header may claim more)
  std::string FCurrentRecordBuffer;
  // A new record and the end mark after it, as one write; kept for its room.
  std::string FRecordWithEndMark;
  // An edited record as it was read, and its old and new keys; kept for
  // their room.
  std::string FRecordBeforeEdit;
  std::vector<std::string> FEditOldKeys, FEditNewKeys;
  // The tags (TDBFIndexFile::TagsVersion) and the field count that
  // CheckIndexKeysBuildable found every key of buildable for; 0: none yet.
  // Every change checks, and the tags change far less often than records.
  mutable uint64_t FKeysBuildableFor = 0;
  mutable int FKeysBuildableFields = -1;
  // The read cache: whole records of the file from offset FReadCacheAt (-1:
  // empty), as this object last read or wrote them.
  std::string FReadCache;
  int64_t FReadCacheAt = -1;
  // The holding of the update lock the read cache was filled under (see
  // TFileLocks::HeldTake): it serves while the stream still keeps that
  // holding. 0: it serves nobody; kHeldExclusively: the table is held
  // exclusively and nobody else changes it.
  uint64_t FReadCacheUnder = 0;
  static constexpr uint64_t kHeldExclusively = UINT64_MAX;
  // True when the read cache may serve now (asked for every record read).
  bool ReadCacheHeld() const {
    if (FReadCacheUnder == kHeldExclusively) return true;
    return FReadCacheUnder != 0 && FStream->Locks().HeldTake() == FReadCacheUnder;
  }
  // The blocks kept (see kReadBlock), and the holding they were read under
  // (as FReadCacheUnder).
  TDBFReadBlocks FReadBlocks{kReadBlock, kReadBlocksBudget};
  uint64_t FReadBlocksUnder = 0;
  std::string FReadBlockOnce;  // a block read past the budget, or a sample's
  // See SetSampling: the block FReadBlockOnce holds for the sample (-1:
  // none), its bytes and its holding.
  bool FSampling = false;
  int64_t FSampleBlockAt = -1;
  int64_t FSampleBlockSize = 0;
  uint64_t FSampleBlockUnder = 0;
  // Reads count bytes at offset through the blocks kept, under the holding
  // under; the bytes read (fewer where the file ends).
  int64_t ReadThroughBlocks(int64_t offset, char* out, int64_t count, uint64_t under);
  // ReadRecord of a record the read cache does not serve: read from offset
  // at under a holding of the update lock (records ahead of it too when the
  // read follows the one before, sequential).
  bool ReadRecordFromFile(int64_t at, bool sequential);
  // See RecordUncommitted.
  bool FRecordUncommitted = false;
  int64_t FReadAhead = kReadAheadMin;  // the bytes the next block read takes
  int32_t FLastReadRecNo = -1;         // the record ReadRecord read last (-1: none)
  bool FHasSqlTableFiles = false;
  bool FHasDbtMemoFiles = false;
  TIndexFileType FIndexFileType = itNDX;
  std::unique_ptr<TDBFIndexFile> FIndexFile;
  std::vector<TDBFDBase7StandardDescriptor> FConstraints;
  int64_t FPropDataOffs = 0;
  std::vector<int> FFieldNoToFieldMaskIndex;
  std::vector<int> FFieldNoToFieldHasLenIndex;
  int FNullMaskFieldIndex = -1;
  bool FInTransaction = false;
  int64_t FTransactionChanges = 0;
  bool FStatementAlone = false;  // see SetStatementAlone
  // Set from the transaction's first change to its end: the update lock is
  // held, and what the table was before it is kept for a rollback.
  bool FTransactionBegun = false;
  int32_t FTransactionRecordCount = 0;
  // The transaction's journal, watching the streams above (destroyed before them).
  std::unique_ptr<TDBFJournal> FJournal;
  // The statement of the transaction that runs (BeginStatement): its mark,
  // whether the transaction had changed nothing before it, and the record
  // count and change count when it began.
  std::unique_ptr<TDBFStatementMark> FStatementMark;
  bool FStatementBeganClean = false;
  int32_t FMarkRecordCount = 0;
  int64_t FMarkChanges = 0;
  // The last commit passed its commit point, but its flush was not confirmed.
  bool FCommitUnconfirmed = false;
  // Close was called during the transaction: the transaction's end closes.
  bool FCloseWhenDone = false;
  // The update-lock holding under which PutBackLeftJournal last looked (0: none).
  uint64_t FJournalAskedUnder = 0;
  // Inserted records of the transaction not written yet: records
  // FPendingFrom.. in order.
  std::string FPendingRecords;
  int32_t FPendingFrom = 0;
  // The update-lock holding (TFileLocks::UpdateLockTake) under which a plain
  // insert last left the file's count and descriptors equal to this object's;
  // 0: not known. Any write of the table file and every re-read forget it.
  // While the stream's holding is still the same, no other opener appended.
  uint64_t FStateKeptUnder = 0;
  // The holding under which BeginRead last read the count and the index's
  // headers again; 0: not known. Every change and every re-read forget it.
  uint64_t FReadKnownUnder = 0;
  // The holding under which the last edit left the index object and the
  // records read ahead as the files hold them; 0: not known. Every other
  // change and every put-back forget it.
  uint64_t FEditKnownUnder = 0;
  // The holding kept when FilesReplaced last asked the file system (0: none
  // was kept, or it never asked).
  uint64_t FReplacedAskedUnder = 0;
  // Why the table's file may only be read (the system's reason); empty
  // while it may be written (see ReadOnly).
  std::string FReadOnlyReason;
  TDBFCodePage FCodePage;
  unsigned FEncoding = 0;
  TDBFConnectMode FConnectMode;
  TDBFIndexKind FIndexOnReading;
};

// dBase IV: production index ".MDX", dBase IV memo file. Serves only as base.
class TDBFDBaseIV : public TDBFDBase {
 public:
  TDBFDBaseIV(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
              TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);

 protected:
  std::unique_ptr<TDBFMemoFile> NewMemo(const std::string& fileName, bool isNew) override;
  std::string GetIndexExt() const override { return ".MDX"; }
  TDBFIndexFileClass GetIndexClass() const override;
  std::string GetIndexKeyData(const TVirtualValue& value, int fieldNo, int idxNo) override;
  void SetMemoFlag(bool flag) override;
  void SetIndexFlag(std::string& descriptor, const TConstraintInfo& constraint) override;
  void OpenProductionIndex() override;
};

// dBase IV and V tables: every such table is a TDBFDBaseV of format dfdBaseV.
class TDBFDBaseV : public TDBFDBaseIV {
 public:
  TDBFDBaseV(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
             TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);
  bool IsFieldTypeAllowed(char letter) const override;
  bool IsIndexTypeAllowed(char letter) const override;
  int GetFieldDbfType(int fieldNo) const override;
  bool GetFieldNull(int fieldNo) override;
  void GetFieldValue(int fieldNo, Variant& value) override;
  void SetFieldValue(int fieldNo, TVirtualValue& value, bool generateAutoInc) override;
};

// dBase VII: 68-byte header, 48-byte descriptors, binary integer, double,
// autoincrement and time-stamp fields, and a field-property area.
class TDBFDBaseVII : public TDBFDBaseV {
 public:
  TDBFDBaseVII(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
               TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);
  bool Open() override;
  bool IsFieldTypeAllowed(char letter) const override;
  bool IsIndexTypeAllowed(char letter) const override;
  int GetFieldDbfType(int fieldNo) const override;
  bool GetFieldTypeIsMemo(char letter) const override {
    return letter == 'B' || letter == 'M' || letter == 'W';
  }
  bool GetFieldNull(int fieldNo) override;
  void GetFieldValue(int fieldNo, Variant& value) override;
  void SetFieldValue(int fieldNo, TVirtualValue& value, bool generateAutoInc) override;
  // The value of one standard property (required flag, default value).
  void GetPropValue(int propIndex, Variant& value);
  const std::vector<TDBFDBase7StandardDescriptor>& Constraints() const { return FConstraints; }
  void DescribeField(int fieldNo, int& idx, TVirtualFieldDesc& fieldDesc) override;

 protected:
  void FillFieldDescriptor(std::string& descriptor, TColumnInfo& column,
                           int32_t& recordLength) override;
  void SetIndexFlag(std::string& descriptor, const TConstraintInfo& constraint) override;
  void ClearField(int fieldNo) override;
  std::string_view BuiltKeyTypes() const override { return "CND+IO@"; }
  TVirtualValue RecordKeyValue(int fieldNo) override;
  std::string GetIndexKeyData(const TVirtualValue& value, int fieldNo, int idxNo) override;
};

// Holds a table as BeginRead says for one scope.
class TDBFReadLock {
 public:
  explicit TDBFReadLock(TDBFDBase& table) : FTable(table), FLocked(table.BeginRead()) {}
  ~TDBFReadLock() {
    if (FLocked) FTable.EndRead();
  }
  TDBFReadLock(const TDBFReadLock&) = delete;
  TDBFReadLock& operator=(const TDBFReadLock&) = delete;

 private:
  TDBFDBase& FTable;
  bool FLocked;
};

// Carries out the commit list of a rewrite of the table's files that was
// interrupted or is finishing under another opener (Open calls it, holding
// the table file's share lock; nothing when there is none or it was never
// completed). When the caller is the table's only opener (alone), it also
// removes a list cut short and the temporary files a rewrite cut short left
// beside the table; while others hold the table they may be its rewrite's.
void FinishCommittedRewrite(const std::string& tableFile, bool alone);

// Every hold of a table file (an opener's, a whole-table statement's) goes
// through here: opens path with the share lock of mode, then makes sure that
// the file locked is the one the path names now. Another opener's rewrite
// may move a new file into place between the open and the lock; a lock on
// the old file, which has lost its name, holds nothing, so the file that is
// there is opened and locked again (a few times, then it raises naming the
// file). onLocked runs on each locked file that is the table (an opener
// finishes a standing commit list there, which may replace the file: it is
// checked again after). held: a stream a rewrite already holds on the file,
// taken first. Another opener's hold refuses as the share lock does
// (EFileInUse).
std::unique_ptr<TFileStream> HoldTableFile(const std::string& path, uint16_t mode,
                                           const std::function<void(TFileStream&)>& onLocked = {},
                                           std::unique_ptr<TFileStream> held = nullptr);

// Why a file may be read but not written: the system's reason ("Permission
// denied", "Read-only file system") when it cannot be opened for writing
// and can be opened for reading; empty otherwise (it may be written, or it
// cannot be read either). Asked through the file operations.
std::string WriteRefusal(const std::string& path);
// The error of a change or a whole-table statement refused on a table whose
// file may only be read, naming the file and the system's reason.
std::string ReadOnlyTableMessage(const std::string& path, const std::string& reason);

// Shared helpers of the format classes.
// The shortest fixed-notation text of a number that fits a field of the
// given width ("Numeric overflow ..." naming field and value otherwise).
std::string FormatNumberForField(const TVirtualValue& value, int width,
                                 const std::string& fieldName);
// The lengths a field type allows (false: a letter without a layout).
bool FieldLengthRange(char letter, TDBFFormat format, int& lo, int& hi);
// The text of a "C" key transformed by a tag's function.
std::string ApplyKeyFunction(std::string text, const TDBFExpressionValue& e);
// A date-time from "yyyy-mm-dd[ hh:mm:ss[.fff]]" (fractions rounded to milliseconds).
bool TryParseDBFDateTime(std::string_view text, TDateTime& value);

}  // namespace vex
