// TDADump, its options and its processor. See DADump.h. In order: the
// unit's slots and the text helpers of the script it writes; TDADumpOptions; TDADumpProcessor,
// which writes each table's statements (Backup -> BackupTables -> BackupData, one INSERT a row
// through GetFieldValueForDump) over a query it asserts it has; TDADump, the component that owns
// the processor and drives it.
#include "DADump.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "CodePages.h"
#include "DateUtils.h"
#include "Fields.h"
#include "Format.h"
#include "MemDS.h"
#include "NumText.h"
#include "SqlTimSt.h"
#include "Startup.h"
#include "Streams.h"
#include "SysUtils.h"
#include "Variants.h"

namespace vex {

namespace {

void InstallDumpSlots() {
  TDAClassSlots& slots = DAClassSlots();
  slots.DADump.Class = &TDADump::StaticClass();
  slots.DADumpProcessor.Class = &TDADumpProcessor::StaticClass();
  slots.DADumpProcessor.SetProp = [](TObject* obj, int prop, const Variant& value) {
    return static_cast<TDADumpProcessor*>(obj)->SetProp(prop, value);
  };
}

TUnitRegistrar registrar(426, "DADump", &InstallDumpSlots, nullptr);

std::string Quoted(std::string_view text) {
  std::string result;
  result.reserve(text.size() + 2);
  result += '\'';
  for (char c : text) {
    if (c == '\'') result += '\'';
    result += c;
  }
  result += '\'';
  return result;
}

// The shortest text that reads back as the same value, with "."; a whole
// number keeps ".0" so that it stays a real value. An infinity is written
// as a literal too large for any double; NaN has no literal and is NULL.
template <class T>
std::string ShortestFloatText(T value) {
  if (std::isnan(value)) return "NULL";
  if (std::isinf(value)) return value > 0 ? "9e999" : "-9e999";
  char buffer[64];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// Appends the number with at least `width` digits, zeros in front (as
// "%0<width>d" writes it).
void AppendNumber(std::string& text, int value, int width) {
  if (value < 0) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*d", width, value);
    text += buffer;
    return;
  }
  char digits[16];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = count; i < width; ++i) text += '0';
  while (count > 0) text += digits[--count];
}

// "yyyy-mm-dd".
void AppendDate(std::string& text, int year, int month, int day) {
  AppendNumber(text, year, 4);
  text += '-';
  AppendNumber(text, month, 2);
  text += '-';
  AppendNumber(text, day, 2);
}

// "hh:nn:ss", and ".zzz" when the milliseconds are not 0.
void AppendTime(std::string& text, int hour, int minute, int second, int msec) {
  AppendNumber(text, hour, 2);
  text += ':';
  AppendNumber(text, minute, 2);
  text += ':';
  AppendNumber(text, second, 2);
  if (msec != 0) {
    text += '.';
    AppendNumber(text, msec, 3);
  }
}

// The parts of a date-time value as DecodeDate and DecodeTime give them,
// from one conversion.
struct TDateTimeParts {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0, MSec = 0;
};

TDateTimeParts SplitTimeStamp(const TTimeStamp& stamp) {
  TDateTimeParts parts;
  if (stamp.Date > 0) DayNumberToDate(stamp.Date, parts.Year, parts.Month, parts.Day);
  const int32_t ms = stamp.Time;
  parts.Hour = ms / 3600000;
  parts.Minute = ms / 60000 % 60;
  parts.Second = ms / 1000 % 60;
  parts.MSec = ms % 1000;
  return parts;
}

// The date, time or both of a value between single quotes.
std::string QuotedTimeStamp(const TTimeStamp& stamp, bool date, bool time) {
  const TDateTimeParts p = SplitTimeStamp(stamp);
  std::string text = "'";
  if (date) AppendDate(text, p.Year, p.Month, p.Day);
  if (date && time) text += ' ';
  if (time) AppendTime(text, p.Hour, p.Minute, p.Second, p.MSec);
  text += '\'';
  return text;
}

std::string QuotedDateTime(TDateTime value, bool date, bool time) {
  return QuotedTimeStamp(DateTimeToTimeStamp(value), date, time);
}

std::string HexLiteral(const std::string& prefix, const uint8_t* bytes, size_t count,
                       const std::string& suffix) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string text(prefix.size() + count * 2 + suffix.size(), '\0');
  char* out = std::copy(prefix.begin(), prefix.end(), text.data());
  for (size_t i = 0; i < count; ++i) {
    *out++ = kHex[bytes[i] >> 4];
    *out++ = kHex[bytes[i] & 15];
  }
  std::copy(suffix.begin(), suffix.end(), out);
  return text;
}

