// TODBCRecordSet: describing a result and fetching its rows. In order:
// properties and execution; DescribeFields, which types each column through
// TODBCCommand::DescribeFieldType (at the end of the file); the fetch sizes
// and C types of each field; the fetch buffer and column binding; the copy of
// fetched rows into records (CopyFetchedRows, through ReadFetchedValue and
// the per-type rules of ODBCClasses_Values.cpp); long data; FetchBlock,
// which decides the fetch mode of each block (see TFetchMode in the header).
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>

#include "CLRClasses.h"
#include "CodePages.h"
#include "DateUtils.h"
#include "FMTBcd.h"
#include "NumText.h"
#include "ODBCClasses.h"
#include "ODBCDataTypeMap.h"
#include "SysUtils.h"

namespace vex {

constexpr int prFieldsAsString = 36;

namespace {

// The driver's name of a result column's type ("" when it gives none).
std::string ReadTypeName(TODBCCliAPI& cli, SQLHANDLE stmt, SQLUSMALLINT column) {
  // The length passed leaves out the last unit of the zeroed buffer, and the line after the call
  // sets that unit again, so the string conversion finds an end even when the driver cuts a long
  // name.
  SQLWCHAR name[64] = {0};
  SQLSMALLINT bytes = 0;
  const SQLRETURN rc = cli.SQLColAttributeStr(stmt, column, SQL_DESC_TYPE_NAME, name,
                                              sizeof(name) - sizeof(SQLWCHAR), &bytes, nullptr);
  // A failure is not raised: the name only refines the choice of type, and an empty one matches
  // neither boolean name, so DescribeFields goes on with the SQL type the driver reported.
  if (IsODBCError(rc)) return std::string();
  name[63] = 0;
  return Utf16ToUtf8(std::u16string(name));
}

bool IsBooleanTypeName(const std::string& name) {
  return SameText(name, "bool") || SameText(name, "boolean");
}

}  // namespace

TODBCRecordSet::TODBCRecordSet() {
  FFetchAll = true;
  // The default rows per block; a value of 1 or less makes AllocFetchBuffer choose row-by-row
  // fetching.
  FFetchRows = 25;
}

TODBCRecordSet::~TODBCRecordSet() {
  // Close can reach the driver and throw, and an exception that leaves a destructor ends the
  // process. The buffer is freed whether or not Close succeeded.
  try {
    Close();
  } catch (...) {
    // best effort
  }
  FreeFetchBuffer();
}

// Gives the size of a field's slot in the record. The 8-bit integers take one byte and dtBytes
// exactly its length, with no extra byte for a terminator; other types follow the base rule.
int TODBCRecordSetMetaclass::GetBufferSize(Word dataType, int lengthInChars) const {
  switch (dataType) {
    case dtInt8:
    case dtUInt8:
      return 1;
    case dtBytes:
      return lengthInChars;
    default:
      return TDataMetaclass::GetBufferSize(dataType, lengthInChars);
  }
}

void TODBCRecordSet::InitBlock(PBlockHeader block) {
  // Every fetch writes the indicator of each bound field: without complex
  // fields and without fields that are not bound the records need nothing.
  bool needed = HasComplexFields();
  for (int i = 0; !needed && i < Fields().Count(); ++i)
    needed = !Fields()[i]->HasParent() && !IsBound(Fields()[i]);
  if (!needed) return;
  // InitRecord comes first, then the complex fields are created in the initialized record.
  for (int i = 0; i < block->ItemCount; ++i) {
    void* rec = RecordOfBlock(block, i);
    InitRecord(rec);
    CreateComplexFields(rec, true);
  }
}

std::unique_ptr<TCRCommand> TODBCRecordSet::CreateCommand() {
  return std::make_unique<TODBCCommand>();
}

bool TODBCRecordSet::SetProp(int prop, const Variant& value) {
  switch (prop) {
    case prFieldsAsString:
      // DescribeFields reads this flag when it types the columns, so it has to be set before the
      // fields are described to have an effect on them.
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
      // The statement was prepared by the inherited call. If its kind cannot be detected it is
      // unprepared again, so a failed prepare leaves no prepared statement behind.
      command.Unprepare();
      throw;
    }
  }
}

void TODBCRecordSet::InternalClose() {
  TODBCCommand& command = Command();
  // An executed or fully fetched cursor goes back to prepared before the base class closes. The
  // statement itself is dropped below only if the record set was not prepared explicitly.
  if (command.GetCursorState() > csPrepared) command.SetCursorState(csPrepared);
  TCRRecordSet::InternalClose();
  if (!FPrepared) command.Unprepare();
}

