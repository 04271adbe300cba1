// CRVirtualData: what a data source offers so that the virtual-table module
// (CRVirtualQuery) can serve it to the embedded engine as a table.
//
//   TVirtualValue       one typed value crossing the engine boundary (the
//                       values of an insert or update, a constraint value).
//   TVirtualConstraint  one query plan: the usable WHERE terms, the local
//                       index chosen for it and the scan's place in it.
//   TVirtualFieldDesc   one column of the table.
//   TFieldAccessor      reads a record's key for the typed comparisons.
//   TVirtualLocalIndex  an in-memory list of item pointers sorted by one field.
//   TVirtualData        the data source: a cursor over rows addressed by
//                       bookmarks (the engine's rowid; -1 is "no row").
//
// A data source is owned by the virtual table that serves it; it owns its
// local indexes. Not thread-safe: the engine calls it on the thread that
// steps the statement.
//
// One source serves any number of scans at once: a subquery and the
// statement around it, the two sides of a self-join, two statements open
// together. What belongs to whom:
//   the source        its storage (for a table file: the open files, their
//                     locks, the read caches under the lock rules), the
//                     current row it last moved to and read, its local
//                     indexes, its plans (idxNum of the engine);
//   each scan         its bookmark, its copy of the plan with the filter's
//                     values, its place in a local index (CurrentItem) and
//                     whatever else its walk needs between two steps
//                     (TVirtualScanState, kept in that copy of the plan).
// A scan never relies on the source's current row between two calls: the
// module moves the source to the scan's bookmark before it reads a column,
// and Next starts from the bookmark it is given. A source keeps nothing of
// one scan's walk in itself, since another scan's Open or step comes between
// any two steps of the first (DBFTwoScansTest.StatementsThatReadTheTableTwiceAnswerAsTheEngine).
//
// Invariants: a local index position held in a plan is valid only while the
// data source's LocalIndexVersion() is the one the plan recorded
// (ConstraintLocalIndex checks it); every change through the module clears
// the local indexes, which bumps the version when there were any, and so
// does a source whose rows another connection or process may have changed
// since (CheckLocalIndexes, asked before every scan). Clearing makes an index
// stale for the next scan, never for one half way through it: a scan holds
// the index it started with (TVirtualConstraint::HeldIndex) until its next
// start or its end, where the source says its entries outlive a change
// (ScansKeepTheirIndex); a walk through an index that was let go meanwhile
// checks every item of its rows again (TVirtualLocalIndex::Retired).
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Exceptions.h"
#include "MemData.h"
#include "Metaclass.h"
#include "StringLists.h"
#include "Variants.h"

