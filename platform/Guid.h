// TGUID: a 128-bit globally unique identifier in the Windows field layout
// (D1 32 bits, D2 and D3 16 bits, D4 eight bytes), its text form
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" and new random (version 4) values
// from the system's random source. Plain value type; functions thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vex {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};

  friend bool operator==(const TGUID&, const TGUID&) = default;
};

inline bool IsEqualGUID(const TGUID& a, const TGUID& b) { return a == b; }

// A new version-4 GUID from getrandom; false (errno set) when the random
// source fails, the GUID then unchanged.
bool CreateGUID(TGUID& guid);
// The same, raising EOSError when the random source fails.
TGUID NewGUID();

// "{D1-D2-D3-D4[0..1]-D4[2..7]}" in upper-case hexadecimal.
std::string GUIDToString(const TGUID& guid);
// Reads exactly the braced form (hexadecimal digits of either case, nothing
// around it); false on any other text, the GUID then unchanged.
bool TryStringToGUID(std::string_view text, TGUID& guid);
// The same, raising EConvertError "'<text>' is not a valid GUID value".
TGUID StringToGUID(std::string_view text);

}  // namespace vex