// Runs the statement and prepares it for this run if the caller has not. A statement that returns
// rows must then stay prepared, because the rows are fetched from it, and InternalClose drops it
// later; any other statement is unprepared at once.
void TODBCRecordSet::ExecCommand(int iters, int offset) {
  TODBCCommand& command = Command();
  command.FRecordSetExec = true;
  // A driver's refusal of block fetching holds for one execution: once this is cleared, the next
  // AllocFetchBuffer may choose blocks again.
  FBlockFetchRefused = false;
  // Taken before Prepare is called, so that the cleanup below undoes only a preparation made here
  // and leaves the caller's own in place.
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
    // The flag must be down on the failure path too, and before the callback runs. AfterExecute
    // hears false before the exception goes on to the caller.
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
  // The driver can describe columns only for a prepared statement, so an inactive one is prepared
  // and its kind detected first.
  const bool preparedHere = command.GetCursorState() == csInactive;
  if (preparedHere) {
    command.Prepare();
    command.DetectCommandType();
  }
  if (command.CommandType() != ctCursor) throw Exception("SQL statement doesn't return rows");
  TODBCConnection& connection = *command.FConnection;
  TODBCCliAPI& cli = command.Cli();
  SQLSMALLINT columns = 0;
  // Gathered anew from the columns below. AllocFetchBuffer uses it to decide whether values must
  // pass through a buffer or can go straight into the records.
  FHasConvertedFields = false;
  command.Check(cli.SQLNumResultCols(command.FStmt.Get(), &columns));
  for (SQLSMALLINT i = 0; i < columns; ++i) {
    // ODBC numbers result columns from 1.
    const auto c = static_cast<SQLUSMALLINT>(i + 1);
    SQLWCHAR name[256] = {0};
    SQLSMALLINT nameLength = 0, sqlType = 0, digits = 0, nullable = 0;
    SQLULEN columnSize = 0;
    // The name length here counts characters, whereas the attribute call in ReadTypeName takes
    // bytes.
    command.Check(cli.SQLDescribeCol(command.FStmt.Get(), c, name, 256, &nameLength, &sqlType,
                                     &columnSize, &digits, &nullable));
    name[255] = 0;
    // A size of 0 is what makes DescribeFieldType choose dtBlob for a binary column; with its real
    // size, a column of up to 4095 bytes would become dtVarBytes.
    if ((sqlType == SQL_VARBINARY && connection.VarBinaryAsBlob()) ||
        (sqlType == SQL_LONGVARBINARY && connection.LongVarBinaryAsBlob()))
      columnSize = 0;
    auto readAttribute = [&](SQLUSMALLINT attribute) {
      SQLLEN value = 0;
      command.Check(
          cli.SQLColAttributeInt(command.FStmt.Get(), c, attribute, nullptr, 0, nullptr, &value));
      return value;
    };
    // The field belongs to this pointer until it is added to Fields at the end of the loop, so an
    // error from any driver call in between frees it.
    std::unique_ptr<TFieldDesc> owned(CreateFieldDesc());
    auto* field = static_cast<TCRFieldDesc*>(owned.get());
    field->SetFieldNo(static_cast<Word>(c));
    field->SetActualFieldNo(c);
    const std::string fieldName = Utf16ToUtf8(std::u16string(name));
    field->SetName(fieldName);
    field->SetActualName(fieldName);
    field->SetRequired(nullable == SQL_NO_NULLS);
    // The driver supplies the value of such a column, so it is not required from the user even
    // when it is declared NOT NULL. This has to follow the nullability test above, which it
    // overrides.
    if (readAttribute(SQL_DESC_AUTO_UNIQUE_VALUE) == SQL_TRUE) {
      field->SetIsAutoIncrement(true);
      field->SetRequired(false);
    }
    // Only a definite read-only answer locks the field; a column whose updatability the driver
    // does not know stays editable.
    if (readAttribute(SQL_DESC_UPDATABLE) == SQL_ATTR_READONLY) field->SetReadOnly(true);
    // psqlODBC describes a boolean column as text under its default
    // BoolsAsChar=1 ('1'/'0'); its type name still says bool, and the driver
    // converts it to and from a bit: it becomes a Boolean field, as it is
    // under BoolsAsChar=0.
    if ((sqlType == SQL_CHAR || sqlType == SQL_VARCHAR || sqlType == SQL_WCHAR ||
         sqlType == SQL_WVARCHAR) &&
        IsBooleanTypeName(ReadTypeName(cli, command.FStmt.Get(), c)))
      sqlType = SQL_BIT;
    const bool isUnsigned = readAttribute(SQL_DESC_UNSIGNED) == SQL_TRUE;
    // The driver's size is unsigned and can exceed an int. Capping it first keeps a huge size,
    // such as 4294967295, from turning negative in the casts below.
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
    // The length is kept in a Word, so anything above 65535 becomes 65535. The slot, fetch and
    // bind sizes below are worked out from this kept length, so it must be set before them.
    field->SetLength(static_cast<Word>(std::clamp(length, 0, 65535)));
    field->SetScale(static_cast<Word>(std::max(scale, 0)));
    field->SetFixed(fixed);
    field->SetSize(DataClass().GetBufferSize(dataType, field->Length()));
    auto* odbcField = static_cast<TODBCFieldDesc*>(field);
    // Both sizes depend on the type, subtype, length and slot size set above, and on FIsConverted
    // and the C type that follow from them.
    odbcField->FFetchFieldSize = GetFetchFieldSize(odbcField);
    odbcField->FBindFieldSize = GetBindFieldSize(odbcField);
    if (odbcField->FIsConverted) FHasConvertedFields = true;
    Fields().Add(owned.release());
  }
}

