// Filter expressions: the text is set as the filter of a small record
// storage (integer, ANSI and UTF-16 text, float, Boolean, date-time fields,
// some values null) and evaluated over every record, with the options a
// dataset sets. A malformed text raises the filter's errors and leaves no
// expression. The first bytes also go to LikeMatch as text and pattern.
#include <cstring>
#include <string>

#include "DateUtils.h"
#include "FuzzSupport.h"
#include "MemData.h"
#include "RecordStorageSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

class TFilterData : public test::TTestData {
 public:
  TFilterData()
      : TTestData({{"CODE", dtInt32},
                   {"NAME", dtAStr, 12},
                   {"TITLE", dtWStr, 12},
                   {"PRICE", dtFloat},
                   {"FLAG", dtBool},
                   {"ORDER DATE", dtDateTime}}) {
    Open();
    AddRow(1, "Apple", u"Ябл", 1.5, true, EncodeDate(2020, 2, 1));
    AddRow(2, "a_c%", u"x", -2, false, 0);
    AddRow(3, nullptr, nullptr, 0, true, EncodeDate(1899, 12, 30));
  }

  // The codes of the records the filter lets through.
  int Count() {
    FilterUpdated();
    int count = 0;
    SetToBegin();
    test::TRecBuf rec(*this, false);
    for (GetNextRecord(rec); !Eof(); GetNextRecord(rec)) ++count;
    return count;
  }

 private:
  void AddRow(int32_t code, const char* name, const char16_t* title, double price, bool flag,
              double date) {
    test::TRecBuf rec(*this);
    PutField(F("CODE"), rec, &code);
    if (name) PutField(F("NAME"), rec, name);
    SetNull(F("NAME"), rec, name == nullptr);
    if (title) PutField(F("TITLE"), rec, title);
    SetNull(F("TITLE"), rec, title == nullptr);
    PutField(F("PRICE"), rec, &price);
    const uint16_t flagWord = flag ? 1 : 0;
    PutField(F("FLAG"), rec, &flagWord);
    std::memcpy(static_cast<char*>(rec.Get()) + F("ORDER DATE")->Offset(), &date, 8);
    SetNull(F("ORDER DATE"), rec, date == 0);
    AppendRecord(rec);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const unsigned options = input.TakeByte();
  const std::string likeText(input.TakeText(32));
  const std::string likePattern(input.TakeText(32));
  const std::string text(input.Rest());

  LikeMatch(likeText, likePattern, options & 4);

  TFilterData records;
  records.SetFilterCaseInsensitive(options & 1);
  records.SetFilterNoPartialCompare(options & 2);
  try {
    records.SetFilterText(text);
  } catch (const Exception&) {
    FuzzCheck(!records.HasFilterExpression(), "a refused filter leaves no expression");
    return 0;
  }
  fuzz::Refusable([&] { FuzzCheck(records.Count() <= 3, "a filter selects from the records"); });
  return 0;
}
