// DADump: table dumps. TDADump writes the rows of tables, or of one query,
// as SQL text ("DELETE FROM t;" and one "INSERT INTO ... VALUES (...);" per
// row) into its SQL lines, a stream or a file, and restores such text by
// running it as a script (TDAScript). A TDADumpProcessor does the writing;
// providers specialise it and supply the dump's processor class, table-name
// list and header text.
//
// Text: the SQL lines are UTF-8 and keep every character. A stream or file
// gets ANSI text in the process code page with CR LF after every line; a
// value with a character that code page lacks stops the backup with an
// error naming the table, field and record (nothing is replaced silently).
//
// Values (GetFieldValueForDump): integers in decimal, Booleans as -1 and 0,
// floats as the shortest text that reads back to the same value, currency
// and BCD with up to four decimals, dates and times between single quotes
// with ".zzz" milliseconds when they are not 0, binary values as X'..'
// (two upper-case hexadecimal digits per byte; a provider may set another
// literal form around the digits for its server), everything else between
// single quotes with inner quotes doubled; NULL for a null of any type.
//
// A dump owns its processor, SQL lines, options and name lists; its
// connection is a link cleared by free notification. Used on one thread.
// Construction is two-step: the options come from CreateOptions in
// AfterConstruction.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "DAScript.h"
#include "DBAccess.h"
#include "StringLists.h"

namespace vex {

class TDADump;
class TField;

inline constexpr const char* SNoSQLStatementProvided = "No SQL statement provided";
inline constexpr const char* SBackupQueryTableNames =
    "To execute BackupQuery TableNames must have not more than one table";
inline constexpr const char* SQueryMustContainOneTable = "Query must contain one table";

class TDADumpOptions : public TPersistent {
  VEX_CLASS(TDADumpOptions, TPersistent)

 public:
  explicit TDADumpOptions(TDADump* Owner) : FOwner(Owner) {}

  bool GenerateHeader() const { return FGenerateHeader; }
  void SetGenerateHeader(bool Value) { FGenerateHeader = Value; }
  bool AddDrop() const { return FAddDrop; }
  void SetAddDrop(bool Value) { FAddDrop = Value; }
  bool QuoteNames() const { return FQuoteNames; }
  void SetQuoteNames(bool Value) { FQuoteNames = Value; }
  bool CompleteInsert() const { return FCompleteInsert; }
  void SetCompleteInsert(bool Value) { FCompleteInsert = Value; }
  TDADump* Owner() const { return FOwner; }

  void GetPropertyList(TPropertyList& list) const override;

 protected:
  void AssignTo(TPersistent* Dest) const override;

 private:
  TDADump* FOwner;
  bool FGenerateHeader = true;
  bool FAddDrop = true;
  bool FQuoteNames = false;
  bool FCompleteInsert = false;
};

using TDABackupProgressEvent = std::function<void(TObject* Sender, const std::string& ObjectName,
                                                  int ObjectNum, int ObjectCount, int Percent)>;
using TDARestoreProgressEvent = std::function<void(TObject* Sender, int Percent)>;

// The writer of one dump. Its dataset (FQuery) supplies the identifier
// rules and lives with the processor.
class TDADumpProcessor : public TObject {
 public:
  using TMetaclassType = TMetaclassOf<TDADumpProcessor, TDADump*>;
  VEX_CLASS(TDADumpProcessor, TObject)

 public:
  explicit TDADumpProcessor(TDADump* Owner);
  ~TDADumpProcessor() override;
  TDADumpProcessor(const TDADumpProcessor&) = delete;
  TDADumpProcessor& operator=(const TDADumpProcessor&) = delete;

  // To the stream (ANSI, CR LF) when one is set, else to the SQL lines.
  // Stream lines are buffered: Backup writes them out at its end (also
  // when it fails), and so does FlushStream.
  virtual void AddLine(const std::string& Line);
  void FlushStream();
  virtual void Backup(const std::string& Query);
  virtual std::string GetFieldValueForDump(TField* Field);
  virtual TSQLInfo* GetSQLInfo() const;
  virtual std::string QuoteName(const std::string& Name) const;
  // The base processor has no properties: every code fails an assertion.
  virtual bool SetProp(int Prop, const Variant& Value);
  virtual bool GetProp(int Prop, Variant& Value);

  TDADump* Owner() const { return FOwner; }
  TCustomDADataSet* Query() const { return FQuery.get(); }

 protected:
  virtual void CheckQuery(const std::string& Query);
  virtual std::unique_ptr<TCustomDADataSet> CreateQuery();
  virtual std::unique_ptr<TCustomDADataSet> CreateTableQuery() { return CreateQuery(); }
  virtual void BeforeBackupData() {}
  virtual void AfterBackupData() {}
  virtual void BackupTables(const std::string& Query);
  // Writes the rows as they are fetched, forward only; with a progress
  // event, the rows are counted first (SELECT COUNT(*)).
  virtual void BackupData(const std::string& TableName, const std::string& Query, int ObjectNum,
                          int ObjectCount);
  // The first value of the first row of a statement (0 without a row).
  int64_t CountRows(const std::string& Sql);
  // A binary value is written as Prefix, two upper-case hexadecimal digits
  // per byte, Suffix: X'..' unless a provider sets the form its server reads.
  void SetBinaryLiteralForm(const std::string& Prefix, const std::string& Suffix);
  // A boolean is written as TrueText or FalseText: -1 and 0 unless a provider sets
  // the words its server reads (a server with a boolean type of its own
  // may refuse a number there).
  void SetBooleanLiteralForm(const std::string& TrueText, const std::string& FalseText);