namespace {

// 39 gives 40, and 40 stays 40.
int RoundUpToEven(int value) { return (value + 1) & ~1; }

// Bytes the driver writes for a fixed-size C type (0: sized by the buffer).
int CTypeSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    // Three 2-byte members: year, month and day.
    case SQL_C_TYPE_DATE:
      return 6;
    // Six 2-byte members from year to second, then a 4-byte fraction: 12 + 4 bytes.
    case SQL_C_TYPE_TIMESTAMP:
      return 16;
    default:
      return 0;
  }
}

}  // namespace

// Besides storing the type, decides whether the fetched form differs from the stored one. A
// converted field is not bound to its slot in the record: BindColumns points the driver at the
// fetch buffer and CopyFetchedRows converts from there.
void TODBCFieldDesc::SetDataType(Word value) {
  TCRFieldDesc::SetDataType(value);
  switch (value) {
    case dtBCD:
    case dtFMTBCD:
    case dtDate:
    case dtTime:
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtVarBytes:
    case dtGuid:
    // Fetched as UTF-16 and stored in the ANSI code page.
    case dtAStr:
    case dtChar:
    // Fetched as a C double or short into a slot of another form.
    case dtSingle:
    case dtCurrency:
    case dtBool:
      FIsConverted = true;
      break;
    default:
      FIsConverted = false;
  }
}

// The bytes one value takes in the fetch buffer, which may be more than the length told to the
// driver (GetBindFieldSize). A result of 0 marks long data with no buffer space. Sizes are kept
// even, so that UTF-16 text after an odd-sized value still starts at an even offset.
int TODBCRecordSet::GetFetchFieldSize(TODBCFieldDesc* field) {
  const int length = field->Length();
  switch (field->DataType()) {
    case dtAStr:
    case dtChar:
    case dtExtAStr:
    case dtExtWStr:
      // UTF-16 units plus a 2-byte terminator: 10 characters take 22 bytes.
      return 2 * length + 2;
    case dtBCD:
    case dtFMTBCD:
    case dtCurrency:
      return 256;
    case dtDate:
      return 6;
    case dtTime:
      return kODBCTimeTextSize;
    case dtDateTime:
    case dtSQLTimeStamp:
      return 16;
    case dtVarBytes:
    case dtExtVarBytes:
      return RoundUpToEven(length);
    case dtBlob:
      return length == 0 ? 0 : RoundUpToEven(length);
    case dtMemo:
    case dtWideMemo:
      return length == 0 ? 0 : 2 * length + 2;
    case dtGuid:
      // One more than the 39 bytes the driver is told, to keep the size even.
      return 40;
    default: {
      const int cSize = CTypeSize(FetchCType(field));
      // The driver writes the whole C type even where the record slot is smaller, so the larger of
      // the two counts. A dtInt8 needs 1 byte either way and takes 2.
      return RoundUpToEven(std::max(field->Size(), cSize));
    }
  }
}

// The buffer length given to SQLBindCol. A positive value limits what the driver writes, 0 stands
// for a C type of fixed size, and -1 marks long data that is not bound but read by ReadLongFields.
int TODBCRecordSet::GetBindFieldSize(TODBCFieldDesc* field) {
  const int length = field->Length();
  int size = 0;
  switch (field->DataType()) {
    case dtAStr:
    case dtChar:
    case dtExtAStr:
    case dtWStr:
    case dtWideChar:
    case dtExtWStr:
      size = 2 * length + 2;
      break;
    case dtBCD:
    case dtFMTBCD:
    case dtCurrency:
      size = 256;
      break;
    case dtBytes:
    case dtVarBytes:
    case dtExtVarBytes:
      size = length;
      break;
    case dtBlob:
      size = length == 0 ? -1 : length;
      break;
    case dtMemo:
    case dtWideMemo:
      size = length == 0 ? -1 : 2 * length + 2;
      break;
    case dtGuid:
      size = 39;
      break;
    case dtTime:
      size = kODBCTimeTextSize;
      break;
    default:
      size = 0;
  }
  // With column-wise binding the driver steps from row to row by this length, so an odd one would
  // put every second UTF-16 value at an odd address. A dtVarBytes of 5 bytes steps by 6, the same
  // as its fetch size.
  if (size > 0 && Command().FConnection->ColumnWiseBinding()) size = RoundUpToEven(size);
  return size;
}

// ANSI text is asked for as UTF-16, to be converted to the code page by PutAnsiText or
// ReadLongAnsiText. The size rules and the binding both go through this method and must agree on
// the type.
SQLSMALLINT TODBCRecordSet::FetchCType(TODBCFieldDesc* field) {
  switch (field->DataType()) {
    case dtAStr:
    case dtChar:
    case dtExtAStr:
    case dtMemo:
      return SQL_C_WCHAR;
    default:
      return Command().GetCDataType(field->DataType(), field->SubDataType());
  }
}

// The distance the driver keeps between two rows of a column bound column-wise: the buffer length,
// or the size of the C type when it is fixed. It can be less than the space reserved: a dtInt8
// steps by 1 byte while 2 are reserved per row.
int TODBCRecordSet::ColumnStride(TODBCFieldDesc* field) {
  return field->FBindFieldSize > 0 ? field->FBindFieldSize : FixedFetchSize(field);
}

int TODBCRecordSet::FixedFetchSize(TODBCFieldDesc* field) { return CTypeSize(FetchCType(field)); }

