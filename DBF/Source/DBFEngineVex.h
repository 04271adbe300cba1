// DBFEngineVex: the Direct road of the DBF provider.
//
//   TDBFData               one table file served to the virtual-table module
//                          as a data source: owns the table file object of the
//                          file's format, describes its fields as virtual
//                          columns, walks its live records for the engine
//                          (sequentially, through the table's index file or
//                          through an in-memory local index) and hands
//                          inserted, updated and deleted rows to the table
//                          file. Owned by its virtual table. Bookmarks are
//                          record numbers counted from 1 (0: before the first).
//   TDBFDirectCommand      the engine command of a Direct connection; carries
//                          out the table statements (CREATE TABLE, DROP TABLE,
//                          PACK, ZAP, REINDEX, ALTER TABLE, CREATE INDEX, DROP
//                          INDEX) on the table files itself
//                          (DBFEngineVex_Statements.cpp).
//   TDBFDirectRecordSet, TDBFDirectTransaction, TDBFDirectLoader,
//   TDBFMetaData           the other Direct classes (DBFEngineVex_Direct.cpp;
//                          the record number of each row of a dataset over
//                          one table: DBFEngineVex_RowId.cpp).
//
// Nothing here is thread-safe: one connection's objects serve one thread.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "CRAccess_Loader.h"
#include "CRAccess_MetaData.h"
#include "CRVirtualData.h"
#include "CRVirtualQuery.h"
#include "DBFDBase.h"

namespace vex {

// A table file object of the format's class (not opened): dBase IV and V
// tables are TDBFDBaseV objects of format dfdBaseV.
std::unique_ptr<TDBFDBase> CreateDBFTableObject(TDBFFormat format, const std::string& database,
                                                const std::string& tableName, TDBFCodePage codePage,
                                                TDBFConnectMode connectMode,
                                                TDBFIndexKind indexOnReading);

class TDBFData;

// Record-number lineages (DBFEngineVex_RowId.cpp): which files of a table
// number its records alike, so that a record number read from one names the
// same record in another. A file the table's name names first starts a
// lineage; a new file takes the lineage of the file it replaced only where
// this process rewrote the table keeping every record at its number
// (ALTER TABLE, REINDEX, CREATE or DROP INDEX: KeepRecordNumbers). PACK,
// ZAP, CREATE over the table and any rewrite by another process start a
// lineage of their own: a number read before them finds no row after them.
// Thread-safe; a lineage is never 0 (0: no file).
int64_t RecordNumbersLineage(const TDBFFileIdentity& file);
void KeepRecordNumbers(const TDBFFileIdentity& from, const TDBFFileIdentity& to);

// An in-memory index of one field: the key of every live record of the
// table, sorted, null keys first, equal keys in record order. An entry
// takes kBytesPerRow bytes (its key and record number, and its place in the
// sorted list), a text key 2 bytes more per character. Built whole from
// the records as they stand under one holding of the table's lock, and
// never changed after: any change clears it from the table's list
// (TDBFData::CheckLocalIndexes), and a scan that holds it walks on through
// it, checking each record as it stands. Each key is read as its field's
// type: digits of N and F fields, the binary double of B and O fields, the
// binary integer of I fields; NaN bytes, which the engine reads as NULL, a
// null key. Its null entries, at its start, are the
// records whose field reads as null, which the engine reads as NULL: an
// "IS NULL" search walks them (HoldsNullKeys). A tag holds no such entries
// the search could tell (TagServes).
//
// A text field has a second index beside the one of its characters, made
// when a number first searches it (Build with asNumbers): an entry for
// each record whose text may read as a number, keyed by that number, and
// none for the others (ReadsTextAsNumbers). A search by "=" takes the keys
// within a millionth of a millionth of the value: the engine's reading of
// a text of more digits than a double keeps, and its text of a double
// under text affinity, lie within that of the value (the engine checks
// each row it gets).
class TVirtualDBFIndex : public TVirtualLocalIndex {
  VEX_CLASS(TVirtualDBFIndex, TVirtualLocalIndex)

 public:
  struct TEntry {
    union {
      int64_t Int;
      double Float;
      int64_t TextAt;  // a text key: its characters in the index's text store
    };
    int32_t RecNo;
    uint16_t TextLength;
    bool Null;
  };
  static constexpr int64_t kBytesPerRow = int64_t(sizeof(TEntry) + sizeof(void*));

