/*
 * Converts integers to and from text, trims, folds and compares strings, splits path names, and
 * wraps file, folder and clock calls of the system. The integer readers share one parser and
 * differ only in how they report bad text: an exception, a default value or false. The path
 * functions work on the text alone, while the file functions ask the system and mostly answer
 * false or an empty list on failure. FindFiles ties several parts together: it lists a folder,
 * matches names by code point and keeps what FileExists accepts.
 */
#include "SysUtils.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unicode/uchar.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <memory>
#include <thread>

#include "CodePages.h"
#include "Collation.h"
#include "Exceptions.h"
#include "Format.h"
#include "Icu.h"

namespace vex {
namespace {

// The cast matters: bytes of multi-byte UTF-8 characters are 0x80 or above, and as negative chars
// they would count as blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

int Sign(int value) { return value < 0 ? -1 : value > 0 ? 1 : 0; }

// Parses the integer syntax of StrToInt into the bits of a `bits`-bit value
// (32 or 64). Signed: a decimal text must fit the signed range; unsigned: any
// value of the width, and a minus sign only before a zero value ("-0", "-000").
bool ParseIntegerBits(std::string_view text, int bits, bool isSigned, uint64_t& bitsValue) {
  // Only leading spaces are skipped; a tab, or a space after the number, makes the text invalid.
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  unsigned base = 10;
  if (i < text.size() && (text[i] == '$' || text[i] == 'x' || text[i] == 'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    base = 16;
    i += 2;
  }
  // Nothing is left after the sign or prefix, so "", "-", "$" and "0x" are refused; a lone "0" has
  // no prefix and goes on as a decimal digit.
  if (i == text.size()) return false;

  const uint64_t unsignedMax = bits == 64 ? UINT64_MAX : UINT32_MAX;
  // The negative side reaches one further: with 32 bits, decimal texts run from -2147483648 to
  // 2147483647, while "$FFFFFFFF" is accepted and becomes -1 in the signed form.
  const uint64_t signedMax = unsignedMax >> 1;
  // A hexadecimal text may use every bit; a signed decimal one must fit the signed range.
  const uint64_t max = base == 16 || !isSigned ? unsignedMax : negative ? signedMax + 1 : signedMax;
  uint64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    char c = text[i];
    unsigned digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return false;
    // Tests before multiplying, so the 64-bit magnitude cannot wrap. With max 2147483647 and
    // magnitude 214748364, a digit 7 gives the limit 214748364 and passes, but a digit 8 gives
    // 214748363 and is refused.
    if (magnitude > (max - digit) / base) return false;
    magnitude = magnitude * base + digit;
  }
  if (negative && !isSigned && magnitude != 0) return false;
  // Negating in unsigned arithmetic is well defined even for the lowest value; the mask then cuts
  // the result to the width, so "-1" in 32 bits becomes 0xFFFFFFFF.
  bitsValue = (negative ? 0 - magnitude : magnitude) & unsignedMax;
  return true;
}

// The signed form: the bits as a two's complement value of the width (C++20
// conversions are modular).
bool ParseInteger(std::string_view text, int bits, int64_t& value) {
  // Left unset when parsing fails, so the caller's value is written only on success; the Try
  // functions rely on this.
  uint64_t bitsValue;
  if (!ParseIntegerBits(text, bits, true, bitsValue)) return false;
  value = bits == 64 ? static_cast<int64_t>(bitsValue)
                     : static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(bitsValue)));
  return true;
}

[[noreturn]] void RaiseInvalidInteger(std::string_view text) {
  throw EConvertError(Format("'%s' is not a valid integer value", text));
}

bool IsPathDelimiter(char c) { return c == '/' || c == '\\'; }

// Position just after the last delimiter ("/" or "\"), 0 when there is none.
size_t NameStart(std::string_view fileName) {
  size_t i = fileName.size();
  while (i > 0 && !IsPathDelimiter(fileName[i - 1])) --i;
  return i;
}

// Position of the extension's dot in the name part, npos when there is none.
size_t ExtensionStart(std::string_view fileName) {
  // A dot before the name belongs to a folder: "a.d/file" has no extension. A name that starts
  // with its only dot, such as ".profile", is all extension.
  size_t start = NameStart(fileName);
  size_t dot = fileName.rfind('.');
  return dot != std::string_view::npos && dot >= start ? dot : std::string_view::npos;
}

