/*
 * Converts published property values to and from their stream text and supplies the fallback for
 * assignment. Parsing is strict: text that is not a complete, representable value raises
 * EReadError instead of yielding a partial result. Assign lets the source decide through its
 * AssignTo, and the base version there turns back to the destination to raise the error.
 */
#include "Persistent.h"

#include <charconv>
#include <cmath>

#include "Exceptions.h"
#include "Format.h"
#include "SysUtils.h"

namespace vex {
const TPropertyInfo* TPropertyList::Find(const std::string& name) const {
  // The pointer returned refers into FItems, so a later Add may invalidate it.
  for (const TPropertyInfo& p : FItems)
    if (SameText(p.Name, name)) return &p;
  return nullptr;
}

std::int64_t TPropertyList::ParseIntegerText(const std::string& text) {
  std::int64_t value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // The whole text must be consumed: "12a" stops at the "a" and is refused. So are a leading "+",
  // which from_chars does not accept, and a number too large for 64 bits.
  if (ec != std::errc() || ptr != end || text.empty())
    throw EReadError(Format("Invalid integer value '%s'", text));
  return value;
}

long double TPropertyList::ParseFloatText(const std::string& text, long double maxMagnitude) {
  long double value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value, std::chars_format::general);
  if (ec != std::errc() || ptr != end || text.empty())
    throw EReadError(Format("Invalid floating point value '%s'", text));
  if (std::fabs(value) > maxMagnitude)
    throw EReadError(Format("Floating point value '%s' is out of range", text));
  return value;
}

std::string TPropertyList::FloatText(long double value, bool asDouble) {
  std::string text;
  // 0.1 already reads back at 15 digits, while the double 0.1 + 0.2 needs 17.
  for (int digits = 15; digits <= 18; ++digits) {
    text = FormatFloatGeneral(value, digits);
    long double back = 0;
    auto [ptr, ec] =
        std::from_chars(text.data(), text.data() + text.size(), back, std::chars_format::general);
    if (ec != std::errc()) break;  // infinities and NaN
    if (asDouble ? static_cast<double>(back) == static_cast<double>(value) : back == value) break;
  }
  return text;
}

bool TPropertyList::ParseBooleanIdent(const std::string& text) {
  if (SameText(text, "True")) return true;
  if (SameText(text, "False")) return false;
  throw EReadError(Format("Invalid property value '%s'", text));
}

std::string TPropertyList::EnumIdent(const std::vector<std::string>& names, int value) {
  // Checked at both ends, since a getter's value may lie outside the table of names.
  if (value < 0 || static_cast<size_t>(value) >= names.size())
    throw EWriteError(Format("Invalid property value %d", value));
  return names[static_cast<size_t>(value)];
}

int TPropertyList::ParseEnumIdent(const std::vector<std::string>& names, const std::string& text) {
  for (size_t i = 0; i < names.size(); ++i)
    if (SameText(names[i], text)) return static_cast<int>(i);
  throw EReadError(Format("Invalid property value '%s'", text));
}

void TPersistent::Assign(const TPersistent* source) {
  if (source)
    source->AssignTo(this);
  else
    AssignError(nullptr);
}

// Raised on dest, so that the message names this object as the source and dest as the target.
void TPersistent::AssignTo(TPersistent* dest) const { dest->AssignError(this); }

void TPersistent::AssignError(const TPersistent* source) const {
  std::string sourceName = source ? source->ClassName() : std::string("nil");
  throw EConvertError(Format("Cannot assign a %s to a %s", sourceName, ClassName()));
}

void TPersistent::DefineProperties(TFiler&) {}

void TPersistent::GetPropertyList(TPropertyList&) const {}

}  // namespace vex
