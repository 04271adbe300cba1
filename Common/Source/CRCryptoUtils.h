// Small helpers shared by the ciphers, the hashes and the random generator:
// word rotation and word byte swaps, XOR into a word-addressed buffer, the byte
// scrambler that seeds the generator, a byte comparison, random bytes from the
// operating system, and which of the processor's cryptographic instructions
// the ciphers and hashes may use. All functions are thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vex {

// 32-bit left rotation; Shift is taken modulo 32.
inline uint32_t RotateLeft32(uint32_t value, int shift) {
  shift &= 31;
  return shift == 0 ? value : (value << shift) | (value >> (32 - shift));
}

inline uint32_t ByteSwap32(uint32_t value) {
  return (value >> 24) | ((value >> 8) & 0x0000FF00u) | ((value << 8) & 0x00FF0000u) |
         (value << 24);
}

// Reverses the byte order of Count words, from the last to the first, so
// Source and Dest may be the same array.
void ByteSwapWords(const uint32_t* source, uint32_t* dest, size_t count);

// XORs Count bytes of Data into the bytes at Buffer + 4 * WordOffset.
void XorBytes(uint8_t* buffer, size_t wordOffset, const uint8_t* data, size_t count);

// For each byte in order: Seed := ((Seed with its low byte XORed by the byte)
// * 134775813 + 1) mod 2^32, and the byte becomes the top byte of Seed.
// Returns the final seed; without a buffer nothing changes.
uint32_t ScrambleBytes(uint32_t seed, uint8_t* buffer, size_t count);

// 0 when the Count bytes are equal, otherwise the difference of the first
// differing bytes (A's minus B's).
int CompareBytes(const uint8_t* a, const uint8_t* b, size_t count);

// Fills the buffer with bytes from the operating system's random source
// (getrandom); raises EOSError when the source fails.
void SystemRandomBytes(uint8_t* buffer, size_t count);

// The processor's AES instructions (x86-64 AES-NI) and SHA-1 instructions
// (SHA extensions): true when present and allowed. AES keys and SHA-1 digests
// choose their code when a key is set or a message starts; both paths give
// the same bytes.
bool CpuHasAes();
bool CpuHasSha();
// The 256-bit AES instructions (VAES with AVX2) and the operating system's
// saving of the AVX registers they use, on top of CpuHasAes.
bool CpuHasWideAes();
// Allows (the default) or forbids those instructions from now on, process-wide.
// Tests forbid them to hold the portable code to the same oracles.
void SetCpuCryptoAllowed(bool allowed);

}  // namespace vex
