// A record storage with fields described in code, and a record buffer that
// frees itself: the fixtures of the record storage tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MemData.h"

namespace vex::test {

// Passes when the storage's integrity walk finds nothing; else fails with
// every problem it reports, one per line.
inline ::testing::AssertionResult IsIntact(TMemData& data) {
  const std::vector<std::string> problems = data.CheckIntegrity();
  if (problems.empty()) return ::testing::AssertionSuccess();
  ::testing::AssertionResult failure = ::testing::AssertionFailure();
  for (const std::string& problem : problems) failure << "\n  " << problem;
  return failure;
}

struct TTestField {
  std::string Name;
  Word Type;
  int Length = 0;
  int Scale = 0;
  bool Fixed = false;
};

class TTestData : public TMemData {
 public:
  explicit TTestData(std::vector<TTestField> specs) : FSpecs(std::move(specs)) {}

  TFieldDesc* F(const std::string& name) const { return FieldByName(name); }
  int RecordNoOffset() const { return FRecordNoOffset; }
  using TMemData::FreeData;
  using TMemData::RenumberItems;

 protected:
  void DescribeFields() override {
    for (size_t i = 0; i < FSpecs.size(); ++i) {
      const TTestField& wanted = FSpecs[i];
      TFieldDesc* field = CreateFieldDesc();
      field->SetName(wanted.Name);
      field->SetDataType(wanted.Type);
      field->SetLength(static_cast<Word>(wanted.Length));
      field->SetScale(static_cast<Word>(wanted.Scale));
      field->SetFixed(wanted.Fixed);
      field->SetSize(DataClass().GetBufferSize(wanted.Type, wanted.Length));
      field->SetFieldNo(static_cast<Word>(i + 1));
      Fields().Add(field);
    }
  }
  // A provider describes its fields when it opens.
  void InternalOpen(bool disableInitFields) override {
    (void)disableInitFields;
    if (Fields().Count() == 0) InitFields();
  }

 private:
  std::vector<TTestField> FSpecs;
};

// A record buffer of a storage, initialised with its complex fields created;
// the buffer (not the values it holds) is freed at the end of the scope.
class TRecBuf {
 public:
  explicit TRecBuf(TData& data, bool createComplex = true) {
    data.AllocRecBuf(FBuf);
    data.InitRecord(FBuf);
    if (createComplex) data.CreateComplexFields(FBuf, true);
  }
  ~TRecBuf() { TData::FreeRecBuf(FBuf); }
  TRecBuf(const TRecBuf&) = delete;
  TRecBuf& operator=(const TRecBuf&) = delete;
  void* Get() const { return FBuf; }
  operator void*() const { return FBuf; }

 private:
  void* FBuf = nullptr;
};

}  // namespace vex::test