namespace vex {

// The kind of a TVirtualValue. The module never produces vrString: engine
// text arrives as vrAnsiString or vrWideString.
enum TVirtualType : uint8_t {
  vrNull,
  vrInteger,
  vrFloat,
  vrString,
  vrAnsiString,
  vrWideString,
  vrBlob
};

// One typed value. Value holds the same value as a variant (Int64, double,
// ANSI string, wide string or byte array; unassigned for vrNull); the typed
// member of the kind is valid beside it. Unchanged marks a column of an edit
// that the statement does not set: it holds no value, and the source keeps
// the value stored (TVirtualData::EditRecord).
struct TVirtualValue {
  TVirtualType ValueType = vrNull;
  Variant Value;
  int64_t IntValue = 0;
  double FloatValue = 0;
  AnsiString AnsiStrValue;
  std::u16string WideStrValue;
  bool Unchanged = false;
};

// A field's value as the engine takes it, read by the data source without
// a variant (TVirtualData::GetEngineValue). Text holds seven-bit characters
// only, the same bytes in every engine encoding; it stays valid until the
// row moves or the next call.
struct TEngineFieldValue {
  enum TKind : uint8_t { efNull, efInteger, efFloat, efText } Kind = efNull;
  int64_t Int = 0;
  double Float = 0;
  std::string_view Text;
  char Buffer[16] = {};  // room for a short text the source builds
};

// One entry per column of the virtual table, in column order.
using TVirtualValues = std::vector<TVirtualValue>;

// Field index of the rowid (bookmark) and of a term the plan does not use.
constexpr int32_t kRowidFieldIndex = -1;
constexpr int32_t kUnusedFieldIndex = -100;

// The collating sequence the engine compares two texts of a term with: its
// built-in BINARY (bytes), NOCASE (bytes with ASCII letters folded to lower
// case) or RTRIM (bytes without trailing blanks). A term under any other
// collation is not taken (the data source could not answer as the engine).
enum TVirtualCollation : uint8_t { vcBinary, vcNoCase, vcRTrim };

// One WHERE term of a plan (a filter copies every member but Value from its
// plan: CopyPlanItem in CRVirtualQuery.cpp).
struct TVirtualConstraintItem {
  int32_t FieldIndex = kUnusedFieldIndex;  // into Fields; -1 rowid; -100 unused
  int32_t ArgIndex = 0;                    // 1-based filter argument; 0 unused
  TExpressionType Operation = ntEqual;
  TVirtualValue Value;         // filled at filter time
  bool SimpleCompare = false;  // the source compares the field natively
  // How the engine compares texts for this term (sqlite3_vtab_collation):
  // indexes, tags and the sources' own orders are byte orders and serve
  // only vcBinary terms; the row check (EngineMatchItem) answers all three.
  TVirtualCollation Collation = vcBinary;
  // Set by PrepareFilter: the plan's local index finds every row the engine
  // takes for this item by the value (its kind fits the key kind, and the
  // index's order answers as the engine's comparison does).
  bool NativeCompare = false;
  // Set by PrepareFilter beside NativeCompare for a text key: the value's
  // characters, converted once for all the comparisons of a search.
  std::u16string TextKey;
  // Set by PrepareFilter beside NativeCompare for an index that reads texts
  // as numbers (TVirtualLocalIndex::TakesNumberOf): the number it searches.
  double NumberKey = 0;
  // The item is an IN whose values the engine hands over all at once: the
  // scan walks once for each of them, Value taking each in turn
  // (TSQLiteVirtualTableCursor), and the engine checks the IN itself.
  bool InList = false;
  // The item is "field IS value" (Operation ntEqual): true where both are
  // NULL or both are equal. With a value it is "=", with NULL (and for
  // "field IS NULL", whose value is always NULL) it takes the rows whose
  // field is NULL, which an index that holds its null keys finds at its
  // start (TVirtualLocalIndex::HoldsNullKeys).
  bool NullMatches = false;
  // The engine leaves the term to the source and checks no row against it
  // (its "omit"): an "=" on a column whose every value reaches the engine
  // as a number or NULL and whose affinity is numeric, so that the
  // comparison is numeric whatever the other operand. The value is then
  // read as the engine's numeric affinity reads it (the cursor's filter),
  // and every row the scan gives satisfies the term exactly
  // (TSQLiteVirtualTableCursor::PassesOmittedItems).
  bool Omitted = false;
};

// What one scan of a source keeps between two steps beyond its bookmark
// (TDBFData: the candidate lists of a tag search). A source derives its own
// and keeps it in the scan's copy of the plan (TVirtualScanSlot).
class TVirtualScanState {
 public:
  virtual ~TVirtualScanState() = default;
};

// The place of a scan's state in its plan. A copy of a plan starts without
// one: the engine's plans are copied into each cursor, and a cursor's walk
// is never another's.
class TVirtualScanSlot {
 public:
  TVirtualScanSlot() = default;
  TVirtualScanSlot(const TVirtualScanSlot&) noexcept {}
  TVirtualScanSlot& operator=(const TVirtualScanSlot&) noexcept {
    FState.reset();
    return *this;
  }
  TVirtualScanSlot(TVirtualScanSlot&&) noexcept = default;
  TVirtualScanSlot& operator=(TVirtualScanSlot&&) noexcept = default;

  // The state of type T, made empty the first time. Only the source that
  // serves the plan puts state here, always of its one type.
  template <class T>
  T& Get() {
    if (!FState) FState = std::make_unique<T>();
    return static_cast<T&>(*FState);
  }
  void Reset() { FState.reset(); }

