// TODBCRecordSet: describing a result and fetching its rows.
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "NumText.h"
#include "ODBCClasses.h"
#include "ODBCDataTypeMap.h"

namespace vex {

constexpr int prFieldsAsString = 36;

TODBCRecordSet::TODBCRecordSet() {
  FFetchAll = true;
  FFetchRows = 25;
}

TODBCRecordSet::~TODBCRecordSet() {
  try {
    Close();
  } catch (...) {
    // best effort
  }
  FreeFetchBuffer();
}

std::unique_ptr<TCRCommand> TODBCRecordSet::CreateCommand() {
  return std::make_unique<TODBCCommand>();
}

bool TODBCRecordSet::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prFieldsAsString:
      FFieldsAsString = value.ToBoolean();
      return true;
    case prCommandTimeout:
      return Command().SetProp(prop, value);
    default:
      return TCRRecordSet::SetProp(prop, value);
  }
}

bool TODBCRecordSet::GetProp(int prop, Variant& value) {
  switch (prop) {
    case prFieldsAsString:
      value = FFieldsAsString;
      return true;
    case prCommandTimeout:
      return Command().GetProp(prop, value);
    default:
      return TCRRecordSet::GetProp(prop, value);
  }
}

void TODBCRecordSet::InternalPrepare() {
  TCRRecordSet::InternalPrepare();
  TODBCCommand& command = Command();
  if (command.FConnection->DetectFieldsOnPrepare()) {
    try {
      command.DetectCommandType();
    } catch (...) {
      command.Unprepare();
      throw;
    }
  }
}

void TODBCRecordSet::InternalClose() {
  TODBCCommand& command = Command();
  if (command.GetCursorState() > csPrepared) command.SetCursorState(csPrepared);
  TCRRecordSet::InternalClose();
  if (!FPrepared) command.Unprepare();
}

void TODBCRecordSet::ExecCommand(int iters, int offset) {
  TODBCCommand& command = Command();
  command.FRecordSetExec = true;
  const bool prepared = command.GetPrepared();
  bool ok = false;
  try {
    if (!prepared) {
      command.Prepare();
      command.DetectCommandType();
    }
    TCRRecordSet::ExecCommand(iters, offset);
    if (command.CommandType() == ctCursor)
      command.SetCursorState(csExecuted);
    else if (!prepared)
      command.Unprepare();
    ok = true;
  } catch (...) {
    command.FRecordSetExec = false;
    if (!prepared) command.Unprepare();
    if (command.AfterExecute()) command.AfterExecute()(false);
    throw;
  }
  command.FRecordSetExec = false;
  if (command.AfterExecute()) command.AfterExecute()(ok);
}

