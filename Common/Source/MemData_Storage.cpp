// Record storage base (TData): field layout, field values, null indicators,
// complex fields, blob access, unit hooks and line-end helpers. In order:
// line ends; life cycle; fields and child fields (the record layout the
// descriptors' offsets give); field values in and out of a record (a value
// longer than its slot fails an assertion there); complex fields (their
// objects made and freed with the record); record operations; the defaults
// that navigation, cached updates and filters override; blobs.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "Exceptions.h"
#include "Format.h"
#include "MemData.h"
#include "MemUtils.h"

namespace vex {

// Optional hooks for the host program. Each starts as null, and the three wrappers below test for
// that before calling, so code in this unit can use the wrappers without knowing whether a host
// installed anything.
TBusyProc StartWaitProc = nullptr;
TBusyProc StopWaitProc = nullptr;
THostTitleProc GetHostTitleProc = nullptr;

void NotifyBusyBegin() {
  if (StartWaitProc != nullptr) StartWaitProc();
}

void NotifyBusyEnd() {
  if (StopWaitProc != nullptr) StopWaitProc();
}

// Returns an empty string when no title hook is installed.
std::string GetHostTitle() {
  return GetHostTitleProc != nullptr ? GetHostTitleProc() : std::string();
}

void RaiseDataError(const std::string& msg) { throw Exception(msg); }

// ---------------------------------------------------------------------------
// Line ends

template <class TChar>
size_t LfToCrLfUnits(const TChar* source, size_t sourceLen, TChar* dest, size_t destLen,
                     bool stopAtZero, bool lastCRBecomesPair) {
  // Counts are in units of TChar, not bytes. "a\nb" with destLen 8 gives "a\r\nb" and returns 4.
  // With destLen 2 the output ends after the CR, since both halves of a pair are checked against
  // destLen separately. No terminator is written here.
  size_t out = 0;
  for (size_t i = 0; i < sourceLen && out < destLen; ++i) {
    const TChar c = source[i];
    if (stopAtZero && c == 0) break;
    // An existing CR LF is copied as a pair and both units are consumed. Without this branch the
    // LF would be seen on the next pass and expanded again, giving CR CR LF.
    if (c == TChar('\r') && i + 1 < sourceLen && source[i + 1] == TChar('\n')) {
      dest[out++] = c;
      if (out < destLen) dest[out++] = TChar('\n');
      ++i;
    } else if (c == TChar('\n') || (c == TChar('\r') && lastCRBecomesPair && i + 1 == sourceLen)) {
      // Reached for a lone LF, and for a CR that is the very last unit when lastCRBecomesPair is
      // set: "a\r" then gives "a\r\n". A lone CR anywhere else falls to the last branch and stays
      // as it is.
      dest[out++] = TChar('\r');
      if (out < destLen) dest[out++] = TChar('\n');
    } else {
      dest[out++] = c;
    }
  }
  return out;
}

template <class TChar>
size_t CrLfToLfUnits(const TChar* source, size_t sourceLen, TChar* dest, size_t destLen) {
  // The output never gets ahead of the input (out <= i at each step), so dest may be the same
  // buffer as source. Zero units are copied like others; only the two lengths end the loop.
  // "a\r\nb" of 4 units becomes "a\nb" and returns 3.
  size_t out = 0;
  for (size_t i = 0; i < sourceLen && out < destLen; ++i) {
    // The look-ahead needs the LF inside sourceLen: a CR that ends the input is copied unchanged,
    // even if an LF would follow in a later piece.
    if (source[i] == TChar('\r') && i + 1 < sourceLen && source[i + 1] == TChar('\n')) {
      dest[out++] = TChar('\n');
      ++i;
    } else {
      dest[out++] = source[i];
    }
  }
  return out;
}

// The template bodies live in this source file, so other units can link only against the element
// types instantiated here.
template size_t LfToCrLfUnits(const char*, size_t, char*, size_t, bool, bool);
template size_t LfToCrLfUnits(const char16_t*, size_t, char16_t*, size_t, bool, bool);
template size_t CrLfToLfUnits(const char*, size_t, char*, size_t);
template size_t CrLfToLfUnits(const char16_t*, size_t, char16_t*, size_t);

namespace {

// The zero-terminated buffer forms: the conversion, then the terminator.
template <class TChar>
int LfToCrLf(const TChar* source, int sourceLen, TChar* dest, int destLen) {
  // Negative lengths count as 0; cast straight to size_t they would turn into huge limits. The
  // conversion stops at a zero unit in the source, and a trailing CR is left alone.
  const size_t out = LfToCrLfUnits(source, static_cast<size_t>(std::max(sourceLen, 0)), dest,
                                   static_cast<size_t>(std::max(destLen, 0)), true, false);
  // out can equal destLen, so dest needs room for destLen + 1 units. The returned length leaves
  // the terminator out.
  dest[out] = 0;
  return static_cast<int>(out);
}

template <class TChar>
int CrLfToLf(const TChar* source, int sourceLen, TChar* dest, int destLen) {
  // Unlike LfToCrLf this does not stop at a zero unit, so sourceLen must be the real length of the
  // text. Here too dest needs destLen + 1 units.
  const size_t out = CrLfToLfUnits(source, static_cast<size_t>(std::max(sourceLen, 0)), dest,
                                   static_cast<size_t>(std::max(destLen, 0)));
  dest[out] = 0;
  return static_cast<int>(out);
}

}  // namespace

int LfToCrLfAnsi(const char* source, int sourceLen, char* dest, int destLen) {
  return LfToCrLf(source, sourceLen, dest, destLen);
}

int CrLfToLfAnsi(const char* source, int sourceLen, char* dest, int destLen) {
  return CrLfToLf(source, sourceLen, dest, destLen);
}

int LfToCrLfWide(const char16_t* source, int sourceLen, char16_t* dest, int destLen) {
  return LfToCrLf(source, sourceLen, dest, destLen);
}

int CrLfToLfWide(const char16_t* source, int sourceLen, char16_t* dest, int destLen) {
  return CrLfToLf(source, sourceLen, dest, destLen);
}

// ---------------------------------------------------------------------------
// Lifecycle

TData::TData() : FStringHeap(std::make_unique<TStringHeap>()) {}

// Close clears the fields only when they are described automatically and the storage is not
// prepared; the ClearFields after it covers the remaining cases.
TData::~TData() {
  try {
    Close();
    ClearFields();
  } catch (...) {
    // Destructors never throw; the storage is going away either way.
  }
}

void TData::Prepare() {
  InternalPrepare();
  FPrepared = true;
}

// Does nothing unless prepared. Only automatically described fields are dropped; with
// FAutoInitFields off the list is kept.
void TData::UnPrepare() {
  if (!FPrepared) return;
  FPrepared = false;
  if (FAutoInitFields) ClearFields();
  InternalUnPrepare();
}

// FActive is set only after each step has succeeded, so a failed Open leaves the storage closed
// and can be tried again. A second Open on an active storage returns at once.
void TData::Open() {
  if (FActive) return;
  try {
    InitData();
    InternalOpen(false);
    if (!FFilterText.empty()) {
      // By now InternalOpen has succeeded, so a filter that fails to build must be matched by
      // InternalClose. If InternalOpen itself throws, InternalClose is not called and only the
      // outer handler runs.
      try {
        CreateFilterExpression();
      } catch (...) {
        InternalClose();
        throw;
      }
    }
  } catch (...) {
    FreeData();
    FreeFilterExpression();
    throw;
  }
  FActive = true;
}

// The cleanup runs to the end even if InternalClose throws: the exception is held, the state is
// reset and the data freed, and only then is it passed on. The cleanup also runs when the storage
// was not active.
void TData::Close() {
  std::exception_ptr error;
  try {
    if (FActive) InternalClose();
  } catch (...) {
    error = std::current_exception();
  }
  FActive = false;
  FreeData();
  // While prepared, the field descriptions outlive Close, so the next Open can use them; UnPrepare
  // clears them later.
  if (FAutoInitFields && !FPrepared) ClearFields();
  FreeFilterExpression();
  if (error) std::rethrow_exception(error);
}

void TData::Reopen() {
  Close();
  Open();
}

// Both ends are true at once, which is the state of a storage with no records. Open calls this
// before InternalOpen, so values set there are not overwritten.
void TData::InitData() {
  FBOF = true;
  FEOF = true;
  FRecordCount = 0;
  FRecordNoOffset = 0;
}

// ---------------------------------------------------------------------------
// Fields

void TData::InitFields() {
  // The order matters: the layout is worked out from the finished field list, and listeners are
  // told last, when offsets and sizes are valid.
  InternalInitFieldDescs();
  InitDataSize();
  if (OnFieldsChanged && !FFieldsChangedSuspended) OnFieldsChanged();
}

void TData::ClearFields() {
  FFields.Clear();
  if (OnFieldsChanged && !FFieldsChangedSuspended) OnFieldsChanged();
}

void TData::InternalInitFieldDescs() {
  if (FAutoInitFields) {
    // ClearFields would announce a change with the list still empty. Suspending the hook leaves
    // InitFields to send one notice once the layout is done. The catch block lifts the suspension
    // too, or later changes would go unannounced.
    FFieldsChangedSuspended = true;
    try {
      ClearFields();
    } catch (...) {
      FFieldsChangedSuspended = false;
      throw;
    }
    FFieldsChangedSuspended = false;
    DescribeFields();
    if (OnGetCachedFields) OnGetCachedFields();
    // Runs after both sources of fields, DescribeFields and the cached-fields hook, so that names
    // are compared over the whole list.
    MakeUniqueFieldNames(FFields);
  }
  // Recomputed even when the fields were not described here. The record loops below return early
  // on these flags, so a stale false would leave complex slots uncreated or unreleased.
  FHasBlobFields = false;
  FHasComplexFields = false;
  for (int i = 0; i < FFields.Count(); ++i) {
    FHasBlobFields = FHasBlobFields || FFields[i]->IsBlob();
    FHasComplexFields = FHasComplexFields || FFields[i]->IsComplex();
  }
}

// Data area, indicators and the calculated part, in one pass of the layout rules.
void TData::InitDataSize() {
  const TRecordLayout layout = InitRecordLayout(FFields, GetIndicatorItemSize());
  FDataSize = layout.DataSize;
  FRecordSize = layout.RecordSize;
  FCalcDataSize = layout.CalcDataSize;
  FCalcRecordSize = layout.CalcRecordSize;
}

// Ownership passes to the caller through the raw pointer.
TFieldDesc* TData::CreateFieldDesc() {
  std::unique_ptr<TFieldDesc> field = GetFieldDescType().Create(&DataClass());
  return field.release();
}

bool TData::HasFields(const TFieldTypeSet& fieldTypes) const {
  for (int i = 0; i < FFields.Count(); ++i) {
    const Word type = FFields[i]->DataType();
    // The size check comes first because a type code beyond the set's range must count as absent
    // rather than be looked up.
    if (type < fieldTypes.size() && fieldTypes.test(type)) return true;
  }
  return false;
}

bool TData::IsEqualDataType(const TFieldDesc& field1, const TFieldDesc& field2) const {
  // Fixed byte fields match only at equal length, since the length is part of the value's form.
  // Blobs never match, not even two of the same type.
  return field1.DataType() == field2.DataType() &&
         (field1.DataType() != dtBytes || field1.Length() == field2.Length()) && !field1.IsBlob();
}

// One block holds the stored part followed by the calculated part, FRecordSize and FCalcRecordSize
// bytes. The buffer must go back through FreeRecBuf, which releases the memory alone: references
// held in complex slots have to be released first or handed on.
void TData::AllocRecBuf(void*& recBuf) const {
  recBuf = Marshal::AllocHGlobal(static_cast<size_t>(FRecordSize + FCalcRecordSize));
}

void TData::FreeRecBuf(void* recBuf) { Marshal::FreeHGlobal(recBuf); }

uint8_t* TData::IndicatorPtr(TFieldDesc* field, void* recBuf) const {
  // Stored indicators follow the stored data, calculated ones follow the calculated data behind
  // the stored record. With an item size of 1 and FDataSize 40, field number 3 is at 40 + 2 = 42.
  // With FRecordSize 44 and FCalcDataSize 8, calculated field number 2 is at 44 + 8 + 1 = 53.
  // Numbers start at 1. InitRecord repeats this arithmetic, so change both together.
  const int itemSize = GetIndicatorItemSize();
  int at;
  if (field->FieldDescKind() == fdkCalculated)
    at = FRecordSize + FCalcDataSize + (field->ActualFieldNo() - 1) * itemSize;
  else
    at = FDataSize + (field->FieldNo() - 1) * itemSize;
  return static_cast<uint8_t*>(recBuf) + at;
}

// A handle left in a slot after its object was destroyed is refused here
// (debug builds) instead of being used.
TSharedObject* TData::SlotObject(const void* fieldBuf) {
  auto* obj = static_cast<TSharedObject*>(HandleToObject(Marshal::ReadIntPtr(fieldBuf)));
  if (obj != nullptr) TSharedObject::CheckValid(obj);
  return obj;
}

void TData::SetSlotObject(void* fieldBuf, TSharedObject* obj) {
  // Only the handle is written. No reference is added for obj and the object formerly in the slot
  // is not released, so the caller must have settled both.
  Marshal::WriteIntPtr(fieldBuf, obj != nullptr ? obj->GCHandle() : nullptr);
}

// ---------------------------------------------------------------------------
// Child fields

std::string TData::GetChildFieldPath(TFieldDesc* field) const {
  // Built from the leaf upwards, leaving out the top field. For CITY inside ADDR inside a top
  // field, the first pass gives "ADDR.CITY" and the second stops because its parent is the top. A
  // direct child of the top field returns just its own name. Below an array no dot is added, so
  // LIST with an element named "[2]" gives "LIST[2]".
  std::string path = field->Name();
  for (TFieldDesc* child = field; child->ParentField() != nullptr; child = child->ParentField()) {
    TFieldDesc* parent = child->ParentField();
    if (parent->ParentField() == nullptr) break;
    if (parent->DataType() == dtArray)
      path = parent->Name() + path;
    else
      path = parent->Name() + "." + path;
  }
  return path;
}

// ---------------------------------------------------------------------------
// Field values

void TData::GetFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf, Word& dataType,
                        bool& isBlank, bool& nativeBuffer) {
  dataType = field->DataType();
  // A child field has no slot of its own in the record. Its buffer may be a separate allocation:
  // when nativeBuffer comes back false the caller must free it with Marshal::FreeHGlobal, as
  // GetField does.
  if (field->HasParent()) {
    GetChildFieldBuf(recBuf, field, fieldBuf, isBlank, nativeBuffer);
    return;
  }
  fieldBuf = FieldSlot(field, recBuf);
  isBlank = GetNull(field, recBuf);
  // The pointer leads into the record itself, so it must not be freed and is good only as long as
  // recBuf.
  nativeBuffer = true;
}