 private:
  std::unique_ptr<TVirtualScanState> FState;
};

class TVirtualLocalIndex;

// One plan.
struct TVirtualConstraint {
  int32_t LocalIndex = -1;   // position in the local index list, or -1
  int32_t CurrentItem = -1;  // current entry inside that index, -1 when none
  int32_t ItemIndex = -1;    // which item drives the local index, -1 when none
  // The source's LocalIndexVersion() when LocalIndex was chosen: a position
  // taken before the indexes were cleared names no index any more.
  uint64_t LocalIndexVersion = 0;
  // The plan told the engine that it finds one row at most (see
  // TVirtualData::ClaimsOneRow).
  bool OneRow = false;
  // The plan searches through a local index of the driving item's field,
  // which the source builds when a scan starts (GetLocalIndex), not when the
  // engine plans (EstimatePlan): the engine weighs many plans and runs few.
  bool LocalIndexWanted = false;
  // How many times the scan this copy of the plan belongs to has started
  // (1 at its first filter): a source may build an index only for a scan
  // that starts again and again, the inner side of a join.
  int32_t ScanStarts = 0;
  std::vector<TVirtualConstraintItem> Items;
  // The walk of the scan this copy of the plan belongs to.
  TVirtualScanSlot Scan;
  // The local index the scan walks, held from its start to its next start
  // or its end: the source's list may let go of it meanwhile (a change, a
  // broken lock holding), the scan does not.
  std::shared_ptr<TVirtualLocalIndex> HeldIndex;
};
using PVirtualConstraint = TVirtualConstraint*;

// One column.
struct TVirtualFieldDesc {
  std::string Name;  // as the data source knows it
  Word DBType = 0;
  Word DataType = 0;  // internal data type code
  Word Length = 0;
  Word Scale = 0;
  bool IsKey = false;
  bool IsAutoIncrement = false;
  bool Required = false;
  bool ReadOnly = false;
  bool Hidden = false;
  bool NotNull = false;
  Variant Default;
  TObject* FieldObject = nullptr;  // the source's own field, not owned
  int32_t ActualIndex = 0;         // index in the source's own storage
};
using TVirtualFieldDescs = std::vector<TVirtualFieldDesc>;

VEX_DECLARE_EXCEPTION(EVirtualQueryError, Exception);

// The system's texts of this unit.
inline constexpr const char* SSourceNotActive = "Source dataset is not active";

// Reads the key of a record for the typed comparisons. A data source names
// one shared instance through GetFieldAccessorClass. The base answers 0, 0.0
// and empty strings.
class TFieldAccessor {
 public:
  virtual ~TFieldAccessor() = default;
  virtual int64_t AsInteger(void* field, void* buffer) const;
  virtual double AsFloat(void* field, void* buffer) const;
  virtual AnsiString AsAnsiString(void* field, void* buffer) const;
  virtual std::u16string AsWideString(void* field, void* buffer) const;
};

class TVirtualData;

// A list of item pointers sorted by one field. Owned by its data source's
// local index list; frees the list, not the items.
class TVirtualLocalIndex : public TObject {
  VEX_CLASS(TVirtualLocalIndex, TObject)

 public:
  TVirtualLocalIndex(TVirtualData* data, int capacity);
  ~TVirtualLocalIndex() override = default;

  virtual void* GetFieldHandle(int fieldIndex) = 0;
  // The buffer handed to the accessor for an item.
  virtual void* GetItemBuffer(void* item) = 0;
  // Negative, 0 or positive; sets FNull1 and FNull2.
  virtual int CompareItems(void* item1, void* item2) = 0;
  virtual bool IsIntegerKey() = 0;
  virtual bool IsDateTimeKey() = 0;
  virtual bool IsFloatKey() = 0;
  virtual bool IsAnsiStringKey() = 0;
  virtual bool IsWideStringKey() = 0;
  virtual void Sort(int fieldIndex);
  // The text key of an item's buffer against a text: -1, 0 or 1 by UTF-16
  // code units. Through the accessor here; an index that keeps its keys'
  // characters compares them in place.
  virtual int CompareKeyText(void* buffer, std::u16string_view value);
  // Whether the entries before StartIndex are exactly the items whose field
  // reaches the engine as NULL, every such item among them: an "IS NULL"
  // search then walks them. False here: an index whose null keys are only
  // the ones it cannot order leaves such searches to the scan.
  virtual bool HoldsNullKeys() const { return false; }
  // Whether the index keys a text field by the number each text reads as
  // under numeric affinity, leaving out the texts that read as none: it
  // serves "=" with a number, which the engine compares with the field
  // either as a number (numeric affinity, "02" = 2) or as the number's text
  // (text affinity, "2" = 2); both texts read as the number. It finds every
  // row either comparison takes and some it may not (the engine checks
  // each): the key of a text beyond what a double keeps is near, not at,
  // the engine's reading. It serves "=" with a text that may read as a
  // number ('02') too: the engine takes the texts of its characters, or,
  // where it reads the field as a number, those that read as its number;
  // all are keyed by that number.
  virtual bool ReadsTextAsNumbers() const { return false; }
  // For such an index: whether "=" with the value finds its rows among the
  // keys near one number, and that number (key).
  virtual bool TakesNumberOf(const TVirtualValue& /*value*/, double& /*key*/) const {
    return false;
  }
  // Position of the first entry matching the constraint's driving item, or -1.
  virtual int GetItem(PVirtualConstraint constraint);
  // The kind of the keys, asked once for the comparisons of a search.
  enum TKeyKind : uint8_t { kkInteger, kkFloat, kkAnsiString, kkWideString, kkOther };
  // The first position from StartIndex on whose entry is not below the
  // item's value (above it, when above is set), Count() when none: a binary
  // search by CompareEntry. An index that keeps its keys in place may search
  // them directly, answering exactly as CompareEntry does.
  virtual int FirstNotBelow(const TVirtualConstraintItem& item, TKeyKind kind, bool above);

