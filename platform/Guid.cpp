/*
 * Builds version-4 identifiers from the kernel's random bytes and converts them to and from braced
 * text. CreateGUID and TryStringToGUID report failure by returning false; NewGUID and StringToGUID
 * wrap them and throw instead. No state is kept here between calls.
 */
#include "Guid.h"

#include <sys/random.h>

#include <cerrno>

#include "Exceptions.h"
#include "Format.h"

namespace vex {
namespace {

// Text form: offsets of the parts inside "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
constexpr size_t kTextLength = 38;
// Offsets count the opening brace: D1 fills 1 to 8, a dash sits at 9, D2 starts at 10. D4 is split
// by the dash at 24.
constexpr size_t kD1At = 1, kD2At = 10, kD3At = 15, kD4HighAt = 20, kD4LowAt = 25;
constexpr size_t kDashes[] = {9, 14, 19, 24};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Reads `digits` hexadecimal digits at `at`; false on a non-digit.
bool ReadHex(std::string_view text, size_t at, int digits, uint32_t& value) {
  // There is no bounds check here, so the caller must have verified the text's length first. Up to
  // 8 digits fit; "1F" gives 1, then 1 * 16 + 15 = 31.
  value = 0;
  for (int i = 0; i < digits; ++i) {
    int d = HexDigit(text[at + i]);
    if (d < 0) return false;
    value = (value << 4) | static_cast<uint32_t>(d);
  }
  return true;
}

}  // namespace

bool CreateGUID(TGUID& guid) {
  uint8_t bytes[16];
  size_t filled = 0;
  while (filled < sizeof bytes) {
    // A call may deliver fewer bytes than asked or be interrupted by a signal, so the loop resumes
    // at filled.
    ssize_t n = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    filled += static_cast<size_t>(n);
  }
  guid.D1 = static_cast<uint32_t>(bytes[0]) << 24 | static_cast<uint32_t>(bytes[1]) << 16 |
            static_cast<uint32_t>(bytes[2]) << 8 | bytes[3];
  guid.D2 = static_cast<uint16_t>(bytes[4] << 8 | bytes[5]);
  // Version 4 (random) in the top four bits of D3.
  guid.D3 = static_cast<uint16_t>(((bytes[6] & 0x0F) | 0x40) << 8 | bytes[7]);
  for (int i = 0; i < 8; ++i) guid.D4[i] = bytes[8 + i];
  // For example, 0xFF becomes 0x3F and then 0xBF.
  guid.D4[0] = (guid.D4[0] & 0x3F) | 0x80;  // RFC 4122 variant: binary 10
  return true;
}

TGUID NewGUID() {
  TGUID guid;
  if (!CreateGUID(guid)) RaiseLastOSError();
  return guid;
}

std::string GUIDToString(const TGUID& guid) {
  return Format("{%.8x-%.4x-%.4x-%.2x%.2x-%.2x%.2x%.2x%.2x%.2x%.2x}", guid.D1, guid.D2, guid.D3,
                guid.D4[0], guid.D4[1], guid.D4[2], guid.D4[3], guid.D4[4], guid.D4[5], guid.D4[6],
                guid.D4[7]);
}

bool TryStringToGUID(std::string_view text, TGUID& guid) {
  if (text.size() != kTextLength || text.front() != '{' || text.back() != '}') return false;
  for (size_t dash : kDashes)
    if (text[dash] != '-') return false;
  TGUID result;
  uint32_t value;
  if (!ReadHex(text, kD1At, 8, value)) return false;
  result.D1 = value;
  if (!ReadHex(text, kD2At, 4, value)) return false;
  result.D2 = static_cast<uint16_t>(value);
  if (!ReadHex(text, kD3At, 4, value)) return false;
  result.D3 = static_cast<uint16_t>(value);
  for (int i = 0; i < 8; ++i) {
    // Byte 1 is read at 22 and byte 2 at 25, which steps over the dash.
    size_t at = i < 2 ? kD4HighAt + 2 * i : kD4LowAt + 2 * (i - 2);
    if (!ReadHex(text, at, 2, value)) return false;
    result.D4[i] = static_cast<uint8_t>(value);
  }
  // Assigned only after every part parsed, so a failure leaves the caller's value alone.
  guid = result;
  return true;
}

TGUID StringToGUID(std::string_view text) {
  TGUID guid;
  if (!TryStringToGUID(text, guid))
    throw EConvertError(Format("'%s' is not a valid GUID value", text));
  return guid;
}

}  // namespace vex
