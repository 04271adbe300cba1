// TODBCParamDesc and the command's parameter buffers: sizing, writing
// values, binding, output parameters, long data and the field type rules.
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

// SQL_LEN_DATA_AT_EXEC(length): a value of that many bytes sent at execution.
SQLLEN LenDataAtExec(int64_t length) { return SQLLEN(-100 - length); }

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

// Number text with "." as the separator, as ODBC reads and writes it.
TFormatSettings DotSettings() {
  TFormatSettings settings = FormatSettings();
  settings.DecimalSeparator = '.';
  return settings;
}

template <class T>
void Put(uint8_t* slot, const T& value) {
  std::memcpy(slot, &value, sizeof(T));
}
template <class T>
T Get(const uint8_t* slot) {
  T value;
  std::memcpy(&value, slot, sizeof(T));
  return value;
}

// With ConvertEOL, CR LF pairs become LF while copying.
template <class S>
S DropCR(const S& text) {
  S result;
  result.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) result += text[i];
  return result;
}
// With ConvertEOL, each lone LF becomes CR LF.
template <class S>
S AddCR(const S& text) {
  S result;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) result += '\r';
    result += text[i];
  }
  return result;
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
// Buffers and values

void TODBCCommand::AllocBindBuffers(TODBCParamDesc* param, int rows, int valueLength) {
  rows = std::max(rows, 1);
  // A batch larger than the buffers regrows them (see
  // OdbcCommandTest.PreparedInsertBatches).
  if (param->FIndicator.size() < static_cast<size_t>(rows))
    param->FIndicator.assign(static_cast<size_t>(rows), SQL_NULL_DATA);
  // A parameter whose size is unset holds its longest value: sized by the
  // size alone, a buffer of one character cut every text to its first
  // (OdbcUnsizedParamTest). A longer value later sizes the buffer again.
  if (valueLength > 0 && param->FBufferSize >= 0) {
    const bool wide = param->GetDataType() == dtWStr || param->GetDataType() == dtWideChar;
    if (param->FBufferSize < (wide ? 2 * valueLength + 2 : valueLength + 1))
      param->FBufferSize = -1;
  }
  if (param->FBufferSize < 0 && param->GetDataType() != dtUnknown) {
    const int size = std::max(param->GetSize(), valueLength);
    switch (param->GetDataType()) {
      case dtAStr:
      case dtChar:
      case dtBytes:
      case dtVarBytes:
        param->FBufferSize = size + 1;
        break;
      case dtWStr:
      case dtWideChar:
        param->FBufferSize = 2 * size + 2;
        break;
      case dtInt8:
      case dtUInt8:
        param->FBufferSize = 1;
        break;
      case dtInt16:
      case dtUInt16:
      case dtBool:
        param->FBufferSize = 2;
        break;
      case dtInt32:
      case dtUInt32:
        param->FBufferSize = 4;
        break;
      case dtInt64:
      case dtUInt64:
      case dtSingle:
      case dtFloat:
      case dtCurrency:
        param->FBufferSize = 8;
        break;
      case dtBCD:
      case dtFMTBCD:
        param->FBufferSize = 255;
        break;
      case dtDate:
      case dtTime:
        param->FBufferSize = 6;
        break;
      case dtDateTime:
      case dtSQLTimeStamp:
        param->FBufferSize = 16;
        break;
      case dtBlob:
      case dtMemo:
        param->FBufferSize = 1;
        break;
      case dtWideMemo:
        param->FBufferSize = 2;
        break;
      case dtGuid:
        param->FBufferSize = 38;
        break;
      default:
        throw Exception(SDataTypeNotSupported);
    }
    param->FBuffer.clear();
  }
  if (param->FBufferSize > 0) {
    const size_t bytes = static_cast<size_t>(param->FBufferSize) * static_cast<size_t>(rows);
    if (param->FBuffer.size() < bytes) param->FBuffer.resize(bytes, 0);
  }
}