void TODBCRecordSet::DescribeFields() {
  TODBCCommand& command = Command();
  const bool preparedHere = command.GetCursorState() == csInactive;
  if (preparedHere) {
    command.Prepare();
    command.DetectCommandType();
  }
  if (command.CommandType() != ctCursor) throw Exception("SQL statement doesn't return rows");
  TODBCConnection& connection = *command.FConnection;
  TODBCCliAPI& cli = command.Cli();
  SQLSMALLINT columns = 0;
  command.Check(cli.SQLNumResultCols(command.FStmt, &columns));
  for (SQLSMALLINT i = 0; i < columns; ++i) {
    const auto c = static_cast<SQLUSMALLINT>(i + 1);
    SQLWCHAR name[256] = {0};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN columnSize = 0;
    command.Check(cli.SQLDescribeCol(command.FStmt, c, name, 256, &nameLength, &sqlType,
                                     &columnSize, &digits, &nullable));
    name[255] = 0;
    if ((sqlType == SQL_VARBINARY && connection.VarBinaryAsBlob()) ||
        (sqlType == SQL_LONGVARBINARY && connection.LongVarBinaryAsBlob()))
      columnSize = 0;
    auto readAttribute = [&](SQLUSMALLINT attribute) {
      SQLLEN value = 0;
      command.Check(
          cli.SQLColAttributeInt(command.FStmt, c, attribute, nullptr, 0, nullptr, &value));
      return value;
    };
    std::unique_ptr<TFieldDesc> owned(CreateFieldDesc());
    auto* field = static_cast<TCRFieldDesc*>(owned.get());
    field->SetFieldNo(static_cast<Word>(c));
    field->SetActualFieldNo(c);
    const std::string fieldName = Utf16ToUtf8(std::u16string(name));
    field->SetName(fieldName);
    field->SetActualName(fieldName);
    field->SetRequired(nullable == SQL_NO_NULLS);
    if (readAttribute(SQL_DESC_AUTO_UNIQUE_VALUE) == SQL_TRUE) {
      field->SetIsAutoIncrement(true);
      field->SetRequired(false);
    }
    if (readAttribute(SQL_DESC_UPDATABLE) == SQL_ATTR_READONLY) field->SetReadOnly(true);
    const bool isUnsigned = readAttribute(SQL_DESC_UNSIGNED) == SQL_TRUE;
    const int64_t size = static_cast<int64_t>(std::min<SQLULEN>(columnSize, 2147483647));
    field->SetDBType(TODBCConverterManager::GetDBType(sqlType, isUnsigned));
    field->SetDBLength(static_cast<int>(size));
    field->SetDBScale(digits);
    bool fixed = false;
    int scale = 0, length = 0;
    Word subType = 0, dataType = 0;
    command.DescribeFieldType(sqlType, size, FFieldsAsString, FFlatBuffers, FLongStrings,
                              isUnsigned, fixed, scale, length, subType, dataType, 0, digits);
    field->SetDataType(dataType);
    field->SetSubDataType(subType);
    field->SetLength(static_cast<Word>(std::clamp(length, 0, 65535)));
    field->SetScale(static_cast<Word>(std::max(scale, 0)));
    field->SetFixed(fixed);
    field->SetSize(DataClass().GetBufferSize(dataType, field->Length()));
    Fields().Add(owned.release());
  }
}

bool TODBCRecordSet::IsBindable(TFieldDesc* field) {
  switch (field->DataType()) {
    case dtInt8:
    case dtUInt8:
      return field->Size() >= 1;
    case dtInt16:
    case dtUInt16:
    case dtBool:
      return field->Size() >= 2;
    case dtInt32:
    case dtUInt32:
      return field->Size() >= 4;
    case dtInt64:
    case dtUInt64:
    case dtFloat:
      return field->Size() >= 8;
    case dtWStr:
    case dtWideChar:
      return field->Size() >= 2 * field->Length() + 2;
    case dtBytes:
      return field->Size() >= field->Length() && field->Length() > 0;
    default:
      return false;
  }
}

void TODBCRecordSet::AllocFetchBuffer() {
  TODBCCommand& command = Command();
  FOneByOne = FFetchRows <= 1 || !command.FConnection->IsBlockFetchAllowed();
  for (int i = 0; i < Fields().Count() && !FOneByOne; ++i) {
    TFieldDesc* field = Fields()[i];
    if (field->FieldDescKind() == fdkData && !IsBindable(field)) FOneByOne = true;
  }
}

void TODBCRecordSet::FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) {
  (void)fetchBack;
  rowsObtained = 0;
  TODBCCommand& command = Command();
  if (command.GetCursorState() == csFetched) return;
  if (!FOneByOne) {
    FetchBlockDirect(block, rowsObtained);
  } else {
    FetchRowByRow(block, rowsObtained);
  }
  if (rowsObtained < FFetchRows) command.SetCursorState(csFetched);
}