  void* Items(int index) const { return FItems[static_cast<size_t>(index)]; }
  int Count() const { return static_cast<int>(FItems.size()); }
  void Add(void* item) { FItems.push_back(item); }
  // Removes the first entry equal to item, if any.
  void DeleteItem(void* item);
  // from when the entry there matches the driving item, else -1.
  virtual int GetNextItem(int from, PVirtualConstraint constraint);

  TVirtualData* Data() const { return FData; }
  // Let go of by its source's list: it names the rows as they were when it
  // was built, and only the scans that hold it walk it on.
  bool Retired() const { return FRetired; }
  void Retire() { FRetired = true; }
  int StartIndex() const { return FStartIndex; }
  void SetStartIndex(int value) { FStartIndex = value; }
  void* FieldPtr() const { return FFieldPtr; }
  void SetFieldPtr(void* value) { FFieldPtr = value; }

 protected:
  // Entry against the item's value: > 0 when the entry's key is greater.
  TKeyKind KeyKind();
  int CompareEntry(int position, const TVirtualConstraintItem& item, bool convert, TKeyKind kind);
  // Whether the item, whose value is NULL, is an "IS NULL" this index
  // answers by its null keys (PrepareFilter found that it holds them).
  bool NullKeysSearched(const TVirtualConstraintItem& item) const;

  TVirtualData* FData;
  std::vector<void*> FItems;
  int32_t FStartIndex = 0;  // items before it hold null keys
  void* FFieldPtr = nullptr;
  bool FNull1 = false;
  bool FNull2 = false;
  bool FRetired = false;
};

class TVirtualData : public TObject {
  VEX_CLASS(TVirtualData, TObject)

 public:
  TVirtualData();
  // Clears the local indexes.
  ~TVirtualData() override;