bool IsBinaryType(TFieldType type) {
  switch (type) {
    case ftBytes:
    case ftVarBytes:
    case ftBlob:
    case ftGraphic:
    case ftParadoxOle:
    case ftDBaseOle:
    case ftTypedBinary:
    case ftOraBlob:
      return true;
    default:
      return false;
  }
}

// The UTF-8 text in the process ANSI code page; *replaced tells whether a
// character had no byte there.
AnsiString ToAnsi(const std::string& text, bool* replaced) {
  if (IsAscii(text) && AnsiKeepsAscii()) {
    *replaced = false;
    return text;
  }
  return Utf8ToAnsi(text, CP_ACP, '?', replaced);
}

// ANSI text of the process code page as UTF-8.
std::string AnsiTextToUtf8(const AnsiString& text) {
  if (IsAscii(text) && AnsiKeepsAscii()) return text;
  return AnsiToUtf8(text);
}

// True when every character of the UTF-8 text has a byte in the process
// ANSI code page.
bool FitsAnsiCodePage(const std::string& text) {
  if (IsAscii(text) && AnsiKeepsAscii()) return true;
  bool replaced = false;
  Utf8ToAnsi(text, CP_ACP, '?', &replaced);
  return !replaced;
}

// The stored bytes of the current record's blob or memo value, read from
// its blob into bytes (a buffer the caller reuses) instead of through a blob
// stream and a copy of the value. False where the stream's reading differs
// from the stored bytes: a blob held as UTF-16, or the old values of an edit.
bool ReadStoredBlobBytes(TField* field, std::string& bytes) {
  auto* dataSet = dynamic_cast<TMemDataSet*>(field->DataSet());
  if (dataSet == nullptr || dataSet->State() == dsOldValue) return false;
  TBlob* blob = dataSet->GetBlob(field);
  if (blob == nullptr || blob->IsUnicode()) return false;
  const int size = blob->Size();
  bytes.resize(static_cast<size_t>(std::max(size, 0)));
  if (size > 0) bytes.resize(static_cast<size_t>(std::max(blob->Read(0, size, bytes.data()), 0)));
  return true;
}

// The statement without the semicolons (and blanks) at its end, so that it
// can stand in a subquery.
std::string WithoutFinalSemicolons(const std::string& sql) {
  size_t end = sql.size();
  while (end > 0 && (sql[end - 1] == ';' || static_cast<unsigned char>(sql[end - 1]) <= ' ')) --end;
  return sql.substr(0, end);
}

// The table names of the connection: its metadata of kind "tables", base
// tables only, in the connection's own scope.
void ReadConnectionTableNames(TCustomDAConnection* connection, TStrings& names) {
  std::unique_ptr<TDAMetaData> metaData = connection->CreateMetaData();
  metaData->SetMetaDataKind("tables");
  metaData->Restrictions().Add("TABLE_TYPE=TABLE");
  metaData->Open();
  const std::string defaultSchema = LowerCase(connection->DefaultTableSchema());
  TField* nameField = metaData->FindField("TABLE_NAME");
  TField* schemaField = metaData->FindField("TABLE_SCHEMA");
  names.BeginUpdate();
  while (!metaData->Eof()) {
    if (nameField) {
      std::string name = nameField->AsString();
      const std::string schema = schemaField ? schemaField->AsString() : std::string();
      if (!defaultSchema.empty() && !schema.empty() && LowerCase(schema) != defaultSchema)
        name = schema + "." + name;
      names.Add(name);
    }
    metaData->Next();
  }
  names.EndUpdate();
  metaData->Close();
}

}  // namespace

// ---------------------------------------------------------------------------
// TDADumpOptions