void TODBCRecordSet::FetchBlockDirect(PBlockHeader block, int& rowsObtained) {
  TODBCCommand& command = Command();
  TODBCCliAPI& cli = command.Cli();
  SQLHANDLE stmt = command.FStmt;
  char* first = static_cast<char*>(RecordOfBlock(block, 0));
  const auto stride = static_cast<SQLLEN>(kItemHeaderSize + RecordSize());
  SQLRETURN rc = cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_BIND_TYPE,
                                       IntPtr(block->ItemCount > 1 ? stride : 0), 0);
  if (!IsODBCError(rc))
    rc = cli.SQLSetStmtAttrPtr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, &FRowsObtained, 0);
  if (!IsODBCError(rc)) {
    rc = cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_ARRAY_SIZE, IntPtr(block->ItemCount), 0);
    if (rc == SQL_SUCCESS_WITH_INFO) rc = SQL_ERROR;  // the driver changed the size
  }
  if (IsODBCError(rc)) {
    // Attributes refused or the array size changed: row by row for good.
    FOneByOne = true;
    cli.SQLSetStmtAttrPtr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    command.Check(cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_ARRAY_SIZE, IntPtr(1), 0));
    FetchRowByRow(block, rowsObtained);
    return;
  }
  for (int i = 0; i < block->ItemCount; ++i) InitRecord(RecordOfBlock(block, i));
  for (int f = 0; f < Fields().Count(); ++f) {
    TFieldDesc* field = Fields()[f];
    if (field->FieldDescKind() != fdkData || field->ActualFieldNo() <= 0) continue;
    SQLLEN bindSize = 0;
    if (field->DataType() == dtWStr || field->DataType() == dtWideChar)
      bindSize = 2 * field->Length() + 2;
    else if (field->DataType() == dtBytes)
      bindSize = field->Length();
    command.Check(cli.SQLBindCol(stmt, static_cast<SQLUSMALLINT>(field->ActualFieldNo()),
                                 command.GetCDataType(field->DataType(), field->SubDataType()),
                                 FieldSlot(field, first), bindSize,
                                 reinterpret_cast<SQLLEN*>(IndicatorPtr(field, first))));
  }
  FRowsObtained = 0;
  rc = cli.SQLFetch(stmt);
  cli.SQLSetStmtAttrPtr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
  cli.SQLFreeStmt(stmt, SQL_UNBIND);
  if (rc != SQL_NO_DATA) command.Check(rc);
  const int rows =
      rc == SQL_NO_DATA ? 0 : static_cast<int>(std::min<SQLULEN>(FRowsObtained, block->ItemCount));
  // The driver's indicators become the storage's null flags: 1 for NULL,
  // else 0. Records are not 8-byte aligned: the slots are read by copy.
  for (int r = 0; r < rows; ++r) {
    char* rec = static_cast<char*>(RecordOfBlock(block, r));
    for (int f = 0; f < Fields().Count(); ++f) {
      TFieldDesc* field = Fields()[f];
      if (field->FieldDescKind() != fdkData) continue;
      uint8_t* slot = IndicatorPtr(field, rec);
      SQLLEN indicator;
      std::memcpy(&indicator, slot, sizeof(indicator));
      const SQLLEN flag = indicator == SQL_NULL_DATA ? 1 : 0;
      std::memset(slot, 0, sizeof(SQLLEN));
      slot[0] = static_cast<uint8_t>(flag);
    }
  }
  FFetchedByBlock = true;
  rowsObtained = rows;
}

void TODBCRecordSet::FetchRowByRow(PBlockHeader block, int& rowsObtained) {
  TODBCCommand& command = Command();
  TODBCCliAPI& cli = command.Cli();
  FFetchedByBlock = false;
  rowsObtained = 0;
  while (rowsObtained < block->ItemCount) {
    SQLRETURN rc = cli.SQLFetch(command.FStmt);
    if (rc == SQL_NO_DATA) break;
    command.Check(rc);
    void* rec = RecordOfBlock(block, rowsObtained);
    InitRecord(rec);
    CreateComplexFields(rec, true);
    for (int f = 0; f < Fields().Count(); ++f) {
      TFieldDesc* field = Fields()[f];
      if (field->FieldDescKind() != fdkData || field->ActualFieldNo() <= 0) continue;
      const Variant value = ReadColumn(field);
      if (value.IsNull()) continue;
      if (field->DataType() == dtBlob) {
        // Bytes go into the record's blob as they are.
        GetBlob(field, rec)->Write(0, static_cast<int>(value.ElementCount()), value.Data());
        SetNull(field, rec, false);
      } else {
        PutFieldAsVariant(field, rec, value, true);
      }
    }
    ++rowsObtained;
  }
}

