#include "CodePages.h"

#include <iconv.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>

#include "Exceptions.h"
#include "Format.h"

namespace vex {
namespace {

std::atomic<unsigned> gACP{1251};
std::atomic<bool> gACPKeepsAscii{true};  // of gACP
thread_local int tLastError = 0;

constexpr char32_t kReplacementChar = 0xFFFD;

// iconv's name of UTF-16 in this machine's byte order: char16_t buffers are
// handed to iconv as they are.
constexpr const char* kNativeUtf16 =
    std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

bool IsHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool IsLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

unsigned ResolveCodePage(unsigned codePage) {
  if (codePage == CP_ACP) return GetACP();
  if (codePage == CP_OEMCP) return GetOEMCP();
  return codePage;
}

// ---------------------------------------------------------------------------
// Output of one conversion: the units written so far, at most Limit of them.
// Characters are appended whole or not at all; Full records that one did not
// fit, which is where a truncating conversion stops.
template <class CharT>
struct TOutput {
  std::basic_string<CharT> Text;
  size_t Limit = SIZE_MAX;
  bool Full = false;
  bool Replaced = false;

  bool Append(const CharT* units, size_t count) {
    if (Full) return false;
    if (count > Limit - Text.size()) {
      Full = true;
      return false;
    }
    Text.append(units, count);
    return true;
  }
};

using TWideOutput = TOutput<char16_t>;
using TByteOutput = TOutput<char>;

bool AppendCodePoint(TWideOutput& out, char32_t c) {
  if (c < 0x10000) {
    char16_t unit = static_cast<char16_t>(c);
    return out.Append(&unit, 1);
  }
  c -= 0x10000;
  char16_t pair[2] = {static_cast<char16_t>(0xD800 + (c >> 10)),
                      static_cast<char16_t>(0xDC00 + (c & 0x3FF))};
  return out.Append(pair, 2);
}

bool AppendUtf8(TByteOutput& out, char32_t c) {
  char bytes[4];
  size_t n;
  if (c < 0x80) {
    bytes[0] = static_cast<char>(c);
    n = 1;
  } else if (c < 0x800) {
    bytes[0] = static_cast<char>(0xC0 | (c >> 6));
    bytes[1] = static_cast<char>(0x80 | (c & 0x3F));
    n = 2;
  } else if (c < 0x10000) {
    bytes[0] = static_cast<char>(0xE0 | (c >> 12));
    bytes[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | (c & 0x3F));
    n = 3;
  } else {
    bytes[0] = static_cast<char>(0xF0 | (c >> 18));
    bytes[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    bytes[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    bytes[3] = static_cast<char>(0x80 | (c & 0x3F));
    n = 4;
  }
  return out.Append(bytes, n);
}

// Walks UTF-16 code units as code points; a lone surrogate comes back as
// U+FFFD with `malformed` set.
class TUtf16Reader {
 public:
  explicit TUtf16Reader(std::u16string_view text) : FText(text) {}
  bool AtEnd() const { return FPos >= FText.size(); }
  char32_t Next(bool& malformed) {
    char32_t c = FText[FPos++];
    malformed = false;
    if (IsHighSurrogate(c) && FPos < FText.size() && IsLowSurrogate(FText[FPos])) {
      char32_t low = FText[FPos++];
      return 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
    }
    if (IsHighSurrogate(c) || IsLowSurrogate(c)) {
      malformed = true;
      return kReplacementChar;
    }
    return c;
  }

 private:
  std::u16string_view FText;
  size_t FPos = 0;
};

// ---------------------------------------------------------------------------
// UTF-8, decoded with one U+FFFD per maximal invalid subpart.

// Decodes one character at text[pos]; advances pos past it (or past the
// maximal subpart of a malformed sequence, returning U+FFFD then).
char32_t DecodeUtf8Char(std::string_view text, size_t& pos, bool& malformed) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  unsigned char b0 = byte(pos++);
  malformed = false;
  if (b0 < 0x80) return b0;
  int need;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t c;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    c = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    c = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;  // no overlong forms
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    c = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;  // no overlong forms
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    malformed = true;
    return kReplacementChar;
  }
  for (int i = 0; i < need; ++i) {
    if (pos >= text.size() || byte(pos) < lo || byte(pos) > hi) {
      malformed = true;
      return kReplacementChar;
    }
    c = (c << 6) | (byte(pos++) & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  return c;
}

void DecodeUtf8(std::string_view text, TWideOutput& out) {
  out.Text.reserve(std::min(out.Limit, text.size()));
  size_t pos = 0;
  while (pos < text.size()) {
    bool malformed;
    char32_t c = DecodeUtf8Char(text, pos, malformed);
    out.Replaced |= malformed;
    if (!AppendCodePoint(out, c)) return;
  }
}

void EncodeUtf8(std::u16string_view text, TByteOutput& out) {
  TUtf16Reader reader(text);
  while (!reader.AtEnd()) {
    bool malformed;
    char32_t c = reader.Next(malformed);
    out.Replaced |= malformed;
    if (!AppendUtf8(out, c)) return;
  }
}

// UTF-16 as bytes of either order. An odd last byte is malformed.
void DecodeUtf16Bytes(std::string_view bytes, bool bigEndian, TWideOutput& out) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    unsigned b0 = static_cast<unsigned char>(bytes[i]);
    unsigned b1 = static_cast<unsigned char>(bytes[i + 1]);
    units.push_back(static_cast<char16_t>(bigEndian ? (b0 << 8) | b1 : (b1 << 8) | b0));
  }
  TUtf16Reader reader(units);
  while (!reader.AtEnd()) {
    bool malformed;
    char32_t c = reader.Next(malformed);
    out.Replaced |= malformed;
    if (!AppendCodePoint(out, c)) return;
  }
  if (bytes.size() % 2 != 0) {
    out.Replaced = true;
    AppendCodePoint(out, kReplacementChar);
  }
}

void EncodeUtf16Bytes(std::u16string_view text, bool bigEndian, TByteOutput& out) {
  auto put = [&](char16_t unit, char* bytes) {
    bytes[bigEndian ? 0 : 1] = static_cast<char>(unit >> 8);
    bytes[bigEndian ? 1 : 0] = static_cast<char>(unit & 0xFF);
  };
  TUtf16Reader reader(text);
  while (!reader.AtEnd()) {
    bool malformed;
    char32_t c = reader.Next(malformed);
    out.Replaced |= malformed;
    char bytes[4];
    size_t n = 2;
    if (c < 0x10000) {
      put(static_cast<char16_t>(c), bytes);
    } else {
      put(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)), bytes);
      put(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)), bytes + 2);
      n = 4;
    }
    if (!out.Append(bytes, n)) return;
  }
}