// True for a field that comes straight from a result column: a data field with a column number and
// no parent. Long fields count as well, although BindColumns leaves them for SQLGetData.
bool TODBCRecordSet::IsBound(TFieldDesc* field) const {
  return field->FieldDescKind() == fdkData && field->ActualFieldNo() > 0 && !field->HasParent();
}

// Chooses the fetch mode and allocates the buffer it needs. The fields must have been described
// before, since their fetch sizes decide both.
void TODBCRecordSet::AllocFetchBuffer() {
  TODBCConnection& connection = *Command().FConnection;
  FFetchMode = TFetchMode();
  FFetchMode.NeedConvert = HasComplexFields() || FHasConvertedFields;
  FFetchMode.OneByOne = FFetchRows <= 1 || !connection.IsBlockFetchAllowed() || FBlockFetchRefused;
  FFetchMode.ByColumns = connection.ColumnWiseBinding();
  FreeFetchBuffer();
  FSingleRowSet = false;
  FFetchBufferDataSize = 0;
  FFetchBufferRowSize = 0;
  for (int i = 0; i < Fields().Count(); ++i) {
    if (!IsBound(Fields()[i])) continue;
    auto* field = static_cast<TODBCFieldDesc*>(Fields()[i]);
    if (field->FFetchFieldSize > 0)
      FFetchBufferDataSize += field->FFetchFieldSize;
    else
      FFetchMode.HasLobs = true;
  }
  // Long values are read with SQLGetData from the row the cursor stands on, so no other row may be
  // fetched along with it.
  if (FFetchMode.HasLobs) FFetchMode.OneByOne = true;
  // Without conversion or column-wise binding the driver writes straight into the records and no
  // buffer is needed.
  if (!FFetchMode.NeedConvert && !FFetchMode.ByColumns) return;
  int bufferSize;
  if (FFetchMode.OneByOne) {
    // Row by row, the indicators go into the record, so the buffer holds one row of values and
    // nothing else.
    FFetchBufferRowSize = FFetchBufferDataSize;
    bufferSize = FFetchBufferDataSize;
  } else {
    // There is an indicator slot for each field, bound or not, because the slots are found by the
    // field's index in Fields. With 8-byte indicators, 3 fields and 40 bytes of values make a row
    // of 64 bytes, and 25 rows take 1600.
    FFetchBufferRowSize =
        static_cast<int>(sizeof(SQLLEN)) * Fields().Count() + FFetchBufferDataSize;
    bufferSize = FFetchBufferRowSize * FFetchRows;
    // Column-wise, each column's values and indicators lie one after another.
    if (FFetchMode.ByColumns) FFetchBufferRowSize = 0;
  }
  // calloc may return null for a size of 0, which the next line would take for a lack of memory,
  // so at least one byte is asked for.
  FFetchBuffer = std::calloc(static_cast<size_t>(std::max(bufferSize, 1)), 1);
  if (FFetchBuffer == nullptr) throw std::bad_alloc();
  FFetchBufferSize = bufferSize;
}

void TODBCRecordSet::FreeFetchBuffer() {
  // The driver must not keep addresses in a buffer that goes.
  if (FBufferBound) {
    FBufferBound = false;
    TCRCommand* command = GetCommand();
    if (command != nullptr && Command().FStmt)
      Command().Cli().SQLFreeStmt(Command().FStmt.Get(), SQL_UNBIND);
  }
  TCRRecordSet::FreeFetchBuffer();
}

// Tells the driver how far apart the rows lie and where to put the number of rows fetched. A
// refusal is returned and not raised, so that FetchBlock can fall back to single rows.
bool TODBCRecordSet::SetFetchAttributes() {
  TODBCCommand& command = Command();
  TODBCCliAPI& cli = command.Cli();
  SQLLEN bindType;
  // Row-wise, the driver adds this distance to each bound address for each further row: a buffer
  // row when values are converted, or an item header plus a record when it writes into the block
  // itself.
  if (FFetchMode.ByColumns)
    bindType = SQL_BIND_BY_COLUMN;
  else if (FFetchMode.NeedConvert)
    bindType = FFetchBufferRowSize;
  else
    bindType = kItemHeaderSize + RecordSize();
  SQLRETURN rc =
      cli.SQLSetStmtAttrInt(command.FStmt.Get(), SQL_ATTR_ROW_BIND_TYPE, IntPtr(bindType), 0);
  if (!IsODBCError(rc))
    rc = cli.SQLSetStmtAttrPtr(command.FStmt.Get(), SQL_ATTR_ROWS_FETCHED_PTR, &FRowsObtained, 0);
  return !IsODBCError(rc);
}