// Code points of UTF-8 text (malformed bytes become U+FFFD), case-folded
// when asked.
std::u32string CodePoints(std::string_view text, bool fold) {
  // Matching works on code points rather than bytes, so that "?" stands for a whole character such
  // as "é", which takes two bytes in UTF-8.
  std::u16string units = Utf8ToUtf16(text);
  std::u32string result;
  result.reserve(units.size());
  for (size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    // Utf8ToUtf16 writes only whole pairs.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units.size())
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    // Seven-bit letters fold as ICU folds them, without loading it.
    if (fold && c < 0x80) {
      if (c >= U'A' && c <= U'Z') c += U'a' - U'A';
    } else if (fold) {
      c = static_cast<char32_t>(Icu().u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
    }
    result.push_back(c);
  }
  return result;
}

// "*" matches any run of characters, "?" exactly one.
bool WildcardMatch(std::u32string_view name, std::u32string_view mask) {
  // Runs without recursion: it remembers only the latest star and, on a mismatch, lets that star
  // take one more character. Earlier stars need no second try, because a later star can absorb
  // whatever they would have taken.
  size_t n = 0, m = 0;
  size_t starMask = std::u32string_view::npos, starName = 0;
  while (n < name.size()) {
    if (m < mask.size() && (mask[m] == U'?' || mask[m] == name[n])) {
      ++n;
      ++m;
    } else if (m < mask.size() && mask[m] == U'*') {
      starMask = m++;
      starName = n;
    } else if (starMask != std::u32string_view::npos) {
      // For "aab" against "*ab", the star first takes nothing and "b" fails against the second
      // "a"; the star then takes the first "a", and "ab" matches the rest.
      m = starMask + 1;
      n = ++starName;
    } else {
      return false;
    }
  }
  while (m < mask.size() && mask[m] == U'*') ++m;
  return m == mask.size();
}

bool MatchesMask(std::string_view name, std::string_view mask, bool ignoreCase) {
  // Name and mask are folded alike, so the matcher itself can compare exactly.
  std::u32string n = CodePoints(name, ignoreCase);
  std::u32string m = CodePoints(mask, ignoreCase);
  if (WildcardMatch(n, m)) return true;
  // A trailing ".*" also matches no extension at all ("*.*" matches "README").
  return m.size() >= 2 && m.compare(m.size() - 2, 2, U".*") == 0 &&
         n.find(U'.') == std::u32string::npos &&
         WildcardMatch(n, std::u32string_view(m).substr(0, m.size() - 2));
}

struct TDirCloser {
  // unique_ptr calls this only for a non-null pointer, so a failed opendir closes nothing.
  void operator()(DIR* dir) const { closedir(dir); }
};

}  // namespace

// --- Integers ---------------------------------------------------------------

std::string IntToStr(int64_t value) { return std::to_string(value); }

std::string UIntToStr(uint64_t value) { return std::to_string(value); }

// Digits come out lowest first, are padded at the end and then reversed: 0x1F with 4 digits goes
// from "F1" to "F100" to "001F". The width is a minimum, so longer values are not cut, and zero
// still yields one digit.
std::string IntToHex(uint64_t value, int digits) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string result;
  do {
    result += kDigits[value & 0xF];
    value >>= 4;
  } while (value != 0);
  if (digits > 0 && result.size() < static_cast<size_t>(digits)) result.resize(digits, '0');
  std::reverse(result.begin(), result.end());
  return result;
}

int StrToInt(std::string_view text) {
  int64_t value;
  // The 32-bit parse keeps the value within int, so the cast below loses nothing.
  if (!ParseInteger(text, 32, value)) RaiseInvalidInteger(text);
  return static_cast<int>(value);
}

int StrToIntDef(std::string_view text, int defaultValue) {
  int64_t value;
  return ParseInteger(text, 32, value) ? static_cast<int>(value) : defaultValue;
}

int64_t StrToInt64(std::string_view text) {
  int64_t value;
  if (!ParseInteger(text, 64, value)) RaiseInvalidInteger(text);
  return value;
}

int64_t StrToInt64Def(std::string_view text, int64_t defaultValue) {
  int64_t value;
  return ParseInteger(text, 64, value) ? value : defaultValue;
}

bool TryStrToInt(std::string_view text, int& value) {
  int64_t parsed;
  if (!ParseInteger(text, 32, parsed)) return false;
  value = static_cast<int>(parsed);
  return true;
}

