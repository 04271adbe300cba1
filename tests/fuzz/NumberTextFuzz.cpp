// Number text: integers (decimal and hexadecimal), floats, currency,
// Booleans and BCD decimals, with "." or "," as the decimal separator. The
// parsers answer false (or raise EConvertError) for a bad text; whatever they
// accept, the matching writer writes a text they read back.
#include <string>

#include "FMTBcd.h"
#include "FuzzSupport.h"
#include "NumText.h"
#include "SysUtils.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

// Runs one text through each number parser in turn. The first input byte picks the separators and
// the rest is the text. A value a parser accepts is written and parsed again, and FuzzCheck fails
// the run if that does not hold; a rejected text skips its block.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  TFormatSettings settings;
  // Only the low bit counts: bytes 01 31 2C 35 give the text "1,5" with a decimal comma, while a
  // first byte of 02 keeps the default separators.
  if (input.TakeByte() & 1) {
    settings.DecimalSeparator = ',';
    settings.ThousandSeparator = '.';
  }
  const std::string_view text = input.Rest();

  int i32;
  int64_t i64;
  uint64_t u64;
  if (TryStrToInt(text, i32)) FuzzCheck(StrToInt(IntToStr(i32)) == i32, "int reads back");
  if (TryStrToInt64(text, i64)) FuzzCheck(StrToInt64(IntToStr(i64)) == i64, "int64 reads back");
  if (TryStrToUInt64(text, u64)) {
    uint64_t back = 0;
    // The && order matters: back is compared only once the parse has succeeded.
    FuzzCheck(TryStrToUInt64(UIntToStr(u64), back) && back == u64, "uint64 reads back");
  }
  fuzz::Refusable([&] { StrToInt(text); });

  long double extended;
  if (TryStrToFloat(text, extended, settings)) {
    long double back;
    // Only acceptance is checked here; back is not compared with extended.
    FuzzCheck(TryStrToFloat(FloatToStr(extended, settings), back, settings),
              "a float's text reads back");
    for (TFloatFormat format :
         {TFloatFormat::ffExponent, TFloatFormat::ffFixed, TFloatFormat::ffNumber}) {
      const std::string written = FloatToStrF(extended, format, 18, 4, settings);
      FuzzCheck(!written.empty(), "a float is written");
    }
  }
  // The results of this call and the scan below go unread; both simply have to return on any text.
  double binary;
  TryStrToFloat(text, binary, settings);
  TDecimalText decimal;
  ScanDecimalText(text, settings.DecimalSeparator, decimal);

  Currency currency;
  if (TryStrToCurr(text, currency, settings)) {
    Currency back;
    FuzzCheck(TryStrToCurr(CurrToStr(currency, settings), back, settings) && back == currency,
              "currency reads back");
  }
  bool boolean;
  TryStrToBool(text, boolean, settings);

  TBcd bcd;
  if (TryStrToBcd(text, bcd, settings)) {
    TBcd back;
    FuzzCheck(TryStrToBcd(BcdToStr(bcd, settings), back, settings) && BcdCompare(bcd, back) == 0,
              "a BCD value reads back");
    BcdToDouble(bcd);
    // BcdToInt64 may refuse a value, so it is wrapped; an exception from the unwrapped conversions
    // around it would end the run.
    fuzz::Refusable([&] { BcdToInt64(bcd); });
    BcdToCurr(bcd, currency);
    TBcd normalized;
    NormalizeBcd(bcd, normalized, 32, 8);
  }
  fuzz::Refusable([&] { StrToBcd(text, settings); });
  return 0;
}