  explicit TVirtualDBFIndex(TDBFData* data);
  // Reads the field's key of every live record and sorts them; false, the
  // index unusable, when the entries would take more than budget bytes.
  // asNumbers: a text field keyed by the number each text reads as.
  bool Build(int fieldIndex, int64_t budget, bool asNumbers = false);
  bool ReadsTextAsNumbers() const override { return FAsNumbers; }
  bool TakesNumberOf(const TVirtualValue& value, double& key) const override {
    return NumberOf(value, key);
  }
  // The number an "=" by the value searches an index of texts read as
  // numbers by: an integer's or a double's (not NaN, which reaches the
  // engine as NULL), or a text's that may read as one (the others search
  // the index of characters).
  static bool NumberOf(const TVirtualValue& value, double& number);
  // An index of the numbers texts read as searches its own way; the others
  // read their entries in place (a join searches once per outer row).
  int GetItem(PVirtualConstraint constraint) override;
  int GetNextItem(int from, PVirtualConstraint constraint) override;
  // The record of the entry at position p.
  int32_t RecNo(int p) const {
    return Count() == int(FEntries.size()) ? FEntries[size_t(p)].RecNo
                                           : static_cast<const TEntry*>(Items(p))->RecNo;
  }
  // The name of the list entry of a field's index of text read as numbers
  // (no field's name begins with the control character).
  static std::string NumbersIndexName(const std::string& fieldName) { return "\x01" + fieldName; }
  // The bytes the index holds.
  int64_t Bytes() const;
  std::u16string_view Text(const TEntry& entry) const {
    return std::u16string_view(FTexts).substr(size_t(entry.TextAt), entry.TextLength);
  }
  // The accessor's field handle is the index itself (its text store).
  void* GetFieldHandle(int) override { return this; }
  void* GetItemBuffer(void* item) override { return item; }
  int CompareItems(void* item1, void* item2) override;
  int CompareKeyText(void* buffer, std::u16string_view value) override {
    const int c = Text(*static_cast<const TEntry*>(buffer)).compare(value);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  bool IsIntegerKey() override { return FFieldType == 2509; }
  bool IsDateTimeKey() override { return FFieldType >= 2517 && FFieldType <= 2519; }
  bool IsFloatKey() override {
    return FFieldType == 2512 || FFieldType == 2513 || FFieldType == 2515;
  }
  bool IsAnsiStringKey() override { return false; }
  // Searches the sorted entries in place, comparing as CompareEntry does.
  int FirstNotBelow(const TVirtualConstraintItem& item, TKeyKind kind, bool above) override;
  // Its null keys are the records whose field the format reads as null
  // (GetFieldNull), which is what the engine reads as NULL.
  bool HoldsNullKeys() const override { return !FAsNumbers; }
  bool IsWideStringKey() override { return FFieldType == 2501 || FFieldType == 2503; }
  // The key types an index orders (dBase type codes): text, whole and
  // fractional numbers.
  static bool OrdersType(int dbfType) {
    return dbfType == 2501 || dbfType == 2503 || dbfType == 2509 || dbfType == 2512 ||
           dbfType == 2513 || dbfType == 2515;
  }

 private:
  bool BuildNumbers(int fieldNo, int32_t count);
  int NumberItem(PVirtualConstraint constraint);
  int NextNumberItem(int from, PVirtualConstraint constraint);
  // Whether the item's search may read the entries in place: they are the
  // items, in order, of a key kind they keep.
  bool ItemsAreEntries(const TVirtualConstraintItem& item, TKeyKind kind) const;
  // The constraint's driving item when it is an "=" with a value that may
  // read the entries in place (kind: the keys' kind); nullptr else.
  const TVirtualConstraintItem* EqualityInPlace(PVirtualConstraint constraint, TKeyKind& kind);
  // The first entry of a key equal to the item's value, from a lookup table
  // made at the first search of a small index; -1 when none answers.
  int MappedFirst(const TVirtualConstraintItem& item, TKeyKind kind);
  // The first entry not below (above) the value, by a binary search.
  int SearchEntries(const TVirtualConstraintItem& item, TKeyKind kind, bool above);
  // The range of keys an "=" by the driving item's number takes (asNumbers).
  void NumberRange(const TVirtualConstraint& constraint, double& low, double& high) const;

  TDBFData* FDBFData;
  int FFieldType = 0;
  bool FAsNumbers = false;
  std::vector<TEntry> FEntries;
  std::u16string FTexts;
  // The first entry of each text key of an index of at most kTextMapEntries
  // entries (a lookup table searched once per row of a large one), made at
  // its first search: an equality finds its place without a binary search.
  static constexpr size_t kTextMapEntries = 65536;
  std::unordered_map<std::u16string_view, int32_t> FFirstOfText;
  bool FTextMapMade = false;
  // The first entry of each whole-number key, where those keys lie close
  // (the ids and row numbers tables are keyed by): a table by the key's
  // offset from the lowest, read once where a hash map divides and follows
  // two pointers (a join searches it once per outer row).
  struct TDenseFirsts {
    int64_t Low = 0;
    std::vector<int32_t> First;  // by key - Low; -1: no entry starts that key
    // Made of the keys and first entries eachFirst gives (it calls its
    // argument with each, and is called twice) when they span at most
    // kDenseSpread slots a key (and 64 more); false, nothing made, else.
    template <class EachFirst>
    bool Make(EachFirst eachFirst) {
      size_t count = 0;
      int64_t low = INT64_MAX, high = INT64_MIN;
      eachFirst([&](int64_t key, int32_t) {
        ++count;
        low = std::min(low, key);
        high = std::max(high, key);
      });
      // The span as unsigned: keys of both signs far apart overflow a signed one.
      if (count == 0 || uint64_t(high) - uint64_t(low) >= count * kDenseSpread + 64) return false;
      Low = low;
      First.assign(size_t(uint64_t(high) - uint64_t(low)) + 1, -1);
      eachFirst([&](int64_t key, int32_t entry) {
        First[size_t(uint64_t(key) - uint64_t(low))] = entry;
      });
      return true;
    }
    // The key's first entry, or -1.
    int32_t Find(int64_t key) const {
      const uint64_t at = uint64_t(key) - uint64_t(Low);
      return at < First.size() ? First[at] : -1;
    }
  };
  static constexpr size_t kDenseSpread = 4;
  // The same for the whole-number and the fractional keys of such an index
  // (its keys are of one kind: one of the two is made): a dense table where
  // it serves, else a hash map; a whole double up to 2^53 counts as a whole
  // number (its integer is exact), the others go to the hash map.
  TDenseFirsts FDenseFirsts;
  bool FDenseMade = false;
  std::unordered_map<int64_t, int32_t> FFirstOfInteger;
  bool FIntegerMapMade = false;
  // A key's bits (both zeros alike): the bucket count is a prime.
  struct TFloatKeyHash {
    size_t operator()(double key) const noexcept {
      return size_t(std::bit_cast<uint64_t>(key == 0 ? 0.0 : key));
    }
  };
  std::unordered_map<double, int32_t, TFloatKeyHash> FFirstOfFloat;
  double FFloatMapTolerance = 0;
  bool FFloatMapMade = false;
};

class TDBFFieldAccessor : public TFieldAccessor {
 public:
  int64_t AsInteger(void* field, void* buffer) const override;
  double AsFloat(void* field, void* buffer) const override;
  AnsiString AsAnsiString(void* field, void* buffer) const override;
  std::u16string AsWideString(void* field, void* buffer) const override;
};

class TDBFData : public TVirtualData {
  VEX_CLASS(TDBFData, TVirtualData)