bool TryStrToInt64(std::string_view text, int64_t& value) { return ParseInteger(text, 64, value); }

// Covers the full unsigned range, up to 18446744073709551615; "-0" is accepted and "-5" is not.
bool TryStrToUInt64(std::string_view text, uint64_t& value) {
  return ParseIntegerBits(text, 64, false, value);
}

// --- Text -------------------------------------------------------------------

std::string Trim(std::string_view text) { return TrimRight(TrimLeft(text)); }

std::string TrimLeft(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && IsBlank(text[i])) ++i;
  return std::string(text.substr(i));
}

std::string TrimRight(std::string_view text) {
  size_t n = text.size();
  while (n > 0 && IsBlank(text[n - 1])) --n;
  return std::string(text.substr(0, n));
}

// Changes ASCII letters only. UTF-8 bytes from 0x80 up pass through, so the length stays the same
// and multi-byte characters stay intact; AnsiUpperCase is the form for other letters.
std::string UpperCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::string LowerCase(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return result;
}

std::string AnsiUpperCase(std::string_view text) { return Utf8UpperCase(text); }

std::string AnsiLowerCase(std::string_view text) { return Utf8LowerCase(text); }

// Orders by unsigned byte value, whatever the collation: "B" (66) sorts before "a" (97). The
// result is reduced to -1, 0 or 1.
int CompareStr(std::string_view s1, std::string_view s2) { return Sign(s1.compare(s2)); }

// Folds to upper case, which decides where the characters between "Z" and "a" fall: "_" (95) sorts
// after every letter, so "a_" comes after "ab". When one text is the start of the other, the
// shorter sorts first.
int CompareText(std::string_view s1, std::string_view s2) {
  size_t n = std::min(s1.size(), s2.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char a = static_cast<unsigned char>(s1[i]);
    unsigned char b = static_cast<unsigned char>(s2[i]);
    if (a >= 'a' && a <= 'z') a -= 'a' - 'A';
    if (b >= 'a' && b <= 'z') b -= 'a' - 'A';
    if (a != b) return a < b ? -1 : 1;
  }
  return s1.size() < s2.size() ? -1 : s1.size() > s2.size() ? 1 : 0;
}

bool SameText(std::string_view s1, std::string_view s2) {
  // ASCII folding keeps the length, so texts of different sizes can be refused without comparing
  // them.
  return s1.size() == s2.size() && CompareText(s1, s2) == 0;
}

int AnsiCompareStr(std::string_view s1, std::string_view s2) {
  return CompareStringUtf8(s1, s2, false);
}

int AnsiCompareText(std::string_view s1, std::string_view s2) {
  return CompareStringUtf8(s1, s2, true);
}

bool AnsiSameText(std::string_view s1, std::string_view s2) {
  return CompareStringUtf8(s1, s2, true) == 0;
}

// --- Paths ------------------------------------------------------------------

std::string ExtractFilePath(std::string_view fileName) {
  return std::string(fileName.substr(0, NameStart(fileName)));
}

std::string ExtractFileName(std::string_view fileName) {
  return std::string(fileName.substr(NameStart(fileName)));
}

// The result includes the dot and is empty when there is no extension: "a.tar.gz" gives ".gz".
std::string ExtractFileExt(std::string_view fileName) {
  size_t dot = ExtensionStart(fileName);
  return dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot));
}

// "/usr/bin" gives "/usr", "/file" gives "/", and a bare name gives an empty text.
std::string ExtractFileDir(std::string_view fileName) {
  size_t end = NameStart(fileName);
  // Drop the last delimiter unless it is the root or follows another one.
  if (end > 1 && !IsPathDelimiter(fileName[end - 2])) --end;
  return std::string(fileName.substr(0, end));
}

// The extension is appended as given, so it should bring its own dot: "a.txt" with ".bak" gives
// "a.bak". An empty one removes the extension, and a name without one simply gains it.
std::string ChangeFileExt(std::string_view fileName, std::string_view extension) {
  size_t dot = ExtensionStart(fileName);
  std::string result(fileName.substr(0, dot == std::string_view::npos ? fileName.size() : dot));
  result += extension;
  return result;
}

std::string IncludeTrailingPathDelimiter(std::string_view path) {
  std::string result(path);
  // An empty folder stays empty (the current folder), never the root "/":
  // "" + name must not turn a relative name into one at the root.
  if (!result.empty() && result.back() != '/') result += '/';
  return result;
}

