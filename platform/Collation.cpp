#include "Collation.h"

#include <unicode/utf16.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "CodePages.h"
#include "Exceptions.h"
#include "Format.h"
#include "Icu.h"

namespace vex {
namespace {

struct TCollatorClose {
  void operator()(UCollator* collator) const { Icu().ucol_close(collator); }
};
using TCollator = std::unique_ptr<UCollator, TCollatorClose>;

// The process collator: one instance per strength, both built from the same
// locale. ICU collators are safe to share for comparison (const calls).
struct TCollationState {
  std::shared_mutex Lock;
  std::string LocaleName;
  TCollator CaseSensitive;  // tertiary strength
  TCollator IgnoreCase;     // secondary strength: case ignored
};

TCollator CreateCollator(const char* localeId, UColAttributeValue strength,
                         const std::string& localeName) {
  const TIcuFunctions& icu = Icu();
  UErrorCode status = U_ZERO_ERROR;
  TCollator collator(icu.ucol_open(localeId, &status));
  if (U_SUCCESS(status)) {
    icu.ucol_setAttribute(collator.get(), UCOL_STRENGTH, strength, &status);
    // Punctuation and symbols are ordered, not skipped (string sort).
    icu.ucol_setAttribute(collator.get(), UCOL_ALTERNATE_HANDLING, UCOL_NON_IGNORABLE, &status);
    // Canonically equivalent texts (composed or decomposed accents) compare equal.
    icu.ucol_setAttribute(collator.get(), UCOL_NORMALIZATION_MODE, UCOL_ON, &status);
  }
  if (U_FAILURE(status))
    throw Exception(Format("Collator for locale \"%s\" cannot be created: %s", localeName,
                           icu.u_errorName(status)));
  return collator;
}

// Whether the process collator follows the root rules: texts of printable
// ASCII alone are then compared without it (see ComparePrintableAscii), so a
// process that compares only such names (options, parameters, tables and
// folders) never loads the collation data.
std::atomic<bool> gRootLocale{true};

bool IsRootLocaleName(const std::string& localeName) {
  return localeName.empty() || localeName == "root";
}

void BuildState(TCollationState& state, const std::string& localeName) {
  // The root locale as it stands: canonicalizing its name loads the alias
  // tables, a tenth of the start of a short program.
  const bool root = IsRootLocaleName(localeName);
  char canonical[ULOC_FULLNAME_CAPACITY] = "root";
  if (!root) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t length =
        Icu().uloc_canonicalize(localeName.c_str(), canonical, sizeof canonical, &status);
    if (U_FAILURE(status) || length >= int32_t(sizeof canonical))
      throw Exception(Format("Collator for locale \"%s\" cannot be created: %s", localeName,
                             U_FAILURE(status) ? Icu().u_errorName(status) : "name too long"));
  }
  auto caseSensitive = CreateCollator(canonical, UCOL_TERTIARY, localeName);
  auto ignoreCase = CreateCollator(canonical, UCOL_SECONDARY, localeName);
  state.LocaleName = localeName.empty() ? "root" : localeName;
  state.CaseSensitive = std::move(caseSensitive);
  state.IgnoreCase = std::move(ignoreCase);
}

TCollationState& State() {
  // Never destroyed: comparisons may still run while other statics die.
  // A state whose build fails (ICU cannot be loaded) is freed, and the
  // next comparison tries again.
  static TCollationState* state = [] {
    auto s = std::make_unique<TCollationState>();
    BuildState(*s, "root");
    return s.release();
  }();
  return *state;
}

// Printable ASCII (blank to tilde): under the root rules with punctuation
// not ignored, each such character is one collation element of its own
// primary weight, upper and lower case of a letter sharing one.
bool IsPrintableAscii(std::string_view text) {
  for (const char c : text)
    if (c < ' ' || c > '~') return false;
  return true;
}

// The root order of the printable ASCII characters: blank, punctuation and
// symbols, digits, then letters without regard to case.
constexpr std::string_view kRootAsciiOrder =
    " _-,;:!?.'\"()[]{}@*/\\&#%`^+<=>|~$0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";

struct TAsciiWeights {
  unsigned char Primary[128] = {};
  constexpr TAsciiWeights() {
    for (size_t i = 0; i < kRootAsciiOrder.size(); ++i) {
      const auto c = static_cast<unsigned char>(kRootAsciiOrder[i]);
      Primary[c] = static_cast<unsigned char>(i + 1);
      if (c >= 'A' && c <= 'Z') Primary[c + ('a' - 'A')] = static_cast<unsigned char>(i + 1);
    }
  }
};
constexpr TAsciiWeights kAsciiWeights;

// The root rules over printable ASCII, as the collator applies them: first
// the primary weights (a prefix before the longer text); then, at tertiary
// strength, the first difference in case decides, lowercase first
// (CollationTest.PrintableAsciiComparesAsTheCollatorDoes).
int ComparePrintableAscii(std::string_view s1, std::string_view s2, bool ignoreCase) {
  const size_t common = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char a = kAsciiWeights.Primary[static_cast<unsigned char>(s1[i])];
    const unsigned char b = kAsciiWeights.Primary[static_cast<unsigned char>(s2[i])];
    if (a != b) return a < b ? -1 : 1;
  }
  if (s1.size() != s2.size()) return s1.size() < s2.size() ? -1 : 1;
  if (!ignoreCase)
    for (size_t i = 0; i < common; ++i)
      if (s1[i] != s2[i]) return s1[i] >= 'a' ? -1 : 1;  // the same letter in two cases
  return 0;
}