 public:
  TDBFData(const std::string& database, const std::string& tableName, TDBFCodePage codePage,
           TDBFFormat dbfFormat, TDBFConnectMode connectMode, TDBFIndexKind indexOnReading);
  ~TDBFData() override;

  // The format of the table file: the object's, else the file's, else the requested one.
  TDBFFormat GetDBFFormat(TDBFFormat dbfFormat) const;
  TDBFDBase* File() const { return FFile.get(); }

  const TFieldAccessor& GetFieldAccessorClass() override;
  bool MoveToNextMatch(PVirtualConstraint constraint) override;
  void AfterMove() override;
  void MoveNext() override {}
  bool IsEof(PVirtualConstraint) override { return true; }
  bool MatchFieldValue(int fieldIndex, TExpressionType operation, const Variant& value) override;
  bool MatchFieldValueInt64(int fieldIndex, TExpressionType operation, int64_t value) override;
  bool MatchFieldValueFloat(int fieldIndex, TExpressionType operation, double value) override;
  // The source serves every statement that names the table: its table
  // file is opened by the first one (UseFile), not when the table is
  // declared to the engine.
  bool Active() override {
    UseFile();
    return true;
  }
  void DescribeFields(TStringList* specificTypes) override;
  // A number field declared without decimals is BIGINT(width) to the
  // engine: the width tells a record set whether a double shows each of its
  // whole numbers exactly (TDBFDirectRecordSet::DBTypeToDataType).
  std::string GetFieldTypeDefinition(const TVirtualFieldDesc& field) override;
  int64_t Open(PVirtualConstraint filter) override;
  void Close() override;
  int64_t GetBookmark() override { return int64_t(FFile->RecNo()) + 1; }
  void GotoBookmark(int64_t bookmark) override;
  int GetRecordCount() override {
    UseFile();
    return FFile->GetRecordCount();
  }
  bool GetFieldNull(int fieldIndex) override;
  Variant GetFieldValue(int fieldIndex) override;
  // Numbers of N and F fields, dates and seven-bit text of C fields go to
  // the engine straight from the record bytes; the rest through GetFieldValue.
  // A date-time of a fraction of a second (a T or @ field) goes as the
  // engine's text with its milliseconds ("yyyy-mm-dd hh:nn:ss.zzz"): the
  // engine's own text of a date-time has whole seconds, and a dataset, a
  // search and a dump read the value rounded.
  bool GetEngineValue(int fieldIndex, TEngineFieldValue& value) override;
  void EditRecord(TVirtualValues& values) override;
  // Appends the record; the hook then hears what an autoincrement field
  // generated for it.
  void InsertRecord(TVirtualValues& values) override;
  void DeleteRecord() override;
  bool InTransaction() override { return FFile->InTransaction(); }
  // The engine's transaction of one statement that writes the table (the
  // engine takes no BEGIN on these tables, so each is one statement's):
  // the table's update lock is held from before its first row to its end.
  // Outside the connection's transaction the statement is a transaction of
  // its own (the rules at the top of DBFEngineVex_Statements.cpp): Sync
  // commits it, Rollback puts back what it changed. Inside it, the
  // statement is part of that transaction, and Rollback undoes it alone
  // (TDBFDBase::RollbackStatement). An INSERT of one row needs neither.
  void StartTransaction() override;
  void Sync() override;
  void Commit() override;
  void Rollback() override;
  // An update or delete of the table is being prepared: its plans may
  // claim one row (ClaimsOneRow) until ForgetPlannedChange.
  void PlannedChange(TPlannedChange change) override;
  // A row inserted by a statement of one row stands whole by itself
  // (StartTransaction): nothing of the statement's transaction reaches the
  // table's files.
  bool OneRowInsertTakesNoTransaction() const override { return true; }
  void ForgetPlannedChange() { FOneRowWanted = false; }
  // The error of a put-back that failed at the end of the last statement,
  // which then left the table to be let go (LetGoOfFile); empty when none.
  std::string TakePutBackFailure() { return std::exchange(FPutBackFailure, {}); }
  // The error of the undo of the last statement of the connection's
  // transaction, which then leaves that transaction to its rollback; empty
  // when none.
  std::string TakeStatementUndoFailure() { return std::exchange(FStatementUndoFailure, {}); }
  // Memo and binary columns are compared by the engine alone: no tag or
  // local index orders them.
  bool IsSimpleFieldType(int fieldIndex) override {
    const Word type = Fields()[size_t(fieldIndex)].DataType;
    return type != dtMemo && type != dtWideMemo && type != dtBlob;
  }
  // A plan's local index (by its driving item's field), built when a scan
  // needs it: with ikLocal at the scan's first start; with ikNative, for a
  // field no tag searches, when the scan starts a second time (a join's
  // inner side), and never where it would take more than kLocalIndexBudget
  // bytes: such a field is scanned for as long as the indexes last.
  int GetLocalIndex(PVirtualConstraint constraint) override;
  static constexpr int64_t kLocalIndexBudget = int64_t{64} << 20;
  // Costs in rows read: a scan reads every record; a search through a tag
  // or a local index reads about log2 of the count, then the rows it finds
  // (an equality as many as a sample of the records shows, one for a
  // unique key; a bound a quarter). A local index not yet built adds its build,
  // kBuildCost x N x log2 N as the engine weighs its own automatic index,
  // shared by about as many searches as the statement's other side has rows
  // (the smallest other table for the statement's largest, else the
  // largest), and never more than half a scan: a small table searched from
  // a large one is built once for many, a large one searched from a small
  // one is built for few.
  // Tables of fewer than kWeighedRows records keep the plain guesses (one
  // row an equality on a field a tag keys, ten on another, no build): their
  // whole index takes a moment to build,
  // and a sample would read most of them. A statement of one table keeps
  // the guess of ten rows too: no order of tables hangs on it, and a point
  // lookup would pay for the sample.
  bool EstimatePlan(TVirtualConstraint& plan, double& cost, double& rows) override;
  static constexpr double kBuildCost = 7;
  static constexpr int32_t kWeighedRows = 10000;
  void ClearLocalIndexes() override;
  // The local indexes were built under one holding of the table's update
  // lock (LocalIndexStamp): once the holding broke, another opener may have
  // changed the rows, and they go. Indexes built without a holding (a table
  // that may only be read, or one another opener of this thread holds for
  // its transaction) last until the next statement (ReopenIfReplaced).
  void CheckLocalIndexes() override;
  // One holding of the update lock for the index check and the scan's first
  // row: the reads inside take it again without asking anybody.
  void BeginScanStart() override;
  void EndScanStart() override { FScanStartHold.reset(); }
  // An index names records by number: a scan walks on through the one it
  // started with after the list let go of it, each record read as it
  // stands now and checked against every item.
  bool ScansKeepTheirIndex() const override { return true; }
  // An UPDATE or DELETE of this table is prepared (PlannedChange): a plan with an
  // equality on a field a tag searches claims one row, unless such a claim
  // for the field once failed.
  bool ClaimsOneRow(const TVirtualConstraint& plan) override;
  void OneRowRefused(const TVirtualConstraint& plan) override;
  // A record that exists and is not deleted (read for the check).
  bool BookmarkExists(int64_t bookmark) override;

