// The MDX production index reader of dBase IV, V and VII tables: a table
// file whose header names a production index and the MDX file (padded with
// zeros to whole 1024-byte blocks), opened through the table factory. Every
// tag is walked leftmost to rightmost and searched for blanks and for the
// keys of the table's records (first, last and every equal entry). A
// malformed index is refused with the library's error; nothing else may
// escape, no read may cross a buffer and no walk may loop.
#include "DBFEngineVex.h"
#include "DBFFuzzFiles.h"
#include "DBFMdx.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

constexpr TDBFFormat kFormats[] = {dfdBaseIV, dfdBaseV, dfdBaseVII};
constexpr int kMaxRecords = 64;
// MDX files grow by tree blocks of two 512-byte pages (the usual block size).
constexpr size_t kMdxBlock = 1024;

void Walk(TDBFIndexFile& index, int tag) {
  std::vector<int32_t> all;
  index.FillListByEntries(index.GetLeftmostEntry(tag), index.GetRightmostEntry(tag), tag, all);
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

// The key of a tag for the current record, built as the table builds it:
// from the field's stored text, or from the value of a dBase VII binary
// field; empty when the tag's keys cannot be built.
std::string RecordKey(TDBFDBase& table, TDBFIndexFile& index, int tag) {
  const int fieldNo = index.GetIndexExpression(tag).FieldNo;
  const char type = index.GetIndexKeyType(tag);
  if (fieldNo < 0 || fieldNo >= table.FieldCount()) return {};
  if (table.DBFFormat() == dfdBaseVII &&
      (type == 'I' || type == '+' || type == 'O' || type == '@')) {
    TVirtualValue value;
    if (!table.GetFieldNull(fieldNo)) {
      Variant v;
      table.GetFieldValue(fieldNo, v);
      value = VirtualFromVariant(v);
    }
    return table.GetIndexKeyData(value, fieldNo, tag);
  }
  if (type != 'C' && type != 'N' && type != 'D') return {};
  const std::string& record = table.RecordBuffer();
  const size_t offset = size_t(table.GetFieldOffset(fieldNo));
  if (offset >= record.size()) return {};
  std::string bytes = record.substr(offset, size_t(table.GetFieldLength(fieldNo)));
  while (!bytes.empty() && (bytes.back() == ' ' || bytes.back() == '\0')) bytes.pop_back();
  const TVirtualValue value = bytes.empty() ? TVirtualValue() : VirtualAnsiString(bytes);
  return table.GetIndexKeyData(value, fieldNo, tag);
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
    index->GetIndexKeyLength(tag);
    index->GetIndexIsDescending(tag);
    index->GetIndexIsUnique(tag);
    Walk(*index, tag);
    Search(*index, tag, std::string(size_t(std::max(0, index->GetIndexKeyLength(tag))), ' '));
  }
  int records = 0;
  for (table->First(); table->RecNo() >= 0 && !table->Eof() && records++ < kMaxRecords;
       table->Next()) {
    if (!table->ReadRecord()) continue;
    for (int tag = 0; tag < tags; ++tag) {
      const std::string key = RecordKey(*table, *index, tag);
      if (!key.empty()) Search(*index, tag, key);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const TDBFFormat format = kFormats[input.TakeChoice(std::size(kFormats))];
  fuzz::TDBFFuzzFiles files;
  files.Write(input, "MDX", kMdxBlock);
  fuzz::Refusable([&] { ReadIndex(format); });
  return 0;
}
