#include "CRCryptoUtils.h"

#include <sys/random.h>

#include <cerrno>

#include "Exceptions.h"

namespace vex {

void ByteSwapWords(const uint32_t* source, uint32_t* dest, size_t count) {
  for (size_t i = count; i-- > 0;) dest[i] = ByteSwap32(source[i]);
}

void XorBytes(uint8_t* buffer, size_t wordOffset, const uint8_t* data, size_t count) {
  uint8_t* target = buffer + 4 * wordOffset;
  for (size_t i = 0; i < count; ++i) target[i] ^= data[i];
}

uint32_t ScrambleBytes(uint32_t seed, uint8_t* buffer, size_t count) {
  if (!buffer) return seed;
  for (size_t i = 0; i < count; ++i) {
    seed = (seed ^ buffer[i]) * 134775813u + 1u;
    buffer[i] = uint8_t(seed >> 24);
  }
  return seed;
}

int CompareBytes(const uint8_t* a, const uint8_t* b, size_t count) {
  for (size_t i = 0; i < count; ++i)
    if (a[i] != b[i]) return int(a[i]) - int(b[i]);
  return 0;
}

void SystemRandomBytes(uint8_t* buffer, size_t count) {
  while (count > 0) {
    ssize_t got = getrandom(buffer, count, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      RaiseLastOSError();
    }
    buffer += got;
    count -= size_t(got);
  }
}

}  // namespace vex