// Points the driver at the place of each column's value and indicator. The target is the record
// being filled, or the first one of the block. CopyFetchedRows walks the same fields with the same
// offsets, so a change of layout here must be made there too.
void TODBCRecordSet::BindColumns(void* target) {
  TODBCCommand& command = Command();
  TODBCCliAPI& cli = command.Cli();
  auto* buffer = static_cast<uint8_t*>(FFetchBuffer);
  constexpr int indicatorSize = static_cast<int>(sizeof(SQLLEN));
  int offset = 0;
  for (const auto& [field, i] : FBoundFields) {
    if (field->FBindFieldSize == -1) {
      // Long data, read with SQLGetData after the fetch.
      if (!FFetchMode.OneByOne) throw Exception("Invalid fetch mode.");
      // SQLFetch does not write this indicator, so it is cleared here until ReadLongFields sets
      // it.
      std::memset(IndicatorPtr(field, target), 0, sizeof(SQLLEN));
      continue;
    }
    void* value;
    void* indicator;
    if (FFetchMode.OneByOne) {
      // Only values that need a copy or conversion use the buffer and advance the offset; the
      // others land in their slot directly.
      if (field->IsComplex() || field->FIsConverted) {
        value = buffer + offset;
        offset += field->FFetchFieldSize;
      } else {
        value = FieldSlot(field, target);
      }
      indicator = IndicatorPtr(field, target);
    } else if (FFetchMode.ByColumns) {
      // All values of a column come first, then all its indicators. A 40-byte field with 25 rows
      // takes 1000 bytes of values and 200 of 8-byte indicators, so the next column starts 1200
      // bytes further on.
      value = buffer + offset;
      offset += field->FFetchFieldSize * FFetchRows;
      indicator = buffer + offset;
      offset += indicatorSize * FFetchRows;
    } else if (FFetchMode.NeedConvert) {
      value = buffer + offset;
      offset += field->FFetchFieldSize;
      // The indicators follow the values of the same row, placed by the field's index in Fields.
      indicator = buffer + FFetchBufferDataSize + indicatorSize * i;
    } else {
      value = FieldSlot(field, target);
      indicator = IndicatorPtr(field, target);
    }
    command.Check(cli.SQLBindCol(
        command.FStmt.Get(), static_cast<SQLUSMALLINT>(field->ActualFieldNo()), FetchCType(field),
        value, field->FBindFieldSize, static_cast<SQLLEN*>(indicator)));
  }
}

// Turns what the last SQLFetch left into finished records: finds each value and its indicator by
// the layout BindColumns used, has ReadFetchedValue store it, and replaces the driver's indicator
// with the null flag.
void TODBCRecordSet::CopyFetchedRows(PBlockHeader block, int first, int count) {
  const auto* buffer = static_cast<const uint8_t*>(FFetchBuffer);
  constexpr int indicatorSize = static_cast<int>(sizeof(SQLLEN));
  for (int r = 0; r < count; ++r) {
    void* rec = RecordOfBlock(block, first + r);
    // Column-wise the row size is 0, so this stays at the start of the buffer and the stride picks
    // the row. In row-by-row mode the count is 1.
    const uint8_t* row = buffer + static_cast<ptrdiff_t>(r) * FFetchBufferRowSize;
    int offset = 0;
    for (const auto& [field, i] : FBoundFields) {
      // Skipped before the offset moves, as in BindColumns, because long fields have no space in
      // the buffer.
      if (field->FBindFieldSize == -1) continue;
      uint8_t* recordIndicator = IndicatorPtr(field, rec);
      const uint8_t* source = nullptr;
      const uint8_t* indicator = recordIndicator;
      bool needCopy = false;
      if (FFetchMode.OneByOne) {
        if (field->IsComplex() || field->FIsConverted) {
          source = buffer + offset;
          offset += field->FFetchFieldSize;
          needCopy = true;
        }
      } else if (FFetchMode.ByColumns) {
        // Rows are a stride apart, but the column's block is as long as its fetch size times the
        // rows. For a dtInt8 and 25 rows, row 3 is at byte 3 and the indicators start at byte 50.
        source = buffer + offset + static_cast<ptrdiff_t>(r) * ColumnStride(field);
        offset += field->FFetchFieldSize * FFetchRows;
        indicator = buffer + offset + static_cast<ptrdiff_t>(r) * indicatorSize;
        offset += indicatorSize * FFetchRows;
        needCopy = true;
      } else if (FFetchMode.NeedConvert) {
        source = row + offset;
        offset += field->FFetchFieldSize;
        indicator = row + FFetchBufferDataSize + indicatorSize * i;
        needCopy = true;
      }
      // The slots are not 8-byte aligned: read by copy.
      SQLLEN length;
      // Unless the indicators are in the buffer, these are the very bytes the null flag overwrites
      // below, so the length has to be taken out first.
      std::memcpy(&length, indicator, sizeof(length));
      if (length == SQL_NO_TOTAL) length = kDefaultPieceSize;
      // A NULL is not passed to ReadFetchedValue, and that method may itself report a value as
      // NULL.
      const bool notNull =
          length != SQL_NULL_DATA &&
          ReadFetchedValue(
              field,
              source != nullptr ? source : reinterpret_cast<const uint8_t*>(FieldSlot(field, rec)),
              needCopy, length, rec);
      // The storage's null flag: 1 for NULL, else 0.
      std::memset(recordIndicator, 0, sizeof(SQLLEN));
      recordIndicator[0] = notNull ? 0 : 1;
    }
  }
}

