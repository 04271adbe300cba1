// A TMemDataSet over a TMemData whose fields are described in code, with
// its protected layout and buffers opened to tests, and a recorder of its
// events and data events.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "MemDS.h"
#include "RecordStorageSupport.h"

namespace vex::test {

class TTestMemDataSet : public TMemDataSet {
 public:
  explicit TTestMemDataSet(std::vector<TTestField> specs, TComponent* AOwner = nullptr)
      : TMemDataSet(AOwner) {
    SetData(std::make_unique<TTestData>(std::move(specs)));
  }
  TTestData& Storage() { return static_cast<TTestData&>(*Data()); }
  using TDataSet::BufferCount;
  using TDataSet::Buffers;
  using TDataSet::CalcFieldsSize;
  using TMemDataSet::BufferRecNo;
  using TMemDataSet::BufferUpdateStatus;
  using TMemDataSet::FetchRecord;
  using TMemDataSet::ReadBookmarkFlag;
  using TMemDataSet::VariantToNativeBuffer;
  TRecordBuffer OldRecBuf() const { return FOldRecBuf; }
  TRecordBuffer OldDeferredPostBuf() const { return FOldDeferredPostBuf; }
  void SetFilterBuffer(TRecordBuffer Value) { FFilterBuffer = Value; }
  void SetRangeCurrentBuffer(TRecordBuffer Value) { FRangeCurrentBuffer = Value; }
  TRecordBuffer RangeStartBuffer() const { return FRangeStartBuffer; }
};

// Records the dataset's events and the data events its links see, in order,
// as names ("BeforePost", "de:2" for deDataSetChange).
class TEventLog : public TDataLink {
 public:
  explicit TEventLog(TDataSet& DataSet) : FSource(nullptr) {
    FSource.SetDataSet(&DataSet);
    SetDataSource(&FSource);
#define VEX_LOG(Name) DataSet.Set##Name([this](TDataSet*) { Events.push_back(#Name); });
    VEX_LOG(BeforeInsert)
    VEX_LOG(AfterInsert)
    VEX_LOG(BeforeEdit)
    VEX_LOG(AfterEdit)
    VEX_LOG(BeforePost)
    VEX_LOG(AfterPost)
    VEX_LOG(BeforeCancel)
    VEX_LOG(AfterCancel)
    VEX_LOG(BeforeDelete)
    VEX_LOG(AfterDelete)
    VEX_LOG(BeforeScroll)
    VEX_LOG(AfterScroll)
    VEX_LOG(OnNewRecord)
#undef VEX_LOG
  }
  ~TEventLog() override { SetDataSource(nullptr); }
  // The dataset events only, then cleared.
  std::vector<std::string> Take() {
    std::vector<std::string> result;
    for (const std::string& e : Events)
      if (e.rfind("de:", 0) != 0) result.push_back(e);
    Events.clear();
    return result;
  }
  std::vector<std::string> Events;

 protected:
  void DataEvent(TDataEvent Event, intptr_t Info) override {
    Events.push_back("de:" + std::to_string(static_cast<int>(Event)));
    TDataLink::DataEvent(Event, Info);
  }

 private:
  TDataSource FSource;
};

}  // namespace vex::test
