// Format: printf-like formatting with the library's own format language:
//   "%" [index ":"] ["-"] [width] ["." precision] type
// types d u x (integers; precision = minimum digits), e f g n m (floats),
// s (text), p (pointer); "*" takes a width or precision from the arguments;
// "%%" writes "%". A missing argument raises EConvertError ("No argument for
// format '%s'"), an argument of the wrong kind EConvertError ("Format '%s'
// invalid or incompatible with argument"); surplus arguments are ignored.
// Floats use the decimal separator of the settings passed, or of the process.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>

#include "FormatSettings.h"

namespace vex {

class TFormatArg {
 public:
  enum class TKind { Int, UInt, Float, Text, Pointer };

  TFormatArg(int v) : FKind(TKind::Int), FInt(v), FBits(32) {}
  TFormatArg(long v) : FKind(TKind::Int), FInt(v), FBits(64) {}
  TFormatArg(long long v) : FKind(TKind::Int), FInt(v), FBits(64) {}
  TFormatArg(short v) : FKind(TKind::Int), FInt(v), FBits(32) {}
  TFormatArg(signed char v) : FKind(TKind::Int), FInt(v), FBits(32) {}
  TFormatArg(unsigned v) : FKind(TKind::UInt), FUInt(v), FBits(32) {}
  TFormatArg(unsigned long v) : FKind(TKind::UInt), FUInt(v), FBits(64) {}
  TFormatArg(unsigned long long v) : FKind(TKind::UInt), FUInt(v), FBits(64) {}
  TFormatArg(unsigned short v) : FKind(TKind::UInt), FUInt(v), FBits(32) {}
  TFormatArg(unsigned char v) : FKind(TKind::UInt), FUInt(v), FBits(32) {}
  TFormatArg(float v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(double v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(long double v) : FKind(TKind::Float), FFloat(v) {}
  TFormatArg(char v) : FKind(TKind::Text), FText(&FChar, 1), FChar(v) {}
  TFormatArg(const char* v) : FKind(TKind::Text), FText(v ? v : "") {}
  TFormatArg(const std::string& v) : FKind(TKind::Text), FText(v) {}
  TFormatArg(std::string_view v) : FKind(TKind::Text), FText(v) {}
  TFormatArg(const void* v) : FKind(TKind::Pointer), FUInt(reinterpret_cast<std::uintptr_t>(v)) {}
  TFormatArg(bool) = delete;  // ambiguous: pass an int or a text

  TFormatArg(const TFormatArg& other) { *this = other; }
  TFormatArg& operator=(const TFormatArg& other) {
    FKind = other.FKind;
    FInt = other.FInt;
    FUInt = other.FUInt;
    FFloat = other.FFloat;
    FBits = other.FBits;
    FChar = other.FChar;
    FText = other.FText.data() == &other.FChar ? std::string_view(&FChar, 1) : other.FText;
    return *this;
  }

  TKind Kind() const { return FKind; }
  long long AsInt() const { return FInt; }
  unsigned long long AsUInt() const { return FUInt; }
  long double AsFloat() const { return FFloat; }
  std::string_view AsText() const { return FText; }
  int Bits() const { return FBits; }

 private:
  TKind FKind = TKind::Int;
  long long FInt = 0;
  unsigned long long FUInt = 0;
  long double FFloat = 0;
  std::string_view FText;
  int FBits = 64;
  char FChar = 0;
};

std::string Format(std::string_view format, std::initializer_list<TFormatArg> args);
std::string Format(const TFormatSettings& settings, std::string_view format,
                   std::initializer_list<TFormatArg> args);

template <class... TArgs>
std::string Format(std::string_view format, const TArgs&... args) {
  return Format(format, std::initializer_list<TFormatArg>{TFormatArg(args)...});
}

// Float text in general form: `precision` significant digits (at most 18),
// no trailing zeros, plain notation unless "%.<precision>Lg" would switch to
// exponent form, which is written "E", a sign only when negative, and no
// leading zeros in the exponent ("1E30", "1.5E-7"). Infinities and NaN are
// "INF", "-INF" and "NAN".
std::string FormatFloatGeneral(long double value, int precision, char decimalSeparator = '.');

}  // namespace vex