// Adds the bytes to the blob as a new piece of just their size. The piece is handed over by
// AppendPiece and must not be freed here.
void TODBCRecordSet::AppendFetchedBytes(TBlob* blob, const void* data, size_t count) {
  if (count == 0) {
    // An empty value, not NULL: the blob is written to with no bytes.
    if (blob->GetData()->IsEmpty()) blob->GetData()->Write(0, 0, nullptr);
    return;
  }
  PPieceHeader piece = nullptr;
  TCRBlobData::AllocPiece(piece, static_cast<int>(count));
  std::memcpy(TCRBlobData::GetPieceData(piece), data, count);
  piece->Used = static_cast<int32_t>(count);
  blob->GetData()->AppendPiece(piece);
}

void TODBCRecordSet::PutAnsiText(TODBCFieldDesc* field, void* recBuf, const uint8_t* source,
                                 size_t chars) {
  char* slot = FieldSlot(field, recBuf);
  // One byte is kept back for the terminator: a slot of 11 bytes takes at most 10 bytes of text.
  const size_t room = static_cast<size_t>(std::max(field->Size() - 1, 0));
  // The fetch buffer's UTF-16 units, read by copy (no alignment assumed).
  auto unit = [source](size_t i) {
    char16_t c;
    std::memcpy(&c, source + 2 * i, 2);
    return c;
  };
  size_t ascii = 0;
  while (ascii < chars && unit(ascii) < 0x80) ++ascii;
  size_t n;
  // The quick path needs the whole text to be ASCII and a code page that leaves ASCII unchanged;
  // one other character sends the full text through the conversion.
  if (ascii == chars && AnsiKeepsAscii()) {
    n = std::min(chars, room);
    for (size_t i = 0; i < n; ++i) slot[i] = static_cast<char>(unit(i));
  } else {
    std::u16string text(chars, u'\0');
    std::memcpy(text.data(), source, 2 * chars);
    const AnsiString bytes = WideToAnsi(text);
    // Converted text may have more bytes than characters, so the limit is applied to the bytes.
    n = std::min(bytes.size(), room);
    std::memcpy(slot, bytes.data(), n);
  }
  slot[n] = 0;
  SetChanged(field, recBuf, true);
}

// ANSI text comes as UTF-16 (the driver manager would hand it over as UTF-8)
// and is stored in the code page. The pieces of one value are gathered in
// FLongText; ASCII text (most of it) is narrowed straight into the stored
// piece. As for other long values, only SQL_NULL_DATA reads as NULL; a
// length of 0 is an empty value.
bool TODBCRecordSet::ReadLongAnsiText(TODBCFieldDesc* field, void* recBuf,
                                      PPieceHeader sharedPiece) {
  TODBCCommand& command = Command();
  TODBCCliAPI& cli = command.Cli();
  const auto column = static_cast<SQLUSMALLINT>(field->ActualFieldNo());
  void* data = TCRBlobData::GetPieceData(sharedPiece);
  // Whole UTF-16 units, with room for the driver's terminator.
  const SQLLEN room = sharedPiece->Size & ~1;
  const SQLLEN full = room - 2;
  // Clearing keeps the memory, which the next long value can then reuse.
  FLongText.clear();
  bool any = false;
  for (;;) {
    SQLLEN indicator = 0;
    const SQLRETURN rc =
        cli.SQLGetData(command.FStmt.Get(), column, SQL_C_WCHAR, data, room, &indicator);
    // The driver may report the end only on a call after the last data, so this ends the value if
    // something was read before.
    if (rc == SQL_NO_DATA) {
      if (!any) return false;
      break;
    }
    if (IsODBCError(rc)) command.Check(rc);
    if (indicator == SQL_NULL_DATA) return false;
    // The indicator gives the bytes left before this call, not those delivered. With a room of
    // 1000, a value of 2500 bytes reports 2500, 1502 and 504, of which 998, 998 and 504 are used.
    // A negative value here means an unknown total, so the buffer is full.
    const SQLLEN used = indicator < 0 || indicator > full ? full : indicator;
    const size_t at = FLongText.size();
    FLongText.resize(at + static_cast<size_t>(used / 2));
    std::memcpy(FLongText.data() + at, data, static_cast<size_t>(used / 2) * 2);
    any = true;
    // While more data remains, the driver answers SQL_SUCCESS_WITH_INFO and the loop reads on.
    if (rc == SQL_SUCCESS) break;
  }
  // Nothing is put in the blob here; ReadLongFields writes the empty value when it sees the blob
  // still empty.
  if (FLongText.empty()) return true;
  if (!IsAscii(FLongText) || !AnsiKeepsAscii()) {
    const AnsiString text = WideToAnsi(FLongText);
    AppendFetchedBytes(GetBlob(field, recBuf), text.data(), text.size());
    return true;
  }
  PPieceHeader piece = nullptr;
  TCRBlobData::AllocPiece(piece, static_cast<int>(FLongText.size()));
  auto* bytes = static_cast<char*>(TCRBlobData::GetPieceData(piece));
  for (size_t i = 0; i < FLongText.size(); ++i) bytes[i] = static_cast<char>(FLongText[i]);
  piece->Used = static_cast<int32_t>(FLongText.size());
  GetBlob(field, recBuf)->GetData()->AppendPiece(piece);
  return true;
}

