// Code pages: the process ANSI code page and conversions between code-page
// bytes, UTF-8 and UTF-16, built on iconv. The ANSI code page is a setting
// of this layer (default 1251), never read from the Linux locale.
// Thread-safe: every shared iconv descriptor is used under its own lock.
//
// Code pages are known by their Windows numbers (1250-1258, 866, 437, 932,
// 936, 949, 950, 20127, 28591-28606, 20866, 65001, 1200/1201, ...); a number
// without a name of its own is tried as iconv's "CP<n>". UTF-8 and UTF-16
// (1200/1201) are converted by this unit itself, every other page by iconv.
//
// Malformed input is replaced (U+FFFD when decoding, the default character
// when encoding), never fatal. UTF-8 decoding replaces each maximal invalid
// subpart by one U+FFFD (the Unicode recommendation); other pages replace
// each byte that starts no valid character. A lone surrogate in UTF-16 input
// is malformed too. The buffer forms return the number of units written;
// output that does not fit fails (returns 0 and sets the last error to
// ERROR_INSUFFICIENT_BUFFER) unless the caller asks for truncation, which
// cuts at a whole character (never half a surrogate pair or half a multibyte
// character). Invalid arguments and unknown code pages set
// ERROR_INVALID_PARAMETER; input that yields no character at all (only the
// shift sequences of a stateful page) sets ERROR_NO_UNICODE_TRANSLATION. A
// successful call leaves the last error as it was.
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
// SetACP raises EConvertError for a code page that is unknown or cannot hold
// ANSI text (UTF-16 and UTF-32 pages, CP_ACP, CP_OEMCP).
unsigned GetACP();
void SetACP(unsigned codePage);
// Whether the process code page writes every ASCII character as its own
// byte (the ANSI code pages do; EBCDIC pages and UTF-7 do not): then ASCII
// text needs no conversion to or from it, and the conversions below take
// such text of the process page as it is. Decided when the code page is set.
bool AnsiKeepsAscii();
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
// The system's text for one of the error codes above.
std::string CodePageErrorMessage(int code);
// Raises EOSError with the thread's last error (code and text), as a failing
// buffer conversion (result 0) is reported.
[[noreturn]] void RaiseLastCodePageError();

// Buffer forms. srcLen < 0 means "up to and including the terminating zero".
// dstLen == 0 asks only for the size needed. srcLen == 0 is invalid.
// defaultChar points to the single byte that replaces a character the page
// cannot hold ('?' when null); the UTF pages ignore it and write U+FFFD.
// usedDefaultChar tells whether any replacement was written.
int MultiByteToWideChar(unsigned codePage, const char* src, int srcLen, char16_t* dst, int dstLen,
                        bool truncate = false);
int WideCharToMultiByte(unsigned codePage, const char16_t* src, int srcLen, char* dst, int dstLen,
                        const char* defaultChar = nullptr, bool* usedDefaultChar = nullptr,
                        bool truncate = false);

// String forms. An unknown code page raises EConvertError.
std::u16string AnsiToWide(std::string_view text, unsigned codePage = CP_ACP);
AnsiString WideToAnsi(std::u16string_view text, unsigned codePage = CP_ACP, char defaultChar = '?',
                      bool* usedDefaultChar = nullptr);
std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);
std::string AnsiToUtf8(std::string_view text, unsigned codePage = CP_ACP);
AnsiString Utf8ToAnsi(std::string_view text, unsigned codePage = CP_ACP, char defaultChar = '?',
                      bool* usedDefaultChar = nullptr);
// Any code page to any other (through UTF-16, default character '?'); the
// bytes come back unchanged when both name the same page.
std::string ConvertCodePage(std::string_view text, unsigned fromCodePage, unsigned toCodePage);
bool IsValidUtf8(std::string_view text);

}  // namespace vex
