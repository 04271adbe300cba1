// Random bytes for initialisation vectors and filler. TScRandom is a locked
// generator whose every output passes through a privately keyed Blowfish
// cipher (key and IV from the operating system's random source); the generator
// in use is TScRandomLFSR, a byte-stepped linear feedback shift register over a
// 128-bit register. Thread-safe: Randomize and Random hold the object's lock
// for their whole run, so one object may serve the whole process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>

#include "CRCipher.h"

namespace vex {

class TScRandom {
 public:
  virtual ~TScRandom();
  TScRandom(const TScRandom&) = delete;
  TScRandom& operator=(const TScRandom&) = delete;

  // Chooses the register size (FSize, bits).
  virtual void SetSize() = 0;
  // Count > 0: seed from Count bytes at Seed; Count < 0: seed from the clock;
  // Count 0: clear the register.
  virtual void Randomize(const uint8_t* seed, int count) = 0;
  // Count random bytes into Buffer; nothing for Count 0 or less.
  virtual void Random(uint8_t* buffer, int count) = 0;

  void Randomize(std::span<const uint8_t> seed);
  void Random(std::span<uint8_t> buffer, size_t offset, size_t count);

  int Size() const { return FSize; }

 protected:
  TScRandom();

  std::unique_ptr<TCipher_Blowfish> FProtection;
  std::mutex FLock;
  uint32_t FBasicSeed;
  uint32_t FCount = 0;  // bytes produced
  int FSize = 0;
};

class TScRandomLFSR : public TScRandom {
 public:
  TScRandomLFSR();
  ~TScRandomLFSR() override;

  // Takes the largest register size of the feedback table that is at most
  // 128 bits: always the 128-bit register.
  void SetSize() override;
  void Randomize(const uint8_t* seed, int count) override;
  void Random(uint8_t* buffer, int count) override;
  using TScRandom::Random;
  using TScRandom::Randomize;

 private:
  // One step of the register: the byte it gives out.
  uint8_t Step();

  uint8_t FRegister[256] = {};  // the first FSize / 8 bytes form the register
  int FPtr = 0;                 // current register byte
  int FLast = 0;                // index of the last register byte
  uint16_t FTable[256] = {};    // feedback per output byte
};

}  // namespace vex
