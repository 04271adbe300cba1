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

// Read straight from CPUID (<cpuid.h>) rather than through the compilers'
// feature builtins, whose lists of names differ between compilers and
// versions: clang 14 knows neither "sha" nor "vaes".
//   leaf 1 ECX:  SSSE3 bit 9, SSE4.1 bit 19, AES bit 25, OSXSAVE bit 27, AVX bit 28
//   leaf 7 EBX:  AVX2 bit 5, SHA bit 29
//   leaf 7 ECX:  VAES bit 9
// The 256-bit instructions also need the operating system to save the YMM
// registers: XGETBV of XCR0 has bits 1 (SSE state) and 2 (AVX state) set.
struct TCpuFeatures {
  bool Aes = false, Sha = false, WideAes = false;
  TCpuFeatures() {
#if defined(__x86_64__)
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return;
    const auto bit = [](unsigned word, int n) { return (word >> n & 1) != 0; };
    const bool simd = bit(ecx, 9) && bit(ecx, 19);
    Aes = simd && bit(ecx, 25);
    const bool avx = bit(ecx, 27) && bit(ecx, 28) && (ReadXcr0() & 6) == 6;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return;
    Sha = simd && bit(ebx, 29);
    WideAes = Aes && avx && bit(ebx, 5) && bit(ecx, 9);
#endif
  }

#if defined(__x86_64__)
  // XCR0 through the instruction itself: the intrinsic needs the XSAVE
  // target, which the rest of the unit does not enable. Only called when
  // CPUID reports OSXSAVE, without which the instruction faults.
  static uint64_t ReadXcr0() {
    uint32_t low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return uint64_t(high) << 32 | low;
  }
#endif
};

const TCpuFeatures& CpuFeatures() {
  static const TCpuFeatures features;
  return features;
}

}  // namespace

bool CpuHasAes() { return CpuFeatures().Aes && gCpuCryptoAllowed.load(std::memory_order_relaxed); }
bool CpuHasSha() { return CpuFeatures().Sha && gCpuCryptoAllowed.load(std::memory_order_relaxed); }
bool CpuHasWideAes() {
  return CpuFeatures().WideAes && gCpuCryptoAllowed.load(std::memory_order_relaxed);
}
void SetCpuCryptoAllowed(bool allowed) { gCpuCryptoAllowed.store(allowed); }

}  // namespace vex
