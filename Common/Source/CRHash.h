// The MD4 family of message digests: MD4 (RFC 1320), MD5 (RFC 1321) and SHA-1
// (FIPS 180-1). All share THash_MD4's 64-byte block buffering and padding;
// THash_SHA carries the big-endian finishing step of SHA-1 and is not an
// algorithm of its own (it cannot be created alone). The byte count is 64-bit,
// so messages of any length get the right length field.
#pragma once

#include <cstdint>

#include "CRHashAlgorithm.h"

namespace vex {

class THash_MD4 : public THashAlgorithm {
 public:
  THash_MD4();
  void Initialize() override;
  int GetHashSize() const override { return 16; }

 protected:
  void UpdateHash(const uint8_t* data, size_t count) override;
  void FinishHash(std::vector<uint8_t>& digest) override;
  // One 64-byte block into the state words.
  virtual void HashBlock(const uint8_t* block);
  // Count consecutive 64-byte blocks, as HashBlock one by one would.
  virtual void HashBlocks(const uint8_t* data, size_t count);
  // Padding, length and the last blocks; leaves the digest bytes in FDigestBytes.
  virtual void PadAndFinish();

  // Pads the pending bytes and writes the bit length at the end of the last
  // block, little- or big-endian.
  void Pad(bool bigEndianLength);

  uint8_t FBuffer[64] = {};
  uint64_t FCount = 0;       // bytes added
  uint32_t FDigest[5] = {};  // state words (MD4 and MD5 use four)
  uint8_t FDigestBytes[20] = {};
  bool FRotate = false;  // SHA-1's one-bit rotation in the message schedule
};

class THash_MD5 : public THash_MD4 {
 protected:
  void HashBlock(const uint8_t* block) override;
  void HashBlocks(const uint8_t* data, size_t count) override;
};

class THash_SHA : public THash_MD4 {
 protected:
  THash_SHA() = default;
  // Big-endian bit length; the state words are stored big-endian.
  void PadAndFinish() override;
};

// With the processor's SHA-1 instructions (CpuHasSha() when the message
// starts) the blocks run through them; otherwise through portable code.
class THash_SHA1 : public THash_SHA {
 public:
  THash_SHA1();
  void Initialize() override;
  int GetHashSize() const override { return 20; }

 protected:
  void HashBlock(const uint8_t* block) override;
  void HashBlocks(const uint8_t* data, size_t count) override;

 private:
  bool FCpu = false;
};

}  // namespace vex
