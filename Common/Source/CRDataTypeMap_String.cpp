// The string converters: text sources into text, binary, variant and GUID
// destinations and text blobs.
#include <algorithm>
#include <cstring>

#include "ByteOrder.h"
#include "CRDataTypeMap_Blob.h"
#include "CRDataTypeMap_String.h"
#include "CRFunctions.h"
#include "CodePages.h"
#include "MemData.h"
#include "Variants.h"

namespace vex {

namespace {

// Slot holds the address of the text, not the text. The memcpy reads it byte by byte, so the slot
// needs no pointer alignment.
void* ReadSlotPointer(const void* slot) {
  void* p;
  std::memcpy(&p, slot, sizeof p);
  return p;
}

// The text ends at its first zero unit; SourceLen is not consulted, so a source without a
// terminator would be read past its end. The result is a copy and no longer depends on the source
// buffer.
template <class TChar>
std::basic_string<TChar> ReadZeroTerminated(const void* text) {
  // Constructing a basic_string from a null pointer is undefined, so a missing buffer has to be
  // turned into empty text here.
  if (text == nullptr) return {};
  return std::basic_string<TChar>(static_cast<const TChar*>(text));
}

// The four source forms, and how each becomes ANSI or UTF-16 text.
enum class TTextSource { AStr, ExtAStr, WStr, ExtWStr };

// Must agree with the return types in ReadSource: true exactly for the forms that yield a
// std::u16string, false for those that yield an AnsiString.
constexpr bool IsWideSource(TTextSource source) {
  return source == TTextSource::WStr || source == TTextSource::ExtWStr;
}

// The return type is deduced per instantiation. The if constexpr branches that do not match are
// discarded, so just one return counts and the two string types never clash.
template <TTextSource Source>
auto ReadSource(const TConvertInfo& convertInfo) {
  if constexpr (Source == TTextSource::AStr) return TStringConverters::ReadAStrSource(convertInfo);
  if constexpr (Source == TTextSource::ExtAStr)
    return TStringConverters::ReadExtAStrSource(convertInfo);
  if constexpr (Source == TTextSource::WStr) return TStringConverters::ReadWStrSource(convertInfo);
  if constexpr (Source == TTextSource::ExtWStr)
    return TStringConverters::ReadExtWStrSource(convertInfo);
}

// Conversion takes place only when the source is UTF-16. Since the whole text is converted before
// any offset is applied, SourceOffset and SourceLen later count bytes of the result.
template <TTextSource Source>
AnsiString ReadAsAnsi(const TConvertInfo& convertInfo) {
  if constexpr (IsWideSource(Source))
    return WideToAnsi(ReadSource<Source>(convertInfo));
  else
    return ReadSource<Source>(convertInfo);
}

template <TTextSource Source>
std::u16string ReadAsWide(const TConvertInfo& convertInfo) {
  if constexpr (IsWideSource(Source))
    return ReadSource<Source>(convertInfo);
  else
    return AnsiToWide(ReadSource<Source>(convertInfo));
}

// The stored units of the text as bytes: ANSI bytes, or UTF-16 units low
// byte first.
template <TTextSource Source>
std::string ReadAsBytes(const TConvertInfo& convertInfo) {
  // No code page is involved here: the same text gives different bytes by source form. "AB" is 41
  // 42 from an ANSI source and 41 00 42 00 from a UTF-16 one.
  if constexpr (IsWideSource(Source)) {
    const std::u16string text = ReadSource<Source>(convertInfo);
    std::string bytes(2 * text.size(), '\0');
    // WriteLE16 fixes the byte order whatever the machine's own is: unit i fills bytes 2*i and 2*i
    // + 1, low byte first.
    for (size_t i = 0; i < text.size(); ++i) WriteLE16(ByteSpan(bytes), 2 * i, text[i]);
    return bytes;
  } else {
    return ReadSource<Source>(convertInfo);
  }
}

// A refused truncation leaves DestLen at the room, as the bounded copy
// decreases it by DestOffset before deciding.
TConvertStatus ReportRoomOnRefusal(TConvertInfo& convertInfo, int capacity, TConvertStatus status) {
  // With a room of 20 and a DestOffset of 5, a refusal reports DestLen 15. When errors are
  // ignored, or on success, DestLen stays as the write helper left it.
  if (status != csSuccess && !convertInfo.IgnoreConvertErrors)
    convertInfo.DestLen = capacity - convertInfo.DestOffset;
  return status;
}

// The Ext forms store the address of a heap buffer in the slot, so their writers also need the
// StringHeap; the other two write the text into Dest itself.
enum class TTextDest { AStr, ExtAStr, WStr, ExtWStr };

template <TTextSource Source, TTextDest Dest>
TConvertStatus TextToText(TConvertInfo& convertInfo) {
  TConvertInfo& ci = convertInfo;
  // Read before the write, because the helper changes DestLen and ReportRoomOnRefusal needs the
  // caller's figure.
  const int capacity = ci.DestLen;
  TConvertStatus status;
  if constexpr (Dest == TTextDest::AStr || Dest == TTextDest::ExtAStr) {
    // The writers get a bare pointer into this local string, so it has to stay alive until the
    // write call returns. The destination decides the encoding, and ReadAsAnsi converts only if
    // the source differs.
    const AnsiString text = ReadAsAnsi<Source>(ci);
    if constexpr (Dest == TTextDest::AStr)
      status = TConverterHelpers::WriteAStr(text.c_str(), ci.SourceOffset, ci.SourceLen, ci.Dest,
                                            ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
    else
      status = TConverterHelpers::WriteExtAStr(ci.StringHeap, text.c_str(), ci.SourceOffset,
                                               ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen,
                                               ci.IgnoreConvertErrors);
  } else {
    const std::u16string text = ReadAsWide<Source>(ci);
    if constexpr (Dest == TTextDest::WStr)
      status = TConverterHelpers::WriteWStr(text.c_str(), ci.SourceOffset, ci.SourceLen, ci.Dest,
                                            ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
    else
      status = TConverterHelpers::WriteExtWStr(ci.StringHeap, text.c_str(), ci.SourceOffset,
                                               ci.SourceLen, ci.Dest, ci.DestOffset, ci.DestLen,
                                               ci.IgnoreConvertErrors);
  }
  return ReportRoomOnRefusal(ci, capacity, status);
}

// The text into the memo's blob: ANSI into an ANSI blob (dtMemo), UTF-16
// into a Unicode one (dtWideMemo). A room and a DestOffset of 0 or less
// take the whole text.
template <TTextSource Source, bool Wide>
TConvertStatus TextToMemo(TConvertInfo& convertInfo) {
  TConvertInfo& ci = convertInfo;
  // Wide selects the encoding of the blob and Source that of the text, so a conversion happens
  // only where the two differ. DestLen is left as the blob writer leaves it, without the
  // ReportRoomOnRefusal step of the text and binary destinations.
  if constexpr (Wide)
    return TBlobConverters::WriteWStrToBlob(ReadAsWide<Source>(ci), ci.SourceOffset, ci.SourceLen,
                                            ci.Dest, ci.DestOffset, ci.DestLen,
                                            ci.IgnoreConvertErrors);
  else
    return TBlobConverters::WriteAStrToBlob(ReadAsAnsi<Source>(ci), ci.SourceOffset, ci.SourceLen,
                                            ci.Dest, ci.DestOffset, ci.DestLen,
                                            ci.IgnoreConvertErrors);
}

enum class TBinaryDest { Bytes, VarBytes, ExtVarBytes };

// Copies the stored units instead of decoding them: hexadecimal digits in the text, for example,
// arrive as character codes and not as the bytes they spell.
template <TTextSource Source, TBinaryDest Dest>
TConvertStatus TextToBinary(TConvertInfo& convertInfo) {
  TConvertInfo& ci = convertInfo;
  const int capacity = ci.DestLen;
  const std::string bytes = ReadAsBytes<Source>(ci);
  // Replaces the caller's SourceLen with the size in bytes of the whole text. The size must be
  // passed explicitly, as UTF-16 data contains zero bytes inside the text ("AB" holds two) and
  // cannot be measured by a terminator.
  ci.SourceLen = static_cast<int>(bytes.size());
  TConvertStatus status;
  if constexpr (Dest == TBinaryDest::Bytes)
    status =
        TConverterHelpers::WriteBufToBytes(bytes.data(), ci.SourceOffset, ci.SourceLen, ci.Dest,
                                           ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
  else if constexpr (Dest == TBinaryDest::VarBytes)
    status =
        TConverterHelpers::WriteBufToVarBytes(bytes.data(), ci.SourceOffset, ci.SourceLen, ci.Dest,
                                              ci.DestOffset, ci.DestLen, ci.IgnoreConvertErrors);
  else
    status = TConverterHelpers::WriteBufToExtVarBytes(ci.StringHeap, bytes.data(), ci.SourceOffset,
                                                      ci.SourceLen, ci.Dest, ci.DestOffset,
                                                      ci.DestLen, ci.IgnoreConvertErrors);
  return ReportRoomOnRefusal(ci, capacity, status);
}

// The whole text as a string variant: ANSI text as an ANSI string, UTF-16
// text as an OLE string. SourceLen receives the size in bytes.
template <TTextSource Source>
TConvertStatus TextToVariant(TConvertInfo& convertInfo) {
  // The value goes into the variant object that the Dest slot refers to; the slot's own bytes are
  // not written here.
  TVariantObject* object = TConverterHelpers::VariantObjectInSlot(convertInfo.Dest);
  if constexpr (IsWideSource(Source)) {
    std::u16string text = ReadSource<Source>(convertInfo);
    // Taken before the move below, after which the size of text is unspecified. "AB" reports 4
    // here and 2 in the ANSI branch.
    convertInfo.SourceLen = static_cast<int>(2 * text.size());
    object->SetValue(Variant::FromOleStr(std::move(text)));
  } else {
    AnsiString text = ReadSource<Source>(convertInfo);
    convertInfo.SourceLen = static_cast<int>(text.size());
    object->SetValue(Variant::FromAnsi(std::move(text)));
  }
  // Nothing is cut or refused on this path: offsets, DestLen and IgnoreConvertErrors play no part.
  return csSuccess;
}

constexpr char kZeroGuidText[] = "{00000000-0000-0000-0000-000000000000}";
// 32 hexadecimal digits, 4 hyphens and 2 braces.
constexpr int kGuidTextLength = 38;

// Covers space, tab, line breaks and the other codes up to U+0020; a no-break space (U+00A0) is
// not trimmed.
bool IsBlankOrControl(char16_t c) { return c <= u' '; }

// Braced GUID text as given (letter case kept), or the zero GUID.
template <TTextSource Source>
TConvertStatus TextToGuid(TConvertInfo& convertInfo) {
  // ANSI sources are widened too, so that trimming and the brace checks need only one character
  // type.
  const std::u16string whole = ReadAsWide<Source>(convertInfo);
  // The text kept is the half-open range from first to last. Both loops stop when the ends meet,
  // so blank text leaves an empty range, not a negative length.
  size_t first = 0, last = whole.size();
  while (first < last && IsBlankOrControl(whole[first])) ++first;
  while (last > first && IsBlankOrControl(whole[last - 1])) --last;
  std::u16string text = whole.substr(first, last - first);
  // Each brace is added on its own, so a bare 36-character GUID and one lacking a single brace
  // both come out at 38. Text of one character or none is left alone, as it cannot be a GUID.
  if (text.size() > 1) {
    if (text.front() != u'{') text.insert(text.begin(), u'{');
    if (text.back() != u'}') text.push_back(u'}');
  }
  TGUID guid;
  // Taken from the braced text and not formatted from guid, which serves only as the parser's
  // output; this is what keeps the letter case.
  AnsiString ansi = WideToAnsi(text);
  const bool valid = TryParseGuid(Utf16ToUtf8(text), guid);
  if (!valid) {
    // Leaves before anything is written, so Dest, DestLen and SourceLen keep the caller's values.
    if (!convertInfo.IgnoreConvertErrors) return csInvalidGUIDValue;
    ansi = kZeroGuidText;
  }
  // The room is set to the length of a braced GUID whatever the caller passed, so Dest must be
  // able to take text of that size.
  convertInfo.DestLen = kGuidTextLength;
  const TConvertStatus status =
      TConverterHelpers::WriteStringToAStr(ansi, convertInfo.SourceLen, convertInfo.Dest,
                                           convertInfo.DestLen, convertInfo.IgnoreConvertErrors);
  // The zero GUID may have been written successfully, yet the caller still learns that the source
  // text was invalid.
  return valid ? status : csInvalidGUIDValue;
}

}  // namespace

// ---- Reading a text source ----

AnsiString TStringConverters::ReadAStrSource(const TConvertInfo& convertInfo) {
  return ReadZeroTerminated<char>(convertInfo.Source);
}

AnsiString TStringConverters::ReadExtAStrSource(const TConvertInfo& convertInfo) {
  return ReadZeroTerminated<char>(ReadSlotPointer(convertInfo.Source));
}

// Ends at the first zero unit, not the first zero byte: 'A', whose high byte is zero, does not
// stop it.
std::u16string TStringConverters::ReadWStrSource(const TConvertInfo& convertInfo) {
  return ReadZeroTerminated<char16_t>(convertInfo.Source);
}

std::u16string TStringConverters::ReadExtWStrSource(const TConvertInfo& convertInfo) {
  return ReadZeroTerminated<char16_t>(ReadSlotPointer(convertInfo.Source));
}

// ---- The converters ----

#define VEX_STRING_CONVERTER(Src, Dst, Body)                                  \
  TConvertStatus TStringConverters::Src##To##Dst(TConvertInfo& convertInfo) { \
    constexpr TTextSource kSource = TTextSource::Src;                         \
    return Body;                                                              \
  }

// Defines the four methods of one destination. Body names kSource, which each expansion declares
// for its own source form, so one Body serves all four.
#define VEX_STRING_CONVERTERS(Dst, Body)   \
  VEX_STRING_CONVERTER(AStr, Dst, Body)    \
  VEX_STRING_CONVERTER(ExtAStr, Dst, Body) \
  VEX_STRING_CONVERTER(WStr, Dst, Body)    \
  VEX_STRING_CONVERTER(ExtWStr, Dst, Body)

// The outer parentheses are needed: without them the preprocessor would split Body at the comma
// between the template arguments. A new destination also needs its four declarations in the class.
VEX_STRING_CONVERTERS(AStr, (TextToText<kSource, TTextDest::AStr>(convertInfo)))
VEX_STRING_CONVERTERS(ExtAStr, (TextToText<kSource, TTextDest::ExtAStr>(convertInfo)))
VEX_STRING_CONVERTERS(WStr, (TextToText<kSource, TTextDest::WStr>(convertInfo)))
VEX_STRING_CONVERTERS(ExtWStr, (TextToText<kSource, TTextDest::ExtWStr>(convertInfo)))
VEX_STRING_CONVERTERS(Memo, (TextToMemo<kSource, false>(convertInfo)))
VEX_STRING_CONVERTERS(WideMemo, (TextToMemo<kSource, true>(convertInfo)))
VEX_STRING_CONVERTERS(Bytes, (TextToBinary<kSource, TBinaryDest::Bytes>(convertInfo)))
VEX_STRING_CONVERTERS(VarBytes, (TextToBinary<kSource, TBinaryDest::VarBytes>(convertInfo)))
VEX_STRING_CONVERTERS(ExtVarBytes, (TextToBinary<kSource, TBinaryDest::ExtVarBytes>(convertInfo)))
VEX_STRING_CONVERTERS(Variant, (TextToVariant<kSource>(convertInfo)))
VEX_STRING_CONVERTERS(Guid, (TextToGuid<kSource>(convertInfo)))

#undef VEX_STRING_CONVERTERS
#undef VEX_STRING_CONVERTER

}  // namespace vex