// ---------------------------------------------------------------------------
// iconv descriptors: one per code page and direction, created on first use
// and kept for the life of the process. An iconv_t carries shift state
// between calls, so every use holds the descriptor's own lock.

enum class TDirection { Decode, Encode };  // page -> UTF-16, UTF-16 -> page

struct TIconvConverter {
  std::mutex Lock;
  iconv_t Handle;
  size_t MinCharBytes;  // bytes skipped over a malformed character when decoding
};

class TConverterCache {
 public:
  // The converter of the page and direction; null when iconv cannot open it.
  TIconvConverter* Get(unsigned codePage, TDirection direction) {
    std::lock_guard guard(FLock);
    auto key = std::make_pair(codePage, direction);
    auto it = FItems.find(key);
    if (it != FItems.end()) return it->second.get();
    std::unique_ptr<TIconvConverter> converter;
    std::string name = CodePageName(codePage);
    if (!name.empty()) {
      iconv_t handle = direction == TDirection::Decode ? iconv_open(kNativeUtf16, name.c_str())
                                                       : iconv_open(name.c_str(), kNativeUtf16);
      if (handle != reinterpret_cast<iconv_t>(-1)) {
        converter = std::make_unique<TIconvConverter>();
        converter->Handle = handle;
        converter->MinCharBytes = (codePage == 12000 || codePage == 12001) ? 4 : 1;
      }
    }
    return (FItems[key] = std::move(converter)).get();
  }

