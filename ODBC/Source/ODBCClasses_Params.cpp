// TODBCParamDesc, the binding of the command's parameters, output
// parameters and long data. How each type's value is sized, written and read
// back is in ODBCClasses_Values.cpp.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "MemData.h"
#include "NumText.h"
#include "ODBCClasses.h"

namespace vex {

namespace {

bool IsSizedType(Word dataType) {
  switch (dataType) {
    case dtAStr:
    case dtWStr:
    case dtChar:
    case dtWideChar:
    case dtBytes:
    case dtVarBytes:
      return true;
    default:
      return false;
  }
}

// The longest value of the rows to write of a string or bytes parameter whose
// size is unset, in the units its buffer holds (UTF-16 characters for the
// wide types, bytes otherwise); 0 for a sized parameter or another type.
int UnsizedValueLength(TODBCParamDesc* param, int rows, int offset) {
  if (param->GetSize() > 0 || !IsSizedType(param->GetDataType())) return 0;
  const bool wide = param->GetDataType() == dtWStr || param->GetDataType() == dtWideChar;
  size_t longest = 0;
  for (int r = 0; r < rows; ++r) {
    const Variant value = param->GetItemValue(offset + r);
    if (value.IsClear()) continue;
    size_t length = 0;
    if (value.IsArray())
      length = value.ElementCount() * value.ElementSize();
    else if (wide)
      length = value.ToUnicodeString().size();
    else
      length = value.ToAnsiString().size();
    longest = std::max(longest, length);
  }
  // A buffer row is a signed 32-bit byte count.
  return static_cast<int>(std::min<size_t>(longest, 1073741822));
}

// The bytes that go as data at execution for a row of a long parameter, as
// PutParamData sends them.
SQLLEN DataAtExecLength(TODBCParamDesc* param, int row) {
  if (param->GetDataType() == dtMemo) {
    if (param->GetItemObject(row) == nullptr && param->GetItemValue(row).IsClear()) return 0;
    return static_cast<SQLLEN>(
        InputMemoText(param->GetItemValue(row), param->GetItemObject(row)).size() * 2);
  }
  if (TSharedObject* object = param->GetItemObject(row)) {
    SQLLEN length = 0;
    if (auto* blob = dynamic_cast<TBlob*>(object))
      for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next)
        length += piece->Used;
    return length;
  }
  const Variant value = param->GetItemValue(row);
  if (value.IsClear()) return 0;
  if (value.IsArray()) return static_cast<SQLLEN>(value.ElementCount() * value.ElementSize());
  if (param->GetDataType() == dtWideMemo)
    return static_cast<SQLLEN>(value.ToUnicodeString().size() * 2);
  return static_cast<SQLLEN>(value.ToAnsiString().size());
}

}  // namespace

// ---------------------------------------------------------------------------
// TODBCParamDesc

void TODBCParamDesc::FreeBuffer() {
  FBuffer.clear();
  FBuffer.shrink_to_fit();
  FIndicator.clear();
  FIndicator.shrink_to_fit();
  FBufferSize = -1;
}

void TODBCParamDesc::SetDataType(Word value) {
  if (value != FDataType) FreeBuffer();
  TParamDesc::SetDataType(value);
}

void TODBCParamDesc::SetParamType(TParamDirection value) {
  if (value != FParamType) FreeBuffer();
  TParamDesc::SetParamType(value);
}

void TODBCParamDesc::SetSize(int value) {
  if (value != FSize && IsSizedType(FDataType)) FreeBuffer();
  TParamDesc::SetSize(value);
}

TBlob* TODBCParamDesc::GetBlob(int index) {
  TSharedObject* object = GetItemObject(index);
  if (!object) return nullptr;
  auto* blob = dynamic_cast<TBlob*>(object);
  if (!blob) throw Exception(SCannotConvertType);
  return blob;
}

// ---------------------------------------------------------------------------
// Binding and output parameters (the per-type rules: ODBCClasses_Values.cpp)

