/*
 * Keeps a dataset's rows in memory as flat byte records and serves opening, fetching, editing,
 * bookmarks, filtering and searching on them. Layout gives each column a presence byte and a
 * native value; a blob column's value is an index into FBlobs. A record buffer holds those bytes,
 * then the calculated fields, then the row's id and bookmark flag, and the id ties a buffer or
 * bookmark to its row. FCursor runs from -1, before the first row, to RowCount(), after the last.
 * Field access picks its buffer by dataset state, so filter events and searches switch the state
 * and restore it.
 */
#include "VectorDataSet.h"

#include <cstring>

#include "DateUtils.h"
#include "Format.h"

namespace vex {
namespace {

// A row's id doubles as its bookmark, so this is also the bookmark size given to the base class.
constexpr int kIdSize = 4;
constexpr int kInfoSize = kIdSize + 1;  // id, bookmark flag

// Bytes of a column's native value.
int NativeSize(const TFieldDef* def) {
  // These sizes must hold what StoreVariant copies, since its put writes sizeof its argument
  // unchecked. Strings have room for a terminating zero: Size 10 takes 11 bytes, or 22 when wide.
  // Blobs take the 4 bytes of their index.
  switch (def->DataType()) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      return def->Size() + 1;
    case ftWideString:
    case ftFixedWideChar:
      return (def->Size() + 1) * 2;
    case ftShortint:
    case ftByte:
      return 1;
    case ftSmallint:
    case ftWord:
    case ftBoolean:
      return 2;
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
    case ftSingle:
    case ftDate:
    case ftTime:
      return 4;
    case ftExtended:
      return 10;
    case ftBCD:
    case ftFMTBcd:
      return static_cast<int>(sizeof(TBcd));
    case ftTimeStamp:
      return 16;
    case ftBytes:
      return def->Size();
    case ftVarBytes:
      return def->Size() + 2;
    case ftBlob:
    case ftMemo:
    case ftWideMemo:
    case ftGraphic:
    case ftFmtMemo:
      return 4;
    default:
      // The 8 bytes serve the 64-bit integers and the doubles, among them ftDateTime, which is
      // kept as milliseconds. Type 99 holds a TSQLTimeStampOffset.
      return def->DataType() == static_cast<TFieldType>(99) ? 20 : 8;
  }
}

// The types here must be those NativeSize gives an index-sized slot, because the blob code reads
// and writes 4 bytes after the presence byte.
bool IsBlobType(TFieldType type) {
  return type == ftBlob || type == ftMemo || type == ftWideMemo || type == ftGraphic ||
         type == ftFmtMemo;
}

}  // namespace

// A blob value being read or written: the bytes in memory; a writing stream
// stores them into its record buffer when it is freed.
class TVectorDataSet::TBlobStream : public TMemoryStream {
 public:
  TBlobStream(TVectorDataSet* DataSet, TField* Field, uint8_t* Slot, bool Writing)
      : FDataSet(DataSet), FField(Field), FSlot(Slot), FWriting(Writing) {
    int32_t index;
    std::memcpy(&index, FSlot + 1, 4);
    // A null value or the index -1 leaves the stream empty. Otherwise the bytes are copied in, and
    // the position goes back to 0 so that reading starts at the first byte.
    if (FSlot[0] && index >= 0) {
      const TBytes& bytes = FDataSet->FBlobs[static_cast<size_t>(index)];
      if (!bytes.empty()) WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
      SetPosition(0);
    }
  }
  ~TBlobStream() override {
    if (!FWriting) return;
    // A new blob each time: other buffers may still show the old value.
    FDataSet->FBlobs.emplace_back(Memory(), Memory() + Size());
    auto index = static_cast<int32_t>(FDataSet->FBlobs.size() - 1);
    // A stream freed with no bytes makes the field null, although an empty blob has been appended.
    // The slot is filled before the event below, so whoever handles it reads the new value.
    FSlot[0] = Size() > 0 ? 1 : 0;
    std::memcpy(FSlot + 1, &index, 4);
    FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
  }

 private:
  TVectorDataSet* FDataSet;
  TField* FField;
  uint8_t* FSlot;
  bool FWriting;
};

