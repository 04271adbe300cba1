// The string-parse value converters: ANSI or UTF-16 field text into every
// number, Boolean, date and time type, with the map rule's format, length,
// scale and IgnoreErrors. A bad text is a status, never an error; the
// destination is a block of exactly the type's size, so a converter that
// writes past it is a sanitizer report.
#include <memory>
#include <string>
#include <vector>

#include "CRDataTypeMap_StringParse.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

struct TDestination {
  TConvertProcedure FromAnsi, FromWide;
  size_t Size;  // bytes the converter writes
};

#define VEX_PARSE_DESTINATION(Dst, size) \
  TDestination { TStringParseConverters::AStrTo##Dst, TStringParseConverters::WStrTo##Dst, size }

const TDestination kDestinations[] = {
    VEX_PARSE_DESTINATION(Int8, 1),      VEX_PARSE_DESTINATION(UInt8, 1),
    VEX_PARSE_DESTINATION(Int16, 2),     VEX_PARSE_DESTINATION(UInt16, 2),
    VEX_PARSE_DESTINATION(Int32, 4),     VEX_PARSE_DESTINATION(UInt32, 4),
    VEX_PARSE_DESTINATION(Int64, 8),     VEX_PARSE_DESTINATION(UInt64, 8),
    VEX_PARSE_DESTINATION(Single, 4),    VEX_PARSE_DESTINATION(Float, 8),
    VEX_PARSE_DESTINATION(Extended, 10), VEX_PARSE_DESTINATION(BCD, 8),
    VEX_PARSE_DESTINATION(FMTBCD, 34),   VEX_PARSE_DESTINATION(Bool, 2),
    VEX_PARSE_DESTINATION(Date, 4),      VEX_PARSE_DESTINATION(Time, 4),
    VEX_PARSE_DESTINATION(DateTime, 8),  VEX_PARSE_DESTINATION(SQLTimeStamp, 16),
};

#undef VEX_PARSE_DESTINATION

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const TDestination& destination = kDestinations[input.TakeChoice(std::size(kDestinations))];
  const unsigned choices = input.TakeByte();
  const bool wide = choices & 1;
  const int32_t destLen = input.TakeChoice(40);
  const int32_t destScale = input.TakeChoice(40);
  const std::string format(input.TakeText(24));
  const std::string_view text = input.Rest();

  // The field text with its terminator, as a record slot holds it.
  std::vector<uint8_t> source(text.begin(), text.end());
  if (wide && source.size() % 2 != 0) source.pop_back();
  source.insert(source.end(), wide ? 2 : 1, 0);
  auto dest = std::make_unique<uint8_t[]>(destination.Size);

  TConvertInfo info;
  info.Source = source.data();
  info.SourceLen = 77;
  info.Dest = dest.get();
  info.DestLen = destLen;
  info.DestScale = destScale;
  info.IgnoreConvertErrors = choices & 2;
  info.Format = format;
  const TConvertStatus status = (wide ? destination.FromWide : destination.FromAnsi)(info);
  FuzzCheck(status < kConvertStatusCount, "a known status");
  FuzzCheck(info.SourceLen == 77, "the source length is not changed");
  return 0;
}
