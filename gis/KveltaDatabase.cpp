#include "KveltaDatabase.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <limits>
#include <unordered_map>

#include "CodePages.h"
#include "KveltaCodes.h"

namespace vex::kvelta {

namespace {

constexpr std::string_view kSignature = "KVDB 1";
// The piece of the file read at a time; a longer line makes it grow.
constexpr size_t kReadPiece = size_t{1} << 20;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// The words of one line, read left to right without copying.
class TWords {
 public:
  explicit TWords(std::string_view line) : FAt(line.data()), FEnd(line.data() + line.size()) {}
  // The next word; empty at the end of the line.
  std::string_view Next() {
    SkipBlanks();
    const char* start = FAt;
    while (FAt < FEnd && !IsBlank(*FAt)) ++FAt;
    return {start, static_cast<size_t>(FAt - start)};
  }
  bool AtEnd() {
    SkipBlanks();
    return FAt == FEnd;
  }
  // Where the word read last ends.
  const char* Position() const { return FAt; }
  // The rest of the line after the word read last; the words are then read.
  std::string_view TakeRest() {
    const std::string_view rest(FAt, static_cast<size_t>(FEnd - FAt));
    FAt = FEnd;
    return rest;
  }

 private:
  void SkipBlanks() {
    while (FAt < FEnd && IsBlank(*FAt)) ++FAt;
  }
  const char* FAt;
  const char* FEnd;
};

// Decimal integer within [low, high] of at most 10 digits; an optional "-"
// only when low < 0.
bool ParseInteger(std::string_view text, int64_t low, int64_t high, int64_t& value) {
  const bool negative = !text.empty() && text[0] == '-';
  if (negative && low >= 0) return false;
  const size_t digits = text.size() - (negative ? 1 : 0);
  if (digits == 0 || digits > 10) return false;
  int64_t v = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc() || stop != end || v < low || v > high) return false;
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

// 1 to `digits` hexadecimal digits, no prefix and no sign.
bool ParseHex(std::string_view text, size_t digits, uint32_t& value) {
  if (text.empty() || text.size() > digits) return false;
  uint32_t v = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, v, 16);
  if (ec != std::errc() || stop != end) return false;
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

// Hash and equality of code texts and of codes, for lookups by either.
struct TTextHash {
  using is_transparent = void;
  size_t operator()(std::string_view text) const { return std::hash<std::string_view>()(text); }
};
struct TCodeHash {
  size_t operator()(const GisCode& code) const {
    return std::hash<std::string_view>()(
        std::string_view(reinterpret_cast<const char*>(code.Words), sizeof code.Words));
  }
};
struct TCodeEqual {
  bool operator()(const GisCode& a, const GisCode& b) const { return CodesEqual(a, b); }
};

bool IsAscii(std::string_view text) {
  for (char c : text)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

// Whether a piece of text is ASCII without a zero byte, eight bytes at a time.
bool IsAsciiWithoutZero(std::string_view text) {
  constexpr uint64_t kLow = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
  size_t i = 0;
  for (; i + 8 <= text.size(); i += 8) {
    uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    // A high bit set, or a zero byte ((w - low) & ~w sets the high bit of a zero byte).
    if ((w & kHigh) != 0 || ((w - kLow) & ~w & kHigh) != 0) return false;
  }
  for (; i < text.size(); ++i)
    if (text[i] == 0 || static_cast<unsigned char>(text[i]) >= 0x80) return false;
  return true;
}

// The ANSI form of a UTF-8 text, cut at a whole character to at most
// kMaxTextBytes bytes. ASCII is the same in every ANSI code page.
std::string TextValue(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8.substr(0, kMaxTextBytes));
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

}  // namespace

// Reads the lines of a database into it, a piece of complete lines at a time,
// numbers, codes and flags straight from the text. The lines after an OBJ
// fill the open runs of the database; the next OBJ (or the end) closes them
// into that object.
class TKvParser {
 public:
  explicit TKvParser(TKvDatabase& database) : FDatabase(database) {}

  // Parses complete lines: the text ends with a line feed, or is the last
  // piece of the file. False once the file is found malformed.
  bool Feed(std::string_view text);
  // After the last piece: false for a file without lines.
  bool Finish();
  const std::string& Problem() const { return FProblem; }

 private:
  bool Fail(std::string why) {
    FProblem = "line " + std::to_string(FLine) + ": " + std::move(why);
    return false;
  }
  bool ParseLine(std::string_view line);
  bool ParseObject(TWords& words);
  bool ParsePoints(TWords& words);
  bool ParseLink(TWords& words);
  bool ParsePointFeature(TWords& words);
  bool ParseFeature(std::string_view line, TWords& words);
  // Hands the open runs to the last object.
  void CloseObject();
  // Whether one more element fits an object's 32-bit count of `size`.
  static bool Fits(size_t size) { return size < std::numeric_limits<uint32_t>::max(); }