 private:
  std::mutex FLock;
  std::map<std::pair<unsigned, TDirection>, std::unique_ptr<TIconvConverter>> FItems;
};

TConverterCache& Converters() {
  // Never destroyed: conversions may still run while other statics die.
  static TConverterCache* cache = new TConverterCache;
  return *cache;
}

// Bytes of UTF-16 input skipped over a character the page cannot hold: a
// whole surrogate pair, else one unit.
size_t Utf16CharBytes(const char* src, size_t left) {
  if (left >= 4) {
    char16_t units[2];
    std::memcpy(units, src, sizeof units);
    if (IsHighSurrogate(units[0]) && IsLowSurrogate(units[1])) return 4;
  }
  return std::min<size_t>(left, 2);
}

// Runs iconv over the input into `out`, growing it up to its limit. A
// malformed or unmappable character is replaced by `replacement`; iconv writes
// whole characters only, so running out of room cuts at a character boundary.
template <class CharT>
void RunIconv(TIconvConverter& converter, const char* input, size_t inputBytes,
              std::basic_string_view<CharT> replacement, bool sourceIsUtf16, TOutput<CharT>& out) {
  std::lock_guard guard(converter.Lock);
  iconv(converter.Handle, nullptr, nullptr, nullptr, nullptr);  // initial shift state

  char* src = const_cast<char*>(input);  // iconv's signature; it only reads
  size_t srcLeft = inputBytes;
  size_t used = 0;
  out.Text.assign(std::min(out.Limit, srcLeft + 16), CharT());
  auto grow = [&]() {
    size_t size = out.Text.size();
    if (size >= out.Limit) return false;
    size_t wanted = std::max(size * 2, size + srcLeft + 16);
    out.Text.resize(std::min(wanted, out.Limit));
    return true;
  };

  for (;;) {
    char* dst = reinterpret_cast<char*>(out.Text.data() + used);
    size_t dstLeft = (out.Text.size() - used) * sizeof(CharT);
    bool flushing = srcLeft == 0;  // writes the shift sequence back to the initial state
    size_t result = flushing ? iconv(converter.Handle, nullptr, nullptr, &dst, &dstLeft)
                             : iconv(converter.Handle, &src, &srcLeft, &dst, &dstLeft);
    int error = errno;
    used = (dst - reinterpret_cast<char*>(out.Text.data())) / sizeof(CharT);
    if (result != static_cast<size_t>(-1)) {
      if (flushing) break;
      continue;
    }
    if (error == E2BIG) {
      if (!grow()) {
        out.Full = true;
        break;
      }
      continue;
    }
    if (flushing) break;
    // EILSEQ, or EINVAL for an incomplete character at the end.
    size_t skip =
        sourceIsUtf16 ? Utf16CharBytes(src, srcLeft) : std::min(srcLeft, converter.MinCharBytes);
    bool room = true;
    while (room && out.Text.size() - used < replacement.size()) room = grow();
    if (!room) {
      out.Full = true;
      break;
    }
    std::copy(replacement.begin(), replacement.end(), out.Text.begin() + used);
    used += replacement.size();
    src += skip;
    srcLeft -= skip;
    out.Replaced = true;
  }
  out.Text.resize(used);
}

// Decodes bytes of a resolved code page; false when the page is unknown.
bool Decode(unsigned codePage, std::string_view bytes, TWideOutput& out) {
  switch (codePage) {
    case CP_UTF8:
      DecodeUtf8(bytes, out);
      return true;
    case CP_UTF16LE:
    case CP_UTF16BE:
      DecodeUtf16Bytes(bytes, codePage == CP_UTF16BE, out);
      return true;
  }
  TIconvConverter* converter = Converters().Get(codePage, TDirection::Decode);
  if (!converter) return false;
  static constexpr char16_t kReplacement[] = {char16_t(kReplacementChar)};
  RunIconv<char16_t>(*converter, bytes.data(), bytes.size(), std::u16string_view(kReplacement, 1),
                     false, out);
  return true;
}