  // 1.
  virtual const TFieldAccessor& GetFieldAccessorClass() = 0;
  // 2. True when the current row fails an item other than the one at
  // skipItem (-1 checks all).
  virtual bool OmitRecord(PVirtualConstraint constraint, int skipItem);
  // 3. Moves first, then on until a row passes the constraint.
  virtual bool MoveToNextMatch(PVirtualConstraint constraint);
  // 4. After a row became current through a match or a bookmark.
  virtual void AfterMove() {}
  virtual void MoveNext() = 0;
  virtual bool IsEof(PVirtualConstraint constraint) = 0;
  // Internal data types 1 to 32.
  virtual bool IsSupportedDataType(Word dataType);
  virtual bool MatchFieldValue(int fieldIndex, TExpressionType operation, const Variant& value) = 0;
  virtual bool MatchFieldValueInt64(int fieldIndex, TExpressionType operation, int64_t value) = 0;
  virtual bool MatchFieldValueFloat(int fieldIndex, TExpressionType operation, double value) = 0;
  virtual std::string GetFieldTypeName(const TVirtualFieldDesc& field);
  virtual std::string GetFieldTypeDefinition(const TVirtualFieldDesc& field);
  virtual bool Active() = 0;
  // Raises "Source dataset is not active" when not Active; descendants call
  // it first, then fill Fields. specificTypes may be nullptr.
  virtual void DescribeFields(TStringList* specificTypes);
  // 15. The plan's cost.
  virtual void PrepareConstraints(PVirtualConstraint filter, int& cost);
  // What the plan costs the engine each time it runs (in rows read, as the
  // engine weighs its own tables) and how many rows it yields; the source
  // may choose the driving item (ItemIndex) and ask for a local index
  // (LocalIndexWanted). A plan without items is a scan of the whole table.
  // False leaves the plan to PrepareConstraints (the base: always).
  virtual bool EstimatePlan(TVirtualConstraint& plan, double& cost, double& rows) {
    (void)plan;
    (void)cost;
    (void)rows;
    return false;
  }
  // The rows of the smallest and of the largest other source the statement
  // being planned reads (-1 when it reads no other), as the module learned
  // them before EstimatePlan: a search that first builds an index weighs
  // the build against about as many searches as the other side has rows.
  void SetStatementPeers(double smallest, double largest) {
    FPeerSmallest = smallest;
    FPeerLargest = largest;
  }
  double PeerSmallest() const { return FPeerSmallest; }
  double PeerLargest() const { return FPeerLargest; }
  // 16. For a plan with a local index: native comparison flags and values.
  virtual void PrepareFilter(PVirtualConstraint filter);
  // 17. The first matching row's bookmark, or -1.
  virtual int64_t Open(PVirtualConstraint filter);
  virtual void Close() {}
  virtual int64_t Next(int64_t bookmark, PVirtualConstraint filter);
  virtual int64_t GetBookmark() = 0;
  virtual void GotoBookmark(int64_t bookmark) = 0;
  virtual int GetRecordCount() = 0;
  virtual Word GetFieldType(int fieldIndex);
  virtual bool GetFieldNull(int fieldIndex) = 0;
  virtual Variant GetFieldValue(int fieldIndex) = 0;
  // The current row's value of a field as the engine takes it, where the
  // source reads it more cheaply than through GetFieldValue: exactly the
  // value the engine gets from GetFieldValue's variant. False leaves the
  // field to GetFieldValue (the base: always).
  virtual bool GetEngineValue(int fieldIndex, TEngineFieldValue& value) {
    (void)fieldIndex;
    (void)value;
    return false;
  }
  // Releases what GetFieldValue created.
  virtual void FreeFieldValue(Variant& value) { (void)value; }
  virtual void DisableControls(bool saveRecNo) { (void)saveRecNo; }
  virtual void EnableControls() {}
  // Overwrites the current row; a value marked Unchanged keeps its column.
  virtual void EditRecord(TVirtualValues& values) = 0;
  // Appends a row and makes it current.
  virtual void InsertRecord(TVirtualValues& values) = 0;
  // Deletes the current row.
  virtual void DeleteRecord() = 0;
  virtual bool InTransaction() = 0;
  // The engine's transaction of the statements that write the source: it
  // begins before the first row of a statement that writes it; Sync then
  // carries out whatever may fail of its commit (a failure there makes the
  // engine roll back), Commit ends it, Rollback undoes it. Outside an
  // engine BEGIN each writing statement is such a transaction of its own.
  virtual void StartTransaction() = 0;
  // Told before StartTransaction: the statement inserts exactly one row
  // (TSQLiteConnection::StepsOneRowInsert), which then stands whole by
  // itself.
  bool StatementInsertsOneRow() const { return FStatementInsertsOneRow; }
  void SetStatementInsertsOneRow(bool value) { FStatementInsertsOneRow = value; }
  virtual void Sync() {}
  virtual void Commit() = 0;
  virtual void Rollback() = 0;
  // True when StartTransaction, Sync, Commit and Rollback do nothing for a
  // statement that inserts one row (StatementInsertsOneRow): such statements
  // may then run one after another inside one engine transaction, an insert
  // run (TSQLiteConnection::HoldsInsertRuns), where these calls reach the
  // source once a run instead of once a statement.
  virtual bool OneRowInsertTakesNoTransaction() const { return false; }
  // The statement being prepared changes the source: the engine tells it
  // before it plans the statement's searches (ClaimsOneRow may then answer
  // for an update or delete).
  enum TPlannedChange : uint8_t { pcInsert, pcUpdate, pcDelete };
  virtual void PlannedChange(TPlannedChange change) { (void)change; }
  virtual bool IsSimpleFieldType(int fieldIndex) = 0;
  // 37-40. 1 when the record's value is greater than value, -1 when
  // smaller, 0 when equal; the record side through the accessor.
  virtual int CompareInteger(void* field, void* buffer, int64_t value);
  virtual int CompareFloat(void* field, void* buffer, double value);
  // A float key against a value as CompareFloat orders them (within the
  // comparison tolerance).
  static int FloatOrder(double key, double value) {
    const double tolerance =
        FloatCompareTolerance != 0
            ? FloatCompareTolerance
            : std::max(std::min(std::fabs(key), std::fabs(value)) * 1e-12, 1e-12);
    if (key - value > tolerance) return 1;
    if (value - key > tolerance) return -1;
    return 0;
  }
  virtual int CompareAnsiString(void* field, void* buffer, const AnsiString& value);
  virtual int CompareWideString(void* field, void* buffer, const std::u16string& value);
  // Always -2 (no variant comparison).
  virtual int CompareVariant(void* field, void* buffer, const Variant& value);
  // Position of a local index for the plan, or -1 (none).
  virtual int GetLocalIndex(PVirtualConstraint constraint);
  // Whether the plan may tell the engine that its search finds one row at
  // most: an UPDATE or DELETE then changes the row as it finds it, with no
  // second pass over a copy of the rows. The cursor checks it at each
  // search: where a second row follows the first, the search is refused
  // before any row changes (OneRowRefused), and the engine plans the
  // statement again. Never, by default.
  virtual bool ClaimsOneRow(const TVirtualConstraint& plan);
  // The claim failed for the plan: the source makes it no more for such plans.
  virtual void OneRowRefused(const TVirtualConstraint& plan);
  // Before a scan or a plan uses the local indexes: a source whose rows may
  // have changed since it built them, through whatever connection or
  // process, clears them (a change through the module clears them itself).
  // The base keeps them: its rows change through the module only.
  virtual void CheckLocalIndexes() {}
  // Around a scan's start (TSQLiteVirtualTableCursor::Open: the index check,
  // its build, the first row): a source whose rows others may change holds
  // them still for all of it, so that the index it checked is the one the
  // scan starts on. The base holds nothing.
  virtual void BeginScanStart() {}
  virtual void EndScanStart() {}
  // Whether a scan may walk on through the index it started with after the
  // list let go of it: true where an index's entries name rows by something
  // a change leaves valid (a record number), false where they point into
  // buffers a change may move or free (the base). Where false, a scan whose
  // index went goes on without one.
  virtual bool ScansKeepTheirIndex() const { return false; }
  virtual void DropLocalIndex(const std::string& fieldName);
  // Removes the row's entries from every local index (bookmark as item).
  virtual void DeleteIndexItem(int64_t item);
  virtual void ClearLocalIndexes();
  // Whether the bookmark names a row that exists now: 1 <= bookmark <=
  // GetRecordCount here; a source with deleted rows refines it. Open with
  // a single "rowid = N" returns no row for a bookmark that fails it.
  virtual bool BookmarkExists(int64_t bookmark);

