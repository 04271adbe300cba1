// What an ODBC driver answers, read by the record set. A driver of our own
// stands in for the driver manager: every call takes its answer from the
// input (return codes, column counts and descriptions, attributes, row
// counts, indicators, value bytes, long-data pieces, diagnostics), while it
// writes only where ODBC lets a driver write (inside the bound buffers by
// the bind type and row array size, inside the lengths it is given). The
// record set opens the result, fetches every row and each value is read
// back; it may refuse the answers with its own errors, never crash.
//
// Input: four bytes of options (rows per fetch, column-wise binding, fields
// as strings, long strings, driver version), then the driver's answers in
// the order the calls come. Past the end of the input every fetch and every
// long-data read answers "no data", so each run ends.
#include <sqlext.h>

#include <cstring>
#include <map>
#include <memory>

#include "FuzzSupport.h"
#include "ODBCClasses.h"

namespace {

using namespace vex;

fuzz::TFuzzInput* gIn = nullptr;
char gHandles[3];  // the addresses of the fake environment, connection and statement

struct TBinding {
  SQLSMALLINT CType;
  uint8_t* Value;
  SQLLEN Length;
  uint8_t* Indicator;
};
std::map<SQLUSMALLINT, TBinding> gBindings;
SQLULEN gBindType = 0;  // 0: column-wise, else the row stride
SQLULEN gArraySize = 1;
SQLULEN* gRowsFetched = nullptr;

bool Exhausted() { return gIn->Rest().empty(); }

uint64_t TakeWord(int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value = value << 8 | gIn->TakeByte();
  return value;
}

// Mostly success; now and then information, an error or a code no driver
// should give.
SQLRETURN Answer() {
  const uint8_t b = gIn->TakeByte();
  if (b < 200) return SQL_SUCCESS;
  if (b < 225) return SQL_SUCCESS_WITH_INFO;
  if (b < 245) return SQL_ERROR;
  static const SQLRETURN kOdd[] = {SQL_NO_DATA, SQL_NEED_DATA, SQL_STILL_EXECUTING,
                                   SQL_INVALID_HANDLE, 7};
  return kOdd[b % 5];
}

// A length or count: small, around the buffer, special, or any.
SQLLEN TakeLength(SQLLEN buffer) {
  switch (gIn->TakeChoice(8)) {
    case 0:
      return SQL_NULL_DATA;
    case 1:
      return SQL_NO_TOTAL;
    case 2:
      return buffer;
    case 3:
      return buffer + gIn->TakeByte();
    case 4:
      return static_cast<SQLLEN>(TakeWord(8));
    case 5:
      return -static_cast<SQLLEN>(gIn->TakeByte());
    default:
      return gIn->TakeByte();
  }
}

// Up to count bytes of the input into dest.
void Fill(uint8_t* dest, size_t count) {
  const size_t n = gIn->TakeChoice(static_cast<unsigned>(std::min<size_t>(count, 4096) + 1));
  for (size_t i = 0; i < n; ++i) dest[i] = gIn->TakeByte();
}

size_t CTypeSize(SQLSMALLINT cType) {
  switch (cType) {
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
    case SQL_C_BIT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TYPE_TIMESTAMP:
      return 16;
    default:
      return 0;
  }
}

// ---- The driver's entry points ----

SQLRETURN AllocHandle(SQLSMALLINT type, SQLHANDLE, SQLHANDLE* out) {
  *out = &gHandles[type == SQL_HANDLE_STMT ? 2 : 1];
  gBindings.clear();
  gBindType = 0;
  gArraySize = 1;
  gRowsFetched = nullptr;
  return Answer();
}
SQLRETURN FreeHandle(SQLSMALLINT, SQLHANDLE) { return SQL_SUCCESS; }
SQLRETURN Success(SQLHANDLE) { return SQL_SUCCESS; }
SQLRETURN NoData(SQLHANDLE) { return SQL_NO_DATA; }
SQLRETURN Answered(SQLHANDLE) { return Answer(); }
SQLRETURN Prepare(SQLHANDLE, vex::SQLWCHAR*, SQLINTEGER) { return Answer(); }

SQLRETURN SetStmtAttr(SQLHANDLE, SQLINTEGER attribute, SQLPOINTER value, SQLINTEGER) {
  const SQLRETURN rc = Answer();
  if (IsODBCError(rc)) return rc;
  const auto number = reinterpret_cast<SQLULEN>(value);
  switch (attribute) {
    case SQL_ATTR_ROW_BIND_TYPE:
      gBindType = number;
      break;
    case SQL_ATTR_ROW_ARRAY_SIZE:
      // "Option value changed": the driver takes one row.
      gArraySize = rc == SQL_SUCCESS_WITH_INFO ? 1 : number;
      break;
    case SQL_ATTR_ROWS_FETCHED_PTR:
      gRowsFetched = static_cast<SQLULEN*>(value);
      break;
  }
  return rc;
}

SQLRETURN NumResultCols(SQLHANDLE, SQLSMALLINT* count) {
  *count = static_cast<SQLSMALLINT>(gIn->TakeChoice(10)) - 1;
  return Answer();
}

SQLRETURN RowCount(SQLHANDLE, SQLLEN* count) {
  *count = TakeLength(0);
  return Answer();
}

const SQLSMALLINT kSqlTypes[] = {SQL_CHAR,
                                 SQL_VARCHAR,
                                 SQL_LONGVARCHAR,
                                 SQL_WCHAR,
                                 SQL_WVARCHAR,
                                 SQL_WLONGVARCHAR,
                                 SQL_DECIMAL,
                                 SQL_NUMERIC,
                                 SQL_SMALLINT,
                                 SQL_INTEGER,
                                 SQL_REAL,
                                 SQL_FLOAT,
                                 SQL_DOUBLE,
                                 SQL_BIT,
                                 SQL_TINYINT,
                                 SQL_BIGINT,
                                 SQL_BINARY,
                                 SQL_VARBINARY,
                                 SQL_LONGVARBINARY,
                                 SQL_TYPE_DATE,
                                 SQL_TYPE_TIME,
                                 SQL_TYPE_TIMESTAMP,
                                 SQL_DATE,
                                 SQL_TIME,
                                 SQL_TIMESTAMP,
                                 SQL_GUID,
                                 -150,
                                 -152,
                                 -360,
                                 -370};

SQLRETURN DescribeCol(SQLHANDLE, SQLUSMALLINT, vex::SQLWCHAR* name, SQLSMALLINT nameChars,
                      SQLSMALLINT* nameLength, SQLSMALLINT* sqlType, SQLULEN* columnSize,
                      SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  if (nameChars > 0) {
    const size_t n = gIn->TakeChoice(static_cast<unsigned>(nameChars) + 1);
    for (size_t i = 0; i < n; ++i) name[i] = static_cast<vex::SQLWCHAR>(TakeWord(2));
    if (n < static_cast<size_t>(nameChars) && gIn->TakeChoice(4) != 0) name[n] = 0;
  }
  *nameLength = static_cast<SQLSMALLINT>(TakeWord(2));
  const uint8_t pick = gIn->TakeByte();
  constexpr size_t kTypes = sizeof kSqlTypes / sizeof kSqlTypes[0];
  *sqlType = pick < 240 ? kSqlTypes[pick % kTypes] : static_cast<SQLSMALLINT>(TakeWord(2));
  static const SQLULEN kSizes[] = {0, 1, 5, 20, 36, 254, 255, 300, 4095, 4096, 65535, 70000};
  const uint8_t size = gIn->TakeByte();
  *columnSize = size < 240 ? kSizes[size % 12] : static_cast<SQLULEN>(TakeWord(8));
  *digits = static_cast<SQLSMALLINT>(static_cast<int8_t>(gIn->TakeByte()));
  *nullable = static_cast<SQLSMALLINT>(gIn->TakeChoice(3));
  return Answer();
}

SQLRETURN ColAttribute(SQLHANDLE, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*,
                       SQLLEN* value) {
  *value = gIn->TakeChoice(4) == 0 ? static_cast<SQLLEN>(TakeWord(8)) : gIn->TakeChoice(3);
  return Answer();
}

// A text attribute (a column's type name): a name the provider looks for, or
// words of any kind up to the buffer's end, terminated or not.
SQLRETURN ColAttributeText(SQLHANDLE, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER text,
                           SQLSMALLINT bytes, SQLSMALLINT* length, SQLLEN*) {
  static const char16_t* const kNames[] = {u"bool", u"BOOLEAN", u"varchar", u"", u"boolx"};
  auto* out = static_cast<vex::SQLWCHAR*>(text);
  const size_t room = bytes > 0 ? static_cast<size_t>(bytes) / sizeof(vex::SQLWCHAR) : 0;
  const unsigned pick = gIn->TakeChoice(6);
  if (out != nullptr && room > 0) {
    if (pick < 5) {
      size_t n = 0;
      for (; kNames[pick][n] != 0 && n + 1 < room; ++n) out[n] = kNames[pick][n];
      out[n] = 0;
    } else {
      for (size_t i = 0; i < room; ++i) out[i] = static_cast<vex::SQLWCHAR>(TakeWord(2));
    }
  }
  if (length != nullptr) *length = static_cast<SQLSMALLINT>(TakeWord(2));
  return Answer();
}

SQLRETURN BindCol(SQLHANDLE, SQLUSMALLINT column, SQLSMALLINT cType, SQLPOINTER value,
                  SQLLEN length, SQLLEN* indicator) {
  const SQLRETURN rc = Answer();
  if (IsODBCError(rc)) return rc;
  if (value == nullptr)
    gBindings.erase(column);
  else
    gBindings[column] = {cType, static_cast<uint8_t*>(value), length,
                         reinterpret_cast<uint8_t*>(indicator)};
  return rc;
}

SQLRETURN FreeStmt(SQLHANDLE, SQLUSMALLINT option) {
  if (option == SQL_UNBIND) gBindings.clear();
  return SQL_SUCCESS;
}

// Writes the rows of one fetch where the bindings say, as a driver would.
SQLRETURN Fetch(SQLHANDLE) {
  if (Exhausted()) return SQL_NO_DATA;
  const SQLRETURN rc = Answer();
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  const SQLULEN rows = std::min<SQLULEN>(gIn->TakeChoice(40) + 1, gArraySize);
  for (SQLULEN r = 0; r < rows; ++r) {
    for (auto& [column, b] : gBindings) {
      const size_t fixed = CTypeSize(b.CType);
      const size_t room = fixed != 0 ? fixed : static_cast<size_t>(std::max<SQLLEN>(b.Length, 0));
      uint8_t* value = b.Value + r * (gBindType != 0 ? gBindType : room);
      Fill(value, room);
      if (b.Indicator != nullptr) {
        uint8_t* indicator = b.Indicator + r * (gBindType != 0 ? gBindType : sizeof(SQLLEN));
        const SQLLEN length = TakeLength(static_cast<SQLLEN>(room));
        std::memcpy(indicator, &length, sizeof length);
      }
    }
  }
  // Now and then a count that is not the truth.
  if (gRowsFetched != nullptr)
    *gRowsFetched = gIn->TakeChoice(8) == 0 ? static_cast<SQLULEN>(TakeWord(8)) : rows;
  return rc;
}

SQLRETURN GetData(SQLHANDLE, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER value, SQLLEN length,
                  SQLLEN* indicator) {
  if (Exhausted()) return SQL_NO_DATA;
  const SQLRETURN rc = Answer();
  if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
  if (value != nullptr && length > 0)
    Fill(static_cast<uint8_t*>(value), static_cast<size_t>(length));
  if (indicator != nullptr) *indicator = TakeLength(length);
  return rc;
}

SQLRETURN GetDiagRec(SQLSMALLINT, SQLHANDLE, SQLSMALLINT, vex::SQLWCHAR* state, SQLINTEGER* native,
                     vex::SQLWCHAR* message, SQLSMALLINT messageChars, SQLSMALLINT* textLength) {
  const SQLRETURN rc = Answer();
  if (IsODBCError(rc)) return rc;
  for (int i = 0; i < 5; ++i) state[i] = static_cast<vex::SQLWCHAR>(TakeWord(2));
  state[5] = 0;
  *native = static_cast<SQLINTEGER>(TakeWord(4));
  if (messageChars > 0) {
    const size_t n = gIn->TakeChoice(200);
    const size_t chars = std::min<size_t>(n, static_cast<size_t>(messageChars));
    for (size_t i = 0; i < chars; ++i) message[i] = static_cast<vex::SQLWCHAR>(TakeWord(2));
    if (chars < static_cast<size_t>(messageChars)) message[chars] = 0;
  }
  *textLength = static_cast<SQLSMALLINT>(TakeWord(2));
  return rc;
}

SQLRETURN GetInfo(SQLHANDLE, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) {
  return SQL_SUCCESS;
}
SQLRETURN GetAttr(SQLHANDLE, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) {
  return SQL_SUCCESS;
}

// An environment whose entry points are the driver above; no library is loaded.
class TFuzzEnvironment : public TODBCEnvironment {
 public:
  void InitFunctions() override {
    TODBCEnvironment::InitFunctions();  // every entry "not linked"
    TODBCCliAPI& c = *Cli();
    c.SQLAllocHandle = &AllocHandle;
    c.SQLFreeHandle = &FreeHandle;
    c.SQLSetStmtAttrInt = &SetStmtAttr;
    c.SQLSetStmtAttrPtr = &SetStmtAttr;
    c.SQLPrepare = &Prepare;
    c.SQLExecute = &Answered;
    c.SQLNumResultCols = &NumResultCols;
    c.SQLRowCount = &RowCount;
    c.SQLDescribeCol = &DescribeCol;
    c.SQLColAttributeInt = &ColAttribute;
    c.SQLColAttributeStr = &ColAttributeText;
    c.SQLBindCol = &BindCol;
    c.SQLFreeStmt = &FreeStmt;
    c.SQLFetch = &Fetch;
    c.SQLGetData = &GetData;
    c.SQLGetDiagRec = &GetDiagRec;
    c.SQLCloseCursor = &Answered;
    c.SQLMoreResults = &NoData;
    c.SQLDisconnect = &Success;
    c.SQLGetInfoInt = &GetInfo;
    c.SQLGetConnectAttrInt = &GetAttr;
  }
};

// A connection already made to the driver above.
class TFuzzConnection : public TODBCConnection {
 public:
  TFuzzConnection(IODBCEnvironment env, uint16_t driverVersion) {
    FODBCEnv = std::move(env);
    FSQLHDbc = &gHandles[1];
    FConnected = true;
    FDriverODBCVer = driverVersion;
  }
};

IODBCEnvironment& Environment() {
  static IODBCEnvironment env = [] {
    auto made = std::make_shared<TFuzzEnvironment>();
    made->InitFunctions();
    return IODBCEnvironment(made);
  }();
  return env;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput in(data, size);
  gIn = &in;
  static const int kFetchRows[] = {25, 1, 2, 7};
  const int fetchRows = kFetchRows[in.TakeChoice(4)];
  const uint8_t flags = in.TakeByte();
  TFuzzConnection connection(Environment(), (flags & 16) != 0 ? 0x250 : 0x300);
  connection.SetProp(prColumnWiseBinding, Variant((flags & 1) != 0));
  connection.SetProp(prUseUnicode, Variant((flags & 2) != 0));
  fuzz::Refusable([&] {
    TODBCRecordSet recordSet;
    recordSet.SetConnection(&connection);
    recordSet.SetSQL("select * from t");
    connection.InitRecordSetProp(&recordSet);
    recordSet.SetProp(prFetchRows, Variant(fetchRows));
    recordSet.SetProp(36, Variant((flags & 4) != 0));  // fields as strings
    recordSet.SetProp(prLongStrings, Variant((flags & 8) != 0));
    recordSet.Open();
    void* rec = nullptr;
    recordSet.AllocRecBuf(rec);
    struct TFree {
      void* Rec;
      ~TFree() { TData::FreeRecBuf(Rec); }
    } freeRec{rec};
    recordSet.SetToBegin();
    for (int i = 0; i < recordSet.RecordCount(); ++i) {
      recordSet.GetNextRecord(rec);
      for (int f = 0; f < recordSet.Fields().Count(); ++f) {
        Variant value;
        recordSet.GetFieldAsVariant(recordSet.Fields()[f], rec, value);
      }
    }
    recordSet.Close();
  });
  gIn = nullptr;
  return 0;
}