void TODBCCommand::WriteParamValues(TODBCParamDesc* param, int rows, int offset, int& precision,
                                    int& scale, bool& dataAtExec, bool isInput) {
  rows = std::max(rows, 1);
  dataAtExec = false;
  const int size = param->FBufferSize;
  for (int r = 0; r < rows; ++r) {
    SQLLEN& indicator = param->FIndicator[static_cast<size_t>(r)];
    uint8_t* slot = size > 0 ? param->FBuffer.data() + static_cast<size_t>(r) * size : nullptr;
    const int row = offset + r;
    const Word dataType = param->GetDataType();
    const bool isBlobType = dataType == dtBlob || dataType == dtMemo || dataType == dtWideMemo;
    if (isBlobType) {
      TBlob* blob = param->GetBlob(row);
      const int blobSize = blob ? blob->Size() : 1;
      // Values sent at execution announce their length: the SQLite driver
      // otherwise keeps only as many bytes as the bound buffer holds (one
      // character; OdbcServicesDb.LoaderLoadsTenThousandRowsOfEveryType).
      if (blob && blobSize == 0) {
        indicator = SQL_NULL_DATA;
      } else if (isInput && blob) {
        indicator = LenDataAtExec(blob->Size());
        dataAtExec = true;
      } else if (!blob && !param->GetItemValue(row).IsClear() && isInput) {
        // A scalar value for a long parameter goes as data at execution too.
        const Variant value = param->GetItemValue(row);
        const int64_t bytes = value.IsArray() ? int64_t(value.ElementCount() * value.ElementSize())
                              : dataType == dtWideMemo
                                  ? int64_t(value.ToUnicodeString().size() * sizeof(char16_t))
                                  : int64_t(value.ToAnsiString().size());
        indicator = LenDataAtExec(bytes);
        dataAtExec = true;
      } else if (!blob) {
        if (param->GetItemValue(row).IsClear())
          indicator = SQL_NULL_DATA;
        else
          throw Exception(SCannotConvertType);
      } else {
        indicator = blobSize;
      }
      continue;
    }
    const Variant value = param->GetItemValue(row);
    if (value.IsClear()) {
      indicator = SQL_NULL_DATA;
      continue;
    }
    if (value.IsStr() && !FConnection->IsEmptyStringAllowed() && value.ToUnicodeString().empty()) {
      indicator = SQL_NULL_DATA;
      continue;
    }
    auto writeAnsi = [&](AnsiString text) {
      if (param->GetConvertEOL()) text = DropCR(text);
      const size_t n = std::min(text.size(), static_cast<size_t>(std::max(size, 0)));
      std::memcpy(slot, text.data(), n);
      indicator = static_cast<SQLLEN>(n);
    };
    switch (dataType) {
      case dtAStr:
      case dtChar:
      case dtGuid:
        writeAnsi(value.ToAnsiString());
        break;
      case dtWStr:
      case dtWideChar: {
        std::u16string text = value.ToUnicodeString();
        if (param->GetConvertEOL()) text = DropCR(text);
        const size_t n = std::min(text.size(), static_cast<size_t>(size / 2));
        std::memcpy(slot, text.data(), n * 2);
        indicator = static_cast<SQLLEN>(n * 2);
        break;
      }
      case dtInt8:
        Put<int8_t>(slot, value.ToInt8());
        indicator = 1;
        break;
      case dtUInt8:
        Put<uint8_t>(slot, value.ToUInt8());
        indicator = 1;
        break;
      case dtInt16:
        Put<int16_t>(slot, value.ToInt16());
        indicator = 2;
        break;
      case dtUInt16:
        Put<uint16_t>(slot, value.ToUInt16());
        indicator = 2;
        break;
      case dtInt32:
        Put<int32_t>(slot, value.ToInt32());
        indicator = 4;
        break;
      case dtUInt32:
        Put<uint32_t>(slot, value.ToUInt32());
        indicator = 4;
        break;
      case dtInt64:
        Put<int64_t>(slot, value.ToInt64());
        indicator = 8;
        break;
      case dtUInt64:
        Put<uint64_t>(slot, value.ToUInt64());
        indicator = 8;
        break;
      case dtSingle:
      case dtFloat:
      case dtCurrency:
        Put<double>(slot, value.ToDouble());
        indicator = 8;
        break;
      case dtBCD:
        writeAnsi(CurrToStr(value.ToCurrency(), DotSettings()));
        break;
      case dtFMTBCD: {
        const TBcd bcd = value.ToBcd();
        precision = bcd.Precision;
        scale = bcd.SignSpecialPlaces & 0x3F;
        writeAnsi(BcdToStr(bcd, DotSettings()));
        break;
      }
      case dtDate: {
        int y, m, d;
        DecodeDate(value.ToDateTime(), y, m, d);
        const SQL_DATE_STRUCT date{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m),
                                   static_cast<SQLUSMALLINT>(d)};
        Put(slot, date);
        indicator = sizeof(date);
        break;
      }
      case dtTime: {
        int h, n, s, ms;
        DecodeTime(value.ToDateTime(), h, n, s, ms);
        const SQL_TIME_STRUCT time{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(n),
                                   static_cast<SQLUSMALLINT>(s)};
        Put(slot, time);
        indicator = sizeof(time);
        break;
      }
      case dtDateTime:
      case dtSQLTimeStamp: {
        int y, m, d, h, n, s, ms;
        DecodeDateTime(value.ToDateTime(), y, m, d, h, n, s, ms);
        SQL_TIMESTAMP_STRUCT stamp{
            static_cast<SQLSMALLINT>(y),
            static_cast<SQLUSMALLINT>(m),
            static_cast<SQLUSMALLINT>(d),
            static_cast<SQLUSMALLINT>(h),
            static_cast<SQLUSMALLINT>(n),
            static_cast<SQLUSMALLINT>(s),
            param->EnableMSec() ? static_cast<SQLUINTEGER>(ms) * 1000000u : 0u};
        Put(slot, stamp);
        indicator = sizeof(stamp);
        break;
      }
      case dtBool:
        Put<int16_t>(slot, static_cast<int16_t>(value.ToBoolean() ? 1 : 0));
        indicator = 2;
        break;
      case dtBytes:
      case dtVarBytes:
        if (value.IsArray()) {
          const size_t n = std::min(value.ElementCount() * value.ElementSize(),
                                    static_cast<size_t>(std::max(size, 0)));
          std::memcpy(slot, value.Data(), n);
          indicator = static_cast<SQLLEN>(n);
        } else {
          writeAnsi(value.ToAnsiString());
        }
        break;
      default:
        throw Exception(SDataTypeNotSupported);
    }
  }
}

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