  // The declaration handed to the engine ("CREATE TABLE VT(...)"), empty
  // without fields.
  std::string GetCreateSQL();
  static bool Eof(int64_t bookmark) { return bookmark == -1; }
  // The engine's answer to one item on the current row, by the engine's
  // comparison rules over the value the row's field reaches the engine as:
  // 1 true, 0 false, -1 when it cannot be known here (it depends on the
  // affinity of the other operand, or on the engine's text encoding).
  int EngineMatchItem(const TVirtualConstraintItem& item);
  // Whether the current row satisfies an omitted item exactly
  // (TVirtualConstraintItem::Omitted: an "=" whose value is a number, on a
  // field of numbers).
  bool MatchesOmittedItem(const TVirtualConstraintItem& item);
  // Whether the current row may satisfy one item: false only where the
  // engine would certainly refuse the row (the engine checks the rest).
  bool CheckConstraintItem(const TVirtualConstraintItem& item);
  // The value as a variant of the field's data type.
  Variant ConvertConstraintValue(int fieldIndex, const TVirtualValue& value);
  // Whether the engine gives the field's column numeric affinity (by its
  // declared type): a comparison with it is then numeric whatever the other
  // operand; a column of another affinity compares as the other operand
  // makes it.
  bool FieldHasNumericAffinity(int fieldIndex);
  // Whether the field's column has numeric affinity and every value of it
  // reaches the engine as an integer, a float or NULL (never text or a
  // blob): the engine's "=" with any operand is then a comparison of
  // numbers the source answers exactly (TVirtualConstraintItem::Omitted).
  bool FieldReachesEngineAsNumber(int fieldIndex);
  // The engine's affinity of the field's declared type (the module's
  // TAffinity), kept per field while its type stays: a row check asks for
  // it once per row.
  uint8_t FieldAffinity(int fieldIndex);