TVectorDataSet::TVectorDataSet(TComponent* AOwner) : TDataSet(AOwner) { SetBookmarkSize(kIdSize); }

// Close must be called here: once this destructor has finished, virtual calls from the base no
// longer reach CloseData of this class.
TVectorDataSet::~TVectorDataSet() { Close(); }

void TVectorDataSet::AddColumn(const std::string& Name, TFieldType DataType, int Size) {
  FieldDefs().Add(Name, DataType, Size);
}

void TVectorDataSet::Layout() {
  FColumns.clear();
  int offset = 0;
  for (int i = 0; i < FieldDefs().Count(); ++i) {
    int size = NativeSize(FieldDefs()[i]);
    // The extra byte is the presence flag in front of the value. An ftInteger followed by an
    // ftString of Size 10 gives offsets 0 and 5, sizes 4 and 11, and a record size of 17.
    FColumns.push_back({offset, size});
    offset += 1 + size;
  }
  FRecordSize = offset;
}

void TVectorDataSet::SetRows(const std::vector<std::vector<Variant>>& Rows) {
  // There is no layout to store into before opening, so the rows wait as variants until OpenData
  // passes them in again.
  if (!FOpen) {
    FPendingRows = Rows;
    return;
  }
  FRows.clear();
  for (const auto& values : Rows) {
    // The ids are new even when the values are the same, so bookmarks taken before this call find
    // no row. The zeroed bytes make columns without a value null; values beyond the last column
    // are dropped.
    TRow row{FNextId++, std::vector<uint8_t>(static_cast<size_t>(FRecordSize), 0)};
    for (size_t c = 0; c < values.size() && c < FColumns.size(); ++c)
      StoreVariant(row.Data, static_cast<int>(c), values[c]);
    FRows.push_back(std::move(row));
  }
  FCursor = -1;
  if (Active()) Resync(0);
}

std::vector<std::vector<Variant>> TVectorDataSet::Rows() const {
  std::vector<std::vector<Variant>> rows;
  for (const TRow& row : FRows) {
    std::vector<Variant> values;
    for (size_t c = 0; c < FColumns.size(); ++c)
      values.push_back(LoadVariant(row.Data.data(), static_cast<int>(c)));
    rows.push_back(std::move(values));
  }
  return rows;
}