void TDADumpOptions::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDADumpOptions*>(Dest);
  if (!dest) {
    TPersistent::AssignTo(Dest);
    return;
  }
  dest->FGenerateHeader = FGenerateHeader;
  dest->FAddDrop = FAddDrop;
  dest->FQuoteNames = FQuoteNames;
  dest->FCompleteInsert = FCompleteInsert;
}

void TDADumpOptions::GetPropertyList(TPropertyList& list) const {
  TPersistent::GetPropertyList(list);
  using T = TDADumpOptions;
  list.AddBoolean<T>("GenerateHeader", &T::GenerateHeader, &T::SetGenerateHeader, true);
  list.AddBoolean<T>("AddDrop", &T::AddDrop, &T::SetAddDrop, true);
  list.AddBoolean<T>("QuoteNames", &T::QuoteNames, &T::SetQuoteNames, false);
  list.AddBoolean<T>("CompleteInsert", &T::CompleteInsert, &T::SetCompleteInsert, false);
}

// ---------------------------------------------------------------------------
// TDADumpProcessor

TDADumpProcessor::TDADumpProcessor(TDADump* Owner) : FOwner(Owner) {}

TDADumpProcessor::~TDADumpProcessor() = default;

bool TDADumpProcessor::SetProp(int Prop, const Variant& Value) {
  (void)Value;
  VEX_ASSERT_MSG(false, IntToStr(Prop).c_str());
  return false;
}

bool TDADumpProcessor::GetProp(int Prop, Variant& Value) {
  (void)Value;
  VEX_ASSERT_MSG(false, IntToStr(Prop).c_str());
  return false;
}

void TDADumpProcessor::AddLine(const std::string& Line) {
  TStream* stream = FOwner->FStream;
  if (!stream) {
    FOwner->FSQL->Add(Line);
    return;
  }
  // The lines gather in a buffer that goes to the stream in large writes
  // (one write per line made a file backup wait on a system call per row);
  // an ASCII line goes in as it is.
  if (IsAscii(Line) && AnsiKeepsAscii()) {
    FStreamBuffer += Line;
  } else {
    bool replaced = false;
    const AnsiString bytes = ToAnsi(Line, &replaced);
    if (replaced)
      throw EDatabaseError(Format("Dump line \"%s\" holds a character that code page %d lacks",
                                  Line, static_cast<int>(GetACP())));
    FStreamBuffer += bytes;
  }
  FStreamBuffer += "\r\n";
  if (FStreamBuffer.size() >= kStreamBufferSize) FlushStream();
}

// The buffer keeps its memory from one flush to the next: handing it back each
// time made the allocator return it to the system and map it in again.
void TDADumpProcessor::FlushStream() {
  if (FStreamBuffer.empty()) return;
  // Emptied even when the write fails, as before.
  struct TEmptied {
    std::string& Buffer;
    ~TEmptied() { Buffer.clear(); }
  } emptied{FStreamBuffer};
  if (TStream* stream = FOwner->FStream)
    stream->WriteBuffer(FStreamBuffer.data(), static_cast<int32_t>(FStreamBuffer.size()));
}

void TDADumpProcessor::CheckQuery(const std::string& Query) {
  if (!Query.empty() && FOwner->FTables->Count() > 1) throw Exception(SBackupQueryTableNames);
}

void TDADumpProcessor::Backup(const std::string& Query) {
  const std::string query = Trim(Query);
  CheckQuery(query);
  TStringList& sql = *FOwner->FSQL;
  sql.BeginUpdate();
  try {
    sql.Clear();
    if (FOwner->FOptions->GenerateHeader()) {
      TStringList header;
      header.SetText(FOwner->GetHeader());
      for (int i = 0; i < header.Count(); ++i) AddLine(header[i]);
    }
    BeforeBackupData();
    BackupTables(query);
    AfterBackupData();
    FlushStream();
  } catch (...) {
    // The stream still gets every line written before the error.
    try {
      FlushStream();
    } catch (...) {
      FStreamBuffer.clear();
    }
    sql.EndUpdate();
    throw;
  }
  sql.EndUpdate();
}

std::unique_ptr<TCustomDADataSet> TDADumpProcessor::CreateQuery() {
  VEX_ASSERT(FOwner->FConnection != nullptr);
  std::unique_ptr<TCustomDADataSet> query = FOwner->FConnection->CreateDataSet();
  query->CheckIRecordSet();
  query->Options().SetExtendedFieldsInfo(false);
  return query;
}