// Encodes UTF-16 into a resolved code page; false when the page is unknown.
bool Encode(unsigned codePage, std::u16string_view text, char defaultChar, TByteOutput& out) {
  switch (codePage) {
    case CP_UTF8:
      EncodeUtf8(text, out);
      return true;
    case CP_UTF16LE:
    case CP_UTF16BE:
      EncodeUtf16Bytes(text, codePage == CP_UTF16BE, out);
      return true;
  }
  TIconvConverter* converter = Converters().Get(codePage, TDirection::Encode);
  if (!converter) return false;
  RunIconv<char>(*converter, reinterpret_cast<const char*>(text.data()),
                 text.size() * sizeof(char16_t), std::string_view(&defaultChar, 1), true, out);
  return true;
}

// ASCII text in the process code page when that page keeps ASCII: its
// characters are its bytes, and no iconv descriptor is opened (nor its
// module loaded) for names and SQL that are ASCII.
template <class CharT>
bool IsAsciiOfTheProcessPage(std::basic_string_view<CharT> text, unsigned codePage) {
  if (!AnsiKeepsAscii() || ResolveCodePage(codePage) != GetACP()) return false;
  for (const CharT c : text)
    if (static_cast<std::make_unsigned_t<CharT>>(c) >= 0x80) return false;
  return true;
}
bool IsAsciiOfTheProcessPage(std::string_view text, unsigned codePage) {
  return IsAsciiOfTheProcessPage<char>(text, codePage);
}
bool IsAsciiOfTheProcessPage(std::u16string_view text, unsigned codePage) {
  return IsAsciiOfTheProcessPage<char16_t>(text, codePage);
}

[[noreturn]] void RaiseUnknownCodePage(unsigned codePage) {
  throw EConvertError(Format("Code page %u is not supported", codePage));
}

// Copies a finished conversion into the caller's buffer: the Windows-like
// result of the buffer forms.
template <class CharT>
int FinishBufferForm(const TOutput<CharT>& out, CharT* dst, int dstLen, bool truncate) {
  if ((out.Full && (!truncate || out.Text.empty())) || out.Text.size() > INT_MAX) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (out.Text.empty()) {  // only shift sequences: no character to return
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (dstLen > 0) std::copy(out.Text.begin(), out.Text.end(), dst);
  return static_cast<int>(out.Text.size());
}

}  // namespace

unsigned GetACP() { return gACP.load(std::memory_order_relaxed); }

bool AnsiKeepsAscii() { return gACPKeepsAscii.load(std::memory_order_relaxed); }

void SetACP(unsigned codePage) {
  if (codePage == CP_ACP || codePage == CP_OEMCP || codePage == CP_UTF16LE ||
      codePage == CP_UTF16BE || codePage == 12000 || codePage == 12001 ||
      !IsValidCodePage(codePage))
    RaiseUnknownCodePage(codePage);
  std::string probe;
  for (int c = 0; c < 0x80; ++c) probe += static_cast<char>(c);
  // Both ways: the conversions below skip iconv for ASCII text of the
  // process page in either direction.
  bool replaced = false;
  const AnsiString bytes = Utf8ToAnsi(probe, codePage, '?', &replaced);
  const std::u16string units = AnsiToWide(probe, codePage);
  gACPKeepsAscii.store(
      !replaced && bytes == probe && units == std::u16string(probe.begin(), probe.end()),
      std::memory_order_relaxed);
  gACP.store(codePage, std::memory_order_relaxed);
}

unsigned GetOEMCP() { return GetACP() == 1251 ? 866 : 437; }