void TODBCRecordSet::ReadLongFields(void* recBuf, PPieceHeader& sharedPiece) {
  TODBCCommand& command = Command();
  // The fields come in the order of Fields, which DescribeFields fills by column number. Many
  // drivers let SQLGetData read columns only in ascending order.
  for (const auto& bound : FBoundFields) {
    TODBCFieldDesc* field = bound.first;
    if (field->FBindFieldSize != -1) continue;
    // ReadLongData may hand this piece over to a blob and leave null, so it is checked before each
    // field and not once per row.
    if (sharedPiece == nullptr) TCRBlobData::AllocPiece(sharedPiece, kDefaultPieceSize);
    const auto column = static_cast<SQLUSMALLINT>(field->ActualFieldNo());
    bool notNull;
    if (field->DataType() == dtMemo) {
      notNull = ReadLongAnsiText(field, recBuf, sharedPiece);
    } else {
      notNull =
          command.ReadLongData(GetBlob(field, recBuf), column, sharedPiece, field->DataType());
    }
    // A blob that nothing was written to reads as NULL: an empty value
    // (length 0) is written as no bytes.
    TCRBlobData* data = GetBlob(field, recBuf)->GetData();
    if (notNull && data->IsEmpty()) data->Write(0, 0, nullptr);
    // The storage's null flag: 1 for NULL, else 0.
    uint8_t* indicator = IndicatorPtr(field, recBuf);
    std::memset(indicator, 0, sizeof(SQLLEN));
    indicator[0] = notNull ? 0 : 1;
  }
}

void TODBCRecordSet::FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) {
  (void)fetchBack;
  rowsObtained = 0;
  TODBCCommand& command = Command();
  // The end of the result was reached by an earlier block, so no rows are returned and the driver
  // is not called again.
  if (command.GetCursorState() == csFetched) return;
  TODBCCliAPI& cli = command.Cli();
  SQLHANDLE stmt = command.FStmt.Get();
  const int wanted = std::min<int>(FFetchRows, block->ItemCount);
  FBoundFields.clear();
  for (int i = 0; i < Fields().Count(); ++i)
    if (IsBound(Fields()[i]))
      FBoundFields.emplace_back(static_cast<TODBCFieldDesc*>(Fields()[i]), i);
  // Stays -1 until a block fetch has succeeded, which sends control to the row-by-row part below.
  int rows = -1;
  // Through the fetch buffer no bound address moves from block to block:
  // columns and attributes are set once for it.
  const bool intoBuffer = FFetchMode.NeedConvert || FFetchMode.ByColumns;
  if (!FFetchMode.OneByOne && (FBufferBound || SetFetchAttributes())) {
    SQLRETURN rc = SQL_SUCCESS;
    if (!FBufferBound) rc = cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_ARRAY_SIZE, IntPtr(wanted), 0);
    // SQL_SUCCESS_WITH_INFO: the driver changed the size, served row by row.
    if (rc != SQL_SUCCESS_WITH_INFO) {
      command.Check(rc);
      if (!FBufferBound) {
        BindColumns(RecordOfBlock(block, 0));
        FBufferBound = intoBuffer;
      }
      // Cleared so that a count left by the previous block cannot be taken for this one.
      FRowsObtained = 0;
      rc = cli.SQLFetch(stmt);
      // Addresses inside the records hold for this block only. They are unbound before the result
      // is checked, so an error cannot leave them with the driver.
      if (!FBufferBound) cli.SQLFreeStmt(stmt, SQL_UNBIND);
      if (rc != SQL_NO_DATA) command.Check(rc);
      rows = rc == SQL_NO_DATA ? 0 : static_cast<int>(std::min<SQLULEN>(FRowsObtained, wanted));
      CopyFetchedRows(block, 0, rows);
      FFetchedByBlock = true;
    }
  }
  if (rows == -1) {
    if (!FFetchMode.OneByOne) {
      // Attributes refused or the array size changed: row by row for good.
      FFetchMode.OneByOne = true;
      FFetchMode.ByColumns = false;
      FBlockFetchRefused = true;
      // From here on the buffer serves one row of values, with the indicators in the records. It
      // was allocated for blocks and is large enough.
      FFetchBufferRowSize = FFetchBufferDataSize;
      cli.SQLSetStmtAttrPtr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
      // Checked, unlike the same call below: the driver may have accepted a larger array, and a
      // fetch with it would write past the single record bound.
      command.Check(cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_ARRAY_SIZE, IntPtr(1), 0));
    } else if (!FSingleRowSet) {
      // A prepared statement that fetched in blocks before keeps its row
      // array size: one SQLFetch would write a whole array into one record
      // (test OdbcRecordSetTest.PreparedRecordSetOpensAgain). A driver that
      // knows no array size refuses this harmlessly.
      cli.SQLSetStmtAttrPtr(stmt, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
      cli.SQLSetStmtAttrInt(stmt, SQL_ATTR_ROW_ARRAY_SIZE, IntPtr(1), 0);
    }
    // The attributes need setting only once; AllocFetchBuffer clears this for the next result.
    FSingleRowSet = true;
    FFetchedByBlock = false;
    rows = 0;
    // Long values of the block share one piece to read into.
    struct TSharedPiece {
      PPieceHeader Piece = nullptr;
      // Frees the piece on every way out of the loop, exceptions included. It is null if the last
      // long value took it along.
      ~TSharedPiece() {
        if (Piece != nullptr) Marshal::FreeHGlobal(Piece);
      }
    } shared;
    while (rows < wanted) {
      void* rec = RecordOfBlock(block, rows);
      // Each row goes into its own record, so the columns are bound again for each and unbound
      // right after the fetch, before any error is raised.
      BindColumns(rec);
      const SQLRETURN rc = cli.SQLFetch(stmt);
      cli.SQLFreeStmt(stmt, SQL_UNBIND);
      if (rc == SQL_NO_DATA) break;
      command.Check(rc);
      CopyFetchedRows(block, rows, 1);
      // Must come before the next SQLFetch, which moves the cursor off this row and its long data.
      ReadLongFields(rec, shared.Piece);
      ++rows;
    }
  }
  rowsObtained = rows;
  // A short block means the end. With blocks of 25, a result of 60 rows gives 25, 25 and 10 and
  // the next call returns at once; one of 50 rows needs a third fetch, which returns none.
  if (rows < FFetchRows) command.SetCursorState(csFetched);
}