TSQLInfo* TDADumpProcessor::GetSQLInfo() const {
  VEX_ASSERT(FQuery != nullptr);
  return FQuery->GetSQLInfo();
}

std::string TDADumpProcessor::QuoteName(const std::string& Name) const {
  if (Name.empty()) return Name;
  TSQLInfo* info = GetSQLInfo();
  if (FOwner->FOptions->QuoteNames() || info->QuotesNeeded(Name)) return info->Quote(Name);
  return Name;
}

void TDADumpProcessor::BackupTables(const std::string& Query) {
  if (!FQuery)
    FQuery = CreateQuery();
  else
    FQuery->SetConnection(FOwner->FConnection);
  if (!Query.empty()) {
    BackupData(std::string(), Query, 1, 1);
    return;
  }
  TStringList names;
  if (FOwner->FTables->Count() > 0) {
    for (int i = 0; i < FOwner->FTables->Count(); ++i)
      names.Add(
          GetSQLInfo()->NormalizeName(FOwner->FTables->Strings(i), FOwner->FOptions->QuoteNames()));
  } else {
    TStringList tables;
    ReadConnectionTableNames(FOwner->FConnection, tables);
    for (int i = 0; i < tables.Count(); ++i) names.Add(QuoteName(tables[i]));
  }
  for (int i = 0; i < names.Count(); ++i) BackupData(names[i], std::string(), i + 1, names.Count());
}

void TDADumpProcessor::SetBinaryLiteralForm(const std::string& Prefix, const std::string& Suffix) {
  FBinaryPrefix = Prefix;
  FBinarySuffix = Suffix;
}

void TDADumpProcessor::SetBooleanLiteralForm(const std::string& TrueText,
                                             const std::string& FalseText) {
  FTrueLiteral = TrueText;
  FFalseLiteral = FalseText;
}

int64_t TDADumpProcessor::CountRows(const std::string& Sql) {
  std::unique_ptr<TCustomDADataSet> counter = CreateTableQuery();
  counter->SQL().SetText(Sql);
  counter->Open();
  const int64_t count =
      counter->Eof() || counter->FieldCount() == 0 ? 0 : counter->Fields()[0]->AsLargeInt();
  counter->Close();
  return count;
}

void TDADumpProcessor::BackupData(const std::string& TableName, const std::string& Query,
                                  int ObjectNum, int ObjectCount) {
  std::unique_ptr<TCustomDADataSet> data = CreateTableQuery();
  const std::string selectSql = Query.empty() ? "SELECT * FROM " + TableName : Query;
  data->SQL().SetText(selectSql);
  // The rows stream forward: each is written as it arrives and its storage
  // is reused for the next, so a table of any size needs the memory of one
  // fetch block. The progress percentage counts on the server instead.
  data->SetFetchAllProp(false);
  data->SetUniDirectional(true);
  data->Open();
  std::string table = TableName;
  if (!Query.empty()) {
    TCRTablesInfo& tables = data->IRecordSet()->TablesInfo();
    if (tables.Count() != 1) throw Exception(SQueryMustContainOneTable);
    table = GetSQLInfo()->NormalizeName(tables[0]->TableName(), FOwner->FOptions->QuoteNames());
  }
  AddLine(std::string());
  if (FOwner->FOptions->AddDrop()) AddLine("DELETE FROM " + table + ";");
  if (!data->Eof()) {
    std::string prefix = "INSERT INTO " + table;
    if (FOwner->FOptions->CompleteInsert() || !Query.empty()) {
      prefix += "(";
      for (int i = 0; i < data->FieldCount(); ++i) {
        if (i > 0) prefix += ", ";
        prefix += QuoteName(data->Fields()[i]->FieldName());
      }
      prefix += ")";
    }
    prefix += " VALUES (";
    const int64_t count = FOwner->FOnBackupProgress
                              ? CountRows(Query.empty() ? "SELECT COUNT(*) FROM " + TableName
                                                        : "SELECT COUNT(*) FROM (" +
                                                              WithoutFinalSemicolons(Query) + ") t")
                              : 0;
    const bool toStream = FOwner->FStream != nullptr;
    const int fieldCount = data->FieldCount();
    std::vector<TField*> fields(static_cast<size_t>(fieldCount));
    for (int i = 0; i < fieldCount; ++i) fields[static_cast<size_t>(i)] = data->Fields()[i];
    int64_t recordNo = 0;
    std::string line;
    while (!data->Eof()) {
      ++recordNo;
      line = prefix;
      for (int i = 0; i < fieldCount; ++i) {
        TField* field = fields[static_cast<size_t>(i)];
        const std::string value = GetFieldValueForDump(field);
        if (toStream && !FitsAnsiCodePage(value))
          throw EDatabaseError(Format(
              "Table %s, field %s, record %d: the value holds a character that code "
              "page %d lacks; the dump stopped",
              table, field->FieldName(), static_cast<int>(recordNo), static_cast<int>(GetACP())));
        if (i > 0) line += ", ";
        line += value;
      }
      line += ");";
      AddLine(line);
      if (FOwner->FOnBackupProgress) {
        // Rows added after the count keep the percentage at 100.
        const int percent =
            count > 0 ? static_cast<int>(std::min<int64_t>(recordNo * 100 / count, 100)) : 100;
        FOwner->FOnBackupProgress(FOwner, table, ObjectNum, ObjectCount, percent);
      }
      data->Next();
    }
  }
  data->Close();
}

