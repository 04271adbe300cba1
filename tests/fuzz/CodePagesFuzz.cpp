// Code-page conversion: bytes of a code page (single-byte, double-byte,
// stateful, UTF-7, UTF-8, UTF-16) to UTF-16 and back, in the buffer forms
// (size query, exact buffer, a buffer too small with and without truncation)
// and the string forms. Malformed input is replaced, never fatal; a buffer
// form writes no more than its buffer and as much as its size query said.
#include <string>
#include <vector>

#include "CodePages.h"
#include "FuzzSupport.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

constexpr unsigned kCodePages[] = {1251,  1252,  1250,    866,        437,       932,   936,
                                   949,   950,   20866,   28591,      28595,     20127, 50220,
                                   54936, 65000, CP_UTF8, CP_UTF16LE, CP_UTF16BE};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const unsigned codePage = kCodePages[input.TakeChoice(std::size(kCodePages))];
  const unsigned otherPage = kCodePages[input.TakeChoice(std::size(kCodePages))];
  const int shortBy = input.TakeChoice(8) + 1;
  const std::string_view bytes = input.Rest();
  if (bytes.empty()) return 0;
  const int length = static_cast<int>(bytes.size());

  // Bytes to UTF-16.
  const int needed = MultiByteToWideChar(codePage, bytes.data(), length, nullptr, 0);
  FuzzCheck(needed >= 0, "a size query");
  std::u16string wide(static_cast<size_t>(needed), u'\0');
  if (needed > 0) {
    FuzzCheck(MultiByteToWideChar(codePage, bytes.data(), length, wide.data(), needed) == needed,
              "the size query's units are written");
    const int small = std::max(1, needed - shortBy);
    std::vector<char16_t> cut(static_cast<size_t>(small));
    FuzzCheck(MultiByteToWideChar(codePage, bytes.data(), length, cut.data(), small) <= small,
              "a small buffer is not overrun");
    FuzzCheck(MultiByteToWideChar(codePage, bytes.data(), length, cut.data(), small, true) <= small,
              "truncation stays in the buffer");
  }

  // UTF-16 (the input's units) to bytes of the code page.
  if (codePage != CP_UTF16LE && codePage != CP_UTF16BE && bytes.size() >= 2) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (size_t i = 0; i < units.size(); ++i)
      units[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                       (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
    const int unitCount = static_cast<int>(units.size());
    bool usedDefault = false;
    const int neededBytes =
        WideCharToMultiByte(codePage, units.data(), unitCount, nullptr, 0, nullptr, &usedDefault);
    FuzzCheck(neededBytes >= 0, "a byte size query");
    if (neededBytes > 0) {
      std::string out(static_cast<size_t>(neededBytes), '\0');
      FuzzCheck(WideCharToMultiByte(codePage, units.data(), unitCount, out.data(), neededBytes) ==
                    neededBytes,
                "the size query's bytes are written");
      const int small = std::max(1, neededBytes - shortBy);
      std::string cut(static_cast<size_t>(small), '\0');
      FuzzCheck(WideCharToMultiByte(codePage, units.data(), unitCount, cut.data(), small, nullptr,
                                    nullptr, true) <= small,
                "byte truncation stays in the buffer");
    }
  }

  // The string forms.
  fuzz::Refusable([&] {
    const std::string utf8 = AnsiToUtf8(bytes, codePage);
    FuzzCheck(IsValidUtf8(utf8), "decoding gives UTF-8");
    Utf8ToAnsi(utf8, otherPage);
    ConvertCodePage(bytes, codePage, otherPage);
  });
  if (IsValidUtf8(bytes))
    FuzzCheck(Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes, "valid UTF-8 goes through UTF-16 whole");
  return 0;
}