// Native value from a variant, by the column's type (the forms of Fields.h).
void TVectorDataSet::StoreVariant(std::vector<uint8_t>& Record, int Column, const Variant& Value) {
  const TColumn& col = FColumns[static_cast<size_t>(Column)];
  uint8_t* slot = Record.data() + col.Offset;
  // Clearing the whole slot first gives short strings their terminating zero and short byte values
  // zero padding.
  std::memset(slot, 0, static_cast<size_t>(col.Size) + 1);
  if (Value.IsClear()) {
    if (IsBlobType(FieldDefs()[Column]->DataType())) {
      // An index of 0 would name a real blob, so a null one is marked with -1 as well as by its
      // presence byte.
      int32_t none = -1;
      std::memcpy(slot + 1, &none, 4);
    }
    return;
  }
  slot[0] = 1;
  uint8_t* p = slot + 1;
  // Values follow a presence byte and are not aligned, so they are copied with memcpy and not
  // through a typed pointer.
  auto put = [&](const auto& v) { std::memcpy(p, &v, sizeof v); };
  TFieldType type = FieldDefs()[Column]->DataType();
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid: {
      AnsiString text = Value.ToAnsiString();
      // Copying at most Size - 1 bytes keeps the last one zero as the terminator: a Size 10 column
      // has an 11-byte slot, and a text of 15 bytes is cut to 10.
      std::memcpy(p, text.data(), std::min<size_t>(text.size(), static_cast<size_t>(col.Size - 1)));
      break;
    }
    case ftWideString:
    case ftFixedWideChar: {
      std::u16string text = Value.ToUnicodeString();
      // The limit is in bytes and spares the last two, one UTF-16 unit, for the terminator.
      std::memcpy(p, text.data(),
                  std::min<size_t>(text.size() * 2, static_cast<size_t>(col.Size - 2)));
      break;
    }
    case ftShortint:
    case ftByte:
      p[0] = static_cast<uint8_t>(Value.ToInt64());
      break;
    case ftSmallint:
    case ftWord:
      put(static_cast<uint16_t>(Value.ToInt64()));
      break;
    case ftBoolean:
      put(static_cast<uint16_t>(Value.ToBoolean() ? 1 : 0));
      break;
    case ftInteger:
    case ftAutoInc:
    case ftLongWord:
      put(static_cast<uint32_t>(Value.ToInt64()));
      break;
    case ftLargeint:
      put(Value.ToInt64());
      break;
    case ftSingle:
      put(Value.ToSingle());
      break;
    case ftFloat:
    case ftCurrency:
      put(Value.ToDouble());
      break;
    case ftExtended: {
      long double v = Value.ToExtended();
      std::memcpy(p, &v, 10);
      break;
    }
    case ftBCD:
    case ftFMTBcd:
      put(Value.ToBcd());
      break;
    case ftDate:
      put(DateTimeToTimeStamp(Value.ToDateTime()).Date);
      break;
    case ftTime:
      put(DateTimeToTimeStamp(Value.ToDateTime()).Time);
      break;
    case ftDateTime:
      put(TimeStampToMSecs(DateTimeToTimeStamp(Value.ToDateTime())));
      break;
    case ftTimeStamp:
      put(Value.ToSQLTimeStamp());
      break;
    case ftBytes:
    case ftVarBytes: {
      std::vector<uint8_t> bytes;
      // A byte array is taken as it is; any other variant is converted to ANSI text and its bytes
      // are stored.
      if (Value.VType() == (varArray | varByte)) {
        const auto* data = static_cast<const uint8_t*>(Value.Data());
        bytes.assign(data, data + Value.ElementCount());
      } else {
        AnsiString text = Value.ToAnsiString();
        bytes.assign(text.begin(), text.end());
      }
      if (type == ftVarBytes) {
        // The slot starts with a two-byte length, so the data may fill only the rest: a Size 16
        // column has 18 bytes and keeps at most 16 of the value.
        auto length = static_cast<uint16_t>(std::min<size_t>(bytes.size(), col.Size - 2));
        put(length);
        std::memcpy(p + 2, bytes.data(), length);
      } else {
        std::memcpy(p, bytes.data(), std::min<size_t>(bytes.size(), static_cast<size_t>(col.Size)));
      }
      break;
    }
    default:
      if (IsBlobType(type)) {
        TBytes bytes;
        if (Value.VType() == (varArray | varByte)) {
          const auto* data = static_cast<const uint8_t*>(Value.Data());
          bytes.assign(data, data + Value.ElementCount());
        } else if (type == ftWideMemo) {
          std::u16string text = Value.ToUnicodeString();
          bytes.resize(text.size() * 2);
          std::memcpy(bytes.data(), text.data(), bytes.size());
        } else {
          AnsiString text = Value.ToAnsiString();
          bytes.assign(text.begin(), text.end());
        }
        // Blobs are only appended while the dataset is open, so an index already copied into a row
        // or buffer stays valid. An empty value still gets an entry and a set presence byte, which
        // keeps it apart from null.
        FBlobs.push_back(std::move(bytes));
        put(static_cast<int32_t>(FBlobs.size() - 1));
      } else if (type == static_cast<TFieldType>(99)) {
        put(Value.ToSQLTimeStampOffset());
      } else {
        throw EDatabaseError(Format("%s: the vector dataset holds no %s values",
                                    FieldDefs()[Column]->Name(), FieldTypeName(type)));
      }
      break;
  }
}