void TData::GetMappedFieldBuf(void* recBuf, TFieldDesc* field, void*& fieldBuf, Word& dataType,
                              int& dataLen, bool& isBlank, bool& hasParent, bool& isFixed,
                              bool& nativeBuffer) {
  GetFieldBuf(recBuf, field, fieldBuf, dataType, isBlank, nativeBuffer);
  dataLen = field->Length();
  hasParent = field->HasParent();
  isFixed = field->Fixed();
}

void TData::GetField(TFieldDesc* field, void* recBuf, void* dest, bool needConvert, bool& isBlank) {
  // isBlank is set before dest is looked at, so a call with a null dest serves as a plain null
  // test.
  isBlank = GetNull(field, recBuf);
  if (dest == nullptr) return;
  const Word type = field->DataType();
  // A blank blob still hands out its handle; blank heap values do not.
  if (isBlank && !(field->IsComplex() && type != dtExtAStr && type != dtExtWStr &&
                   type != dtExtVarBytes && type != dtVariant))
    return;
  if (field->HasParent()) {
    void* buf;
    bool blank;
    bool native;
    GetChildFieldBuf(recBuf, field, buf, blank, native);
    // The buffer of a child can be null, in which case dest is left untouched.
    if (buf != nullptr) {
      GetFieldData(field, buf, dest, needConvert);
      if (!native) Marshal::FreeHGlobal(buf);
    }
  } else {
    GetFieldData(field, FieldSlot(field, recBuf), dest, needConvert);
  }
  // The range test relies on the text type codes lying together between dtAStr and dtExtWStr.
  if (isBlank || type < dtAStr || type > dtExtWStr) return;
  // Fixed-length and variable-length text have separate trim settings.
  const bool trim = field->Fixed() ? FTrimFixedChar : FTrimVarChar;
  if (!trim) return;
  // Dest holds what a map rule shows when the value was converted: only text
  // is trimmed, as text of its own kind, from its end (a CHAR shown as an
  // integer kept 32 as 0: MappedFieldValue.TrimLeavesAConvertedValueAlone).
  const Word destType = needConvert ? field->GetMappedDataType() : type;
  if (destType == type) {
    if (type == dtAStr || type == dtExtAStr)
      TrimTrailingAnsi(static_cast<char*>(dest), field->Fixed() ? field->Length() : -1);
    else
      TrimTrailingWide(static_cast<char16_t*>(dest), -1);
  } else if (destType == dtAStr || destType == dtExtAStr) {
    TrimTrailingAnsi(static_cast<char*>(dest), -1);
  } else if (destType == dtWStr || destType == dtExtWStr) {
    TrimTrailingWide(static_cast<char16_t*>(dest), -1);
  }
}