  // Told after each inserted record: the number the table file generated
  // for its autoincrement field, or nothing when the table has none.
  using TInsertedHook = std::function<void(std::optional<int64_t> generated)>;
  void SetOnInserted(TInsertedHook hook) { FOnInserted = std::move(hook); }
  // Asked at the end of a statement that changed more than one row of the
  // table (rows: how many): true when the statement may change one row at
  // most (a dataset's update or delete of the row it shows). The statement
  // then fails at its end, before its commit, and its rollback (its own, or
  // its statement mark's inside the connection's transaction) puts every
  // row back.
  using TRowLimit = std::function<bool(int rows)>;
  void SetRowLimit(TRowLimit limit) { FRowLimit = std::move(limit); }
  // Hears the engine's row id (the record number + 1) of each record a
  // statement edits or inserts, after the change.
  using TRowChangedHook = std::function<void(int64_t rowid)>;
  void SetOnRowChanged(TRowChangedHook hook) { FOnRowChanged = std::move(hook); }
  // Asked before a search by record number ("rowid = N") reads record N:
  // false when the number was read from a file of the table whose records
  // the open file no longer numbers alike (RecordNumbersLineage), and the
  // search then finds no row.
  using TRowIdCheck = std::function<bool(TDBFData& data)>;
  void SetRowIdCheck(TRowIdCheck check) { FRowIdCheck = std::move(check); }
  // The record-number lineage of the table file open now (opened first
  // when closed); 0 when it cannot be told.
  int64_t RecordNumbersLineage();

