#include "KveltaDatabase.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>

#include "CodePages.h"
#include "KveltaCodes.h"

namespace vex::kvelta {

namespace {

constexpr std::string_view kSignature = "KVDB 1";

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string_view> SplitTokens(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    size_t start = i;
    while (i < line.size() && !IsBlank(line[i])) ++i;
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// Decimal integer within [low, high]; an optional "-" only when low < 0.
bool ParseInteger(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  bool negative = false;
  if (!text.empty() && text[0] == '-' && low < 0) {
    negative = true;
    text.remove_prefix(1);
  }
  if (text.empty() || text.size() > 10) return false;
  int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (negative) v = -v;
  if (v < low || v > high) return false;
  value = v;
  return true;
}

bool ParseI32(std::string_view text, int32_t& value) {
  int64_t v;
  if (!ParseInteger(text, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max(),
                    v))
    return false;
  value = static_cast<int32_t>(v);
  return true;
}

bool ParseU32(std::string_view text, uint32_t& value) {
  int64_t v;
  if (!ParseInteger(text, 0, std::numeric_limits<uint32_t>::max(), v)) return false;
  value = static_cast<uint32_t>(v);
  return true;
}

// 1 to `digits` hexadecimal digits, no prefix.
bool ParseHex(std::string_view text, size_t digits, uint32_t& value) {
  if (text.empty() || text.size() > digits) return false;
  uint32_t v = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    v = v * 16 + static_cast<uint32_t>(d);
  }
  value = v;
  return true;
}

// A finite decimal number: digits, sign, point and exponent only (no hex, inf or nan).
bool ParseReal(std::string_view text, double& value) {
  if (text.empty()) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E'))
      return false;
  std::string_view digits = text;
  if (digits[0] == '+') digits.remove_prefix(1);  // from_chars takes no "+"
  double v = 0;
  auto [end, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), v, std::chars_format::general);
  if (ec != std::errc() || end != digits.data() + digits.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

bool ParseCodeToken(std::string_view text, GisCode& code) {
  return ParseCode(text, kMaxCodePositions, code) == kCodeParsed;
}

// The ANSI form of a UTF-8 text, cut at a whole character to at most
// kMaxTextBytes bytes.
std::string TextValue(std::string_view utf8) {
  std::string ansi = Utf8ToAnsi(utf8);
  if (ansi.size() <= kMaxTextBytes) return ansi;
  // Every character takes at least one byte: start from the first kMaxTextBytes
  // characters and drop whole characters until the bytes fit.
  std::vector<size_t> starts;
  for (size_t i = 0; i < utf8.size() && starts.size() <= kMaxTextBytes; ++i)
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) starts.push_back(i);
  size_t keep = std::min(starts.size(), kMaxTextBytes);
  while (keep > 0) {
    std::string_view prefix = utf8.substr(0, keep < starts.size() ? starts[keep] : utf8.size());
    ansi = Utf8ToAnsi(prefix);
    if (ansi.size() <= kMaxTextBytes) return ansi;
    --keep;
  }
  return std::string();
}

class TParser {
 public:
  explicit TParser(std::string_view text) : FText(text) {}

  bool Run(std::vector<TKvObject>& objects, std::string& problem);

 private:
  bool Fail(std::string why) {
    FProblem = "line " + std::to_string(FLine) + ": " + std::move(why);
    return false;
  }
  bool ParseLine(std::string_view line, std::vector<TKvObject>& objects);
  bool ParseObject(const std::vector<std::string_view>& t, std::vector<TKvObject>& objects);
  bool ParsePoints(const std::vector<std::string_view>& t, TKvObject& object);
  bool ParseLink(const std::vector<std::string_view>& t, TKvObject& object);
  bool ParsePointFeature(const std::vector<std::string_view>& t, TKvObject& object);
  bool ParseFeature(std::string_view line, const std::vector<std::string_view>& t,
                    TKvObject& object);