std::string CodePageName(unsigned codePage) {
  codePage = ResolveCodePage(codePage);
  static const std::map<unsigned, const char*> kNames = {
      {CP_UTF16LE, "UTF-16LE"}, {CP_UTF16BE, "UTF-16BE"}, {12000, "UTF-32LE"},
      {12001, "UTF-32BE"},      {CP_UTF7, "UTF-7"},       {CP_UTF8, "UTF-8"},
      {20127, "ASCII"},         {28591, "ISO-8859-1"},    {28592, "ISO-8859-2"},
      {28593, "ISO-8859-3"},    {28594, "ISO-8859-4"},    {28595, "ISO-8859-5"},
      {28596, "ISO-8859-6"},    {28597, "ISO-8859-7"},    {28598, "ISO-8859-8"},
      {28599, "ISO-8859-9"},    {28600, "ISO-8859-10"},   {28601, "ISO-8859-11"},
      {28603, "ISO-8859-13"},   {28604, "ISO-8859-14"},   {28605, "ISO-8859-15"},
      {28606, "ISO-8859-16"},   {20866, "KOI8-R"},        {21866, "KOI8-U"},
      {10000, "MACINTOSH"},     {10007, "MAC-CYRILLIC"},  {10029, "MAC-CENTRALEUROPE"},
      {1361, "JOHAB"},          {20932, "EUC-JP"},        {51932, "EUC-JP"},
      {51936, "EUC-CN"},        {51949, "EUC-KR"},        {54936, "GB18030"},
      {50220, "ISO-2022-JP"},   {50221, "ISO-2022-JP"},   {50222, "ISO-2022-JP"},
      {50225, "ISO-2022-KR"},   {50227, "ISO-2022-CN"},
  };
  auto it = kNames.find(codePage);
  if (it != kNames.end()) return it->second;
  // The Windows pages (1250-1258, 874, 932, 936, 949, 950) and the DOS and
  // EBCDIC pages carry their number in iconv's name.
  if (codePage >= 37 && codePage < 10000) return "CP" + std::to_string(codePage);
  return std::string();
}

bool IsValidCodePage(unsigned codePage) {
  codePage = ResolveCodePage(codePage);
  switch (codePage) {
    case CP_UTF8:
    case CP_UTF16LE:
    case CP_UTF16BE:
      return true;
  }
  return Converters().Get(codePage, TDirection::Decode) != nullptr &&
         Converters().Get(codePage, TDirection::Encode) != nullptr;
}

int MaxCharSize(unsigned codePage) {
  switch (ResolveCodePage(codePage)) {
    case CP_UTF16LE:
    case CP_UTF16BE:
    case 932:
    case 936:
    case 949:
    case 950:
    case 1361:
    case 51936:
    case 51949:
      return 2;
    case 20932:
    case 51932:
      return 3;
    case CP_UTF8:
    case 12000:
    case 12001:
    case 54936:
      return 4;
    case CP_UTF7:
    case 50220:
    case 50221:
    case 50222:
    case 50225:
    case 50227:
      return 5;  // shift sequences around a character
    default:
      return 1;
  }
}

int GetLastError() { return tLastError; }
void SetLastError(int code) { tLastError = code; }

std::string CodePageErrorMessage(int code) {
  switch (code) {
    case 0:
      return "The operation completed successfully.";
    case ERROR_INVALID_PARAMETER:
      return "The parameter is incorrect.";
    case ERROR_INSUFFICIENT_BUFFER:
      return "The data area passed to a system call is too small.";
    case ERROR_NO_UNICODE_TRANSLATION:
      return "No mapping for the Unicode character exists in the target multi-byte code page.";
  }
  return Format("Unknown error %d", code);
}

void RaiseLastCodePageError() {
  int code = GetLastError();
  throw EOSError(Format("System Error.  Code: %d.\n%s", code, CodePageErrorMessage(code)), code);
}