  void StartTransactionNoSQLite();
  void CommitNoSQLite();
  void RollbackNoSQLite();
  // After a put-back that failed: the table object goes (its end tries the
  // put-back once more, then closes the files and lets go of every lock,
  // leaving the journal beside the table) and a closed one takes its place;
  // its first use puts the journal back before it reads the table.
  void LetGoOfFile();

  // Before a statement: an open table file whose files another connection or
  // process has replaced since it opened them (TDBFDBase::FilesReplaced) is
  // opened again, so that no statement reads or writes files that are no
  // longer the table. With changes of a Direct transaction pending, whose
  // undo log belongs to the old files, it raises instead.
  void ReopenIfReplaced();

  // A connection holds a table (its files open, their share lock taken)
  // from the first statement that uses it on, not from the moment the table
  // is declared to the engine: declaring reads the fields and lets go.
  // Opens the table file when it is closed; a file whose fields are no
  // longer those declared (another connection or process altered the table
  // meanwhile) is refused, since the engine's columns would read other
  // bytes. Inline: every record read and every change asks.
  void UseFile() {
    if (!FFile->Active()) OpenFile();
  }
  void OpenFile();

  // Makes a record current and reads it (bookmark counted from 1).
  void ReadAt(int64_t bookmark);
  // The table field of a virtual column.
  int FieldNo(int fieldIndex) const;

 private:
  // Candidate record numbers (1-based) of one constraint item.
  struct TSearchRecList {
    std::vector<int32_t> List;
    bool Valid = false;
  };
  // The tag search of one scan, kept in the scan's plan: the lists are
  // built at its first step; the driving list is walked from Index on.
  //   Initialized  false: no step since Open; true: the lists are built
  //                (emptied, not unbuilt, once the walk is over)
  //   ValidKeysFound, FirstValidKey  an item whose tag drives the walk
  struct TIndexedSearch : TVirtualScanState {
    bool Initialized = false;
    std::vector<TSearchRecList> Lists;
    size_t Index = 0;
    int FirstValidKey = -1;
    bool ValidKeysFound = false;
  };

  bool LocalIndexStep(PVirtualConstraint constraint, int from);
  // Whether a tag of the index file searches the item's field for its operation.
  bool TagServes(const TVirtualConstraintItem& item);
  // Whether such a tag also answers the item's value as the engine does
  // (TagAnswersAsTheEngine): a text field's tag answers no number.
  bool TagServesValue(const TVirtualConstraintItem& item);
  // Whether a local index of the item's field answers the item.
  bool LocalIndexServes(const TVirtualConstraintItem& item);
  // Whether the field's local index keys its characters (a C or V field).
  bool IsTextKeyField(int fieldIndex);
  // The fields (virtual column numbers; -1 - n for the index of field n's
  // texts read as numbers) whose local index would exceed the budget,
  // until the indexes are cleared.
  std::set<int> FLocalIndexRefused;
  // The rows an equality on a field finds, as a sample of the records shows
  // (EqualRows), and the record count it was taken at: taken again when the
  // count has halved or doubled.
  struct TEqualRows {
    int32_t Count = 0;
    double Rows = 0;
  };
  std::map<int, TEqualRows> FEqualRows;
  double EqualRows(int fieldIndex, double count);
  // The rows an equality finds without a sample: one on a unique key or a
  // field a tag keys, else ten (at most the count).
  double GuessedEqualRows(int fieldIndex, double count);
  // What says that nobody but this object changed the table since: the
  // holding of the update lock this object keeps now (taken under a
  // TDBFReadLock), kLocalIndexesHeldExclusively for a table held
  // exclusively, 0 when nothing says it.
  uint64_t LocalIndexStamp() const;
  static constexpr uint64_t kLocalIndexesHeldExclusively = UINT64_MAX;
  // The stamp the local indexes were built under.
  uint64_t FLocalIndexesUnder = 0;
  // The tag that can stand for a search on a field (table field number): its
  // key is the bare field, and it holds every record's key (neither unique
  // nor filtered). -1 when the index file has none.
  int SearchTag(int fieldNo);
  // Builds the candidate lists of the items; false when no item can use a tag.
  bool InitIndexedSearch(PVirtualConstraint constraint, TIndexedSearch& search);
  static bool TagAnswersAsTheEngine(char keyType, TExpressionType operation, TVirtualValue& value);
  bool IndexedSearchStep(PVirtualConstraint constraint, TIndexedSearch& search);