// Copies one value from its slot to dest in the form the caller sees. Blank values are filtered
// out by GetField beforehand, which is why the heap text cases can assert that their pointer is
// set.
void TData::GetFieldData(TFieldDesc* field, void* fieldBuf, void* dest, bool needConvert) {
  (void)needConvert;
  const char* slot = static_cast<const char*>(fieldBuf);
  switch (field->DataType()) {
    case dtAStr:
    case dtExtAStr: {
      const char* text = slot;
      if (field->DataType() == dtExtAStr) {
        text = static_cast<const char*>(Marshal::ReadIntPtr(slot));
        VEX_ASSERT(text != nullptr);
      }
      // Text held in the slot is measured with the field length as the limit, so the scan stays
      // inside the slot even without a terminator. Heap text is measured by its terminator.
      const int len = field->DataType() == dtAStr ? static_cast<int>(strnlen(text, field->Length()))
                                                  : static_cast<int>(std::strlen(text));
      // dest must have room for Length() units and the terminator; with conversion, Length()
      // limits the converted text.
      if (NeedConvertEOL()) {
        LfToCrLfAnsi(text, len, static_cast<char*>(dest), field->Length());
      } else {
        std::memcpy(dest, text, static_cast<size_t>(len));
        static_cast<char*>(dest)[len] = 0;
      }
      break;
    }
    case dtWStr:
    case dtExtWStr: {
      const char16_t* text = reinterpret_cast<const char16_t*>(slot);
      if (field->DataType() == dtExtWStr) {
        text = static_cast<const char16_t*>(Marshal::ReadIntPtr(slot));
        VEX_ASSERT(text != nullptr);
      }
      int len = WideStrLength(text);
      if (field->DataType() == dtWStr) len = std::min(len, static_cast<int>(field->Length()));
      if (NeedConvertEOL()) {
        LfToCrLfWide(text, len, static_cast<char16_t*>(dest), field->Length());
      } else {
        std::memcpy(dest, text, 2 * static_cast<size_t>(len));
        static_cast<char16_t*>(dest)[len] = 0;
      }
      break;
    }
    case dtUInt32:
      std::memcpy(dest, slot, 4);
      break;
    case dtFMTBCD:
      std::memcpy(dest, slot, 34);
      break;
    case dtDate:
      GetDateFromBuf(slot, dest, field->HasParent(), dfDate);
      break;
    case dtTime:
      GetDateFromBuf(slot, dest, field->HasParent(), dfTime);
      break;
    case dtDateTime:
      GetDateFromBuf(slot, dest, field->HasParent(), dfMSecs);
      break;
    case dtBytes:
      std::memcpy(dest, slot, field->Length());
      break;
    case dtVarBytes:
      // The slot starts with a 2-byte count, so the whole slot is the field length plus 2, copied
      // whatever the actual count is.
      std::memcpy(dest, slot, static_cast<size_t>(field->Length()) + 2);
      break;
    case dtExtVarBytes: {
      // The heap buffer has the same form, a 2-byte count and then the bytes, but only the bytes
      // in use are copied. Reading the count as unsigned keeps one above 32767 from turning
      // negative and then into a huge size. A null buffer leaves dest unchanged.
      const char* buf = static_cast<const char*>(Marshal::ReadIntPtr(slot));
      if (buf != nullptr)
        std::memcpy(dest, buf,
                    static_cast<size_t>(static_cast<uint16_t>(Marshal::ReadInt16(buf))) + 2);
      break;
    }
    case dtVariant: {
      // A slot without an object reads as an empty Variant, so dest never keeps a former value.
      auto* obj = static_cast<TVariantObject*>(SlotObject(slot));
      *static_cast<Variant*>(dest) = obj != nullptr ? obj->Value() : Variant();
      break;
    }
    default:
      // For a blob only the handle is copied, not the content, and no reference is added for it.
      std::memcpy(dest, slot,
                  static_cast<size_t>(field->IsBlob() ? kPointerSlotSize : field->Size()));
      break;
  }
}