std::string TDADumpProcessor::GetFieldValueForDump(TField* Field) {
  // The common number and date-time fields learn the value and whether it
  // is NULL from one read of the record.
  const TMetaclass* fieldClass = Field->ClassType();
  const TFieldType type = Field->DataType();
  if (fieldClass == &TIntegerField::StaticClass() && type == ftInteger) {
    int32_t value = 0;
    return Field->GetData(&value) ? IntToStr(value) : std::string("NULL");
  }
  if (fieldClass == &TFloatField::StaticClass() && type == ftFloat) {
    double value = 0;
    return Field->GetData(&value) ? ShortestFloatText(value) : std::string("NULL");
  }
  if (fieldClass == &TDateTimeField::StaticClass() && type == ftDateTime) {
    // The field's native value, milliseconds since 0001-01-01, splits into
    // the parts its date-time double would give, without the two
    // conversions there and back.
    double msecs = 0;
    return Field->GetData(&msecs, true) ? QuotedTimeStamp(MSecsToTimeStamp(msecs), true, true)
                                        : std::string("NULL");
  }
  // A blob field of size 0 counts as null for the framework; the storage's
  // own flag tells an empty value from NULL (DADumpTest.EveryByteValueSurvivesTheRoundTrip).
  const bool isNull = Field->IsBlobField() ? !Field->GetData(nullptr) : Field->IsNull();
  if (isNull) return "NULL";
  switch (Field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftByte:
      return IntToStr(Field->AsInteger());
    case ftLargeint:
      return IntToStr(Field->AsLargeInt());
    case ftBoolean:
      return Field->AsBoolean() ? FTrueLiteral : FFalseLiteral;
    case ftFloat:
      return ShortestFloatText(Field->AsFloat());
    case ftSingle:
      return ShortestFloatText(Field->AsSingle());
    case ftCurrency:
    case ftBCD: {
      TFormatSettings settings = FormatSettings();
      settings.DecimalSeparator = '.';
      return CurrToStr(Field->AsCurrency(), settings);
    }
    case ftFMTBcd: {
      std::string text = Field->AsString();
      const size_t at = text.find(FormatSettings().DecimalSeparator);
      if (at != std::string::npos) text[at] = '.';
      return text;
    }
    case ftDate:
      return QuotedDateTime(Field->AsDateTime(), true, false);
    case ftTime:
      return QuotedDateTime(Field->AsDateTime(), false, true);
    case ftDateTime:
      return QuotedDateTime(Field->AsDateTime(), true, true);
    case ftTimeStamp: {
      const TSQLTimeStamp stamp = Field->AsSQLTimeStamp();
      std::string text = "'";
      AppendDate(text, static_cast<int>(stamp.Year), static_cast<int>(stamp.Month),
                 static_cast<int>(stamp.Day));
      text += ' ';
      AppendTime(text, stamp.Hour, stamp.Minute, stamp.Second, static_cast<int>(stamp.Fractions));
      text += '\'';
      return text;
    }
    default:
      // Binary values as hexadecimal literals (X'..' unless the provider
      // set its server's form): quoted as text they would reach the
      // database in its text encoding, cut at a zero byte
      // (DADumpTest.EveryByteValueSurvivesTheRoundTrip).
      if (IsBinaryType(Field->DataType())) {
        if (Field->IsBlobField() && ReadStoredBlobBytes(Field, FValueBytes))
          return HexLiteral(FBinaryPrefix, reinterpret_cast<const uint8_t*>(FValueBytes.data()),
                            FValueBytes.size(), FBinarySuffix);
        const TBytes bytes = Field->AsBytes();
        return HexLiteral(FBinaryPrefix, bytes.data(), bytes.size(), FBinarySuffix);
      }
      // A plain memo's text is its ANSI text as UTF-8 (TBlobField::GetAsString),
      // here without a conversion call for ASCII text.
      if (Field->ClassType() == &TMemoField::StaticClass()) {
        if (ReadStoredBlobBytes(Field, FValueBytes)) {
          if (IsAscii(FValueBytes) && AnsiKeepsAscii()) return Quoted(FValueBytes);
          return Quoted(AnsiToUtf8(FValueBytes));
        }
        return Quoted(AnsiTextToUtf8(Field->AsAnsiString()));
      }
      return Quoted(Field->AsString());
  }
}