  std::string FDatabase;
  std::string FTableName;
  std::unique_ptr<TDBFDBase> FFile;
  TDBFConnectMode FConnectMode;
  TDBFIndexKind FIndexOnReading;
  int32_t FLoadedRecNo = -1;  // the record the file's buffer holds
  // The declared fields' names, types and sizes, as FieldsSignature gives them.
  std::string FDeclaredFields;
  std::string FieldsSignature();
  // Whether scans search through the table's tags (each scan keeps its own
  // search: TIndexedSearch).
  bool FUseIndexedSearch = true;
  TInsertedHook FOnInserted;
  TRowLimit FRowLimit;
  TRowChangedHook FOnRowChanged;
  TRowIdCheck FRowIdCheck;
  // The text GetDateTimeForEngine last gave the engine.
  bool GetDateTimeForEngine(int fieldNo, TEngineFieldValue& value);
  char FDateTimeText[32] = {};
  int FChangedRows = 0;  // by the statement running (EditRecord, DeleteRecord)
  // After a statement alone failed: puts back what it changed and clears
  // the local indexes; the put-back's error, empty when it went through.
  std::string UndoStatementAlone();
  // The engine's statement transaction (StartTransaction to Commit or
  // Rollback):
  //   FStatementHold   the update lock, held throughout
  //   FStatementAlone  a transaction of its own runs, not committed yet
  //   FStatementInTransaction  a statement of the connection's transaction
  //                    runs (TDBFDBase::BeginStatement)
  std::optional<TDBFReadLock> FStatementHold;
  std::optional<TDBFReadLock> FScanStartHold;
  bool FStatementAlone = false;
  bool FStatementInTransaction = false;
  std::string FPutBackFailure;
  std::string FStatementUndoFailure;
  // See ClaimsOneRow: the statement's wish, and the fields (table field
  // numbers) whose claim failed.
  bool FOneRowWanted = false;
  std::set<int> FOneRowRefused;
  // The table field number of an item "field = value" in the table's byte
  // order (a tag may answer it); -1 for another item.
  int EqualityField(const TVirtualConstraintItem& item) const;
};

class TDBFConnection;
class TDBFParser;

// A table file opened for the time of one call when it was closed, and
// closed again at the end of the call.
class TTableFileOpen {
 public:
  explicit TTableFileOpen(TDBFDBase& file) : FFile(file), FWasOpen(file.Active()) {
    if (!FWasOpen) FFile.Open();
  }
  ~TTableFileOpen() {
    if (!FWasOpen) FFile.Close();
  }
  TTableFileOpen(const TTableFileOpen&) = delete;
  TTableFileOpen& operator=(const TTableFileOpen&) = delete;

 private:
  TDBFDBase& FFile;
  bool FWasOpen;
};

enum TDBFTableAction : uint8_t {
  taNone,
  taCreate,
  taDrop,
  taPack,
  taZap,
  taReindex,
  taAlter,
  taCreateIndex,
  taDropIndex
};

enum TAlterOperation : uint8_t { aoNone, aoAddField, aoDropField, aoAlterField };

// The system's texts of the table statements.
inline constexpr const char* SUnexpectedToken = "Unexpected token %s";
inline constexpr const char* SIndexNameExpected = "IndexName expected";
inline constexpr const char* STableNameExpected = "TableName expected";
inline constexpr const char* SFieldNameExpected = "FieldName expected";
inline constexpr const char* SDBFTableNotFound = "Table %s not found";
inline constexpr const char* SNullExpected = "\"NULL\" expected after \"NOT\" instead of \"%s\"";
inline constexpr const char* STableExists = "Table \"%s\" already exists";
inline constexpr const char* STableInUse =
    "Table \"%s\" is in use by another connection or process";
inline constexpr const char* STableChangedInTransaction =
    "Table \"%s\" has changes of the open transaction: a statement on the whole table waits "
    "for its commit or rollback";
inline constexpr const char* SQuotedTableNotFound = "Table \"%s\" not found";
inline constexpr const char* SViewAndTriggerRefused =
    "%s is refused: views and triggers are not taken on DBF tables";
inline constexpr const char* SInvalidTableName =
    "Table name \"%s\" holds \"/\" or a NUL character: it names no file of the folder";

// Command state for table statements: Prepare and Unprepare only move the
// cursor state (csPrepared, csInactive); InternalExecute carries the action
// out. Every other statement is the engine command's.
class TDBFDirectCommand : public TCRVirtualCommand {
  VEX_CLASS(TDBFDirectCommand, TCRVirtualCommand)

 public:
  void Prepare() override;
  void Unprepare() override;
  bool GetPrepared() override;
  // A DBF connection gives its engine connection to the engine command.
  void SetConnection(TCRConnection* value) override;
  std::string ParseSQL(const std::string& sql, TParamDescs* params,
                       const std::string& renamePrefix) override;
  void InternalExecute() override;