void TODBCCommand::BindParams() {
  FDataAtExecParams.clear();
  const int rows = std::max(FBatchIters, 1);
  const bool arrayExec = FBatchIters > 1 || FBatchOffset > 0;
  for (int i = 0; i < FParams.Count(); ++i) {
    auto* param = static_cast<TODBCParamDesc*>(FParams[i]);
    const TParamDirection direction = param->GetParamType();
    const bool writes =
        direction == pdUnknown || direction == pdInput || direction == pdInputOutput;
    const int valueLength = writes ? UnsizedValueLength(param, rows, FBatchOffset) : 0;
    AllocBindBuffers(param, rows, valueLength);
    int precision = 0, scale = 0;
    bool dataAtExec = false;
    if (writes) {
      WriteParamValues(param, rows, FBatchOffset, precision, scale, dataAtExec,
                       direction == pdInput);
      if (dataAtExec) FDataAtExecParams.push_back(i);
    }
    // The column size of a parameter whose size is unset holds its value.
    SQLULEN columnSize = static_cast<SQLULEN>(std::max({param->GetSize(), valueLength, 0}));
    SQLSMALLINT digits = 0;
    Word dataType = param->GetDataType();
    switch (dataType) {
      case dtUnknown:
        columnSize = 1;
        break;
      case dtBCD:
        columnSize = 18;
        digits = 4;
        break;
      case dtCurrency:
        columnSize = 19;
        digits = 4;
        break;
      // "hh:mm:ss.fff": a time goes as text with its milliseconds.
      case dtTime:
        columnSize = 12;
        digits = 3;
        break;
      case dtFMTBCD:
        columnSize = static_cast<SQLULEN>(precision);
        digits = static_cast<SQLSMALLINT>(scale);
        break;
      case dtBlob:
      case dtMemo:
      case dtWideMemo:
        columnSize = arrayExec ? 0 : 2147483647;
        break;
      default:
        break;
    }
    AdjustBindSize(param, columnSize, digits);
    SQLLEN bufferLength = std::max(param->FBufferSize, 0);
    SQLPOINTER value = param->FBuffer.empty() ? nullptr : param->FBuffer.data();
    if (dataAtExec) {
      value = IntPtr(i);
      // The SQLite driver keeps no more of the data sent than the buffer
      // length: it is the longest value's (OdbcUnsizedParamTest).
      for (int r = 0; r < rows; ++r)
        bufferLength = std::max(bufferLength, DataAtExecLength(param, FBatchOffset + r));
    }
    if (dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo) {
      for (int r = 0; r < rows; ++r) {
        TBlob* blob = param->GetBlob(FBatchOffset + r);
        if (!blob) continue;
        if (dataType == dtMemo && blob->IsUnicode()) dataType = dtWideMemo;
        if (!arrayExec) columnSize = std::max<SQLULEN>(columnSize, blob->Size());
      }
      // A memo sent at execution goes as UTF-16 (PutParamData).
      if (dataAtExec && dataType == dtMemo) dataType = dtWideMemo;
      if (!dataAtExec) {
        TBlob* blob = param->GetBlob(FBatchOffset);
        if (direction != pdInput) {
          if (!blob) throw Exception(SCannotConvertType);
          bufferLength = param->GetSize() > 0 ? param->GetSize() : 4000;
          if (dataType == dtWideMemo) bufferLength *= 2;
          blob->Defrag(static_cast<int>(bufferLength));
          value = TCRBlobData::GetPieceData(blob->FirstPiece());
        } else if (blob && blob->FirstPiece()) {
          blob->Defrag();
          value = TCRBlobData::GetPieceData(blob->FirstPiece());
          bufferLength = blob->FirstPiece()->Used;
        }
      }
    }
    SQLSMALLINT odbcDirection = SQL_PARAM_INPUT;
    switch (direction) {
      case pdOutput:
      case pdResult:
        odbcDirection = SQL_PARAM_OUTPUT;
        break;
      case pdInputOutput:
        odbcDirection = SQL_PARAM_INPUT_OUTPUT;
        break;
      default:
        break;
    }
    Check(Cli().SQLBindParameter(FStmt.Get(), static_cast<SQLUSMALLINT>(i + 1), odbcDirection,
                                 GetCDataType(dataType, param->GetSubDataType()),
                                 GetSQLDataType(dataType, param->GetSubDataType()), columnSize,
                                 digits, value, bufferLength, param->FIndicator.data()));
  }
}