int MultiByteToWideChar(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstLen,
                        bool truncate) {
  if (!src || srcLen == 0 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length = srcLen < 0 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  TWideOutput out;
  if (dstLen > 0) out.Limit = static_cast<size_t>(dstLen);
  if (!Decode(ResolveCodePage(codePage), std::string_view(src, length), out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return FinishBufferForm(out, dst, dstLen, truncate);
}

int WideCharToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar, bool* usedDefaultChar, bool truncate) {
  if (!src || srcLen == 0 || dstLen < 0 || (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t length =
      srcLen < 0 ? std::char_traits<char16_t>::length(src) + 1 : static_cast<size_t>(srcLen);
  TByteOutput out;
  if (dstLen > 0) out.Limit = static_cast<size_t>(dstLen);
  if (!Encode(ResolveCodePage(codePage), std::u16string_view(src, length),
              defaultChar ? *defaultChar : '?', out)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (usedDefaultChar) *usedDefaultChar = out.Replaced;
  return FinishBufferForm(out, dst, dstLen, truncate);
}

std::u16string AnsiToWide(std::string_view text, unsigned codePage) {
  if (IsAsciiOfTheProcessPage(text, codePage)) return std::u16string(text.begin(), text.end());
  TWideOutput out;
  if (!Decode(ResolveCodePage(codePage), text, out)) RaiseUnknownCodePage(codePage);
  return std::move(out.Text);
}

AnsiString WideToAnsi(std::u16string_view text, unsigned codePage, char defaultChar,
                      bool* usedDefaultChar) {
  if (IsAsciiOfTheProcessPage(text, codePage)) {
    if (usedDefaultChar) *usedDefaultChar = false;
    return AnsiString(text.begin(), text.end());
  }
  TByteOutput out;
  if (!Encode(ResolveCodePage(codePage), text, defaultChar, out)) RaiseUnknownCodePage(codePage);
  if (usedDefaultChar) *usedDefaultChar = out.Replaced;
  return std::move(out.Text);
}

std::u16string Utf8ToUtf16(std::string_view text) {
  TWideOutput out;
  DecodeUtf8(text, out);
  return std::move(out.Text);
}

std::string Utf16ToUtf8(std::u16string_view text) {
  // 7-bit text, the most common, is the same characters in UTF-8.
  std::string ascii(text.size(), '\0');
  size_t i = 0;
  while (i < text.size() && text[i] < 0x80) {
    ascii[i] = static_cast<char>(text[i]);
    ++i;
  }
  if (i == text.size()) return ascii;
  TByteOutput out;
  EncodeUtf8(text, out);
  return std::move(out.Text);
}

std::string AnsiToUtf8(std::string_view text, unsigned codePage) {
  if (IsAsciiOfTheProcessPage(text, codePage)) return std::string(text);
  return Utf16ToUtf8(AnsiToWide(text, codePage));
}

AnsiString Utf8ToAnsi(std::string_view text, unsigned codePage, char defaultChar,
                      bool* usedDefaultChar) {
  if (IsAsciiOfTheProcessPage(text, codePage)) {
    if (usedDefaultChar) *usedDefaultChar = false;
    return AnsiString(text);
  }
  return WideToAnsi(Utf8ToUtf16(text), codePage, defaultChar, usedDefaultChar);
}

std::string ConvertCodePage(std::string_view text, unsigned fromCodePage, unsigned toCodePage) {
  unsigned from = ResolveCodePage(fromCodePage);
  unsigned to = ResolveCodePage(toCodePage);
  if (from == to) {
    if (!IsValidCodePage(from)) RaiseUnknownCodePage(fromCodePage);
    return std::string(text);
  }
  return WideToAnsi(AnsiToWide(text, from), to);
}

bool IsValidUtf8(std::string_view text) {
  size_t pos = 0;
  while (pos < text.size()) {
    bool malformed;
    DecodeUtf8Char(text, pos, malformed);
    if (malformed) return false;
  }
  return true;
}

}  // namespace vex