Variant TVectorDataSet::LoadVariant(const uint8_t* Record, int Column) const {
  const TColumn& col = FColumns[static_cast<size_t>(Column)];
  const uint8_t* slot = Record + col.Offset;
  if (!slot[0]) return Variant::Null();
  const uint8_t* p = slot + 1;
  auto get = [&](auto v) {
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  TFieldType type = FieldDefs()[Column]->DataType();
  switch (type) {
    case ftString:
    case ftFixedChar:
    case ftGuid:
      return Variant(AnsiString(reinterpret_cast<const char*>(p),
                                strnlen(reinterpret_cast<const char*>(p), col.Size)));
    case ftWideString:
    case ftFixedWideChar: {
      // The buffer covers the whole slot and is then cut at the first zero unit. If the slot holds
      // none, the string's own terminator ends the count.
      std::u16string text(static_cast<size_t>(col.Size / 2), u'\0');
      std::memcpy(text.data(), p, text.size() * 2);
      text.resize(std::char_traits<char16_t>::length(text.c_str()));
      return Variant(text);
    }
    case ftShortint:
      return Variant(static_cast<int8_t>(p[0]));
    case ftByte:
      return Variant(p[0]);
    case ftSmallint:
      return Variant(get(int16_t{}));
    case ftWord:
      return Variant(get(uint16_t{}));
    case ftBoolean:
      return Variant(get(uint16_t{}) != 0);
    case ftInteger:
    case ftAutoInc:
      return Variant(get(int32_t{}));
    case ftLongWord:
      return Variant(get(uint32_t{}));
    case ftLargeint:
      return Variant(get(int64_t{}));
    case ftSingle:
      return Variant(get(float{}));
    case ftFloat:
    case ftCurrency:
      return Variant(get(double{}));
    case ftBCD:
    case ftFMTBcd:
      return Variant(get(TBcd{}));
    case ftDate:
      return Variant::FromDateTime(TimeStampToDateTime({0, get(int32_t{})}));
    case ftTime:
      // DateDelta as the day stands for the zero date, so the result carries a time of day alone.
      return Variant::FromDateTime(TimeStampToDateTime({get(int32_t{}), DateDelta}));
    case ftDateTime:
      return Variant::FromDateTime(TimeStampToDateTime(MSecsToTimeStamp(get(double{}))));
    case ftTimeStamp:
      return Variant(get(TSQLTimeStamp{}));
    default:
      if (IsBlobType(type)) {
        // The presence byte was set, so the index must be a real one. StoreVariant and
        // ClearRecordBuffer leave that byte 0 wherever they store -1.
        const TBytes& bytes = FBlobs[static_cast<size_t>(get(int32_t{}))];
        return VarByteArrayOf(bytes.data(), bytes.size());
      }
      if (type == static_cast<TFieldType>(99)) return Variant(get(TSQLTimeStampOffset{}));
      return Variant::Null();
  }
}

// ---- Opening and closing -------------------------------------------------

void TVectorDataSet::OpenData() {
  // SetRows needs the column offsets and the record size, and it needs FOpen set, or it would put
  // the rows back among the pending ones.
  Layout();
  FOpen = true;
  FInfoOffset = 0;
  if (!FPendingRows.empty()) {
    auto rows = std::move(FPendingRows);
    FPendingRows.clear();
    SetRows(rows);
  }
  if (DefaultFields()) CreateFields();
  BindFields(true);
  // Taken after the fields are created and bound, with the same sum NewRecordBuffer uses, so the
  // id and flag fall in the last kInfoSize bytes of a buffer.
  FInfoOffset = FRecordSize + CalcFieldsSize();
  FCursor = -1;
}

void TVectorDataSet::CloseData() {
  BindFields(false);
  if (DefaultFields()) DestroyFields();
  // The rows stay for the next open, as variants.
  FPendingRows = Rows();
  // Rows() has to run before these are emptied, since a row holds only the index of its blob and
  // the bytes are in FBlobs.
  FRows.clear();
  FBlobs.clear();
  FOpen = false;
}

TRecordBuffer TVectorDataSet::NewRecordBuffer() {
  return new uint8_t[static_cast<size_t>(FRecordSize + CalcFieldsSize() + kInfoSize)]();
}

// ---- Records -------------------------------------------------------------

int TVectorDataSet::RowIndexOf(int32_t Id) const {
  // Positions shift when rows are inserted or deleted while ids do not, so buffers and bookmarks
  // are resolved by this linear search. It gives -1 for a row that is gone or not yet stored.
  for (size_t i = 0; i < FRows.size(); ++i)
    if (FRows[i].Id == Id) return static_cast<int>(i);
  return -1;
}

int32_t TVectorDataSet::BufferId(TRecordBuffer Buffer) const {
  int32_t id;
  std::memcpy(&id, Buffer + FInfoOffset, 4);
  return id;
}

bool TVectorDataSet::AcceptRecord(TRecordBuffer Buffer) {
  if (!(Filtered() || FFilterNow) || !OnFilterRecord()) return true;
  TDataSetState saved = EnterTempState(dsFilter);
  // Under dsFilter StateBuffer hands out FFilterBuffer, so the event reads the candidate record
  // and not the active one.
  FFilterBuffer = Buffer;
  bool accept = true;
  try {
    OnFilterRecord()(this, accept);
  } catch (const std::exception& e) {
    // An exception from the event is reported and goes no further, so the state is still restored.
    // The row is then judged by whatever accept held at that moment, true if the event had not
    // changed it.
    ReportException(e);
  }
  LeaveTempState(saved);
  return accept;
}

TGetResult TVectorDataSet::FetchRecord(TRecordBuffer Buffer, TGetMode GetMode, bool) {
  ++FFetchCount;
  int count = RowCount();
  // The loop steps over rows the filter rejects until one is accepted or an end is reached. With
  // three rows and the cursor on 2, gmNext moves it to 3 and returns grEOF; gmPrior then starts
  // again from row 2.
  for (;;) {
    switch (GetMode) {
      case gmNext:
        if (FCursor >= count) return grEOF;
        ++FCursor;
        break;
      case gmPrior:
        if (FCursor < 0) return grBOF;
        --FCursor;
        break;
      case gmCurrent:
        break;
    }
    if (FCursor < 0) {
      FCursor = -1;
      return grBOF;
    }
    if (FCursor >= count) {
      FCursor = count;
      return grEOF;
    }
    const TRow& row = FRows[static_cast<size_t>(FCursor)];
    std::memcpy(Buffer, row.Data.data(), row.Data.size());
    std::memcpy(Buffer + FInfoOffset, &row.Id, 4);
    Buffer[FInfoOffset + kIdSize] = bfCurrent;
    // Calculated fields are filled before the filter event runs, so that the event can use them.
    GetCalcFields(Buffer);
    if (AcceptRecord(Buffer)) return grOK;
    // gmCurrent does not move the cursor, so trying again would test the same rejected row
    // forever.
    if (GetMode == gmCurrent) return grError;
  }
}

void TVectorDataSet::ReadBookmarkData(TRecordBuffer Buffer, uint8_t* Data) {
  std::memcpy(Data, Buffer + FInfoOffset, kIdSize);
}
void TVectorDataSet::WriteBookmarkData(TRecordBuffer Buffer, const uint8_t* Data) {
  std::memcpy(Buffer + FInfoOffset, Data, kIdSize);
}
TBookmarkFlag TVectorDataSet::ReadBookmarkFlag(TRecordBuffer Buffer) {
  return static_cast<TBookmarkFlag>(Buffer[FInfoOffset + kIdSize]);
}
void TVectorDataSet::WriteBookmarkFlag(TRecordBuffer Buffer, TBookmarkFlag Value) {
  Buffer[FInfoOffset + kIdSize] = Value;
}

void TVectorDataSet::MoveToBookmark(const uint8_t* Bookmark) {
  int32_t id;
  std::memcpy(&id, Bookmark, 4);
  int index = RowIndexOf(id);
  if (index < 0) DatabaseError("Record not found", this);
  FCursor = index;
}

void TVectorDataSet::MoveToBufferRecord(TRecordBuffer Buffer) {
  int index = RowIndexOf(BufferId(Buffer));
  // Unlike MoveToBookmark, a buffer whose id matches no row leaves the cursor where it was and
  // raises nothing.
  if (index >= 0) FCursor = index;
}

bool TVectorDataSet::BookmarkValid(const TBookmark& Value) {
  // The size is checked first because the copy below reads four bytes whatever the bookmark holds.
  if (Value.size() != kIdSize) return false;
  int32_t id;
  std::memcpy(&id, Value.data(), 4);
  return RowIndexOf(id) >= 0;
}

void TVectorDataSet::ClearRecordBuffer(TRecordBuffer Buffer) {
  // Only the stored columns are cleared, all to null; the calculated area and the bookmark flag
  // keep their bytes.
  std::memset(Buffer, 0, static_cast<size_t>(FRecordSize));
  for (size_t c = 0; c < FColumns.size(); ++c)
    if (IsBlobType(FieldDefs()[static_cast<int>(c)]->DataType())) {
      int32_t none = -1;
      std::memcpy(Buffer + FColumns[c].Offset + 1, &none, 4);
    }
  int32_t none = 0;
  std::memcpy(Buffer + FInfoOffset, &none, 4);
}

void TVectorDataSet::AddStorageRecord(TRecordBuffer Buffer, bool Append) {
  TRow row{FNextId++, std::vector<uint8_t>(Buffer, Buffer + FRecordSize), usInserted};
  // The row goes in before the cursor's row: with five rows and the cursor on 2 it becomes index 2
  // and the old one moves to 3. The clamp turns a cursor of -1 into 0.
  int at = Append ? RowCount() : std::max(0, std::min(FCursor, RowCount()));
  FRows.insert(FRows.begin() + at, std::move(row));
  FCursor = at;
}

void TVectorDataSet::PostCurrentRecord() {
  TDataSet::PostCurrentRecord();
  TRecordBuffer buffer = ActiveBuffer();
  if (State() == dsInsert) {
    // A buffer flagged bfEOF is appended at the end; any other flag inserts at the cursor.
    AddStorageRecord(buffer, ReadBookmarkFlag(buffer) == bfEOF);
    return;
  }
  int index = RowIndexOf(BufferId(buffer));
  if (index < 0) DatabaseError("Record not found", this);
  TRow& row = FRows[static_cast<size_t>(index)];
  row.Data.assign(buffer, buffer + FRecordSize);
  // A row inserted earlier stays usInserted however often it is edited.
  if (row.Status == usUnmodified) row.Status = usModified;
  FCursor = index;
}

void TVectorDataSet::DeleteCurrentRecord() {
  CheckCanModify();
  int index = RowIndexOf(BufferId(ActiveBuffer()));
  if (index < 0) DatabaseError("Record not found", this);
  FRows.erase(FRows.begin() + index);
  // The cursor now stands on the row that followed, or equals RowCount() when the last row was
  // deleted.
  FCursor = index;
}

TUpdateStatus TVectorDataSet::UpdateStatus() const {
  if (IsEmpty()) return usUnmodified;
  int index = RowIndexOf(BufferId(ActiveBuffer()));
  return index < 0 ? usInserted : FRows[static_cast<size_t>(index)].Status;
}

int TVectorDataSet::ReadRecNo() const {
  TRecordBuffer buffer = StateBuffer();
  if (!buffer) return 0;
  int index = RowIndexOf(BufferId(buffer));
  // Record numbers start at 1. The result is 0 without a buffer and -1 when the buffer's id is not
  // among the rows.
  return index < 0 ? -1 : index + 1;
}

void TVectorDataSet::MoveToRecNo(int Value) {
  CheckBrowseMode();
  // A number out of range is ignored before any scroll event fires.
  if (Value < 1 || Value > RowCount()) return;
  DoBeforeScroll();
  FCursor = Value - 1;
  Resync(rmCenter);
  DoAfterScroll();
}

int TVectorDataSet::GetRecordCount() const { return Active() ? RowCount() : 0; }

// ---- Field data ----------------------------------------------------------

TRecordBuffer TVectorDataSet::StateBuffer() const {
  switch (State()) {
    case dsBrowse:
    case dsBlockRead:
      return IsEmpty() ? nullptr : ActiveBuffer();
    case dsEdit:
    case dsInsert:
    case dsNewValue:
      return ActiveBuffer();
    case dsCalcFields:
    case dsInternalCalc:
      return CalcBuffer();
    case dsFilter:
      return FFilterBuffer;
    default:
      return nullptr;
  }
}

bool TVectorDataSet::GetFieldData(TField* Field, void* Buffer) {
  TRecordBuffer record = StateBuffer();
  if (State() == dsOldValue && !IsEmpty()) {
    // The stored row of the current record; none while inserting.
    if (ReadBookmarkFlag(ActiveBuffer()) != bfCurrent) return false;  // a new record
    int index = RowIndexOf(BufferId(ActiveBuffer()));
    if (index < 0) return false;
    // StateBuffer gives nothing under dsOldValue, so the stored row is read directly. It ends
    // after the columns and has no calculated area, which is why calculated fields are refused
    // below in this state.
    record = FRows[static_cast<size_t>(index)].Data.data();
  }
  if (!record) return false;
  if (Field->FieldNo() > 0) {
    const TColumn& col = FColumns[static_cast<size_t>(Field->FieldNo() - 1)];
    const uint8_t* slot = record + col.Offset;
    if (!slot[0]) return false;
    // A null Buffer only asks whether the field has a value.
    if (Buffer) std::memcpy(Buffer, slot + 1, static_cast<size_t>(col.Size));
    return true;
  }
  // Calculated and lookup fields: the presence byte, then the value.
  if (State() == dsOldValue) return false;
  const uint8_t* slot = record + FRecordSize + Field->Offset();
  if (!slot[0]) return false;
  if (Buffer) std::memcpy(Buffer, slot + 1, static_cast<size_t>(Field->DataSize()));
  return true;
}

void TVectorDataSet::WriteFieldValue(TField* Field, const void* Buffer) {
  TDataSetState state = State();
  bool calculated = Field->FieldNo() <= 0;
  // Calculated fields may be written only while they are being calculated, and stored columns
  // never then.
  bool writable = calculated ? state == dsCalcFields || state == dsInternalCalc
                             : state == dsEdit || state == dsInsert || state == dsSetKey ||
                                   state == dsFilter || state == dsNewValue;
  if (!writable) DatabaseError("Dataset not in edit or insert mode", this);
  if (!calculated && Field->ReadOnly() && state != dsSetKey && state != dsFilter)
    DatabaseError(Format("Field '%s' cannot be modified", Field->DisplayName()), this);
  TRecordBuffer record = StateBuffer();
  if (!record) DatabaseError("Dataset not in edit or insert mode", this);
  // Validation comes before the first write, so an exception from it leaves the record unchanged.
  Field->Validate(Buffer);
  uint8_t* slot;
  size_t size;
  if (calculated) {
    slot = record + FRecordSize + Field->Offset();
    size = static_cast<size_t>(Field->DataSize());
  } else {
    const TColumn& col = FColumns[static_cast<size_t>(Field->FieldNo() - 1)];
    slot = record + col.Offset;
    size = static_cast<size_t>(col.Size);
  }
  slot[0] = Buffer ? 1 : 0;
  if (Buffer)
    std::memcpy(slot + 1, Buffer, size);
  else
    std::memset(slot + 1, 0, size);
  if (state != dsCalcFields && state != dsFilter && state != dsNewValue)
    DataEvent(deFieldChange, reinterpret_cast<intptr_t>(Field));
}

std::unique_ptr<TStream> TVectorDataSet::CreateBlobStream(TField* Field, TBlobStreamMode Mode) {
  bool writing = Mode != bmRead;
  if (writing && State() != dsEdit && State() != dsInsert)
    DatabaseError("Dataset not in edit or insert mode", this);
  TRecordBuffer record = StateBuffer();
  // Without a record or a stored column the caller gets a detached empty stream, and anything
  // written to it is lost.
  if (!record || Field->FieldNo() < 1) return std::make_unique<TMemoryStream>();
  uint8_t* slot = record + FColumns[static_cast<size_t>(Field->FieldNo() - 1)].Offset;
  // The stream keeps a pointer into the record buffer and stores its bytes only when freed. It
  // must therefore be freed before the record is posted and while that buffer still exists.
  return std::make_unique<TBlobStream>(this, Field, slot, writing);
}

// ---- Searches --------------------------------------------------------------

template <class TVisit>
void TVectorDataSet::VisitRow(int Index, TVisit Visit) {
  TRecordBuffer buffer = TempBuffer();
  const TRow& row = FRows[static_cast<size_t>(Index)];
  std::memcpy(buffer, row.Data.data(), row.Data.size());
  std::memcpy(buffer + FInfoOffset, &row.Id, 4);
  // Visit reads fields through the calc buffer, which StateBuffer returns under dsCalcFields.
  // Buffer and state are restored on both ways out, and neither the cursor nor the active record
  // moves.
  TRecordBuffer savedCalc = CalcBuffer();
  TDataSetState saved = EnterTempState(dsCalcFields);
  try {
    CalculateFields(buffer);
    Visit();
  } catch (...) {
    LeaveTempState(saved);
    SetCalcBuffer(savedCalc);
    throw;
  }
  LeaveTempState(saved);
  SetCalcBuffer(savedCalc);
}

int TVectorDataSet::FindRow(const std::string& KeyFields, const Variant& KeyValues,
                            unsigned Options, int From) {
  int found = -1;
  for (int i = From; i < RowCount() && found < 0; ++i)
    VisitRow(i, [&] {
      Variant values = FieldValues(KeyFields);
      bool match;
      if (values.IsArray()) {
        match = true;
        // Several key fields give an array, compared pairwise from KeyValues' own low bound, so
        // that bound need not be 0.
        for (int k = 0; k <= values.HighBound() && match; ++k)
          match = VarSameValue(values.Item(k), KeyValues.GetElement({KeyValues.LowBound() + k}));
      } else if (Options & (loCaseInsensitive | loPartialKey)) {
        std::string a = AnsiToUtf8(values.ToAnsiString());
        std::string b = AnsiToUtf8(KeyValues.ToAnsiString());
        // For a partial key the field is cut to the key's length: "Smithson" against "Smith" is
        // compared as "Smith". The null test below keeps a null field from matching an empty key.
        if (Options & loPartialKey) a = a.substr(0, b.size());
        match = !values.IsNull() && ((Options & loCaseInsensitive) ? SameText(a, b) : a == b);
      } else {
        match = VarSameValue(values, KeyValues);
      }
      if (match) found = i;
    });
  return found;
}

bool TVectorDataSet::Locate(const std::string& KeyFields, const Variant& KeyValues,
                            unsigned Options) {
  CheckBrowseMode();
  int index = FindRow(KeyFields, KeyValues, Options, 0);
  if (index < 0) return false;
  // Scroll events start only once a row is found, so a failed search leaves the cursor and the
  // current record alone.
  DoBeforeScroll();
  FCursor = index;
  Resync(rmExact | rmCenter);
  DoAfterScroll();
  return true;
}

Variant TVectorDataSet::Lookup(const std::string& KeyFields, const Variant& KeyValues,
                               const std::string& ResultFields) {
  Variant result = Variant::Null();
  if (!Active()) return result;
  int index = FindRow(KeyFields, KeyValues, 0, 0);
  // The result is read inside the visit, while the found row is in the calc buffer; the current
  // record stays put.
  if (index >= 0) VisitRow(index, [&] { result = FieldValues(ResultFields); });
  return result;
}

bool TVectorDataSet::SearchRecord(bool Restart, bool GoForward) {
  CheckBrowseMode();
  DoBeforeScroll();
  SetFound(false);
  UpdateCursorPos();
  CursorPosChanged();
  // The filter event applies for this search even when not filtered.
  FFilterNow = true;
  // The start is one step outside the rows, so the first fetch lands on index 0 going forward or
  // on RowCount() - 1 going back.
  if (Restart) FCursor = GoForward ? -1 : RowCount();
  TGetResult result;
  try {
    result = FetchRecord(TempBuffer(), GoForward ? gmNext : gmPrior, true);
  } catch (...) {
    // The flag must not outlive the search, or later fetches would apply the filter event to a
    // dataset that is not filtered.
    FFilterNow = false;
    throw;
  }
  FFilterNow = false;
  if (result == grOK) {
    Resync(rmExact | rmCenter);
    SetFound(true);
    DoAfterScroll();
  }
  return Found();
}

void TVectorDataSet::SetFiltered(bool Value) {
  if (Active()) CheckBrowseMode();
  if (Value == Filtered()) return;
  TDataSet::SetFiltered(Value);
  // The rows that may be shown have changed, so the dataset starts again from the first one
  // accepted. Setting the same value again returns earlier and keeps the position.
  if (Active()) First();
}

}  // namespace vex