void TData::PutField(TFieldDesc* field, void* recBuf, const void* source, bool needConvert,
                     bool isDatabaseValue) {
  // The constraint is checked before anything is written, so a check that throws leaves the record
  // as it was. Complex fields are not checked.
  if (field->CustomConstraint() != nullptr && !field->IsComplex())
    CheckConstraint(field, recBuf, source, field->CustomConstraint());
  // A null source means NULL. For a field that is neither a child nor a blob only the indicator
  // changes; the old bytes stay in the slot and mean nothing while the indicator is 1.
  if (source == nullptr) {
    SetNull(field, recBuf, true);
    SetChanged(field, recBuf, true);
    return;
  }
  if (field->HasParent()) {
    PutChildField(field, recBuf, source);
  } else {
    char* slot = FieldSlot(field, recBuf);
    PutFieldData(field, slot, source, needConvert, isDatabaseValue);
    bool empty = false;
    // With either setting on, a stored empty text is marked NULL: putting "" into a dtAStr field
    // leaves slot[0] at 0 and the indicator becomes 1. The test reads the slot after the write, so
    // it judges what was really stored.
    if (FSetEmptyStrToNull || FRequireEmptyStrToNull) {
      switch (field->DataType()) {
        case dtAStr:
          empty = slot[0] == 0;
          break;
        case dtWStr:
          // Both bytes of the first unit have to be zero. U+0100, for one, has a zero low byte but
          // is not an end of text.
          empty = slot[0] == 0 && slot[1] == 0;
          break;
        case dtExtAStr: {
          const char* text = static_cast<const char*>(Marshal::ReadIntPtr(slot));
          empty = text == nullptr || text[0] == 0;
          break;
        }
        case dtExtWStr: {
          const char16_t* text = static_cast<const char16_t*>(Marshal::ReadIntPtr(slot));
          empty = text == nullptr || text[0] == 0;
          break;
        }
        default:
          break;
      }
    }
    *IndicatorPtr(field, recBuf) = empty ? 1 : 0;
  }
  SetChanged(field, recBuf, true);
}

void TData::PutFieldData(TFieldDesc* field, void* fieldBuf, const void* source, bool needConvert,
                         bool isDatabaseValue) {
  (void)needConvert;
  char* slot = static_cast<char*>(fieldBuf);
  switch (field->DataType()) {
    case dtAStr: {
      // Longer text is cut here, not refused: with a Size() of 11, a text of 15 characters is
      // stored as its first 10 plus the terminator.
      const int len = static_cast<int>(
          strnlen(static_cast<const char*>(source), static_cast<size_t>(field->Size() - 1)));
      std::memcpy(slot, source, static_cast<size_t>(len));
      slot[len] = 0;
      break;
    }
    case dtExtAStr:
      // The slot's old buffer is given up before the pointer is replaced, or it would leak. The
      // slot must therefore already hold null or a buffer of this heap, as InitRecord and
      // CreateComplexField leave it.
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(slot));
      Marshal::WriteIntPtr(slot, FStringHeap->AllocStr(static_cast<const char*>(source)));
      break;
    case dtWStr: {
      const char16_t* text = static_cast<const char16_t*>(source);
      int len = 0;
      while (len < field->Length() && text[len] != 0) ++len;
      std::memcpy(slot, text, 2 * static_cast<size_t>(len));
      slot[2 * len] = 0;
      slot[2 * len + 1] = 0;
      break;
    }
    case dtExtWStr:
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(slot));
      Marshal::WriteIntPtr(slot, FStringHeap->AllocWideStr(static_cast<const char16_t*>(source)));
      break;
    case dtFloat: {
      // Copied through a local because a slot in the packed record need not be aligned for a
      // double. Values that come from the database are stored as they are; others are rounded to
      // the field's scale first.
      double value;
      std::memcpy(&value, source, sizeof value);
      if (!isDatabaseValue) value = RoundToScale(field->Scale(), value);
      std::memcpy(slot, &value, sizeof value);
      break;
    }
    case dtDate:
      PutDateToBuf(slot, source, field->HasParent(), dfDate);
      break;
    case dtTime:
      PutDateToBuf(slot, source, field->HasParent(), dfTime);
      break;
    case dtDateTime:
      PutDateToBuf(slot, source, field->HasParent(), dfMSecs);
      break;
    case dtBytes:
      std::memcpy(slot, source, field->Length());
      break;
    case dtVarBytes: {
      // A count above the field's length would write past the slot.
      const uint16_t count = static_cast<uint16_t>(Marshal::ReadInt16(source));
      VEX_ASSERT_MSG(count <= field->Length(), "Invalid data size");
      std::memcpy(slot, source, static_cast<size_t>(count) + 2);
      break;
    }
    case dtExtVarBytes: {
      FStringHeap->DisposeBuf(Marshal::ReadIntPtr(slot));
      const uint16_t count = static_cast<uint16_t>(Marshal::ReadInt16(source));
      // The buffer is sized to the value and includes the count: 5 data bytes take 7.
      void* buf = FStringHeap->NewBuf(count + 2);
      std::memcpy(buf, source, static_cast<size_t>(count) + 2);
      Marshal::WriteIntPtr(slot, buf);
      break;
    }
    case dtVariant: {
      auto* obj = static_cast<TVariantObject*>(SlotObject(slot));
      // The value goes into the object already in the slot; none is created here.
      // CreateComplexField must have run for this record.
      VEX_ASSERT(obj != nullptr);
      obj->SetValue(*static_cast<const Variant*>(source));
      break;
    }
    default:
      std::memcpy(slot, source,
                  static_cast<size_t>(field->IsBlob() ? kPointerSlotSize : field->Size()));
      break;
  }
}

