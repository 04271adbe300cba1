// A provider record set that serves rows from memory, with the command and
// map rules it needs: the fixture of the record set tests. Rows are fetched
// in blocks like a database cursor's; the provider reports the end by
// setting the cursor state to csFetched once the last row was served.
#pragma once

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "CRAccess.h"
#include "CRAccess_RecordSet.h"
#include "CRDataTypeMap.h"
#include "Exceptions.h"
#include "RecordStorageSupport.h"

namespace vex::test {

// Map rules whose converters are the built-in pairs.
class TTestMapRules : public TCRMapRules {
  VEX_CLASS(TTestMapRules, TCRMapRules)
 public:
  TConverterManager* GetConverterManager() const override {
    static TConverterManager manager;
    return &manager;
  }
};

class TTestCommandClass : public TCRCommandMetaclass {
 public:
  using TCRCommandMetaclass::TCRCommandMetaclass;
  TSQLParserClass GetParserClass() const override { return &TSQLParser::StaticClass(); }
  TCRMapRulesClass GetMapRulesClass() const override { return &TTestMapRules::StaticClass(); }
};

class TTestCommand : public TCRCommand {
 public:
  using TMetaclassType = TTestCommandClass;
  VEX_CLASS(TTestCommand, TCRCommand)

 public:
  bool GetPrepared() override { return FState >= csPrepared; }
  void Prepare() override {
    ++Prepares;
    FCommandType = ctCursor;
    TCRCommand::Prepare();
  }
  void Unprepare() override {
    ++Unprepares;
    FState = csInactive;
  }
  void Execute() override {
    ++Executions;
    FCommandType = ctCursor;
    FState = csExecuted;
  }
  void ExecuteBatch(int iters, int offset) override {
    Batches.push_back({iters, offset});
    Execute();
  }
  TCursorState GetCursorState() override { return FState; }
  void SetCursorState(TCursorState value) override { FState = value; }
  std::string CreateProcCall(const std::string&, bool, bool) override { return std::string(); }

  int Prepares = 0;
  int Unprepares = 0;
  int Executions = 0;
  std::vector<std::pair<int, int>> Batches;  // (iters, offset) of each ExecuteBatch

 private:
  TCursorState FState = csInactive;
};

struct TColumnSpec {
  std::string Name;
  Word Type;
  int Length = 0;
  Word DBType = 0;
  bool AutoIncrement = false;
};

using TRow = std::vector<Variant>;

class TTestRecordSet : public TCRRecordSet {
  VEX_CLASS(TTestRecordSet, TCRRecordSet)

 public:
  TTestRecordSet() = default;
  TTestRecordSet(std::vector<TColumnSpec> columns, std::vector<TRow> rows)
      : Columns(std::move(columns)), Rows(std::move(rows)) {}
  ~TTestRecordSet() override {
    if (CheckIntegrityAtEnd) {
      EXPECT_TRUE(IsIntact(*this));
    }
    try {
      Close();
    } catch (...) {
    }
    FreeFetchBuffer();
  }

  std::unique_ptr<TCRCommand> CreateCommand() override { return std::make_unique<TTestCommand>(); }
  TTestCommand& Command() { return static_cast<TTestCommand&>(*GetCommand()); }
  TCRFieldDesc* F(const std::string& name) const {
    return static_cast<TCRFieldDesc*>(FieldByName(name));
  }

  bool ExtFieldsInfoIsInternal() override { return ExtInternal; }
  void RequestFieldsInfo(const std::vector<TSQLObjectInfo>& tables,
                         TCRColumnsInfo& columns) override {
    ++FieldsInfoRequests;
    if (OnRequestFieldsInfo) OnRequestFieldsInfo(tables, columns);
  }
  std::function<void(const std::vector<TSQLObjectInfo>&, TCRColumnsInfo&)> OnRequestFieldsInfo;
  int FieldsInfoRequests = 0;
  bool ReuseFetchBlock() override { return Reuse; }
  void AllocFetchBuffer() override {
    FFetchBuffer = std::malloc(64);
    FFetchBufferSize = 64;
    ++BufferAllocations;
  }

