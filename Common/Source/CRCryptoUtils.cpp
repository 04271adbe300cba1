#include "CRCryptoUtils.h"

#include <sys/random.h>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

#include <atomic>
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

namespace {

std::atomic<bool> gCpuCryptoAllowed{true};

struct TCpuFeatures {
  bool Aes = false, Sha = false;
  TCpuFeatures() {
#if defined(__x86_64__)
    // Read straight from CPUID: leaf 1 ECX holds SSSE3 (bit 9), SSE4.1 (19) and
    // AES (25); leaf 7 EBX holds SHA (29). Not every compiler's feature
    // builtin knows "sha".
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
    const bool simd = (ecx >> 9 & 1) && (ecx >> 19 & 1);
    Aes = simd && (ecx >> 25 & 1);
    if (__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) Sha = simd && (ebx >> 29 & 1);
#endif
  }
};

const TCpuFeatures& CpuFeatures() {
  static const TCpuFeatures features;
  return features;
}

}  // namespace

bool CpuHasAes() { return CpuFeatures().Aes && gCpuCryptoAllowed.load(std::memory_order_relaxed); }
bool CpuHasSha() { return CpuFeatures().Sha && gCpuCryptoAllowed.load(std::memory_order_relaxed); }
void SetCpuCryptoAllowed(bool allowed) { gCpuCryptoAllowed.store(allowed); }

}  // namespace vex
