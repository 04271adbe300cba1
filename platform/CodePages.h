// Code pages: the process ANSI code page and conversions between code-page
// bytes, UTF-8 and UTF-16, built on iconv. The ANSI code page is a setting
// of this layer (default 1251), never read from the Linux locale.
// Thread-safe: every shared iconv descriptor is used under its own lock.
//
// Malformed input is replaced (U+FFFD when decoding, the default character
// when encoding), never fatal. The buffer forms return the number of units
// written; output that does not fit fails (returns 0 and sets the last error
// to ERROR_INSUFFICIENT_BUFFER) unless the caller asks for truncation, which
// cuts at a whole character.
#pragma once

#include <string>
#include <string_view>

namespace vex {

// Bytes in a code page (process ANSI unless another is named).
using AnsiString = std::string;

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_OEMCP = 1;
constexpr unsigned CP_UTF16LE = 1200;
constexpr unsigned CP_UTF16BE = 1201;
constexpr unsigned CP_UTF7 = 65000;
constexpr unsigned CP_UTF8 = 65001;

constexpr int ERROR_INSUFFICIENT_BUFFER = 122;
constexpr int ERROR_INVALID_PARAMETER = 87;
constexpr int ERROR_NO_UNICODE_TRANSLATION = 1113;

// The process ANSI code page (default 1251) and its setter (for tests too).
unsigned GetACP();
void SetACP(unsigned codePage);
// The OEM code page that goes with the ANSI one (866 for 1251, 437 otherwise).
unsigned GetOEMCP();

// iconv's name of a code page number ("CP1251", "UTF-8", ...); empty when unknown.
std::string CodePageName(unsigned codePage);
bool IsValidCodePage(unsigned codePage);
// Longest byte sequence of one character in the code page (1 for single-byte pages).
int MaxCharSize(unsigned codePage);

// The thread's last platform error of the buffer conversions.
int GetLastError();
void SetLastError(int code);

// Buffer forms. srcLen < 0 means "up to and including the terminating zero".
// dstLen == 0 asks only for the size needed.
int MultiByteToWideChar(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstLen,
                        bool truncate = false);
int WideCharToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar = nullptr, bool* usedDefaultChar = nullptr,
                        bool truncate = false);

// String forms.
std::u16string AnsiToWide(std::string_view text, unsigned codePage = CP_ACP);
AnsiString WideToAnsi(std::u16string_view text, unsigned codePage = CP_ACP,
                      char defaultChar = '?', bool* usedDefaultChar = nullptr);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text, unsigned codePage = CP_ACP);
AnsiString Utf8ToAnsi(std::string_view text, unsigned codePage = CP_ACP, char defaultChar = '?',
                      bool* usedDefaultChar = nullptr);
// Any code page to any other (through UTF-16).
std::string ConvertCodePage(std::string_view text, unsigned fromCodePage, unsigned toCodePage);
bool IsValidUtf8(std::string_view text);

}  // namespace vex
