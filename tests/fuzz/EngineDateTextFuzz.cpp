// The engine's date texts as the engine record set reads them: the one-pass
// reading of the engine's own shapes (TryReadEngineDateText) and the general
// reading in the engine's formats (StrToDateTimeValue). A text the one-pass
// reading takes must give the general reading's value to the bit, its
// milliseconds and whether it had a fraction; any text, of any shape, is read
// by the general reading without a fault.
#include <string>

#include "FuzzSupport.h"
#include "LiteClasses.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const unsigned choices = input.TakeByte();
  const Word types[] = {dtDate, dtTime, dtDateTime};
  const Word type = types[choices % 3];
  const bool nativeDate = (choices & 4) != 0;
  const std::string_view text = input.Rest();

  std::string fraction;
  const TDateTime general =
      StrToDateTimeValue(type, text, '-', fraction, nativeDate, "hh:nn:ss", "yyyy-mm-dd", ':');
  TDateTime value = 0;
  int milliseconds = 0;
  bool hasFraction = false;
  if (TryReadEngineDateText(type, text, value, milliseconds, hasFraction)) {
    FuzzCheck(value == general, "the one-pass reading gives the general reading's value");
    const int generalMilliseconds =
        fraction.empty() ? 0 : std::stoi((fraction + "00").substr(0, 3));
    FuzzCheck(milliseconds == generalMilliseconds, "and its milliseconds");
    FuzzCheck(hasFraction == !fraction.empty(), "and whether there was a fraction");
  }
  return 0;
}