// ---------------------------------------------------------------------------
// TDADump

TDADump::TDADump(TComponent* Owner)
    : TComponent(Owner),
      FSQL(std::make_unique<TStringList>()),
      FTables(std::make_unique<TStringList>()),
      FTriggers(std::make_unique<TStringList>()),
      FStoredProcs(std::make_unique<TStringList>()) {
  FDesignCreate = ComponentState().Contains(csDesigning);
}

void TDADump::AfterConstruction() {
  TComponent::AfterConstruction();
  FOptions = CreateOptions();
}

TDADump::~TDADump() {
  Destroying();
  SetConnection(nullptr);
  FProcessor.reset();
}

std::unique_ptr<TDADumpOptions> TDADump::CreateOptions() {
  return std::make_unique<TDADumpOptions>(this);
}

std::unique_ptr<TDAScript> TDADump::CreateScript() { return Construct<TDAScript>(nullptr); }

TDADumpProcessorClass TDADump::GetProcessorClass() const {
  VEX_ASSERT_MSG(false, SShouldBeOverriden);
  return nullptr;
}

std::string TDADump::GetTableNames() const {
  VEX_ASSERT_MSG(false, SShouldBeOverriden);
  return std::string();
}

void TDADump::SetTableNames(const std::string& Value) {
  (void)Value;
  VEX_ASSERT_MSG(false, SShouldBeOverriden);
}

void TDADump::SetProcessor(std::unique_ptr<TDADumpProcessor> Value) {
  if (Value.get() != FProcessor.get()) FProcessor = std::move(Value);
}

void TDADump::CheckProcessor() {
  TDADumpProcessorClass processorClass = GetProcessorClass();
  VEX_ASSERT(processorClass != nullptr);
  if (!FProcessor || !FProcessor->InheritsFrom(processorClass))
    SetProcessor(processorClass->Create(this));
}

void TDADump::SetConnection(TCustomDAConnection* Value) {
  if (Value == FConnection) return;
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = Value;
  if (FConnection) FConnection->FreeNotification(this);
}

void TDADump::Notification(TComponent* AComponent, TOperation Operation) {
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FConnection) FConnection = nullptr;
}

void TDADump::SetSQL(const TStrings& Value) {
  if (FSQL->Text() != Value.Text()) FSQL->Assign(&Value);
}

void TDADump::Connect() {
  if (!FConnection) throw Exception(SConnectionNotDefined);
  TDBAccessUtils::InternalConnect(FConnection);
}

void TDADump::InternalBackup(const std::string& Query) {
  Connect();
  try {
    CheckProcessor();
    FProcessor->Backup(Query);
  } catch (...) {
    TDBAccessUtils::InternalDisconnect(FConnection);
    throw;
  }
  TDBAccessUtils::InternalDisconnect(FConnection);
}