  // The code of a code word in the database's table, added when new; false
  // when the word is no code.
  bool InternCode(std::string_view text, uint32_t& index);
  bool InternCode(std::string_view text, const GisCode*& code) {
    uint32_t index;
    if (!InternCode(text, index)) return false;
    code = &FDatabase.FCodes[index];
    return true;
  }

  TKvDatabase& FDatabase;
  size_t FLine = 0;
  std::string FProblem;
  // The codes met so far, by their text and by their value ("41.0" and "41"
  // are one code).
  std::unordered_map<std::string, uint32_t, TTextHash, std::equal_to<>> FCodesByText;
  std::unordered_map<GisCode, uint32_t, TCodeHash, TCodeEqual> FCodesByValue;
};

bool TKvParser::InternCode(std::string_view text, uint32_t& index) {
  if (auto found = FCodesByText.find(text); found != FCodesByText.end()) {
    index = found->second;
    return true;
  }
  GisCode parsed;
  if (!ParseCodeToken(text, parsed)) return false;
  TKvCodes& codes = FDatabase.FCodes;
  if (!Fits(codes.size())) return false;
  auto [byValue, added] = FCodesByValue.try_emplace(parsed, static_cast<uint32_t>(codes.size()));
  if (added) codes.push_back(parsed);
  index = byValue->second;
  FCodesByText.emplace(std::string(text), index);
  return true;
}

bool TKvParser::Feed(std::string_view text) {
  // A piece that is ASCII without zero bytes needs no check line by line.
  const bool checked = IsAsciiWithoutZero(text);
  size_t position = 0;
  while (position < text.size()) {
    const void* feed = std::memchr(text.data() + position, '\n', text.size() - position);
    const size_t end =
        feed ? static_cast<size_t>(static_cast<const char*>(feed) - text.data()) : text.size();
    std::string_view line = text.substr(position, end - position);
    position = end + 1;
    ++FLine;
    if (!checked) {
      if (std::memchr(line.data(), 0, line.size())) return Fail("a zero byte");
      if (!IsValidUtf8(line)) return Fail("bytes that are not UTF-8");
    }
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (FLine == 1) {
      if (line != kSignature) return Fail("the first line is not \"KVDB 1\"");
      continue;
    }
    if (!ParseLine(line)) return false;
  }
  return true;
}

bool TKvParser::Finish() {
  if (FLine == 0) {
    FProblem = "the file is empty";
    return false;
  }
  CloseObject();
  return true;
}

void TKvParser::CloseObject() {
  if (FDatabase.FObjects.empty()) return;
  TKvObject& object = FDatabase.FObjects.back();
  object.PointData = FDatabase.FPoints.RunData();
  object.PointValues = static_cast<uint32_t>(FDatabase.FPoints.RunSize());
  object.LinkData = FDatabase.FLinks.RunData();
  object.Links = static_cast<uint32_t>(FDatabase.FLinks.RunSize());
  object.PointFeatureData = FDatabase.FPointFeatures.RunData();
  object.PointFeatures = static_cast<uint32_t>(FDatabase.FPointFeatures.RunSize());
  object.FeatureData = FDatabase.FFeatures.RunData();
  object.Features = static_cast<uint32_t>(FDatabase.FFeatures.RunSize());
  FDatabase.FPoints.EndRun();
  FDatabase.FLinks.EndRun();
  FDatabase.FPointFeatures.EndRun();
  FDatabase.FFeatures.EndRun();
}

bool TKvParser::ParseLine(std::string_view line) {
  TWords words(line);
  const std::string_view tag = words.Next();
  if (tag.empty() || tag[0] == '#') return true;
  if (tag == "OBJ") return ParseObject(words);
  if (tag != "P" && tag != "L" && tag != "FP" && tag != "F")
    return Fail("unknown line \"" + std::string(tag) + "\"");
  if (FDatabase.FObjects.empty()) return Fail("\"" + std::string(tag) + "\" before the first OBJ");
  if (tag == "P") return ParsePoints(words);
  if (tag == "L") return ParseLink(words);
  if (tag == "FP") return ParsePointFeature(words);
  return ParseFeature(line, words);
}

bool TKvParser::ParseObject(TWords& words) {
  const std::string_view number = words.Next(), code = words.Next(), skipText = words.Next(),
                         kindText = words.Next();
  const std::string_view extra[] = {words.Next(), words.Next()};
  if (kindText.empty() || !words.AtEnd())
    return Fail("OBJ takes number, code, skip, kind, [SUB], [LINKS=n]");
  TKvObject object;
  uint32_t skip, kind;
  if (!ParseU32(number, object.Number)) return Fail("bad object number");
  if (!InternCode(code, object.Code)) return Fail("bad object code");
  if (!ParseHex(skipText, 2, skip)) return Fail("bad skip flags");
  if (!ParseHex(kindText, 2, kind)) return Fail("bad kind flags");
  object.SkipFlags = static_cast<uint8_t>(skip);
  object.KindFlags = static_cast<uint8_t>(kind);
  for (std::string_view word : extra) {
    if (word.empty()) break;
    if (word == "SUB" && !object.Sub) {
      object.Sub = true;
    } else if (word.substr(0, 6) == "LINKS=" && object.LinkCount < 0) {
      int64_t count;
      if (!ParseInteger(word.substr(6), 0, std::numeric_limits<int32_t>::max(), count))
        return Fail("bad LINKS= count");
      object.LinkCount = static_cast<int32_t>(count);
    } else {
      return Fail("unexpected \"" + std::string(word) + "\" on an OBJ line");
    }
  }
  // The index keeps object positions in 32 bits.
  if (!Fits(FDatabase.FObjects.size())) return Fail("too many objects");
  CloseObject();
  FDatabase.FObjects.push_back(object);
  return true;
}

bool TKvParser::ParsePoints(TWords& words) {
  TKvRuns<int32_t>& points = FDatabase.FPoints;
  // The point count is an int32 in the object record.
  constexpr size_t kMostValues = 2 * static_cast<size_t>(std::numeric_limits<int32_t>::max());
  // The bulk of a file, read in one walk over its characters: each word is
  // parsed as it is found, by the rule of ParseI32 (an optional "-" and 1 to
  // 10 digits, within int32).
  const std::string_view rest = words.TakeRest();
  const char* at = rest.data();
  const char* const end = at + rest.size();
  size_t values = 0;
  for (;;) {
    while (at < end && IsBlank(*at)) ++at;
    if (at == end) break;
    const char* const word = at;
    const bool negative = *at == '-';
    if (negative) ++at;
    const char* const digits = at;
    // Unsigned, so that a long run of digits wraps instead of overflowing;
    // more than ten digits are refused anyway.
    uint64_t magnitude = 0;
    while (at < end && static_cast<unsigned char>(*at) - unsigned{'0'} <= 9)
      magnitude = magnitude * 10 + (static_cast<unsigned char>(*at++) - unsigned{'0'});
    const size_t count = static_cast<size_t>(at - digits);
    // Ten digits at most: the magnitude then fits an int64 with its sign.
    const bool ok = count >= 1 && count <= 10 && (at == end || IsBlank(*at));
    const int64_t v = !ok        ? 0
                      : negative ? -static_cast<int64_t>(magnitude)
                                 : static_cast<int64_t>(magnitude);
    if (!ok || v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()) {
      while (at < end && !IsBlank(*at)) ++at;
      return Fail("bad coordinate \"" + std::string(word, at) + "\"");
    }
    if (points.RunSize() >= kMostValues) return Fail("too many points");
    points.Push(static_cast<int32_t>(v));
    ++values;
  }
  if (values == 0 || values % 2 != 0) return Fail("P takes X, Y pairs");
  return true;
}

bool TKvParser::ParseLink(TWords& words) {
  const std::string_view code = words.Next(), number = words.Next(), last = words.Next(),
                         flags = words.Next();
  if (flags.empty() || !words.AtEnd()) return Fail("L takes code, number, last point index, flags");
  if (!Fits(FDatabase.FLinks.RunSize())) return Fail("too many links");
  GisLink link{};
  if (!ParseCodeToken(code, link.Code)) return Fail("bad link code");
  if (!ParseU32(number, link.Number)) return Fail("bad link number");
  if (!ParseI32(last, link.LastPoint)) return Fail("bad last point index");
  if (!ParseHex(flags, 8, link.Flags)) return Fail("bad link flags");
  FDatabase.FLinks.Push(link);
  return true;
}

bool TKvParser::ParsePointFeature(TWords& words) {
  const std::string_view code = words.Next(), x = words.Next(), y = words.Next();
  if (y.empty() || !words.AtEnd()) return Fail("FP takes code, X, Y");
  if (!Fits(FDatabase.FPointFeatures.RunSize())) return Fail("too many point features");
  TKvPointFeature feature;
  if (!InternCode(code, feature.Code)) return Fail("bad feature code");
  if (!ParseI32(x, feature.XY[0]) || !ParseI32(y, feature.XY[1])) return Fail("bad position");
  FDatabase.FPointFeatures.Push(feature);
  return true;
}

bool TKvParser::ParseFeature(std::string_view line, TWords& words) {
  const std::string_view code = words.Next(), type = words.Next();
  if (type.empty()) return Fail("F takes code, type, value");
  if (!Fits(FDatabase.FFeatures.RunSize())) return Fail("too many features");
  TKvFeature feature;
  if (!InternCode(code, feature.Code)) return Fail("bad feature code");
  if (!ParseI32(type, feature.Type)) return Fail("bad feature type");
  const size_t typeEnd = static_cast<size_t>(words.Position() - line.data());
  auto single = [&feature](auto parsed) { std::memcpy(feature.Number, &parsed, sizeof parsed); };
  bool ok = true;
  switch (feature.Type) {
    case kValueInt16:
    case kValueInt32: {
      int64_t v;
      const bool narrow = feature.Type == kValueInt16;
      const std::string_view word = words.Next();
      ok = words.AtEnd() &&
           ParseInteger(word, narrow ? INT16_MIN : INT32_MIN, narrow ? INT16_MAX : INT32_MAX, v);
      if (ok) narrow ? single(static_cast<int16_t>(v)) : single(static_cast<int32_t>(v));
      break;
    }
    case kValueDouble:
    case kValueFloat: {
      double v;
      const std::string_view word = words.Next();
      ok = words.AtEnd() && ParseReal(word, v);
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
      const std::string text = TextValue(line.substr(std::min(typeEnd + 1, line.size())));
      TKvRuns<uint8_t>& texts = FDatabase.FTexts;
      texts.Push(0);
      for (char c : text) texts.Push(static_cast<uint8_t>(c));
      texts.Push(0);
      feature.Text = texts.RunData();
      texts.EndRun();
      break;
    }
    default:
      break;  // other types pass through with an empty value
  }
  if (!ok) return Fail("bad value of a feature of type " + std::to_string(feature.Type));
  FDatabase.FFeatures.Push(feature);
  return true;
}

namespace {

// Closes a file on every way out.
struct TFileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

TKvDatabase::TOpenResult TKvDatabase::Open(const std::string& utf8Path,
                                           std::unique_ptr<TKvDatabase>& database,
                                           std::string& problem) {
  std::error_code ec;
  if (!std::filesystem::is_regular_file(utf8Path, ec)) {
    problem = utf8Path + ": no such file";
    return orNotFound;
  }
  std::unique_ptr<std::FILE, TFileCloser> file(std::fopen(utf8Path.c_str(), "rb"));
  if (!file) {
    problem = utf8Path + ": cannot be read";
    return orNotFound;
  }
  auto result = std::make_unique<TKvDatabase>();
  TKvParser parser(*result);
  // Pieces of whole lines: what follows the last line feed read so far waits
  // for the next piece (the buffer grows for a line longer than it).
  std::vector<char> buffer(kReadPiece);
  size_t filled = 0;
  for (;;) {
    if (filled == buffer.size()) buffer.resize(buffer.size() * 2);
    const size_t got = std::fread(buffer.data() + filled, 1, buffer.size() - filled, file.get());
    if (got == 0) {
      if (std::ferror(file.get())) {
        problem = utf8Path + ": cannot be read";
        return orNotFound;
      }
      if (!parser.Feed(std::string_view(buffer.data(), filled))) break;
      filled = 0;
      break;
    }
    filled += got;
    const void* lastFeed = memrchr(buffer.data(), '\n', filled);
    if (!lastFeed) continue;
    const size_t lines =
        static_cast<size_t>(static_cast<const char*>(lastFeed) - buffer.data()) + 1;
    if (!parser.Feed(std::string_view(buffer.data(), lines))) break;
    std::memmove(buffer.data(), buffer.data() + lines, filled - lines);
    filled -= lines;
  }
  if (!parser.Problem().empty() || !parser.Finish()) {
    problem = parser.Problem();
    return orMalformed;
  }
  result->FIndex = TKvIndex(result->FObjects, result->FCodes);
  database = std::move(result);
  return orOpened;
}

TKvDatabase::TOpenResult TKvDatabase::Parse(std::string_view text,
                                            std::unique_ptr<TKvDatabase>& database,
                                            std::string& problem) {
  auto result = std::make_unique<TKvDatabase>();
  TKvParser parser(*result);
  if (!parser.Feed(text) || !parser.Finish()) {
    problem = parser.Problem();
    return orMalformed;
  }
  result->FIndex = TKvIndex(result->FObjects, result->FCodes);
  database = std::move(result);
  return orOpened;
}

}  // namespace vex::kvelta