// Settles the case of a set indicator. A blob can be filled through its handle without the record
// knowing, so a blob with content overrides the indicator and resets it to 0. A null test can thus
// write to the record. Fields of other types stay NULL.
bool TData::GetNullByBlob(TFieldDesc* field, void* recBuf) {
  if (!field->IsBlob()) return true;
  TBlob* blob = static_cast<TBlob*>(SlotObject(FieldSlot(field, recBuf)));
  if (blob == nullptr || blob->IsEmpty()) return true;
  *IndicatorPtr(field, recBuf) = 0;
  return false;
}

bool TData::GetNull(TFieldDesc* field, void* recBuf) {
  // A child's null state comes from its parent's value, not from an indicator in the record.
  if (field->HasParent()) return GetChildFieldIsNull(recBuf, field);
  // Exactly 1 means NULL; other values in the indicator count as not null.
  if (*IndicatorPtr(field, recBuf) != 1) return false;
  return GetNullByBlob(field, recBuf);
}

void TData::SetNull(TFieldDesc* field, void* recBuf, bool value) {
  if (field->HasParent()) {
    // For a child only setting to NULL has an effect. Clearing the null state is ignored, as it
    // takes a value to do that.
    if (value) PutChildField(field, recBuf, nullptr);
    return;
  }
  *IndicatorPtr(field, recBuf) = value ? 1 : 0;
  // The blob must be emptied as well: with content left in it, GetNullByBlob would set the
  // indicator back to 0 on the next test.
  if (value && field->IsBlob()) {
    TBlob* blob = static_cast<TBlob*>(SlotObject(FieldSlot(field, recBuf)));
    if (blob != nullptr) blob->Clear();
  }
}

// ---------------------------------------------------------------------------
// Complex fields

namespace {

// These slots hold a plain pointer to a buffer counted by FStringHeap. The other complex slots
// hold the handle of a TSharedObject with its own count, so the two kinds must never be mixed up
// when references change.
bool IsHeapType(Word type) {
  return type == dtExtAStr || type == dtExtWStr || type == dtExtVarBytes;
}

// The loops over complex fields share this test, which keeps them to slots in the stored part of
// the record. Child and calculated fields are passed over.
bool IsStoredComplex(const TFieldDesc* field) {
  return field->IsComplex() && !field->HasParent() && field->FieldDescKind() != fdkCalculated;
}

}  // namespace

void TData::CreateComplexFields(void* recBuf, bool withBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (IsStoredComplex(field) && (withBlob || !field->IsBlob())) CreateComplexField(recBuf, field);
  }
}

// Overwrites the slot without releasing what was in it. Use it on a new record, or on a copy whose
// handles belong to another record.
void TData::CreateComplexField(void* recBuf, TFieldDesc* field) {
  char* slot = FieldSlot(field, recBuf);
  switch (field->DataType()) {
    case dtExtAStr:
    case dtExtWStr:
    case dtExtVarBytes:
      Marshal::WriteIntPtr(slot, nullptr);
      break;
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      // The slot takes the blob's first reference once it is stored (SetBlob may refuse).
      TSharedRef<TBlob> blob = MakeSharedRef<TCompressedBlob>(field->DataType() == dtWideMemo);
      // Rollback is enabled from the start, so a later edit of the blob can be cancelled.
      blob->EnableRollback();
      SetBlob(field, recBuf, blob.Get());
      (void)blob.Detach();
      break;
    }
    case dtVariant:
      // The slot owns the new object until FreeComplexField releases it.
      SetSlotObject(slot, new TVariantObject);
      break;
    default:
      break;
  }
}

// For a record whose slots were copied byte by byte: both copies now hold the same pointers, and
// each needs a reference of its own before either is freed.
void TData::AddRefComplexFields(void* recBuf, bool createBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (!IsStoredComplex(field)) continue;
    char* slot = FieldSlot(field, recBuf);
    if (IsHeapType(field->DataType())) {
      FStringHeap->AddRef(Marshal::ReadIntPtr(slot));
    } else if (TSharedObject* obj = SlotObject(slot)) {
      obj->AddRef();
    } else if (createBlob) {
      // Only slots without an object get here. Despite the parameter's name this also creates
      // variant objects.
      CreateComplexField(recBuf, field);
    }
  }
}

void TData::FreeComplexFields(void* recBuf, bool withBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (IsStoredComplex(field) && (withBlob || !field->IsBlob())) FreeComplexField(recBuf, field);
  }
}

// Drops one reference. The slot is set to null only when that was the last one; otherwise it keeps
// its pointer, so a second call on the same slot would take away a reference held by someone else.
void TData::FreeComplexField(void* recBuf, TFieldDesc* field) {
  char* slot = FieldSlot(field, recBuf);
  if (IsHeapType(field->DataType())) {
    // With an empty heap there is no buffer left to dispose of, and reading a count through the
    // slot would touch memory already given back.
    if (FStringHeap->Empty()) return;
    void* buf = Marshal::ReadIntPtr(slot);
    if (buf == nullptr) return;
    // Read before the release, because afterwards the buffer and its count may be gone.
    const bool last = TStringHeap::RefCount(buf) == kHeapRefCountOne;
    FStringHeap->DisposeBuf(buf);
    if (last) Marshal::WriteIntPtr(slot, nullptr);
    return;
  }
  TSharedObject* obj = SlotObject(slot);
  if (obj == nullptr) return;
  // The count is taken first here too, since Release may destroy the object.
  const bool last = obj->RefCount() == 1;
  obj->Release();
  if (last) Marshal::WriteIntPtr(slot, nullptr);
}