  TDBFConnection* DBFConnection() const { return FDBFConnection; }
  // Whether a SELECT of one table is prepared with the record number of
  // each row as its last column (DBFEngineVex_RowId.cpp): set by a record
  // set that may change its rows.
  void SetRowIdWanted(bool value) { FRowIdWanted = value; }
  // Whether the statement last prepared has that column, and the engine's
  // name of the row id it reads (rowid, _rowid_ or oid: the first that no
  // field of the table hides).
  bool RowIdColumn() const { return FRowIdColumn; }
  const std::string& RowIdName() const { return FRowIdName; }
  // The table file the last execution read its record numbers from, and
  // their lineage (RecordNumbersLineage); empty and 0 when none is known.
  const std::string& RowIdsFile() const { return FRowIdsFile; }
  int64_t RowIdsLineage() const { return FRowIdsLineage; }
  // The registered table of a name as a statement names it; nil when none.
  static TDBFData* TableOf(TDBFConnection* connection, TSQLInfo& info, const std::string& table);
  // Where the column goes in a text of the one-table shape: before its
  // FROM (at), qualified by the table as written or its alias. False for
  // any other text.
  static bool FindRowIdPlace(const std::string& sql, size_t& at, std::string& table,
                             std::string& alias);
  // The engine's name of the row id of a registered table of the
  // connection (the table as a statement names it): the first of rowid,
  // _rowid_ and oid that no field of the table hides; empty when all are
  // hidden or the table is not registered.
  static std::string RowIdNameOf(TDBFConnection* connection, TSQLInfo& info,
                                 const std::string& table);
  TDBFTableAction TableAction() const { return FTableAction; }
  TAlterOperation AlterOperation() const { return FAlterOperation; }
  const std::string& TableName() const { return FTableName; }
  const TTableMembers& Members() const { return FMembers; }
  bool PackMemo() const { return FPackMemo; }
  bool PackDbf() const { return FPackDbf; }

 private:
  // The engine connection of the DBF connection, once it has one.
  void BindEngineConnection();
  // Reads a table statement (DBFEngineVex_Statements.cpp).
  void ParseTableStatement(const std::string& sql);
  void ParseIndexStatement(TDBFParser& parser, bool create);
  void ParseAlterStatement(TDBFParser& parser);
  void ReadAlterStatement(TDBFParser& parser);
  // The registered data source of the table: the bare name first, then the
  // folder schema; schema receives where it was found. nil when neither.
  TDBFData* FindRegisteredTable(const std::string& tableName, std::string* schema);
  // The field count or number of a registered table (the table file opened
  // for the call when closed); "Table %s not found" without one.
  int RegisteredFieldNo(const std::string& tableName, const std::string& fieldName);
  int RegisteredFieldCount(const std::string& tableName);
  void ExecuteTableAction();
  void RunAlter(TDBFDBase& file);
  TTableMembers OneColumnMembers() const;
  // Carries out the statement's action on its table object, and tells the
  // record-number lineages of a rewrite that keeps the numbers.
  void RunTableAction(TDBFDBase& file);
  void RunTableActionOn(TDBFDBase& file);
  // Whether the connection's Direct transaction is open (its tables log).
  bool ConnectionInTransaction();
  // Raises when the open transaction has changed the table of data.
  void RefuseChangedInTransaction(TDBFData* data) const;
  // Registers the table from its files; inTransaction: the new data source
  // takes part in the connection's open transaction.
  void RegisterAnew(bool inTransaction);
  // A statement of the engine: each table it writes runs it as a
  // transaction of its own, or as part of the connection's (the rules at
  // the top of DBFEngineVex_Statements.cpp).
  void ExecuteRows();
  // After a statement with the record number column ran: which file of its
  // table it read the numbers from (FRowIdsFile, FRowIdsLineage).
  void NoteRowIdsFile();
  // No table keeps the wish of an earlier statement's prepare
  // (TDBFData::PlannedChange): the engine names the tables an UPDATE or a
  // DELETE changes while it prepares it, and a wish of another statement
  // never reaches this one's plans. Forgotten before and after a prepare or
  // an execution (TPlannedChangesForgotten).
  void ForgetPlannedChanges();
  struct TPlannedChangesForgotten {
    explicit TPlannedChangesForgotten(TDBFDirectCommand& command);
    ~TPlannedChangesForgotten();
    TPlannedChangesForgotten(const TPlannedChangesForgotten&) = delete;
    TPlannedChangesForgotten& operator=(const TPlannedChangesForgotten&) = delete;
    TDBFDirectCommand& Command;
  };

  // The text with the record number column for the text FRowIdFor (empty:
  // none), and its row id name.
  std::string RowIdSQL(const std::string& sql, std::string& rowIdName);

  TDBFConnection* FDBFConnection = nullptr;
  bool FRowIdWanted = false;
  bool FRowIdColumn = false;
  std::string FRowIdFor;
  std::string FRowIdText;
  std::string FRowIdName;
  std::string FRowIdTable;
  std::string FRowIdsFile;
  int64_t FRowIdsLineage = 0;
  std::string FTableName;
  TDBFTableAction FTableAction = taNone;
  TTableMembers FMembers;
  bool FPackMemo = false;
  bool FPackDbf = false;
  TAlterOperation FAlterOperation = aoNone;
};

class TDBFDirectRecordSet : public TCRVirtualRecordSet {
  VEX_CLASS(TDBFDirectRecordSet, TCRVirtualRecordSet)

