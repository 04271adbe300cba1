// SysUtils: the runtime's small text, number, path and clock helpers.
// Stateless and thread-safe (the Ansi* comparisons use the process collator
// of Collation.h).
//
// Text is UTF-8 std::string. Paths are UTF-8 with "/" as the delimiter; the
// Extract* helpers also split at "\" because Windows-style paths appear in
// stored data ("d:\maps\roads.dbf").
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vex {

// --- Integers ---------------------------------------------------------------

std::string IntToStr(int64_t value);
std::string UIntToStr(uint64_t value);
// Upper-case hexadecimal, at least `digits` digits (zero-padded).
std::string IntToHex(uint64_t value, int digits);

// Text to integer: optional leading blanks, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X" (a hexadecimal text
// may use the whole unsigned width: "$FFFFFFFF" is -1 for StrToInt). Nothing
// may follow the digits. A decimal value outside the range is rejected.
// The raising forms raise EConvertError "'<text>' is not a valid integer value".
int StrToInt(std::string_view text);
int StrToIntDef(std::string_view text, int defaultValue);
int64_t StrToInt64(std::string_view text);
int64_t StrToInt64Def(std::string_view text, int64_t defaultValue);
bool TryStrToInt(std::string_view text, int& value);
bool TryStrToInt64(std::string_view text, int64_t& value);
// The same syntax, any value up to 2^64-1; a minus sign only before zeros
// ("-0" and "-000" are 0, "-1" fails).
bool TryStrToUInt64(std::string_view text, uint64_t& value);

// --- Text -------------------------------------------------------------------

// Remove leading and/or trailing bytes <= ' ' (blanks and control characters).
std::string Trim(std::string_view text);
std::string TrimLeft(std::string_view text);
std::string TrimRight(std::string_view text);

// ASCII letters only; other bytes unchanged.
std::string UpperCase(std::string_view text);
std::string LowerCase(std::string_view text);
// Every letter of UTF-8 text (ICU simple case mapping, one character at a time).
std::string AnsiUpperCase(std::string_view text);
std::string AnsiLowerCase(std::string_view text);

// Byte order; -1, 0 or 1.
int CompareStr(std::string_view s1, std::string_view s2);
// Byte order with ASCII letters folded to upper case; -1, 0 or 1.
int CompareText(std::string_view s1, std::string_view s2);
bool SameText(std::string_view s1, std::string_view s2);
// UTF-8 text through the process collator; -1, 0 or 1.
int AnsiCompareStr(std::string_view s1, std::string_view s2);
int AnsiCompareText(std::string_view s1, std::string_view s2);
bool AnsiSameText(std::string_view s1, std::string_view s2);

// --- Paths ------------------------------------------------------------------

// "a/b/c.txt": path "a/b/", name "c.txt", extension ".txt" (with the dot;
// empty when the name has none), directory "a/b" (a root delimiter stays:
// "/c.txt" gives "/").
std::string ExtractFilePath(std::string_view fileName);
std::string ExtractFileName(std::string_view fileName);
std::string ExtractFileExt(std::string_view fileName);
std::string ExtractFileDir(std::string_view fileName);
// Replaces the extension of the name part (or appends one); `extension`
// includes its dot, or is empty to remove the extension.
std::string ChangeFileExt(std::string_view fileName, std::string_view extension);
// Adds "/" unless the path ends with one; an empty path stays empty (the
// current folder) rather than becoming the root.
std::string IncludeTrailingPathDelimiter(std::string_view path);
std::string ExcludeTrailingPathDelimiter(std::string_view path);

// Following symbolic links: an existing entry that is not a directory /
// an existing directory.
bool FileExists(const std::string& fileName);
bool DirectoryExists(const std::string& directory);
// Creates the directory and every missing parent; true when it exists after.
bool ForceDirectories(const std::string& directory);
// Names (without the folder) of the files in `directory` whose names match
// `mask` ("*" any run of characters, "?" one character; "*.*" also matches
// names without a dot), sorted by bytes. Directories are not listed; links
// are followed. ignoreCase folds case of all Unicode letters. An unreadable
// or missing folder gives an empty list.
std::vector<std::string> FindFiles(const std::string& directory, std::string_view mask,
                                   bool ignoreCase = false);
// Both return false on failure, with errno holding the cause; call
// RaiseLastOSError() at once to raise EOSError with the system's message.
bool DeleteFile(const std::string& fileName);
bool RenameFile(const std::string& oldName, const std::string& newName);
// The current directory, without a trailing delimiter (except "/").
std::string GetCurrentDir();

// --- Clock ------------------------------------------------------------------

// Milliseconds of the monotonic clock, cut to 32 bits: wraps about every
// 49.7 days, so compare tick counts by unsigned difference.
uint32_t GetTickCount();
// Milliseconds of the monotonic clock, 64 bits: never wraps.
uint64_t GetTickCount64();
void Sleep(uint32_t milliseconds);

}  // namespace vex