// withBlob only lets blob fields through to CopyComplexField, whose default case leaves them
// alone, so blob content is not copied by this code.
void TData::CopyComplexFields(void* source, void* dest, bool withBlob) {
  if (!FHasComplexFields) return;
  for (int i = 0; i < FFields.Count(); ++i) {
    TFieldDesc* field = FFields[i];
    if (IsStoredComplex(field) && (withBlob || !field->IsBlob()))
      CopyComplexField(source, dest, field);
  }
}

void TData::CopyComplexField(void* source, void* dest, TFieldDesc* field) {
  const char* from = FieldSlot(field, source);
  char* to = FieldSlot(field, dest);
  // Heap values get a new buffer in dest, and the old pointer there is overwritten without being
  // disposed of. dest should therefore come fresh from CreateComplexFields, as in EditRecord.
  switch (field->DataType()) {
    case dtExtAStr:
      Marshal::WriteIntPtr(
          to, FStringHeap->AllocStr(static_cast<const char*>(Marshal::ReadIntPtr(from))));
      break;
    case dtExtWStr:
      Marshal::WriteIntPtr(
          to, FStringHeap->AllocWideStr(static_cast<const char16_t*>(Marshal::ReadIntPtr(from))));
      break;
    case dtExtVarBytes: {
      const void* buf = Marshal::ReadIntPtr(from);
      void* copy = nullptr;
      if (buf != nullptr) {
        const size_t n = static_cast<size_t>(static_cast<uint16_t>(Marshal::ReadInt16(buf))) + 2;
        copy = FStringHeap->NewBuf(static_cast<int>(n));
        std::memcpy(copy, buf, n);
      }
      Marshal::WriteIntPtr(to, copy);
      break;
    }
    case dtVariant: {
      auto* src = static_cast<TVariantObject*>(SlotObject(from));
      auto* dst = static_cast<TVariantObject*>(SlotObject(to));
      // Copies the value from one object into the other, so the two records do not share it. If
      // either slot has no object, nothing happens.
      if (src != nullptr && dst != nullptr) dst->SetValue(src->Value());
      break;
    }
    default:
      break;
  }
}

// Runs once for every fetched row: the indicator item size is asked once,
// the fields are walked without an index check each, and each offset is
// worked out as IndicatorPtr does.
void TData::InitRecord(void* recBuf) {
  // Zeroed slots read as null pointers, which later calls can tell from live ones. Without complex
  // fields the data bytes may stay undefined, because each indicator set below marks its field
  // NULL.
  if (FHasComplexFields) std::memset(recBuf, 0, static_cast<size_t>(FRecordSize));
  const int itemSize = GetIndicatorItemSize();
  auto* record = static_cast<uint8_t*>(recBuf);
  for (const void* item : FFields.List()) {
    const auto* field = static_cast<const TFieldDesc*>(item);
    // Child fields have no indicator in the record; their null state is kept with the parent.
    if (field->HasParent()) continue;
    const int at = field->FieldDescKind() == fdkCalculated
                       ? FRecordSize + FCalcDataSize + (field->ActualFieldNo() - 1) * itemSize
                       : FDataSize + (field->FieldNo() - 1) * itemSize;
    record[at] = 1;
  }
}

// ---------------------------------------------------------------------------
// Record operations

namespace {

// A record buffer of the storage, freed when the scope ends.
class TTempRecBuf {
 public:
  // Releases only the memory at scope end. References in the buffer's complex slots must have been
  // released or passed on by then.
  explicit TTempRecBuf(const TData& data) { data.AllocRecBuf(FBuf); }
  ~TTempRecBuf() { TData::FreeRecBuf(FBuf); }
  TTempRecBuf(const TTempRecBuf&) = delete;
  TTempRecBuf& operator=(const TTempRecBuf&) = delete;
  void* Get() const { return FBuf; }

 private:
  void* FBuf = nullptr;
};

}  // namespace

// The new record has NULL in each field and null complex slots; no blob or variant objects are
// created for it here. The buffer is gone on return, so AppendRecord must not keep a pointer to
// it.
void TData::AppendBlankRecord() {
  TTempRecBuf temp(*this);
  InitRecord(temp.Get());
  AppendRecord(temp.Get());
}

void TData::EditRecord(void* recBuf) {
  EnsureRecordFetched(recBuf, false);
  TTempRecBuf temp(*this);
  GetRecord(temp.Get());
  // The slots filled by GetRecord are replaced by new empty ones without a release, because those
  // references still belong to the stored record. The values are then copied from recBuf, giving
  // the edited record its own heap values and variants. Blob slots are left out and keep the
  // handles GetRecord gave them.
  CreateComplexFields(temp.Get(), false);
  CopyComplexFields(recBuf, temp.Get(), false);
  PutRecord(temp.Get());
}

void TData::PostRecord(void* recBuf) {
  // Raised for the whole update and put back to its former value on success and on failure alike.
  const bool savedUseRollBack = FFilterUseRollBack;
  FFilterUseRollBack = true;
  try {
    TTempRecBuf old(*this);
    // Read before UpdateRecord, since this copy is then the only holder of the old heap and
    // variant pointers. They are released further down, once the update has gone through.
    GetRecord(old.Get());
    UpdateRecord(recBuf);
    if (FHasBlobFields) {
      for (int i = 0; i < FFields.Count(); ++i) {
        TFieldDesc* field = FFields[i];
        if (!field->IsBlob() || field->HasParent() || field->FieldDescKind() == fdkCalculated)
          continue;
        // Blobs are committed only after UpdateRecord has succeeded, so if it throws their changes
        // can still be cancelled.
        if (auto* blob = static_cast<TBlob*>(SlotObject(FieldSlot(field, recBuf)))) blob->Commit();
      }
    }
    FreeComplexFields(old.Get(), false);
  } catch (...) {
    FFilterUseRollBack = savedUseRollBack;
    throw;
  }
  FFilterUseRollBack = savedUseRollBack;
}

void TData::CancelRecord(void* recBuf) {
  if (FHasBlobFields) {
    for (int i = 0; i < FFields.Count(); ++i) {
      TFieldDesc* field = FFields[i];
      if (!field->IsBlob() || field->HasParent() || field->FieldDescKind() == fdkCalculated)
        continue;
      // Blobs are rolled back in place and not freed, because EditRecord gave the edited copy no
      // blobs of its own. Only the heap values and variants made for the edit are released below.
      if (auto* blob = static_cast<TBlob*>(SlotObject(FieldSlot(field, recBuf)))) blob->Cancel();
    }
  }
  FreeComplexFields(recBuf, false);
}

// ---------------------------------------------------------------------------
// Navigation and cached-update defaults

void TData::SetToBegin() {
  FBOF = true;
  FEOF = false;
}