void TDADump::BackupToStream(TStream& Stream, const std::string& Query) {
  FStream = &Stream;
  try {
    InternalBackup(Query);
  } catch (...) {
    FStream = nullptr;
    throw;
  }
  FStream = nullptr;
}

void TDADump::BackupToFile(const std::string& FileName, const std::string& Query) {
  // The dump goes to a temporary file beside the target and is renamed over
  // it once complete: a backup that fails keeps the file that was there
  // (DADumpTest.FailedFileBackupKeepsTheFileThatWasThere).
  const std::string temporary = FileName + ".tmp";
  {
    TFileStream stream(temporary, fmCreate);
    try {
      BackupToStream(stream, Query);
      // On disk before it replaces the old file.
      if (::fsync(stream.Handle()) != 0) RaiseLastOSError();
    } catch (...) {
      DeleteFile(temporary);
      throw;
    }
  }
  if (std::rename(temporary.c_str(), FileName.c_str()) != 0) {
    const int error = errno;
    DeleteFile(temporary);
    RaiseLastOSError(error);
  }
}

void TDADump::BackupQuery(const std::string& Query) {
  if (Trim(Query).empty()) throw EDatabaseError(SNoSQLStatementProvided);
  const std::string saved = GetTableNames();
  SetTableNames(std::string());
  try {
    InternalBackup(Query);
  } catch (...) {
    SetTableNames(saved);
    throw;
  }
  SetTableNames(saved);
}

void TDADump::RunRestore(TDAScript& Script, int64_t Total, bool FinalHundred) {
  int last = -1;
  if (!FConnection) throw Exception(SConnectionNotDefined);
  TDBAccessUtils::InternalConnect(FConnection);
  try {
    while (Script.ExecuteNext()) {
      if (FOnRestoreProgress && Total > 0) {
        last = static_cast<int>(std::min<int64_t>(Script.StartPos() * 100 / Total, 100));
        FOnRestoreProgress(this, last);
      }
    }
  } catch (...) {
    TDBAccessUtils::InternalDisconnect(FConnection);
    throw;
  }
  TDBAccessUtils::InternalDisconnect(FConnection);
  if (FinalHundred && FOnRestoreProgress && Total > 0 && last != 100 && last >= 0) {
    FOnRestoreProgress(this, 100);
  }
}

void TDADump::Restore() {
  std::unique_ptr<TDAScript> script = CreateScript();
  script->SetConnection(FConnection);
  script->SetDebug(FDebug);
  script->SQL().Assign(FSQL.get());
  script->SetOnError(FOnError);
  RunRestore(*script, static_cast<int64_t>(TrimRight(FSQL->Text()).size()), false);
}

void TDADump::RestoreFromStream(TStream& Stream) {
  std::unique_ptr<TDAScript> script = CreateScript();
  script->SetConnection(FConnection);
  script->SetDebug(FDebug);
  script->SetOnError(FOnError);
  TDAScriptUtils::Open(script.get(), &Stream);
  try {
    RunRestore(*script, Stream.Size(), true);
  } catch (...) {
    TDAScriptUtils::Close(script.get());
    throw;
  }
  TDAScriptUtils::Close(script.get());
}

void TDADump::RestoreFromFile(const std::string& FileName) {
  TFileStream stream(FileName, fmOpenRead | fmShareDenyWrite);
  RestoreFromStream(stream);
}

void TDADump::AssignTo(TPersistent* Dest) const {
  auto* dest = dynamic_cast<TDADump*>(Dest);
  if (!dest) {
    TComponent::AssignTo(Dest);
    return;
  }
  dest->SetTableNames(GetTableNames());
  dest->SetConnection(FConnection);
  dest->SetSQL(*FSQL);
  dest->SetDebug(FDebug);
  dest->SetOptions(*FOptions);
}

void TDADump::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  using T = TDADump;
  list.AddObject<T>("SQL", &T::SQLPtr);
  list.AddBoolean<T>("Debug", &T::Debug, &T::SetDebug, false);
  list.AddObject<T>("Options", &T::OptionsPtr);
}

void TDADump::Loaded() {
  TComponent::Loaded();
  FDesignCreate = false;
}

}  // namespace vex