  static std::string UnquoteName(const std::string& name);
  static std::string QuoteIfNeeded(const std::string& name);
  static bool IsQuoteNeeded(const std::string& name);
  static bool IsQuoted(const std::string& name);
  static std::string QuoteName(const std::string& name);
  static bool IsInvalidFirstChar(char c);
  static bool IsInvalidNameChar(char c);

  bool CanUseLocalIndex() const { return FCanUseLocalindex; }
  void SetCanUseLocalIndex(bool value) { FCanUseLocalindex = value; }
  TVirtualFieldDescs& Fields() { return FFields; }
  const TVirtualFieldDescs& Fields() const { return FFields; }

  // The local index list: by name, by position; the list owns the indexes.
  int LocalIndexCount() const { return static_cast<int>(FLocalIndexes.size()); }
  TVirtualLocalIndex* LocalIndexes(int index) const;
  const std::string& LocalIndexName(int index) const;
  int IndexOfLocalIndex(const std::string& name) const;
  // Appends an index under a name; its position.
  int AddLocalIndex(const std::string& name, std::shared_ptr<TVirtualLocalIndex> index);
  // The index at a position, shared with the scan that holds it.
  std::shared_ptr<TVirtualLocalIndex> SharedLocalIndex(int index) const {
    return FLocalIndexes[static_cast<size_t>(index)].second;
  }
  // Bumped by every ClearLocalIndexes and DropLocalIndex that removes an
  // index.
  uint64_t LocalIndexVersion() const { return FLocalIndexVersion; }
  // The index a scan holds where the source lets it keep it, else the one
  // a plan names while it still exists, else nullptr.
  TVirtualLocalIndex* ConstraintLocalIndex(const TVirtualConstraint& constraint) const;

 protected:
  std::vector<std::pair<std::string, std::shared_ptr<TVirtualLocalIndex>>> FLocalIndexes;
  bool FCanUseLocalindex = false;
  TVirtualFieldDescs FFields;
  struct TKnownAffinity {
    Word DBType = 0, DataType = 0, Length = 0, Scale = 0;
    uint8_t Affinity = 0;
    bool Known = false;
  };
  std::vector<TKnownAffinity> FKnownAffinities;
  // The number a search's text reads as (PrepareFilter), its buffers kept.
  TVirtualValue FTextNumber;
  double FPeerSmallest = -1;
  double FPeerLargest = -1;
  uint64_t FLocalIndexVersion = 0;
  bool FStatementInsertsOneRow = false;
};

// How the engine's numeric affinity reads a text: as a number (number is set,
// vrInteger or vrFloat), as text, or in a way not modelled here (forms at
// the edges: blanks around digits, "5.", long mantissas).
enum TTextNumber : uint8_t { tnNumber, tnText, tnUnknown };
TTextNumber VirtualTextAsNumber(std::string_view text, TVirtualValue& number);
// Makes value the number (vrInteger or vrFloat) in place of what it held,
// keeping its buffers: a search's text value becomes the number numeric
// affinity reads it as.
void VirtualAssignNumber(TVirtualValue& value, const TVirtualValue& number);
void VirtualAssignInteger(TVirtualValue& value, int64_t number);
void VirtualAssignFloat(TVirtualValue& value, double number);

// Whether a value of a whole-number column is a double that no 64-bit
// integer holds: beyond 64 bits (a table field of 20 digits), or with a
// fraction (another writer's, or a value stored into a field declared
// without decimals, whose text keeps its digits). It reaches the engine as
// that double, as every other reader reads it
// (DBFConditionsTest.WholeNumbersOfSixtyFourBitsAreExact,
// DBFTwoScansTest.EveryRoadReadsAValueAlike).
bool VirtualNotInt64(const Variant& value);

// Text to a date-time of the field's data type ("yyyy-mm-dd", "hh:nn:ss");
// false when it does not read.
bool VirtualTextToDateTime(Word dataType, const std::string& text, TDateTime& value);

}  // namespace vex
