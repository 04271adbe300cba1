// Collation: the process collator, through which every locale-aware text
// comparison and case mapping of the library runs. One ICU collator for the
// process, root locale by default, settable (tests change it through the
// same call); the Linux locale is never read. Thread-safe: comparisons share
// the collator under a reader lock, SetCollationLocale swaps it under the
// writer lock.
//
// Comparisons sort as a "string sort": punctuation and symbols take part in
// the order (before digits and letters) instead of being ignored. Case-
// insensitive comparison ignores case differences only; accents still count.
// Results are -1, 0 or 1. Under the root rules, texts of ASCII letters and
// digits alone are compared without the collator, in the order it gives them:
// a process that compares only such names never loads the collation data.
#pragma once

#include <string>
#include <string_view>

namespace vex {

// The locale of the process collator ("root" by default).
// Any ICU locale name is accepted ("ru", "de_DE", "root" or ""); a name ICU
// does not know falls back to the root rules.
std::string CollationLocale();
void SetCollationLocale(const std::string& localeName);

int CompareStringW(std::u16string_view s1, std::u16string_view s2, bool ignoreCase);
// ANSI bytes, decoded through the process ANSI code page.
int CompareStringA(std::string_view s1, std::string_view s2, bool ignoreCase);
// UTF-8 text; malformed bytes compare as U+FFFD.
int CompareStringUtf8(std::string_view s1, std::string_view s2, bool ignoreCase);

// Case mapping of UTF-8 text, one character at a time by the Unicode simple
// mappings, the same in every locale: the number of characters never changes
// ("ß" stays "ß", "i" becomes "I" even for Turkish).
std::string Utf8UpperCase(std::string_view text);
std::string Utf8LowerCase(std::string_view text);

}  // namespace vex