int Sign(UCollationResult result) {
  return result == UCOL_LESS ? -1 : result == UCOL_GREATER ? 1 : 0;
}

// Maps every code point on its own (simple case mapping): the text keeps
// its number of characters, whatever the locale. Seven-bit text maps its
// letters A to Z alone, as ICU does, without loading it.
std::string MapCase(std::string_view text, bool upper) {
  if (std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; })) {
    std::string result(text);
    for (char& c : result) {
      if (upper && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      if (!upper && c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return result;
  }
  const TIcuFunctions& icu = Icu();
  UChar32 (*map)(UChar32) = upper ? icu.u_toupper : icu.u_tolower;
  std::u16string units = Utf8ToUtf16(text);
  std::u16string result;
  result.reserve(units.size());
  for (size_t i = 0; i < units.size();) {
    UChar32 c;
    U16_NEXT(units.data(), i, units.size(), c);
    c = map(c);
    if (U_IS_BMP(c)) {
      result += static_cast<char16_t>(c);
    } else {
      result += static_cast<char16_t>(U16_LEAD(c));
      result += static_cast<char16_t>(U16_TRAIL(c));
    }
  }
  return Utf16ToUtf8(result);
}

}  // namespace

std::string CollationLocale() {
  TCollationState& state = State();
  std::shared_lock guard(state.Lock);
  return state.LocaleName;
}

void SetCollationLocale(const std::string& localeName) {
  TCollationState& state = State();
  std::unique_lock guard(state.Lock);
  BuildState(state, localeName);
  gRootLocale.store(IsRootLocaleName(localeName), std::memory_order_relaxed);
}

int CompareStringW(std::u16string_view s1, std::u16string_view s2, bool ignoreCase) {
  TCollationState& state = State();
  std::shared_lock guard(state.Lock);
  const UCollator* collator = ignoreCase ? state.IgnoreCase.get() : state.CaseSensitive.get();
  return Sign(Icu().ucol_strcoll(collator, s1.data(), static_cast<int32_t>(s1.size()), s2.data(),
                                 static_cast<int32_t>(s2.size())));
}

int CompareStringA(std::string_view s1, std::string_view s2, bool ignoreCase) {
  return CompareStringW(AnsiToWide(s1), AnsiToWide(s2), ignoreCase);
}

int CompareStringUtf8(std::string_view s1, std::string_view s2, bool ignoreCase) {
  if (gRootLocale.load(std::memory_order_relaxed) && IsPrintableAscii(s1) && IsPrintableAscii(s2))
    return ComparePrintableAscii(s1, s2, ignoreCase);
  TCollationState& state = State();
  std::shared_lock guard(state.Lock);
  const UCollator* collator = ignoreCase ? state.IgnoreCase.get() : state.CaseSensitive.get();
  UErrorCode status = U_ZERO_ERROR;
  return Sign(Icu().ucol_strcollUTF8(collator, s1.data(), static_cast<int32_t>(s1.size()),
                                     s2.data(), static_cast<int32_t>(s2.size()), &status));
}

std::string Utf8UpperCase(std::string_view text) { return MapCase(text, true); }

std::string Utf8LowerCase(std::string_view text) { return MapCase(text, false); }

}  // namespace vex
