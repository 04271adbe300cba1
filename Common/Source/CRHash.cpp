#include "CRHash.h"

#include <algorithm>
#include <cstring>

#include "CRCryptoUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// MD4: buffering, padding and the MD4 compression.

THash_MD4::THash_MD4() { THash_MD4::Initialize(); }

void THash_MD4::Initialize() {
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
  FDigest[4] = 0xC3D2E1F0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
}

void THash_MD4::UpdateHash(const uint8_t* data, size_t count) {
  if (!data || count == 0) return;
  size_t pending = size_t(FCount % 64);
  FCount += count;
  if (pending > 0) {
    size_t take = std::min(count, 64 - pending);
    std::memcpy(FBuffer + pending, data, take);
    data += take;
    count -= take;
    if (pending + take < 64) return;
    HashBlock(FBuffer);
  }
  for (; count >= 64; data += 64, count -= 64) HashBlock(data);
  if (count > 0) std::memcpy(FBuffer, data, count);
}

void THash_MD4::Pad(bool bigEndianLength) {
  size_t pending = size_t(FCount % 64);
  FBuffer[pending++] = 0x80;
  std::memset(FBuffer + pending, 0, 64 - pending);
  if (pending > 56) {
    HashBlock(FBuffer);
    std::memset(FBuffer, 0, 64);
  }
  const uint64_t bits = FCount * 8;
  if (bigEndianLength) {
    StoreBE32(FBuffer + 56, uint32_t(bits >> 32));
    StoreBE32(FBuffer + 60, uint32_t(bits));
  } else {
    StoreLE32(FBuffer + 56, uint32_t(bits));
    StoreLE32(FBuffer + 60, uint32_t(bits >> 32));
  }
  HashBlock(FBuffer);
}

void THash_MD4::PadAndFinish() {
  Pad(false);
  for (int i = 0; i < 5; ++i) StoreLE32(FDigestBytes + 4 * i, FDigest[i]);
}

void THash_MD4::FinishHash(std::vector<uint8_t>& digest) {
  PadAndFinish();
  digest.assign(FDigestBytes, FDigestBytes + GetHashSize());
}

void THash_MD4::HashBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  static constexpr int kS1[4] = {3, 7, 11, 19}, kS2[4] = {3, 5, 9, 13}, kS3[4] = {3, 9, 11, 15};
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = RotateLeft32(a + f(b, c, d) + x[i], kS1[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = RotateLeft32(a + g(b, c, d) + x[kOrder2[i]] + 0x5A827999u, kS2[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  for (int i = 0; i < 16; ++i) {
    uint32_t t = RotateLeft32(a + h(b, c, d) + x[kOrder3[i]] + 0x6ED9EBA1u, kS3[i % 4]);
    a = d, d = c, c = b, b = t;
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---------------------------------------------------------------------------
// MD5.

void THash_MD5::HashBlock(const uint8_t* block) {
  // T[i] = floor(abs(sin(i + 1)) * 2^32).
  static constexpr uint32_t kT[64] = {
      0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
      0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
      0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
      0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
      0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
      0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
      0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
      0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
      0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
      0xeb86d391};
  static constexpr int kS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = LoadLE32(block + 4 * i);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  for (int i = 0; i < 64; ++i) {
    uint32_t f;
    int k;
    switch (i / 16) {
      case 0:
        f = (b & c) | (~b & d);
        k = i;
        break;
      case 1:
        f = (d & b) | (~d & c);
        k = (5 * i + 1) % 16;
        break;
      case 2:
        f = b ^ c ^ d;
        k = (3 * i + 5) % 16;
        break;
      default:
        f = c ^ (b | ~d);
        k = (7 * i) % 16;
        break;
    }
    uint32_t t = b + RotateLeft32(a + f + x[k] + kT[i], kS[i / 16][i % 4]);
    a = d, d = c, c = b, b = t;
  }
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---------------------------------------------------------------------------
// SHA: big-endian finishing shared with SHA-1.

void THash_SHA::PadAndFinish() {
  Pad(true);
  for (int i = 0; i < 5; ++i) StoreBE32(FDigestBytes + 4 * i, FDigest[i]);
}

// ---------------------------------------------------------------------------
// SHA-1.

THash_SHA1::THash_SHA1() { THash_SHA1::Initialize(); }

void THash_SHA1::Initialize() {
  FRotate = true;
  THash_MD4::Initialize();
}

void THash_SHA1::HashBlock(const uint8_t* block) {
  uint32_t w[80];
  for (int i = 0; i < 16; ++i) w[i] = LoadBE32(block + 4 * i);
  const int rotate = FRotate ? 1 : 0;
  for (int i = 16; i < 80; ++i)
    w[i] = RotateLeft32(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], rotate);
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3], e = FDigest[4];
  auto step = [&](uint32_t f, uint32_t k, uint32_t wi) {
    uint32_t t = RotateLeft32(a, 5) + f + e + k + wi;
    e = d, d = c, c = RotateLeft32(b, 30), b = a, a = t;
  };
  for (int i = 0; i < 20; ++i) step((b & c) | (~b & d), 0x5A827999u, w[i]);
  for (int i = 20; i < 40; ++i) step(b ^ c ^ d, 0x6ED9EBA1u, w[i]);
  for (int i = 40; i < 60; ++i) step((b & c) | (b & d) | (c & d), 0x8F1BBCDCu, w[i]);
  for (int i = 60; i < 80; ++i) step(b ^ c ^ d, 0xCA62C1D6u, w[i]);
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
  FDigest[4] += e;
}

}  // namespace vex