  std::string_view FText;
  size_t FLine = 0;
  std::string FProblem;
};

bool TParser::Run(std::vector<TKvObject>& objects, std::string& problem) {
  size_t position = 0;
  bool ok = true;
  while (ok && position < FText.size()) {
    size_t end = FText.find('\n', position);
    if (end == std::string_view::npos) end = FText.size();
    std::string_view line = FText.substr(position, end - position);
    position = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++FLine;
    if (FLine == 1) {
      if (line != kSignature) ok = Fail("the first line is not \"KVDB 1\"");
      continue;
    }
    ok = ParseLine(line, objects);
  }
  if (ok && FLine == 0) ok = Fail("the file is empty");
  if (!ok) problem = FProblem;
  return ok;
}

bool TParser::ParseLine(std::string_view line, std::vector<TKvObject>& objects) {
  const std::vector<std::string_view> t = SplitTokens(line);
  if (t.empty() || t[0][0] == '#') return true;
  if (t[0] == "OBJ") return ParseObject(t, objects);
  if (t[0] != "P" && t[0] != "L" && t[0] != "FP" && t[0] != "F")
    return Fail("unknown line \"" + std::string(t[0]) + "\"");
  if (objects.empty()) return Fail("\"" + std::string(t[0]) + "\" before the first OBJ");
  TKvObject& object = objects.back();
  if (t[0] == "P") return ParsePoints(t, object);
  if (t[0] == "L") return ParseLink(t, object);
  if (t[0] == "FP") return ParsePointFeature(t, object);
  return ParseFeature(line, t, object);
}

bool TParser::ParseObject(const std::vector<std::string_view>& t, std::vector<TKvObject>& objects) {
  if (t.size() < 5 || t.size() > 7)
    return Fail("OBJ takes number, code, skip, kind, [SUB], [LINKS=n]");
  TKvObject object;
  uint32_t skip, kind;
  if (!ParseU32(t[1], object.Number)) return Fail("bad object number");
  if (!ParseCodeToken(t[2], object.Code)) return Fail("bad object code");
  if (!ParseHex(t[3], 2, skip)) return Fail("bad skip flags");
  if (!ParseHex(t[4], 2, kind)) return Fail("bad kind flags");
  object.SkipFlags = static_cast<uint8_t>(skip);
  object.KindFlags = static_cast<uint8_t>(kind);
  for (size_t i = 5; i < t.size(); ++i) {
    if (t[i] == "SUB" && !object.Sub) {
      object.Sub = true;
    } else if (t[i].substr(0, 6) == "LINKS=" && object.LinkCount < 0) {
      int64_t count;
      if (!ParseInteger(t[i].substr(6), 0, std::numeric_limits<int32_t>::max(), count))
        return Fail("bad LINKS= count");
      object.LinkCount = static_cast<int32_t>(count);
    } else {
      return Fail("unexpected \"" + std::string(t[i]) + "\" on an OBJ line");
    }
  }
  objects.push_back(std::move(object));
  return true;
}

bool TParser::ParsePoints(const std::vector<std::string_view>& t, TKvObject& object) {
  const size_t values = t.size() - 1;
  if (values == 0 || values % 2 != 0) return Fail("P takes X, Y pairs");
  // The point count is an int32 in the object record.
  if ((object.Points.size() + values) / 2 >
      static_cast<size_t>(std::numeric_limits<int32_t>::max()))
    return Fail("too many points");
  for (size_t i = 1; i < t.size(); ++i) {
    int32_t v;
    if (!ParseI32(t[i], v)) return Fail("bad coordinate \"" + std::string(t[i]) + "\"");
    object.Points.push_back(v);
  }
  return true;
}

bool TParser::ParseLink(const std::vector<std::string_view>& t, TKvObject& object) {
  if (t.size() != 5) return Fail("L takes code, number, last point index, flags");
  GisLink link{};
  if (!ParseCodeToken(t[1], link.Code)) return Fail("bad link code");
  if (!ParseU32(t[2], link.Number)) return Fail("bad link number");
  if (!ParseI32(t[3], link.LastPoint)) return Fail("bad last point index");
  if (!ParseHex(t[4], 8, link.Flags)) return Fail("bad link flags");
  object.Links.push_back(link);
  return true;
}

bool TParser::ParsePointFeature(const std::vector<std::string_view>& t, TKvObject& object) {
  if (t.size() != 4) return Fail("FP takes code, X, Y");
  TKvPointFeature feature;
  if (!ParseCodeToken(t[1], feature.Code)) return Fail("bad feature code");
  if (!ParseI32(t[2], feature.XY[0]) || !ParseI32(t[3], feature.XY[1])) return Fail("bad position");
  object.PointFeatures.push_back(feature);
  return true;
}

bool TParser::ParseFeature(std::string_view line, const std::vector<std::string_view>& t,
                           TKvObject& object) {
  if (t.size() < 3) return Fail("F takes code, type, value");
  TKvFeature feature;
  if (!ParseCodeToken(t[1], feature.Code)) return Fail("bad feature code");
  if (!ParseI32(t[2], feature.Type)) return Fail("bad feature type");
  uint8_t* value = feature.Value.data();
  auto single = [&](auto parsed) {
    std::memcpy(value, &parsed, sizeof parsed);
    return true;
  };
  bool ok = true;
  switch (feature.Type) {
    case kValueInt16:
    case kValueInt32: {
      int64_t v;
      const bool narrow = feature.Type == kValueInt16;
      ok = t.size() == 4 &&
           ParseInteger(t[3], narrow ? INT16_MIN : INT32_MIN, narrow ? INT16_MAX : INT32_MAX, v);
      if (ok) narrow ? single(static_cast<int16_t>(v)) : single(static_cast<int32_t>(v));
      break;
    }
    case kValueDouble:
    case kValueFloat: {
      double v;
      ok = t.size() == 4 && ParseReal(t[3], v);
      if (ok && feature.Type == kValueFloat) {
        ok = std::fabs(v) <= std::numeric_limits<float>::max();
        if (ok) single(static_cast<float>(v));
      } else if (ok) {
        single(v);
      }
      break;
    }
    case kValueText: {
      // The rest of the line after the type and the one blank that follows it.
      const size_t typeEnd = static_cast<size_t>(t[2].data() + t[2].size() - line.data());
      std::string_view text = line.substr(std::min(typeEnd + 1, line.size()));
      const std::string ansi = TextValue(text);
      std::memcpy(value + 1, ansi.data(), ansi.size());
      break;
    }
    default:
      break;  // other types pass through with an empty value
  }
  if (!ok) return Fail("bad value of a feature of type " + std::to_string(feature.Type));
  object.Features.push_back(feature);
  return true;
}

}  // namespace

TKvDatabase::TOpenResult TKvDatabase::Open(const std::string& utf8Path,
                                           std::unique_ptr<TKvDatabase>& database,
                                           std::string& problem) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(utf8Path, ec)) {
    problem = utf8Path + ": no such file";
    return orNotFound;
  }
  std::ifstream in(utf8Path, std::ios::binary);
  std::string text;
  if (in) text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  if (!in.is_open() || in.bad()) {
    problem = utf8Path + ": cannot be read";
    return orNotFound;
  }
  return Parse(text, database, problem);
}

TKvDatabase::TOpenResult TKvDatabase::Parse(std::string_view text,
                                            std::unique_ptr<TKvDatabase>& database,
                                            std::string& problem) {
  if (!IsValidUtf8(text) || text.find('\0') != std::string_view::npos) {
    problem = "the file is not UTF-8 text";
    return orMalformed;
  }
  auto result = std::make_unique<TKvDatabase>();
  TParser parser(text);
  if (!parser.Run(result->FObjects, problem)) return orMalformed;
  result->FIndex = TKvIndex(result->FObjects);
  database = std::move(result);
  return orOpened;
}

}  // namespace vex::kvelta
