// Icu: the ICU functions this program calls, looked up in ICU's libraries
// the first time one is needed, not when the program starts.
//
// Linked at start-up, ICU's two libraries are mapped and every symbol they
// use is bound before main (Debian builds them with immediate binding): a
// few milliseconds of every short program (a converter run, a tool that
// reads one table), most of which never compares a text outside printable
// ASCII or changes the case of a letter beyond it. Loaded here instead, they
// cost that only in the process that needs them.
//
// The libraries are the ICU these headers come from (its major version
// names both the files and the symbols). Loading happens once per process,
// under a once-flag: concurrent first callers wait for it. A library or a
// symbol that cannot be found raises an Exception naming it, at every call
// (nothing is half loaded: a table of functions is complete or absent).
#pragma once

#include <unicode/ucol.h>
#include <unicode/uloc.h>

namespace vex {

struct TIcuFunctions {
  UCollator* (*ucol_open)(const char* locale, UErrorCode* status);
  void (*ucol_close)(UCollator* collator);
  void (*ucol_setAttribute)(UCollator* collator, UColAttribute attribute, UColAttributeValue value,
                            UErrorCode* status);
  UCollationResult (*ucol_strcoll)(const UCollator* collator, const UChar* source,
                                   int32_t sourceLength, const UChar* target, int32_t targetLength);
  UCollationResult (*ucol_strcollUTF8)(const UCollator* collator, const char* source,
                                       int32_t sourceLength, const char* target,
                                       int32_t targetLength, UErrorCode* status);
  int32_t (*uloc_canonicalize)(const char* localeId, char* name, int32_t capacity,
                               UErrorCode* status);
  const char* (*u_errorName)(UErrorCode code);
  UChar32 (*u_foldCase)(UChar32 c, uint32_t options);
  UChar32 (*u_tolower)(UChar32 c);
  UChar32 (*u_toupper)(UChar32 c);
};

// The functions, loaded on the first call; raises when ICU cannot be loaded.
const TIcuFunctions& Icu();

}  // namespace vex
