#include "CRRNG.h"

#include <chrono>
#include <cstring>

#include "CRCryptoUtils.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex {

namespace {

// Mixed into every seeding.
constexpr uint32_t kBasicSeed = 0x5A3C96E1;

// Register sizes with their feedback bytes. Only the 128-bit register is ever
// chosen (SetSize asks for at most 128 bits), so it is the one entry kept.
struct TFeedback {
  int Bits;
  uint8_t Feedback;
};
constexpr TFeedback kFeedbacks[] = {{128, 0xE1}};
constexpr int kMaxRegisterBits = 128;

uint32_t TickCount() {
  auto now = std::chrono::steady_clock::now().time_since_epoch();
  return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

uint8_t ReverseBits(uint8_t value) {
  uint8_t r = 0;
  for (int i = 0; i < 8; ++i) r = uint8_t((r << 1) | ((value >> i) & 1));
  return r;
}

}  // namespace

// Mended: the protection key and IV come from the operating system (through
// GenerateKey/GenerateIV), not from a clock-seeded general-purpose generator
// (RandomLFSR.GeneratorsAreKeyedApart).
TScRandom::TScRandom() : FProtection(std::make_unique<TCipher_Blowfish>()), FBasicSeed(kBasicSeed) {
  FProtection->GenerateKey();
  FProtection->GenerateIV();
}

TScRandom::~TScRandom() = default;

void TScRandom::Randomize(std::span<const uint8_t> seed) {
  if (seed.size() > size_t(INT32_MAX))
    throw EArgumentException(Format("TScRandom: seed of %u bytes is too long", seed.size()));
  // An empty seed clears the register (count 0), it never reads the clock.
  Randomize(seed.data(), int(seed.size()));
}

void TScRandom::Random(std::span<uint8_t> buffer, size_t offset, size_t count) {
  if (offset > buffer.size() || count > buffer.size() - offset || count > size_t(INT32_MAX))
    throw EArgumentException(Format("TScRandom: buffer of %u bytes has no %u bytes at offset %u",
                                    buffer.size(), count, offset));
  Random(buffer.data() + offset, int(count));
}

TScRandomLFSR::TScRandomLFSR() {
  SetSize();
  Randomize(nullptr, -1);
}

TScRandomLFSR::~TScRandomLFSR() {
  try {
    Randomize(nullptr, 0);
  } catch (...) {
    // Wiping is best effort; a destructor never throws.
  }
}

void TScRandomLFSR::SetSize() {
  std::lock_guard<std::mutex> lock(FLock);
  const TFeedback* chosen = &kFeedbacks[0];
  for (const TFeedback& entry : kFeedbacks)
    if (entry.Bits <= kMaxRegisterBits) chosen = &entry;
  FSize = chosen->Bits;
  FLast = FSize / 8 - 1;
  FPtr = 0;
  // Entry i: the carry-less product of i and the bit-reversed feedback byte.
  const uint16_t reversed = ReverseBits(chosen->Feedback);
  for (int i = 0; i < 256; ++i) {
    uint16_t entry = 0;
    for (int bit = 7; bit >= 0; --bit) {
      entry = uint16_t(entry << 1);
      if ((i >> bit) & 1) entry ^= reversed;
    }
    FTable[i] = entry;
  }
}

uint8_t TScRandomLFSR::Step() {
  const int n = FLast + 1;
  const uint8_t out = FRegister[FPtr];
  const uint16_t e = FTable[out];
  FRegister[FPtr] = uint8_t(e);
  FRegister[(FPtr + n - 1) % n] ^= uint8_t(e >> 8);
  FPtr = (FPtr + 1) % n;
  return out;
}

void TScRandomLFSR::Randomize(const uint8_t* seed, int count) {
  std::lock_guard<std::mutex> lock(FLock);
  FPtr = 0;
  if (seed && count > 0) {
    std::memset(FRegister, 0, sizeof FRegister);
    const int n = FSize / 8;
    for (int i = 0; i < count; ++i) FRegister[i % n] = uint8_t(FRegister[i % n] + seed[i]);
  } else if (count < 0) {
    ScrambleBytes(TickCount() + FCount + 1, FRegister, sizeof FRegister);
  } else {
    std::memset(FRegister, 0, sizeof FRegister);
  }
  ScrambleBytes(FBasicSeed, FRegister, sizeof FRegister);
  FProtection->CodeBuffer(FRegister, sizeof FRegister);
}

void TScRandomLFSR::Random(uint8_t* buffer, int count) {
  if (!buffer || count <= 0) return;
  std::lock_guard<std::mutex> lock(FLock);
  for (int i = count - 1; i >= 0; --i) buffer[i] = Step();
  FProtection->CodeBuffer(buffer, size_t(count));
  FCount += uint32_t(count);
}

}  // namespace vex
