// TStringConverters: the value converters that read one of the four text
// storage forms (dtAStr, dtExtAStr, dtWStr, dtExtWStr) and write text, a text
// blob, binary data, a variant or GUID text.
//
// Class functions only, named <Source>To<Destination> after the data types
// without their dt prefix; each takes a TConvertInfo and returns a status,
// never raising for a bad value. Offsets and lengths count units of the text
// they apply to (bytes of ANSI text, 16-bit units of UTF-16 text, bytes of a
// binary destination); a source that must be re-encoded first (ANSI to UTF-16
// or back, through the process ANSI code page) is converted whole and then
// counted in units of the converted text.
#pragma once

#include <string>

#include "CRDataTypeMap.h"

namespace vex {

class TStringConverters : public TConverterHelpers {
 public:
  // ---- Reading a text source (shared with the parsing converters) ----

  // The ANSI text at Source (dtAStr, up to its zero byte) or in the heap
  // buffer whose address the Source slot holds (dtExtAStr; no buffer reads
  // as empty text).
  static AnsiString ReadAStrSource(const TConvertInfo& convertInfo);
  static AnsiString ReadExtAStrSource(const TConvertInfo& convertInfo);
  // The same for UTF-16 text.
  static std::u16string ReadWStrSource(const TConvertInfo& convertInfo);
  static std::u16string ReadExtWStrSource(const TConvertInfo& convertInfo);

  // ---- The converters, by destination ----

  // To dtAStr
  static TConvertStatus AStrToAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToAStr(TConvertInfo& convertInfo);
  static TConvertStatus WStrToAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToAStr(TConvertInfo& convertInfo);
  // To dtExtAStr
  static TConvertStatus AStrToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus WStrToExtAStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToExtAStr(TConvertInfo& convertInfo);
  // To dtWStr
  static TConvertStatus AStrToWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToWStr(TConvertInfo& convertInfo);
  static TConvertStatus WStrToWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToWStr(TConvertInfo& convertInfo);
  // To dtExtWStr
  static TConvertStatus AStrToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus WStrToExtWStr(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToExtWStr(TConvertInfo& convertInfo);
  // To dtMemo
  static TConvertStatus AStrToMemo(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToMemo(TConvertInfo& convertInfo);
  static TConvertStatus WStrToMemo(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToMemo(TConvertInfo& convertInfo);
  // To dtWideMemo
  static TConvertStatus AStrToWideMemo(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToWideMemo(TConvertInfo& convertInfo);
  static TConvertStatus WStrToWideMemo(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToWideMemo(TConvertInfo& convertInfo);
  // To dtBytes
  static TConvertStatus AStrToBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToBytes(TConvertInfo& convertInfo);
  static TConvertStatus WStrToBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToBytes(TConvertInfo& convertInfo);
  // To dtVarBytes
  static TConvertStatus AStrToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus WStrToVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToVarBytes(TConvertInfo& convertInfo);
  // To dtExtVarBytes
  static TConvertStatus AStrToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus WStrToExtVarBytes(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToExtVarBytes(TConvertInfo& convertInfo);
  // To dtVariant
  static TConvertStatus AStrToVariant(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToVariant(TConvertInfo& convertInfo);
  static TConvertStatus WStrToVariant(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToVariant(TConvertInfo& convertInfo);
  // To dtGuid
  static TConvertStatus AStrToGuid(TConvertInfo& convertInfo);
  static TConvertStatus ExtAStrToGuid(TConvertInfo& convertInfo);
  static TConvertStatus WStrToGuid(TConvertInfo& convertInfo);
  static TConvertStatus ExtWStrToGuid(TConvertInfo& convertInfo);
};

}  // namespace vex