// ---------------------------------------------------------------------------
// Field type rules: the library type of a result column (or a described
// parameter) from its ODBC type and size

void TODBCCommand::DescribeFieldType(SQLSMALLINT sqlType, int64_t columnSize, bool fieldsAsString,
                                     bool flatBuffers, bool longStrings, bool isUnsigned,
                                     bool& fixed, int& scale, int& length, Word& subDataType,
                                     Word& dataType, Word fetchConverterType, int decimalDigits) {
  // Taken from the driver's own type, before FieldsAsString can replace it below, so the subtype
  // still tells what the column is.
  subDataType = GetInternalSubType(sqlType, isUnsigned);
  length = 0;
  scale = 0;
  const auto n = static_cast<int>(std::clamp<int64_t>(columnSize, 0, 2147483647));
  const bool fmtBcd = FEnableFMTBCD || (FConnection && FConnection->EnableFMTBCD());
  const bool bcd = FEnableBCD || (FConnection && FConnection->EnableBCD());
  // A type given by the caller is used as it is; length and scale stay 0.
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
          // One above the 254 limit below, so a number or date read as text becomes a string field
          // only with long strings on, and a wide memo otherwise.
          size = 255;
      }
    }
    const bool sizeLong = size > 4095;
    switch (type) {
      case 1:
      case 12:
        // Up to 254 characters is a string; 255 to 4095 is one only with long strings; from 4096
        // on it is a memo. The length is kept even for a memo, which is then bound like a string
        // and not read in pieces.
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
        // A number of more digits than a double keeps exactly (15) is read
        // exactly by default: as a float, 12345678901234567890.1234 would
        // come back rounded and an edit of its row could write the rounded
        // number back. EnableBCD keeps its meaning.
        if (fmtBcd || (!bcd && size > 15)) {
          dataType = dtFMTBCD;
          // A size outside 1 to 32 is replaced by 32, and the scale may not exceed the length.
          length = size >= 1 && size <= 32 ? size : 32;
          scale = std::min(decimalDigits, length);
        } else if (bcd) {
          dataType = dtBCD;
          scale = decimalDigits < 5 ? decimalDigits : 4;
          // Decimals past the fourth are dropped and at most 14 digits are left before the point.
          // A size of 10 with 6 decimals gives scale 4 and length 8; a size of 20 with 2 gives
          // scale 2 and length 16.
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
        // The length stays 0, which makes the bind size -1, so the value is read with SQLGetData.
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
          // These two sizes without decimals get a fixed length and a scale of 8; any other keeps
          // its size within 1 to 32, and again a scale of 8 when no decimals are given.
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
          // Here the length is that of the text form: 64 for a size up to 16, 129 up to 34, and
          // 255 above.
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
        // An unknown size or one over 4095 makes a blob. A type -3 column of 5000 keeps that
        // length, so its blob is bound in the buffer and not read in pieces.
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
    // Text columns are wide fields whatever UseUnicode says: the driver
    // hands text over as UTF-16 (SQL_C_WCHAR) either way, and an ANSI field
    // would turn each letter outside the process ANSI code page into '?' on
    // its way to AsString (OdbcEveryLetterTest).
    if (dataType == dtAStr) dataType = dtWStr;
    if (dataType == dtChar) dataType = dtWideChar;
    if (dataType == dtMemo) dataType = dtWideMemo;
  }
  if (dataType == dtWStr || dataType == dtWideChar || dataType == dtWideMemo) {
    // The subtype follows the data type to its wide form, so that the two agree.
    if (subDataType == dtAStr) subDataType = dtWStr;
    if (subDataType == dtChar) subDataType = dtWideChar;
    if (subDataType == dtMemo) subDataType = dtWideMemo;
  }
  // Set after the step above and from the subtype, because a fixed-width column has dtWStr, not
  // dtWideChar, as its data type.
  fixed = subDataType == dtChar || subDataType == dtWideChar;
  // With flat buffers off, a variable string or bytes field of length 32 or more gets the Ext form
  // of its type; one of 31 keeps the plain form, as does fixed text of any length.
  if (!flatBuffers && !fixed && length >= 32) {
    if (dataType == dtAStr) dataType = dtExtAStr;
    if (dataType == dtWStr) dataType = dtExtWStr;
    if (dataType == dtVarBytes) dataType = dtExtVarBytes;
  }
}

}  // namespace vex