void TODBCCommand::ReadParamValues(TODBCParamDesc* param, int rows) {
  const int size = param->FBufferSize;
  for (int r = 0; r < rows && static_cast<size_t>(r) < param->FIndicator.size(); ++r) {
    const SQLLEN indicator = param->FIndicator[static_cast<size_t>(r)];
    const int row = FBatchOffset + r;
    if (indicator == SQL_NULL_DATA) {
      if (param->IsObjectValue()) {
        if (TBlob* blob = param->GetBlob(row)) blob->Clear();
      } else {
        param->SetItemValue(row, Variant::Null());
      }
      return;
    }
    const uint8_t* slot = size > 0 && !param->FBuffer.empty()
                              ? param->FBuffer.data() + static_cast<size_t>(r) * size
                              : nullptr;
    // The driver's indicator may exceed the buffer (a truncated value) or be
    // SQL_NO_TOTAL: never copy past what was bound (see
    // OdbcCommandTest.TruncatedOutParamStaysInBuffer).
    auto clamp = [&](int terminator) {
      const SQLLEN room = std::max<SQLLEN>(size - terminator, 0);
      return static_cast<size_t>(indicator < 0 || indicator > room ? room : indicator);
    };
    Variant value;
    switch (param->GetDataType()) {
      case dtAStr:
      case dtChar: {
        AnsiString text(reinterpret_cast<const char*>(slot), clamp(1));
        if (param->GetConvertEOL()) text = AddCR(text);
        value = Variant(text);
        break;
      }
      case dtWStr:
      case dtWideChar: {
        const size_t bytes = clamp(2);
        std::u16string text(bytes / 2, u'\0');
        std::memcpy(text.data(), slot, bytes / 2 * 2);
        if (param->GetConvertEOL()) text = AddCR(text);
        value = Variant(text);
        break;
      }
      case dtInt8:
        value = Get<int8_t>(slot);
        break;
      case dtUInt8:
        value = Get<uint8_t>(slot);
        break;
      case dtInt16:
        value = Get<int16_t>(slot);
        break;
      case dtUInt16:
        value = Get<uint16_t>(slot);
        break;
      case dtInt32:
        value = Get<int32_t>(slot);
        break;
      case dtUInt32:
        value = Get<uint32_t>(slot);
        break;
      case dtInt64:
        value = Get<int64_t>(slot);
        break;
      case dtUInt64:
        value = Get<uint64_t>(slot);
        break;
      case dtSingle:
      case dtFloat:
        value = Get<double>(slot);
        break;
      case dtCurrency:
        value = FloatToCurr(Get<double>(slot));
        break;
      case dtBCD:
      case dtFMTBCD: {
        const std::string text(reinterpret_cast<const char*>(slot), clamp(1));
        if (param->GetDataType() == dtBCD) {
          Currency c;
          value = TryStrToCurr(text, c, DotSettings()) ? Variant(c) : Variant::Null();
        } else {
          TBcd bcd;
          value = TryStrToBcd(text, bcd, DotSettings()) ? Variant(bcd) : Variant::Null();
        }
        break;
      }
      case dtDate: {
        const auto d = Get<SQL_DATE_STRUCT>(slot);
        TDateTime result = 0;
        value = TryEncodeDate(d.year, d.month, d.day, result) ? Variant::FromDateTime(result)
                                                              : Variant::FromDateTime(0);
        break;
      }
      case dtTime: {
        const auto t = Get<SQL_TIME_STRUCT>(slot);
        TDateTime result = 0;
        if (!TryEncodeTime(t.hour, t.minute, t.second, 0, result)) result = 0;
        value = Variant::FromDateTime(result);
        break;
      }
      case dtDateTime:
      case dtSQLTimeStamp: {
        const auto s = Get<SQL_TIMESTAMP_STRUCT>(slot);
        TDateTime date = 0, time = 0;
        if (TryEncodeDate(s.year, s.month, s.day, date) &&
            TryEncodeTime(s.hour, s.minute, s.second,
                          static_cast<int>(s.fraction / 1000000u) % 1000, time))
          value = Variant::FromDateTime(date >= 0 ? date + time : date - time);
        else
          value = Variant::FromDateTime(0);
        break;
      }
      case dtBool:
        value = Get<int16_t>(slot) != 0;
        break;
      case dtBytes:
      case dtVarBytes:
        value = VarByteArrayOf(slot, clamp(0));
        break;
      case dtBlob:
      case dtMemo:
      case dtWideMemo: {
        TBlob* blob = param->GetBlob(row);
        if (blob && blob->FirstPiece()) {
          PPieceHeader piece = blob->FirstPiece();
          piece->Used = static_cast<int32_t>(indicator < 0 || indicator > piece->Size ? piece->Size
                                                                                      : indicator);
        }
        continue;
      }
      case dtGuid: {
        std::string text(reinterpret_cast<const char*>(slot), clamp(1));
        if (text.empty() || text[0] != '{') text = "{" + text + "}";
        value = Variant(AnsiString(text));
        break;
      }
      default:
        throw Exception(SDataTypeNotSupported);
    }
    param->SetItemValue(row, value);
  }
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
    if (indicator == SQL_NULL_DATA || (indicator == 0 && !any)) {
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

// ---------------------------------------------------------------------------
// Field type rules

void TODBCCommand::DescribeFieldType(SQLSMALLINT sqlType, int64_t columnSize, bool fieldsAsString,
                                     bool flatBuffers, bool longStrings, bool isUnsigned,
                                     bool& fixed, int& scale, int& length, Word& subDataType,
                                     Word& dataType, Word fetchConverterType, int decimalDigits) {
  subDataType = GetInternalSubType(sqlType, isUnsigned);
  length = 0;
  scale = 0;
  const auto n = static_cast<int>(std::clamp<int64_t>(columnSize, 0, 2147483647));
  const bool fmtBcd = FEnableFMTBCD || (FConnection && FConnection->EnableFMTBCD());
  const bool bcd = FEnableBCD || (FConnection && FConnection->EnableBCD());
  if (fetchConverterType != 0) {
    dataType = fetchConverterType;
  } else {
    SQLSMALLINT type = sqlType;
    int size = n;
    if (fieldsAsString) {
      switch (type) {
        case 1:
        case 12:
        case -1:
        case -8:
        case -9:
        case -10:
        case -95:
        case -96:
        case -97:
        case -99:
        case -350:
          break;
        default:
          type = 12;
          size = 255;
      }
    }
    const bool sizeLong = size > 4095;
    switch (type) {
      case 1:
      case 12:
        dataType = size <= 254 || (longStrings && !sizeLong) ? dtAStr : dtMemo;
        length = size;
        break;
      case -95:
      case -96:
      case -8:
      case -9:
        dataType = size <= 254 || (longStrings && !sizeLong) ? dtWStr : dtWideMemo;
        length = size;
        break;
      case 2:
      case 3:
        if (fmtBcd) {
          dataType = dtFMTBCD;
          length = size >= 1 && size <= 32 ? size : 32;
          scale = std::min(decimalDigits, length);
        } else if (bcd) {
          dataType = dtBCD;
          scale = decimalDigits < 5 ? decimalDigits : 4;
          length = size - decimalDigits < 15 ? size + scale - decimalDigits : scale + 14;
        } else {
          dataType = dtFloat;
          length = size;
          scale = decimalDigits;
        }
        break;
      case 4:
        dataType = isUnsigned ? dtUInt32 : dtInt32;
        length = size;
        break;
      case 5:
        dataType = isUnsigned ? dtUInt16 : dtInt16;
        length = size;
        break;
      case -6:
        dataType = isUnsigned ? dtUInt8 : dtInt8;
        length = size;
        break;
      case -5:
        dataType = dtInt64;
        length = size;
        break;
      case 6:
      case 7:
      case 8:
        dataType = dtFloat;
        length = size;
        scale = decimalDigits;
        break;
      case 9:
      case 91:
        dataType = dtDate;
        break;
      case 10:
      case 92:
        dataType = dtTime;
        break;
      case 11:
      case 93:
        dataType = dtDateTime;
        break;
      case -370:
      case -152:
      case -150:
      case -98:
        dataType = dtBlob;
        break;
      case -350:
      case -97:
      case -10:
        dataType = dtWideMemo;
        break;
      case -99:
      case -1:
        dataType = dtMemo;
        break;
      case -360:
        if (fmtBcd) {
          dataType = dtFMTBCD;
          if (size == 34 && decimalDigits <= 0) {
            length = 32;
            scale = 8;
          } else if (size == 16 && decimalDigits <= 0) {
            length = 24;
            scale = 8;
          } else {
            length = size >= 1 && size <= 32 ? size : 32;
            scale = decimalDigits > 0 ? std::min(decimalDigits, length) : 8;
          }
        } else {
          dataType = dtAStr;
          length = size <= 16 ? 64 : size <= 34 ? 129 : 255;
        }
        break;
      case -11:
        dataType = dtGuid;
        length = 38;
        break;
      case -7:
        dataType = dtBool;
        length = size;
        break;
      case -4:
      case -3:
        dataType = size == 0 || sizeLong ? dtBlob : dtVarBytes;
        length = type == -4 ? GetLongBinarySize(size) : size;
        break;
      case -2:
        dataType = dtBytes;
        length = size;
        break;
      default:
        throw Exception(SDataTypeNotSupported);
    }
    if (FConnection && FConnection->UseUnicode()) {
      if (dataType == dtAStr) dataType = dtWStr;
      if (dataType == dtChar) dataType = dtWideChar;
      if (dataType == dtMemo) dataType = dtWideMemo;
    }
  }
  if (dataType == dtWStr || dataType == dtWideChar || dataType == dtWideMemo) {
    if (subDataType == dtAStr) subDataType = dtWStr;
    if (subDataType == dtChar) subDataType = dtWideChar;
    if (subDataType == dtMemo) subDataType = dtWideMemo;
  }
  fixed = subDataType == dtChar || subDataType == dtWideChar;
  if (!flatBuffers && !fixed && length >= 32) {
    if (dataType == dtAStr) dataType = dtExtAStr;
    if (dataType == dtWStr) dataType = dtExtWStr;
    if (dataType == dtVarBytes) dataType = dtExtVarBytes;
  }
}

}  // namespace vex