  // Serves the next rows (forward from the start, backward from BackRows).
  void FetchBlock(PBlockHeader block, bool fetchBack, int& rowsObtained) override {
    ++FetchCalls;
    if (FailOnCall == FetchCalls) throw Exception("cursor lost");
    rowsObtained = 0;
    std::vector<TRow>& source = fetchBack ? BackRows : Rows;
    size_t& position = fetchBack ? FBackPosition : FPosition;
    while (rowsObtained < FetchRows() && position < source.size()) {
      void* rec = RecordOfBlock(block, rowsObtained);
      InitRecord(rec);
      CreateComplexFields(rec, true);
      const TRow& row = source[position++];
      for (int f = 0; f < Fields().Count() && f < static_cast<int>(row.size()); ++f)
        if (!row[static_cast<size_t>(f)].IsNull())
          PutFieldAsVariant(Fields()[f], rec, row[static_cast<size_t>(f)], true);
      ++rowsObtained;
    }
    if (!fetchBack && FPosition >= Rows.size() && !KeepCursorOpen)
      GetCommand()->SetCursorState(csFetched);
  }

  // The blocks held now, newest first.
  std::vector<PBlockHeader> Blocks() {
    std::vector<PBlockHeader> result;
    for (PBlockHeader b = BlockManager().FirstBlock(); b != nullptr; b = b->Next)
      result.push_back(b);
    return result;
  }
  // The values of one field over the whole list, in list order.
  std::vector<Variant> ListValues(const std::string& name) {
    std::vector<Variant> result;
    for (PItemHeader item = GetFirstItem(); item != nullptr; item = item->Next) {
      Variant v;
      GetFieldAsVariant(FieldByName(name), BlockManager().GetRecordPtr(item), v);
      result.push_back(v);
    }
    return result;
  }

  using TCRRecordSet::FetchBlock;
  using TCRRecordSet::InternalFetch;

  std::vector<TColumnSpec> Columns;
  std::vector<TRow> Rows;
  std::vector<TRow> BackRows;
  bool ExtInternal = true;
  bool Reuse = false;
  bool KeepCursorOpen = false;
  int FetchCalls = 0;
  int FailOnCall = 0;
  int BufferAllocations = 0;
  int Describes = 0;
  // The destructor runs the integrity walk on the final state.
  bool CheckIntegrityAtEnd = true;

 protected:
  void DescribeFields() override {
    ++Describes;
    for (size_t i = 0; i < Columns.size(); ++i) {
      const TColumnSpec& column = Columns[i];
      auto* field = static_cast<TCRFieldDesc*>(CreateFieldDesc());
      field->SetName(column.Name);
      field->SetActualName(column.Name);
      field->SetDataType(column.Type);
      field->SetLength(static_cast<Word>(column.Length));
      field->SetSize(DataClass().GetBufferSize(column.Type, column.Length));
      field->SetFieldNo(static_cast<Word>(i + 1));
      field->SetDBType(column.DBType);
      field->SetDBLength(column.Length);
      field->SetIsAutoIncrement(column.AutoIncrement);
      Fields().Add(field);
    }
  }

 private:
  size_t FPosition = 0;
  size_t FBackPosition = 0;

 public:
  // A new execution starts the cursor again.
  void Rewind() {
    FPosition = 0;
    FBackPosition = 0;
  }
};

// Rows 1..count of one integer column "n" and a text column "s".
inline std::vector<TRow> NumberedRows(int count) {
  std::vector<TRow> rows;
  for (int i = 1; i <= count; ++i)
    rows.push_back({Variant(i), Variant(AnsiString("r" + std::to_string(i)))});
  return rows;
}

inline std::vector<TColumnSpec> NumberedColumns() { return {{"n", dtInt32, 0}, {"s", dtAStr, 10}}; }

// The message of the error the action throws, "(no error)" when it throws none.
inline std::string ErrorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

}  // namespace vex::test