 public:
  // With cmShared every registered table file is closed and opened again
  // first, so that changes made by others are seen.
  void Reopen() override;
  std::unique_ptr<TCRCommand> CreateCommand() override;
  void SetConnection(TCRConnection* value) override;
  // The engine's answer, else the field of the updating table whose table
  // file field is an autoincrement: the engine knows no such column of a
  // virtual table, and a dataset reads the generated number back into it.
  void DetectIdentityField() override;
  // A number field declared without decimals (the engine's BIGINT column)
  // is a field with fractions, as one declared with decimals: the file may
  // hold 2.5 in numeric(6), which a whole-number field would show as 2 and
  // no edit of the row could find again.
  //
  // Up to kWholeNumberFloatWidth digits a double holds each whole number of
  // the column exactly; a wider column (or one whose width is unknown) is an
  // FMTBCD field, which shows every 64-bit whole number and every fraction
  // as the engine holds it. BCD, when enabled, takes the columns whose every
  // value its currency range holds; a wider one is FMTBCD too.
  Word DBTypeToDataType(const std::string& typeName, Word dbType, int& scale, int& length) override;
  static constexpr int kWholeNumberFloatWidth = 15;
  static constexpr int kWholeNumberBCDWidth = 14;
  // The command timeout (89) is accepted and ignored, and reads as 0.
  bool SetProp(int prop, const Variant& value) override;
  bool GetProp(int prop, Variant& value) override;

  TDBFConnection* DBFConnection() const { return FDBFConnection; }

  // The record number of each row, for a statement that reads one table
  // and a record set that may change its rows (TDBFDirectCommand::
  // SetRowIdWanted): a descriptor of the record after the statement's own
  // columns, hidden from the dataset (no field, no field definition), of no
  // table. nil for any other statement. A dataset's update, delete, lock
  // and refresh statements search "<RowIdName> = N AND" their usual
  // conditions: the record number narrows the search to one record, the
  // conditions still decide whether it is the row shown.
  TCRFieldDesc* RowIdField() const { return FRowIdField; }
  const std::string& RowIdName() const { return FRowIdName; }
  // The record number kept in a record; false when it holds none (a row
  // inserted by the dataset and not yet read back, or no such descriptor).
  bool GetRowId(void* recBuf, int64_t& row);
  // Keeps the record number in a record (none: 0).
  void SetRowId(void* recBuf, int64_t row);
  void ClearFields() override;

 protected:
  void InternalPrepare() override;
  void DescribeFields() override;

 private:
  TDBFConnection* FDBFConnection = nullptr;
  TCRFieldDesc* FRowIdField = nullptr;
  std::string FRowIdName;
};

// Start, commit and rollback reach the undo log of every registered table
// file of each DBF connection of the transaction; the engine's own
// transactions make nothing undoable.
class TDBFDirectTransaction : public TCRTransaction {
  VEX_CLASS(TDBFDirectTransaction, TCRTransaction)

 public:
  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

 private:
  template <class F>
  void ForEachData(F&& f);
};

// The simple loader whose INSERT statements run through the engine and the
// virtual tables.
class TDBFDirectLoader : public TCRSimpleLoader {
  VEX_CLASS(TDBFDirectLoader, TCRSimpleLoader)

 public:
  void SetConnection(TCRConnection* value) override;

 protected:
  std::unique_ptr<TCRCommand> CreateCommand() override;

 private:
  TDBFConnection* FDBFConnection = nullptr;
};

// The catalogue of a Direct connection: its registered tables, their
// fields and the tags of their index files.
class TDBFMetaData : public TCRMetaData {
  VEX_CLASS(TDBFMetaData, TCRMetaData)

 protected:
  std::unique_ptr<TCRRecordSet> CreateRecordSet() override;
  void InternalGetMetaDataKindsList(TStringList& list) override;
  void InternalGetRestrictionsList(TStringList& list, const std::string& metaDataKind) override;
  TData* GetTables(TStrings* restrictions) override;
  TData* GetColumns(TStrings* restrictions) override;
  TData* GetProcedures(TStrings* restrictions) override;
  TData* GetProcedureParameters(TStrings* restrictions) override;
  TData* GetIndexes(TStrings* restrictions) override;
  TData* GetIndexColumns(TStrings* restrictions) override;
  TData* GetConstraints(TStrings* restrictions) override;

 private:
  TCRVirtualConnection* Engine();
  std::string Folder();
  // "indexes" (columns false) or "indexcolumns": one row per tag.
  TData* GetIndexData(TStrings* restrictions, bool columns);
  // Calls f(name, data) for each registered table file the TABLE_NAME
  // restriction selects, its file open for the call.
  template <class F>
  void ForEachSelectedTable(TStrings* restrictions, F&& f);
};

}  // namespace vex