void TData::SetToEnd() {
  FEOF = true;
  FBOF = false;
}

void TData::GetBookmark(TRecBookmark* bookmark) {
  // The base knows a position only by record number and fills the other two members with 0.
  bookmark->RefreshIteration = 0;
  bookmark->Serial = 0;
  bookmark->Order = GetRecordNo();
}

void TData::SetToBookmark(const TRecBookmark* bookmark) {
  // A null bookmark or an Order of -1 is ignored and the position stays as it is.
  if (bookmark != nullptr && bookmark->Order != -1) SetRecordNo(bookmark->Order);
}

bool TData::BookmarkValid(const TRecBookmark* bookmark) {
  // Tests only that the bookmark names a position, not that a record is still there.
  return bookmark != nullptr && bookmark->Order != -1;
}

int TData::CompareBookmarks(const TRecBookmark* bookmark1, const TRecBookmark* bookmark2) {
  // A null bookmark sorts after a real one, and two nulls are equal. The last line gives -1, 0 or
  // 1 without a subtraction that could overflow: orders 3 and 7 give 0 - 1 = -1.
  if (bookmark1 == nullptr && bookmark2 == nullptr) return 0;
  if (bookmark1 == nullptr) return 1;
  if (bookmark2 == nullptr) return -1;
  return (bookmark1->Order > bookmark2->Order) - (bookmark1->Order < bookmark2->Order);
}

void TData::SetCachedUpdates(bool value) {
  if (FCachedUpdates == value) return;
  // Pending updates are cancelled while FCachedUpdates is still true, before the mode is switched
  // off. In both directions the item types shown go back to unmodified, updated and appended.
  if (!value) CancelUpdates();
  FCachedUpdates = value;
  SetFilterItemTypes(ItemTypeBit(isUnmodified) | ItemTypeBit(isUpdated) | ItemTypeBit(isAppended));
}

void TData::ApplyRecord(TUpdateRecKind updateKind, TUpdateRecAction& action, bool lastItem) {
  // Without a hook, action keeps the value the caller gave it.
  if (OnApplyRecord) OnApplyRecord(updateKind, action, lastItem);
}

// Like the five Do methods that follow, this calls its hook if one is set and otherwise does
// nothing.
void TData::DoAfterApplyUpdates() {
  if (AfterApplyUpdates) AfterApplyUpdates();
}

void TData::DoAppend() {
  if (OnAppend) OnAppend();
}

void TData::DoDelete() {
  if (OnDelete) OnDelete();
}

void TData::DoUpdate() {
  if (OnUpdate) OnUpdate();
}

void TData::DoCacheChanged() {
  if (OnCacheChanged) OnCacheChanged();
}

void TData::DoCacheApplied() {
  if (OnCacheApplied) OnCacheApplied();
}

void TData::DoCacheCanceled() {
  if (OnCacheCanceled) OnCacheCanceled();
}

// ---------------------------------------------------------------------------
// Filters

void TData::SetFilterText(const std::string& value) {
  FFilterText = value;
  // On a closed storage the text is only kept; Open builds the expression from it. On an open one
  // the old expression is freed first, and an empty text leaves no expression at all.
  if (FActive) {
    FreeFilterExpression();
    if (!FFilterText.empty()) CreateFilterExpression();
  }
}

bool TData::HasOmitFilter() const {
  // Cached updates count as a filter even without a filter text, because the item types set by
  // SetCachedUpdates can hide records too.
  return FCachedUpdates || FFilterFunc || HasFilterExpression() || FFilterMDFunc;
}

// ---------------------------------------------------------------------------
// Blobs

TBlob* TData::GetBlob(TFieldDesc* field, void* recBuf) {
  // Calling this for a field of another type is an error of the caller and throws. A blob field
  // with an empty slot fails an assertion that names the field and its number counted from 0. No
  // reference is added for the returned pointer.
  if (!field->IsBlob()) throw Exception("Field is not BLOB");
  auto* blob = static_cast<TBlob*>(HandleToObject(Marshal::ReadIntPtr(FieldSlot(field, recBuf))));
  if (blob != nullptr) TBlob::CheckBlob(blob);
  if (blob == nullptr) {
    const std::string message = "Object for field " + field->Name() + " (" +
                                std::to_string(field->FieldNo() - 1) + ") = nil";
    AssertFailed(message.c_str(), __FILE__, __LINE__);
  }
  return blob;
}

void TData::SetBlob(TFieldDesc* field, void* recBuf, TBlob* blob) {
  // The former blob is not released and the new one gets no reference, so the caller hands over
  // the one it holds, as CreateComplexField does with Detach.
  if (!field->IsBlob()) throw Exception("Field is not BLOB");
  SetSlotObject(FieldSlot(field, recBuf), blob);
}

namespace {

// Shows a blob's rollback copy (or not) for the length of one call.
class TRollbackView {
 public:
  // The former setting is saved and restored by the destructor, also when the call throws. The
  // blob must outlive the view.
  TRollbackView(TBlob* blob, bool fromRollback) : FBlob(blob), FSaved(blob->UseRollback()) {
    blob->SetUseRollback(fromRollback);
  }
  ~TRollbackView() { FBlob->SetUseRollback(FSaved); }
  TRollbackView(const TRollbackView&) = delete;
  TRollbackView& operator=(const TRollbackView&) = delete;

 private:
  TBlob* FBlob;
  bool FSaved;
};

}  // namespace

// position, count and the result are bytes in the form asked for by trueUnicode, not in the blob's
// own form. When the forms differ, a count of 0 means up to the end.
int TData::ReadBlob(TBlob* blob, int position, int count, void* dest, bool fromRollback,
                    bool trueUnicode) {
  TRollbackView view(blob, fromRollback);
  if (trueUnicode == blob->IsUnicode()) return blob->Read(position, count, dest);
  if (trueUnicode) {
    // UTF-16 wanted from ANSI content: position and count are UTF-16 bytes.
    const int uniSize = blob->GetSizeUnicode();
    // With 10 single-byte characters the UTF-16 size is 20. Position 4 and count 6 translate to
    // bytes 2 and 5, so 3 bytes are read and 6 returned. A position at or past the end returns 0.
    if (position >= uniSize) return 0;
    const int from = blob->TranslatePositionToUni(position);
    const int to = count == 0 || position + count >= uniSize
                       ? blob->Size()
                       : blob->TranslatePositionToUni(position + count);
    std::string bytes(static_cast<size_t>(to - from), '\0');
    if (to > from) blob->Read(from, to - from, bytes.data());
    const std::u16string text = AnsiToWide(bytes);
    std::memcpy(dest, text.data(), text.size() * 2);
    return static_cast<int>(text.size()) * 2;
  }
  // ANSI wanted from UTF-16 content: position and count are ANSI bytes.
  const int ansiSize = blob->GetSizeAnsi();
  if (position >= ansiSize) return 0;
  const int from = blob->TranslatePositionToAnsi(position);
  // The end is rounded down to whole UTF-16 units: a size of 7 bytes is read as 6.
  const int to = count == 0 || position + count >= ansiSize
                     ? blob->Size() / 2 * 2
                     : blob->TranslatePositionToAnsi(position + count);
  std::u16string units(static_cast<size_t>((to - from) / 2), u'\0');
  if (to > from) blob->Read(from, to - from, units.data());
  const AnsiString text = WideToAnsi(units);
  std::memcpy(dest, text.data(), text.size());
  return static_cast<int>(text.size());
}

