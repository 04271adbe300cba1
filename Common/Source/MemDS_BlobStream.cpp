// TBlobStream: a blob field's value in the state's record buffer, read and
// written through the storage's blob access.
#include "Format.h"
#include "MemDS.h"

namespace vex {

TBlobStream::TBlobStream(TBlobField* Field, TBlobStreamMode Mode)
    : FField(Field), FDataSet(nullptr), FMode(Mode) {
  FDataSet = dynamic_cast<TMemDataSet*>(Field->DataSet());
  if (!FDataSet) throw EInvalidCast("Invalid class typecast");
  FFieldDesc = FDataSet->GetFieldDesc(Field->FieldNo());
  TRecordBuffer buffer = FDataSet->GetStateRecBuf();
  if (!buffer || !FFieldDesc) return;
  FBuffer = buffer;
  if (!Field->Modified() && Mode != bmRead) {
    if (Field->ReadOnly())
      DatabaseError(Format("Field '%s' cannot be modified", Field->DisplayName()), FDataSet);
    const TDataSetState state = FDataSet->State();
    if (state != dsEdit && state != dsInsert && state != dsNewValue)
      DatabaseError("Dataset not in edit or insert mode", FDataSet);
  }
  FOpened = true;
  if (Mode == bmWrite) Truncate();
}

TBlobStream::~TBlobStream() {
  if (FOpened && FModified) FField->SetModified(true);
  if (FModified) {
    try {
      FDataSet->DataEvent(deFieldChange, reinterpret_cast<intptr_t>(FField));
    } catch (...) {
    }
  }
}

// A memo field over a wide memo's blob reads UTF-16 as a wide memo field does.
bool TBlobStream::IsWide() const {
  if (dynamic_cast<TWideMemoField*>(FField) != nullptr) return true;
  const auto* memo = dynamic_cast<TMemoField*>(FField);
  return memo != nullptr && memo->WideBlob();
}

bool TBlobStream::FromOld() const { return FDataSet->State() == dsOldValue; }

// Positions and sizes are 32-bit in the storage; a negative one is refused
// with 0 here rather than handed on, where a write would land over the
// first bytes (test BlobStream.NegativePositionsAndSizes).
int32_t TBlobStream::Read(void* Buffer, int32_t Count) {
  if (!FOpened || FPosition < 0 || Count <= 0) return 0;
  const int64_t available = static_cast<int64_t>(BlobSize()) - FPosition;
  if (available <= 0) return 0;
  const int read = FDataSet->Data()->ReadBlob(FFieldDesc, FBuffer, static_cast<int>(FPosition),
                                              Count, Buffer, FromOld(), IsWide());
  FPosition += read;
  return read;
}

int32_t TBlobStream::Write(const void* Buffer, int32_t Count) {
  if (!FOpened || FPosition < 0 || FPosition > INT32_MAX || Count < 0) return 0;
  FDataSet->Data()->WriteBlob(FFieldDesc, FBuffer, static_cast<int>(FPosition), Count, Buffer,
                              IsWide());
  FPosition += Count;
  FModified = true;
  return Count;
}

int64_t TBlobStream::Seek(int64_t Offset, TSeekOrigin Origin) {
  switch (Origin) {
    case soBeginning:
      FPosition = Offset;
      break;
    case soCurrent:
      FPosition += Offset;
      break;
    case soEnd:
      FPosition = Offset + BlobSize();
      break;
  }
  return FPosition;
}

void TBlobStream::Truncate() {
  if (!FOpened || FPosition < 0 || FPosition > INT32_MAX) return;
  FDataSet->Data()->TruncateBlob(FFieldDesc, FBuffer, static_cast<int>(FPosition), IsWide());
  FModified = true;
}

int TBlobStream::BlobSize() {
  if (!FOpened) return 0;
  return FDataSet->Data()->GetBlobSize(FFieldDesc, FBuffer, FromOld(), IsWide());
}

bool TBlobStream::ChangeSize(int64_t NewSize) {
  if (!FOpened || NewSize < 0 || NewSize > INT32_MAX) return false;
  FDataSet->Data()->SetBlobSize(FFieldDesc, FBuffer, static_cast<int>(NewSize), FromOld(),
                                IsWide());
  return true;
}

}  // namespace vex