  TDADump* FOwner;
  std::unique_ptr<TCustomDADataSet> FQuery;

 private:
  static constexpr size_t kStreamBufferSize = 1 << 16;
  std::string FStreamBuffer;  // stream bytes not written yet
  std::string FValueBytes;    // a blob or memo value being written, reused
  std::string FBinaryPrefix = "X'";
  std::string FBinarySuffix = "'";
  std::string FTrueLiteral = "-1";
  std::string FFalseLiteral = "0";
};

using TDADumpProcessorClass = const TDADumpProcessor::TMetaclassType*;

class TDADump : public TComponent {
  VEX_CLASS(TDADump, TComponent)

 public:
  explicit TDADump(TComponent* Owner);
  ~TDADump() override;
  void AfterConstruction() override;

  // ---- Properties ----
  TCustomDAConnection* Connection() const { return FConnection; }
  void SetConnection(TCustomDAConnection* Value);
  // The names of the tables to dump (the base fails an assertion).
  virtual std::string GetTableNames() const;
  virtual void SetTableNames(const std::string& Value);
  std::string TableNames() const { return GetTableNames(); }
  TStringList& SQL() const { return *FSQL; }
  // Assigns the lines only when the text differs.
  void SetSQL(const TStrings& Value);
  bool Debug() const { return FDebug; }
  void SetDebug(bool Value) { FDebug = Value; }
  TDADumpOptions& Options() const { return *FOptions; }
  void SetOptions(const TDADumpOptions& Value) { FOptions->Assign(&Value); }
  TDADumpProcessor* Processor() const { return FProcessor.get(); }
  TStream* Stream() const { return FStream; }

  const TDABackupProgressEvent& OnBackupProgress() const { return FOnBackupProgress; }
  void SetOnBackupProgress(TDABackupProgressEvent Value) { FOnBackupProgress = std::move(Value); }
  const TDARestoreProgressEvent& OnRestoreProgress() const { return FOnRestoreProgress; }
  void SetOnRestoreProgress(TDARestoreProgressEvent Value) {
    FOnRestoreProgress = std::move(Value);
  }
  const TOnErrorEvent& OnError() const { return FOnError; }
  void SetOnError(TOnErrorEvent Value) { FOnError = std::move(Value); }

  // ---- Operations ----
  void Backup() { InternalBackup(std::string()); }
  void BackupToStream(TStream& Stream, const std::string& Query = std::string());
  // Creates or replaces the file once the dump is complete.
  void BackupToFile(const std::string& FileName, const std::string& Query = std::string());
  // Raises "No SQL statement provided" for a query that is empty after trimming.
  void BackupQuery(const std::string& Query);
  void Restore();
  void RestoreFromStream(TStream& Stream);
  void RestoreFromFile(const std::string& FileName);

  // ---- Provider classes ----
  // The base fails an assertion: a provider's dump supplies the class.
  virtual TDADumpProcessorClass GetProcessorClass() const;
  virtual void SetProcessor(std::unique_ptr<TDADumpProcessor> Value);
  // Raises "Connection is not defined" without a connection; otherwise a
  // counted connect.
  virtual void Connect();

  void GetPropertyList(TPropertyList& list) const override;
  void Loaded() override;

 protected:
  friend class TDADumpProcessor;

  virtual std::unique_ptr<TDADumpOptions> CreateOptions();
  // A script without owner (the base's class is abstract: a provider's dump
  // returns its own script).
  virtual std::unique_ptr<TDAScript> CreateScript();
  virtual std::string GetHeader() const = 0;
  void AssignTo(TPersistent* Dest) const override;
  void Notification(TComponent* AComponent, TOperation Operation) override;

  void InternalBackup(const std::string& Query);
  void CheckProcessor();
  // Runs the script statement by statement, reporting progress relative
  // to Total (text or stream bytes).
  void RunRestore(TDAScript& Script, int64_t Total, bool FinalHundred);
  TStringList* SQLPtr() const { return FSQL.get(); }
  TDADumpOptions* OptionsPtr() const { return FOptions.get(); }

  std::unique_ptr<TDADumpProcessor> FProcessor;
  TCustomDAConnection* FConnection = nullptr;
  std::unique_ptr<TStringList> FSQL;
  TStream* FStream = nullptr;  // not owned: set during BackupToStream
  std::unique_ptr<TDADumpOptions> FOptions;
  bool FDebug = false;
  bool FDesignCreate = false;
  std::unique_ptr<TStringList> FTables;
  std::unique_ptr<TStringList> FTriggers;
  std::unique_ptr<TStringList> FStoredProcs;
  TDABackupProgressEvent FOnBackupProgress;
  TDARestoreProgressEvent FOnRestoreProgress;
  TOnErrorEvent FOnError;
};

}  // namespace vex