Variant TODBCRecordSet::ReadColumn(TFieldDesc* field) {
  TODBCCommand& command = Command();
  TODBCCliAPI& cli = command.Cli();
  SQLHANDLE stmt = command.FStmt;
  const auto column = static_cast<SQLUSMALLINT>(field->ActualFieldNo());
  SQLLEN indicator = 0;
  auto get = [&](SQLSMALLINT cType, void* buffer, SQLLEN size) {
    SQLRETURN rc = cli.SQLGetData(stmt, column, cType, buffer, size, &indicator);
    if (rc != SQL_NO_DATA) command.Check(rc);
    return rc;
  };
  // Text and bytes in pieces: a piece that filled the buffer is followed by
  // another; the indicator may exceed the buffer or be SQL_NO_TOTAL, so only
  // what the buffer holds is taken.
  auto readPieces = [&](SQLSMALLINT cType, int terminator) -> std::optional<std::string> {
    std::string data;
    char buffer[8192];
    for (;;) {
      SQLRETURN rc = get(cType, buffer, sizeof(buffer));
      if (rc == SQL_NO_DATA) break;
      if (indicator == SQL_NULL_DATA) return std::nullopt;
      const SQLLEN room = static_cast<SQLLEN>(sizeof(buffer)) - terminator;
      const SQLLEN got = indicator == SQL_NO_TOTAL || indicator > room ? room : indicator;
      data.append(buffer, static_cast<size_t>(std::max<SQLLEN>(got, 0)));
      if (rc == SQL_SUCCESS) break;
    }
    return data;
  };
  switch (field->DataType()) {
    case dtInt8:
    case dtInt16:
    case dtInt32:
    case dtInt64:
    case dtUInt8:
    case dtUInt16:
    case dtUInt32:
    case dtBool: {
      int64_t value = 0;
      get(SQL_C_SBIGINT, &value, sizeof(value));
      if (indicator == SQL_NULL_DATA) return Variant::Null();
      if (field->DataType() == dtBool) return Variant(value != 0);
      return Variant(value);
    }
    case dtUInt64: {
      uint64_t value = 0;
      get(SQL_C_UBIGINT, &value, sizeof(value));
      return indicator == SQL_NULL_DATA ? Variant::Null() : Variant(value);
    }
    case dtSingle:
    case dtFloat:
    case dtCurrency: {
      double value = 0;
      get(SQL_C_DOUBLE, &value, sizeof(value));
      return indicator == SQL_NULL_DATA ? Variant::Null() : Variant(value);
    }
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp: {
      SQL_TIMESTAMP_STRUCT stamp{};
      if (field->DataType() == dtTime) {
        SQL_TIME_STRUCT time{};
        get(SQL_C_TYPE_TIME, &time, sizeof(time));
        if (indicator == SQL_NULL_DATA) return Variant::Null();
        TDateTime result = 0;
        if (!TryEncodeTime(time.hour, time.minute, time.second, 0, result)) result = 0;
        return Variant::FromDateTime(result);
      }
      get(SQL_C_TYPE_TIMESTAMP, &stamp, sizeof(stamp));
      if (indicator == SQL_NULL_DATA) return Variant::Null();
      TDateTime date = 0, time = 0;
      if (!TryEncodeDate(stamp.year, stamp.month, stamp.day, date)) return Variant::Null();
      TryEncodeTime(stamp.hour, stamp.minute, stamp.second,
                    static_cast<int>(stamp.fraction / 1000000u) % 1000, time);
      return Variant::FromDateTime(date >= 0 ? date + time : date - time);
    }
    case dtBCD:
    case dtFMTBCD: {
      std::optional<std::string> text = readPieces(SQL_C_CHAR, 1);
      if (!text || text->empty()) return Variant::Null();
      TFormatSettings dot = FormatSettings();
      dot.DecimalSeparator = '.';
      if (field->DataType() == dtBCD) {
        Currency value;
        return TryStrToCurr(*text, value, dot) ? Variant(value) : Variant::Null();
      }
      TBcd value;
      return TryStrToBcd(*text, value, dot) ? Variant(value) : Variant::Null();
    }
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
    case dtBlob: {
      std::optional<std::string> data = readPieces(SQL_C_BINARY, 0);
      if (!data) return Variant::Null();
      return VarByteArrayOf(data->data(), data->size());
    }
    default: {
      // Text of every kind, read as UTF-16 (the storage converts to ANSI).
      std::optional<std::string> data = readPieces(SQL_C_WCHAR, 2);
      if (!data) return Variant::Null();
      std::u16string text(data->size() / 2, u'\0');
      std::memcpy(text.data(), data->data(), text.size() * 2);
      if (field->DataType() == dtGuid && (text.empty() || text[0] != u'{'))
        text = u"{" + text + u"}";
      return Variant(text);
    }
  }
}

}  // namespace vex