// Removes one delimiter at most, and turns the root "/" into an empty text; ForceDirectories has
// to allow for that.
std::string ExcludeTrailingPathDelimiter(std::string_view path) {
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  return std::string(path);
}

// Anything that is not a folder counts, including devices and pipes. stat follows symbolic links,
// so a link whose target is gone does not exist here.
bool FileExists(const std::string& fileName) {
  struct stat info;
  return !fileName.empty() && stat(fileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& directory) {
  struct stat info;
  return !directory.empty() && stat(directory.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool ForceDirectories(const std::string& directory) {
  std::string path = ExcludeTrailingPathDelimiter(directory);
  // An empty path comes from either "/" or "": the root succeeds, an empty argument fails.
  if (path.empty()) return DirectoryExists("/") && !directory.empty();
  if (DirectoryExists(path)) return true;
  // Only "/" separates levels here: "\" is an ordinary character of a Linux name.
  size_t slash = path.rfind('/');
  // Creates the parents first, by recursion: "a/b/c" makes "a", then "a/b", then itself. A slash
  // at position 0 means the parent is the root, which needs no creating.
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(path.substr(0, slash)))
    return false;
  // Another process may create it between the test and the call.
  return mkdir(path.c_str(), 0777) == 0 || (errno == EEXIST && DirectoryExists(path));
}

std::vector<std::string> FindFiles(const std::string& directory, std::string_view mask,
                                   bool ignoreCase) {
  std::vector<std::string> names;
  std::string folder = directory.empty() ? std::string(".") : directory;
  std::unique_ptr<DIR, TDirCloser> dir(opendir(folder.c_str()));
  // A folder that cannot be opened looks the same to the caller as one without matches.
  if (!dir) return names;
  std::string prefix = IncludeTrailingPathDelimiter(folder);
  while (dirent* entry = readdir(dir.get())) {
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    // The mask is tested first, so that only matching names cost a stat call.
    if (!MatchesMask(name, mask, ignoreCase)) continue;
    // The folder prefix is needed because readdir gives bare names, which stat would otherwise
    // look up in the current folder.
    if (FileExists(prefix + name)) names.push_back(std::move(name));
  }
  // readdir returns names in no particular order; sorting by bytes makes the result repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Removes a symbolic link itself, not its target; on failure errno holds the reason.
bool DeleteFile(const std::string& fileName) { return unlink(fileName.c_str()) == 0; }

bool RenameFile(const std::string& oldName, const std::string& newName) {
  // An existing target is not replaced.
  if (renameat2(AT_FDCWD, oldName.c_str(), AT_FDCWD, newName.c_str(), RENAME_NOREPLACE) == 0)
    return true;
  // Only these two codes mean that the no-replace flag or the call is unsupported; other errors,
  // such as EEXIST for a present target, are final.
  if (errno != EINVAL && errno != ENOSYS) return false;
  // The file system cannot refuse a replacement itself: test, then rename.
  struct stat info;
  // lstat does not follow links, so even a dangling symbolic link counts as a present target.
  if (lstat(newName.c_str(), &info) == 0) {
    errno = EEXIST;
    return false;
  }
  return rename(oldName.c_str(), newName.c_str()) == 0;
}

std::string GetCurrentDir() {
  std::string buffer(256, '\0');
  while (!getcwd(buffer.data(), buffer.size())) {
    // ERANGE means only that the buffer is too short, so it doubles (256, 512, 1024) and tries
    // again; other errors raise an exception.
    if (errno != ERANGE) RaiseLastOSError();
    buffer.resize(buffer.size() * 2);
  }
  // Cuts the unused rest of the buffer, since getcwd ends the path with a NUL.
  buffer.resize(buffer.find('\0'));
  return buffer;
}

// --- Clock ------------------------------------------------------------------

uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

// Uses the steady clock, so changes to the system time do not move it; only differences between
// readings mean anything. GetTickCount keeps the low 32 bits and wraps after 4294967296 ms, about
// 49.7 days; unsigned subtraction of two such readings still gives the right interval below that
// length.
uint64_t GetTickCount64() {
  using namespace std::chrono;
  return static_cast<uint64_t>(
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Blocks only the calling thread, for at least the given time; scheduling can make it longer.
void Sleep(uint32_t milliseconds) {
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

}  // namespace vex
