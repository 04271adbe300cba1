// The CDX production index reader of FoxPro 2 and Visual FoxPro tables: a
// table file whose header names a production index and the CDX file (padded
// with zeros to whole 512-byte nodes), opened through the table factory.
// Every tag is walked leftmost to rightmost and back, searched for blanks and
// for the keys of the table's records (first, last and every equal entry),
// and one record is inserted, which adds a key to every tag. A malformed
// index is refused with the library's error; nothing else may escape, no
// read may cross a buffer and no walk may loop.
#include "DBFCdx.h"
#include "DBFEngineVex.h"
#include "DBFFuzzFiles.h"
#include "DBFMdx.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

constexpr TDBFFormat kFormats[] = {dfFoxPro2, dfVisualFoxPro};
constexpr int kMaxRecords = 64;

void Walk(TDBFIndexFile& index, int tag) {
  std::vector<int32_t> all;
  TDBFSearchPath last = index.GetRightmostEntry(tag);
  index.FillListByEntries(index.GetLeftmostEntry(tag), last, tag, all);
  // Back from the rightmost entry, a bounded number of steps.
  for (size_t steps = 0; steps <= all.size() && index.DecEntryNo(last, tag); ++steps) {
  }
}

void Search(TDBFIndexFile& index, int tag, const std::string& key) {
  bool isFound = false;
  const TDBFSearchPath first = index.FindFirstEntry(tag, key, isFound);
  if (isFound) {
    std::vector<int32_t> found;
    index.FillListByEntries(first, index.GetEqualRightEntry(first, tag, key, isFound), tag, found);
  }
  index.FindLastEntry(tag, key, isFound);
}

// The current record's values as the engine would hand them to an insert.
std::vector<TVirtualValue> RecordValues(TDBFDBase& table) {
  std::vector<TVirtualValue> values;
  for (int i = 0; i < table.FieldCount(); ++i) {
    Variant v;
    table.GetFieldValue(i, v);
    if (v.IsClear() || v.IsNull()) {
      values.emplace_back();
    } else if (v.VType() == (varArray | varByte)) {
      TVirtualValue blob;
      blob.ValueType = vrBlob;
      blob.Value = v;
      values.push_back(blob);
    } else {
      values.push_back(VirtualAnsiString(VarToStr(v)));
    }
  }
  return values;
}

void ReadIndex(TDBFFormat format) {
  auto table = CreateDBFTableObject(format, fuzz::TDBFFuzzFiles::Folder(), fuzz::kFuzzTableName,
                                    dpDefault, cmShared, ikNative);
  table->Open();
  TDBFIndexFile* index = table->IndexFile();
  if (!index) return;
  const int tags = index->GetIndexCount();
  FuzzCheck(tags >= 0, "tag count");
  for (int tag = 0; tag < tags; ++tag) {
    index->GetIndexName(tag);
    index->GetIndexExpressionText(tag);
    index->GetIndexIsDescending(tag);
    index->GetIndexIsUnique(tag);
    Walk(*index, tag);
    if (index->GetIndexKeyType(tag) != 0) {
      Search(*index, tag, std::string(size_t(std::max(0, index->GetIndexKeyLength(tag))), ' '));
    }
  }
  int records = 0;
  std::vector<TVirtualValue> first;
  for (table->First(); table->RecNo() >= 0 && !table->Eof() && records++ < kMaxRecords;
       table->Next()) {
    if (!table->ReadRecord()) continue;
    fuzz::Refusable([&] {
      const std::vector<TVirtualValue> values = RecordValues(*table);
      if (first.empty()) first = values;
      for (int tag = 0; tag < tags; ++tag) {
        const int fieldNo = index->GetIndexExpression(tag).FieldNo;
        if (fieldNo < 0 || fieldNo >= int(values.size())) continue;
        Search(*index, tag, table->GetIndexKeyData(values[size_t(fieldNo)], fieldNo, tag));
      }
    });
  }
  if (!first.empty()) {
    table->InsertRecord(first);
    for (int tag = 0; tag < tags; ++tag) Walk(*index, tag);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const TDBFFormat format = kFormats[input.TakeChoice(std::size(kFormats))];
  fuzz::TDBFFuzzFiles files;
  files.Write(input, "CDX", kCdxNodeSize);
  fuzz::Refusable([&] { ReadIndex(format); });
  return 0;
}