// Text the caller passes in the other form is converted to the blob's form
// and written at the position translated to the blob's units. (UTF-16 data
// for an ANSI blob is handled the same way as ANSI data for a UTF-16 one.)
void TData::WriteBlob(TBlob* blob, int position, int count, const void* source, bool trueUnicode) {
  // Enabled before the write, so the content as it was can be brought back by Cancel.
  blob->EnableRollback();
  if (trueUnicode == blob->IsUnicode()) {
    blob->Write(position, count, source);
    return;
  }
  if (!trueUnicode) {
    const char* text = static_cast<const char*>(source);
    // A negative count means the text ends at its zero terminator. Otherwise count is in bytes of
    // the source form, hence the division by 2 in the other branch. "abc" written at position 2 of
    // a UTF-16 blob goes to byte 4 and takes 6 bytes.
    const size_t len = count < 0 ? std::strlen(text) : static_cast<size_t>(count);
    const std::u16string wide = AnsiToWide(std::string_view(text, len));
    blob->Write(blob->TranslatePositionToAnsi(position), static_cast<int>(wide.size() * 2),
                wide.data());
  } else {
    const char16_t* text = static_cast<const char16_t*>(source);
    const size_t len =
        count < 0 ? static_cast<size_t>(WideStrLength(text)) : static_cast<size_t>(count) / 2;
    const AnsiString ansi = WideToAnsi(std::u16string_view(text, len));
    blob->Write(blob->TranslatePositionToUni(position), static_cast<int>(ansi.size()), ansi.data());
  }
}

void TData::TruncateBlob(TBlob* blob, int size, bool trueUnicode) {
  // size is given in bytes of the caller's form and translated to the blob's own bytes before the
  // cut.
  blob->EnableRollback();
  if (trueUnicode != blob->IsUnicode())
    size = blob->IsUnicode() ? blob->TranslatePositionToAnsi(size)
                             : blob->TranslatePositionToUni(size);
  blob->Truncate(size);
}

int TData::GetBlobSize(TBlob* blob, bool fromRollback, bool trueUnicode) {
  TRollbackView view(blob, fromRollback);
  if (trueUnicode == blob->IsUnicode()) return blob->Size();
  // The forms differ here, so the size is that of the text after conversion, not of the stored
  // bytes.
  return blob->IsUnicode() ? blob->GetSizeAnsi() : blob->GetSizeUnicode();
}

void TData::SetBlobSize(TBlob* blob, int newSize, bool fromRollback, bool trueUnicode) {
  if (trueUnicode == blob->IsUnicode()) {
    TRollbackView view(blob, fromRollback);
    blob->SetSize(newSize);
    return;
  }
  // The present size is taken in the caller's units so that it can be compared with newSize.
  const int oldSize = GetBlobSize(blob, fromRollback, trueUnicode);
  TRollbackView view(blob, fromRollback);
  if (newSize > oldSize) {
    // Beyond the end there is no text to translate a position through, so growth is computed: each
    // ANSI byte adds 2 bytes to a UTF-16 blob, and 2 UTF-16 bytes add 1 to an ANSI one. Going from
    // 10 to 14 ANSI bytes adds 8 bytes to a UTF-16 blob.
    const int more = newSize - oldSize;
    blob->SetSize(blob->Size() + (blob->IsUnicode() ? 2 * more : more / 2));
  } else {
    // When shrinking, the new end lies within the text and its position can be translated exactly.
    blob->SetSize(blob->IsUnicode() ? blob->TranslatePositionToAnsi(newSize)
                                    : blob->TranslatePositionToUni(newSize));
  }
}

int TData::ReadBlob(TFieldDesc* field, void* recBuf, int position, int count, void* dest,
                    bool fromRollback, bool trueUnicode) {
  // The forms that take a field look up the blob in the record and leave the work to the forms
  // above; those that change content also keep the NULL indicator in step.
  return ReadBlob(GetBlob(field, recBuf), position, count, dest, fromRollback, trueUnicode);
}

void TData::WriteBlob(TFieldDesc* field, void* recBuf, int position, int count, const void* source,
                      bool trueUnicode) {
  TBlob* blob = GetBlob(field, recBuf);
  // The indicator below is judged by the size of the whole blob after the write, not by count, so
  // writing nothing into a blob with content does not make it NULL.
  WriteBlob(blob, position, count, source, trueUnicode);
  // An empty text is a value of its own unless empty strings are to be NULL.
  const bool emptyIsNull = (FSetEmptyStrToNull || FRequireEmptyStrToNull) && blob->Size() == 0;
  *IndicatorPtr(field, recBuf) = emptyIsNull ? 1 : 0;
}

void TData::TruncateBlob(TFieldDesc* field, void* recBuf, int size, bool trueUnicode) {
  TruncateBlob(GetBlob(field, recBuf), size, trueUnicode);
  // Cutting to 0 makes the field NULL whatever the empty-string settings say. Other sizes leave
  // the indicator alone.
  if (size == 0) *IndicatorPtr(field, recBuf) = 1;
}

int TData::GetBlobSize(TFieldDesc* field, void* recBuf, bool fromRollback, bool trueUnicode) {
  // A NULL field has size 0 and its blob is not fetched, so an empty slot does not run into
  // GetBlob's assertion.
  if (GetNull(field, recBuf)) return 0;
  return GetBlobSize(GetBlob(field, recBuf), fromRollback, trueUnicode);
}

void TData::SetBlobSize(TFieldDesc* field, void* recBuf, int newSize, bool fromRollback,
                        bool trueUnicode) {
  SetBlobSize(GetBlob(field, recBuf), newSize, fromRollback, trueUnicode);
  // A size of 0 leaves NULL or empty as it was.
  if (newSize > 0) *IndicatorPtr(field, recBuf) = 0;
}

}  // namespace vex