void TODBCCommand::ReadOutParams() {
  for (int i = 0; i < FParams.Count(); ++i) {
    auto* param = static_cast<TODBCParamDesc*>(FParams[i]);
    if (param->GetParamType() != pdInput) ReadParamValues(param, std::max(FBatchIters, 1));
  }
  if (FReadParams) FReadParams();
}

bool TODBCCommand::ReadLongData(TBlob* blob, SQLUSMALLINT column, PPieceHeader& sharedPiece,
                                Word dataType) {
  const SQLSMALLINT cType = GetCDataType(dataType, 0);
  const int terminator = cType == SQL_C_WCHAR ? 2 : cType == SQL_C_CHAR ? 1 : 0;
  const int pieceSize = blob->PieceSize() > terminator ? blob->PieceSize() : kDefaultPieceSize;
  TCRBlobData& data = *blob->GetData();
  PPieceHeader piece = sharedPiece;
  if (piece == nullptr) TCRBlobData::AllocPiece(piece, pieceSize);
  // A piece of our own goes back to the heap unless it joined the blob.
  auto freeOwn = [&] {
    if (piece != nullptr && piece != sharedPiece) data.FreePiece(piece);
    piece = nullptr;
  };
  bool any = false;
  for (;;) {
    SQLLEN indicator = 0;
    const int room = piece->Size;
    SQLRETURN rc = Cli().SQLGetData(FStmt.Get(), column, cType, TCRBlobData::GetPieceData(piece),
                                    room, &indicator);
    if (rc == SQL_NO_DATA) {
      freeOwn();
      return any;
    }
    if (IsODBCError(rc)) {
      freeOwn();
      Check(rc);
    }
    // SQL_NULL_DATA alone is NULL: a length of 0 is an empty value
    // (OdbcFetchModeTest.EmptyLongValuesStayApartFromNull).
    if (indicator == SQL_NULL_DATA) {
      freeOwn();
      return false;
    }
    // A piece that filled the buffer (or no total, or a length the buffer
    // cannot hold) carries a terminator for text types.
    const SQLLEN full = room - terminator;
    piece->Used = static_cast<int32_t>(indicator < 0 || indicator > full ? full : indicator);
    any = true;
    if (piece->Used > 0) {
      if (piece == sharedPiece) {
        // A short value gets a piece of its own size and the shared piece
        // serves the next value; a long one takes the shared piece along.
        if (piece->Used < piece->Size / 2) {
          PPieceHeader copy = nullptr;
          TCRBlobData::AllocPiece(copy, piece->Used);
          std::memcpy(TCRBlobData::GetPieceData(copy), TCRBlobData::GetPieceData(piece),
                      static_cast<size_t>(piece->Used));
          copy->Used = piece->Used;
          piece = copy;
        } else {
          sharedPiece = nullptr;
        }
      } else if (piece->Used < piece->Size / 2) {
        data.CompressPiece(piece);
      }
      data.AppendPiece(piece);
      piece = nullptr;
    }
    if (rc == SQL_SUCCESS) {
      freeOwn();
      return true;
    }
    if (piece == nullptr) {
      if (sharedPiece != nullptr)
        piece = sharedPiece;
      else
        TCRBlobData::AllocPiece(piece, pieceSize);
    }
  }
}

}  // namespace vex
