/*
 * Computes MD4, MD5 and SHA-1 style digests over data that arrives in pieces of any size.
 * THash_MD4 supplies the buffering and padding; it passes 64-byte blocks to HashBlock or
 * HashBlocks, where the MD5 and SHA-1 classes put their own compression. They share the chaining
 * words in FDigest, the partial block in FBuffer and the byte total in FCount. Call Initialize,
 * then UpdateHash as often as needed, then FinishHash; finishing does not reset the state, so
 * another message needs Initialize again.
 */
#include "CRHash.h"

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ByteOrder.h"
#include "CRCryptoUtils.h"

namespace vex {

// ---------------------------------------------------------------------------
// MD4: buffering, padding and the MD4 compression.

THash_MD4::THash_MD4() { THash_MD4::Initialize(); }

// Sets five chaining words although the MD4 and MD5 compressions change only four; the fifth is
// for SHA-1.
void THash_MD4::Initialize() {
  FDigest[0] = 0x67452301;
  FDigest[1] = 0xEFCDAB89;
  FDigest[2] = 0x98BADCFE;
  FDigest[3] = 0x10325476;
  FDigest[4] = 0xC3D2E1F0;
  std::memset(FBuffer, 0, sizeof FBuffer);
  FCount = 0;
}

// Between calls FBuffer starts with the FCount % 64 bytes not yet hashed. With 60 pending and 100
// new bytes, 4 complete the buffered block, 64 are hashed directly and 32 are stored, which
// matches 160 % 64.
void THash_MD4::UpdateHash(const uint8_t* data, size_t count) {
  if (!data || count == 0) return;
  // Must be taken before FCount grows, as it is the write position for the new bytes.
  size_t pending = size_t(FCount % 64);
  FCount += count;
  if (pending > 0) {
    size_t take = std::min(count, 64 - pending);
    std::memcpy(FBuffer + pending, data, take);
    data += take;
    count -= take;
    // The block is still incomplete, and the bytes are already stored and counted.
    if (pending + take < 64) return;
    HashBlock(FBuffer);
  }
  if (count >= 64) {
    // Whole blocks are read straight from the caller's memory, in one call so that a compression
    // can keep its state in registers between blocks.
    HashBlocks(data, count / 64);
    data += count / 64 * 64;
    count %= 64;
  }
  // The buffer is empty by now, either from the start or because its block was just hashed, so the
  // tail goes to its beginning.
  if (count > 0) std::memcpy(FBuffer, data, count);
}

void THash_MD4::HashBlocks(const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) HashBlock(data + 64 * i);
}

// Appends the 0x80 byte, zeros and the 64-bit message length. The blocks go directly to HashBlock,
// not through UpdateHash, so FCount keeps counting message bytes only.
void THash_MD4::Pad(bool bigEndianLength) {
  size_t pending = size_t(FCount % 64);
  FBuffer[pending++] = 0x80;
  std::memset(FBuffer + pending, 0, 64 - pending);
  // The length needs the last 8 bytes. After 55 pending bytes the marker ends at 56 and all fits
  // in one block; after 56 it ends at 57, so this block is hashed and the length goes into a
  // second one.
  if (pending > 56) {
    HashBlock(FBuffer);
    std::memset(FBuffer, 0, 64);
  }
  // The length is in bits, modulo 2^64: a message of 3 bytes stores 24.
  const uint64_t bits = FCount * 8;
  if (bigEndianLength)
    WriteBE64(ByteSpan(FBuffer, sizeof FBuffer), 56, bits);
  else
    WriteLE64(ByteSpan(FBuffer, sizeof FBuffer), 56, bits);
  HashBlock(FBuffer);
}

void THash_MD4::PadAndFinish() {
  Pad(false);
  // Writes all five words, 20 bytes; FinishHash then copies only the first GetHashSize() of them.
  for (int i = 0; i < 5; ++i)
    WriteLE32(ByteSpan(FDigestBytes, sizeof FDigestBytes), 4 * size_t(i), FDigest[i]);
}

// Replaces whatever the vector held, including its size.
void THash_MD4::FinishHash(std::vector<uint8_t>& digest) {
  PadAndFinish();
  digest.assign(FDigestBytes, FDigestBytes + GetHashSize());
}

void THash_MD4::HashBlock(const uint8_t* block) {
  uint32_t x[16];
  for (int i = 0; i < 16; ++i) x[i] = ReadLE32(ByteSpan(block, 64), 4 * size_t(i));
  uint32_t a = FDigest[0], b = FDigest[1], c = FDigest[2], d = FDigest[3];
  // f takes the bit of y where x is 1 and that of z where x is 0; g is the majority of the three
  // bits, h their parity.
  auto f = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); };
  auto g = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (x & z) | (y & z); };
  auto h = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  // Rotation counts of the three rounds, each repeating every four steps.
  static constexpr int kS1[4] = {3, 7, 11, 19}, kS2[4] = {3, 5, 9, 13}, kS3[4] = {3, 9, 11, 15};
  // Round 2 reads the words by columns of a 4 by 4 table; round 3 reads them by the step number
  // with its four bits reversed, so step 1 takes word 8 and step 3 word 12.
  static constexpr int kOrder2[16] = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
  static constexpr int kOrder3[16] = {0, 8, 4, 12, 2, 10, 6, 14, 1, 9, 5, 13, 3, 11, 7, 15};
  for (int i = 0; i < 16; ++i) {
    uint32_t t = RotateLeft32(a + f(b, c, d) + x[i], kS1[i % 4]);
    // Moves the roles along by one. The new value had to be computed first, because the old a is
    // overwritten here.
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
  // Adding the result to the previous state, instead of replacing it, chains the blocks and keeps
  // the compression from being simply run backwards.
  FDigest[0] += a;
  FDigest[1] += b;
  FDigest[2] += c;
  FDigest[3] += d;
}

// ---------------------------------------------------------------------------
// MD5.

namespace {

// The MD5 compression over Count consecutive blocks, the state in registers
// throughout. A step is A := B + ((A + f(B, C, D) + M + T) <<< S); the message
// word, the constant and whatever of f does not need B (the newest word) are
// added to A first, so only the rest of f, the rotation and one addition wait
// for B. In round 2, G's two halves have no bit in common, so their OR is a
// sum whose half without B is added early:
//   F = D ^ (B & (C ^ D))       G = (B & D) + (C & ~D)
//   H = B ^ (C ^ D)             I = C ^ (B | ~D)
// T[i] = floor(abs(sin(i + 1)) * 2^32), written into the steps.
#define VEX_MD5_F(A, B, C, D, M, T, S) \
  A += (M) + (T);                      \
  A += (D) ^ ((B) & ((C) ^ (D)));      \
  A = (B) + RotateLeft32(A, S)
// Like the other round macros, this expands to three bare statements and names A several times, so
// it needs plain variables and cannot be the body of an unbraced if.
#define VEX_MD5_G(A, B, C, D, M, T, S) \
  A += (M) + (T) + ((C) & ~(D));       \
  A += (B) & (D);                      \
  A = (B) + RotateLeft32(A, S)
#define VEX_MD5_H(A, B, C, D, M, T, S) \
  A += (M) + (T);                      \
  A += (B) ^ ((C) ^ (D));              \
  A = (B) + RotateLeft32(A, S)
#define VEX_MD5_I(A, B, C, D, M, T, S) \
  A += (M) + (T);                      \
  A += (C) ^ ((B) | ~(D));             \
  A = (B) + RotateLeft32(A, S)

// Works in locals for the whole run and writes digest back once after the last block; a count of 0
// leaves it as it was.
void Md5Compress(uint32_t* digest, const uint8_t* data, size_t count) {
  uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3];
  for (size_t block = 0; block < count; ++block, data += 64) {
    const TConstByteSpan bytes = ByteSpan(data, 64);
    uint32_t x[16];
    for (int i = 0; i < 16; ++i) x[i] = ReadLE32(bytes, 4 * size_t(i));
    // State before this block, added back after the 64 steps.
    const uint32_t a0 = a, b0 = b, c0 = c, d0 = d;
    // Instead of moving values, each call shifts the argument names by one: the second updates d,
    // the third c, the fourth b, and the fifth is back at a. Reordering calls breaks this
    // dependency chain.
    VEX_MD5_F(a, b, c, d, x[0], 0xd76aa478, 7);
    VEX_MD5_F(d, a, b, c, x[1], 0xe8c7b756, 12);
    VEX_MD5_F(c, d, a, b, x[2], 0x242070db, 17);
    VEX_MD5_F(b, c, d, a, x[3], 0xc1bdceee, 22);
    VEX_MD5_F(a, b, c, d, x[4], 0xf57c0faf, 7);
    VEX_MD5_F(d, a, b, c, x[5], 0x4787c62a, 12);
    VEX_MD5_F(c, d, a, b, x[6], 0xa8304613, 17);
    VEX_MD5_F(b, c, d, a, x[7], 0xfd469501, 22);
    VEX_MD5_F(a, b, c, d, x[8], 0x698098d8, 7);
    VEX_MD5_F(d, a, b, c, x[9], 0x8b44f7af, 12);
    VEX_MD5_F(c, d, a, b, x[10], 0xffff5bb1, 17);
    VEX_MD5_F(b, c, d, a, x[11], 0x895cd7be, 22);
    VEX_MD5_F(a, b, c, d, x[12], 0x6b901122, 7);
    VEX_MD5_F(d, a, b, c, x[13], 0xfd987193, 12);
    VEX_MD5_F(c, d, a, b, x[14], 0xa679438e, 17);
    VEX_MD5_F(b, c, d, a, x[15], 0x49b40821, 22);
    // Round 2 takes message word (5i + 1) mod 16 at its step i: 1, 6, 11, 0 and so on.
    VEX_MD5_G(a, b, c, d, x[1], 0xf61e2562, 5);
    VEX_MD5_G(d, a, b, c, x[6], 0xc040b340, 9);
    VEX_MD5_G(c, d, a, b, x[11], 0x265e5a51, 14);
    VEX_MD5_G(b, c, d, a, x[0], 0xe9b6c7aa, 20);
    VEX_MD5_G(a, b, c, d, x[5], 0xd62f105d, 5);
    VEX_MD5_G(d, a, b, c, x[10], 0x02441453, 9);
    VEX_MD5_G(c, d, a, b, x[15], 0xd8a1e681, 14);
    VEX_MD5_G(b, c, d, a, x[4], 0xe7d3fbc8, 20);
    VEX_MD5_G(a, b, c, d, x[9], 0x21e1cde6, 5);
    VEX_MD5_G(d, a, b, c, x[14], 0xc33707d6, 9);
    VEX_MD5_G(c, d, a, b, x[3], 0xf4d50d87, 14);
    VEX_MD5_G(b, c, d, a, x[8], 0x455a14ed, 20);
    VEX_MD5_G(a, b, c, d, x[13], 0xa9e3e905, 5);
    VEX_MD5_G(d, a, b, c, x[2], 0xfcefa3f8, 9);
    VEX_MD5_G(c, d, a, b, x[7], 0x676f02d9, 14);
    VEX_MD5_G(b, c, d, a, x[12], 0x8d2a4c8a, 20);
    // Round 3 takes word (3i + 5) mod 16: 5, 8, 11, 14 and so on.
    VEX_MD5_H(a, b, c, d, x[5], 0xfffa3942, 4);
    VEX_MD5_H(d, a, b, c, x[8], 0x8771f681, 11);
    VEX_MD5_H(c, d, a, b, x[11], 0x6d9d6122, 16);
    VEX_MD5_H(b, c, d, a, x[14], 0xfde5380c, 23);
    VEX_MD5_H(a, b, c, d, x[1], 0xa4beea44, 4);
    VEX_MD5_H(d, a, b, c, x[4], 0x4bdecfa9, 11);
    VEX_MD5_H(c, d, a, b, x[7], 0xf6bb4b60, 16);
    VEX_MD5_H(b, c, d, a, x[10], 0xbebfbc70, 23);
    VEX_MD5_H(a, b, c, d, x[13], 0x289b7ec6, 4);
    VEX_MD5_H(d, a, b, c, x[0], 0xeaa127fa, 11);
    VEX_MD5_H(c, d, a, b, x[3], 0xd4ef3085, 16);
    VEX_MD5_H(b, c, d, a, x[6], 0x04881d05, 23);
    VEX_MD5_H(a, b, c, d, x[9], 0xd9d4d039, 4);
    VEX_MD5_H(d, a, b, c, x[12], 0xe6db99e5, 11);
    VEX_MD5_H(c, d, a, b, x[15], 0x1fa27cf8, 16);
    VEX_MD5_H(b, c, d, a, x[2], 0xc4ac5665, 23);
    // Round 4 takes word 7i mod 16: 0, 7, 14, 5 and so on.
    VEX_MD5_I(a, b, c, d, x[0], 0xf4292244, 6);
    VEX_MD5_I(d, a, b, c, x[7], 0x432aff97, 10);
    VEX_MD5_I(c, d, a, b, x[14], 0xab9423a7, 15);
    VEX_MD5_I(b, c, d, a, x[5], 0xfc93a039, 21);
    VEX_MD5_I(a, b, c, d, x[12], 0x655b59c3, 6);
    VEX_MD5_I(d, a, b, c, x[3], 0x8f0ccc92, 10);
    VEX_MD5_I(c, d, a, b, x[10], 0xffeff47d, 15);
    VEX_MD5_I(b, c, d, a, x[1], 0x85845dd1, 21);
    VEX_MD5_I(a, b, c, d, x[8], 0x6fa87e4f, 6);
    VEX_MD5_I(d, a, b, c, x[15], 0xfe2ce6e0, 10);
    VEX_MD5_I(c, d, a, b, x[6], 0xa3014314, 15);
    VEX_MD5_I(b, c, d, a, x[13], 0x4e0811a1, 21);
    VEX_MD5_I(a, b, c, d, x[4], 0xf7537e82, 6);
    VEX_MD5_I(d, a, b, c, x[11], 0xbd3af235, 10);
    VEX_MD5_I(c, d, a, b, x[2], 0x2ad7d2bb, 15);
    VEX_MD5_I(b, c, d, a, x[9], 0xeb86d391, 21);
    a += a0;
    b += b0;
    c += c0;
    d += d0;
  }
  digest[0] = a;
  digest[1] = b;
  digest[2] = c;
  digest[3] = d;
}

#undef VEX_MD5_F
#undef VEX_MD5_G
#undef VEX_MD5_H
#undef VEX_MD5_I

}  // namespace

// Uses the first four words of FDigest and leaves the fifth at its initial value.
void THash_MD5::HashBlock(const uint8_t* block) { Md5Compress(FDigest, block, 1); }

void THash_MD5::HashBlocks(const uint8_t* data, size_t count) { Md5Compress(FDigest, data, count); }

// ---------------------------------------------------------------------------
// SHA: big-endian finishing shared with SHA-1.

void THash_SHA::PadAndFinish() {
  // Differs from the MD4 finish only in byte order, for both the length and the digest words.
  Pad(true);
  for (int i = 0; i < 5; ++i)
    WriteBE32(ByteSpan(FDigestBytes, sizeof FDigestBytes), 4 * size_t(i), FDigest[i]);
}

// ---------------------------------------------------------------------------
// SHA-1.

THash_SHA1::THash_SHA1() { THash_SHA1::Initialize(); }

// Also turns FRotate back on, so a setting made before this call does not survive it. The
// processor check is kept in FCpu for HashBlocks to use.
void THash_SHA1::Initialize() {
  FRotate = true;
  FCpu = CpuHasSha();
  THash_MD4::Initialize();
}

namespace {

// The SHA-1 compression over 80 rounds; W is a rolling 16-word window of the
// message schedule, extended with a one-bit rotation when Rotate is set.
template <bool Rotate>
void Sha1Compress(uint32_t* digest, const uint8_t* block) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = ReadBE32(ByteSpan(block, 64), 4 * size_t(i));
  uint32_t a = digest[0], b = digest[1], c = digest[2], d = digest[3], e = digest[4];
  auto schedule = [&w](int i) {
    // Indices 13, 8, 2 and 0 ahead are 3, 8, 14 and 16 back, modulo 16. For i = 16 the words 13,
    // 8, 2 and 0 are combined and the result replaces word 0, which is not needed again. So this
    // must run exactly once per round, in rising order.
    uint32_t x = w[(i + 13) & 15] ^ w[(i + 8) & 15] ^ w[(i + 2) & 15] ^ w[i & 15];
    w[i & 15] = Rotate ? RotateLeft32(x, 1) : x;
    return w[i & 15];
  };
  // Changes only e and b; the next round renames the variables, and after five rounds each name
  // has its first role again.
  auto round = [](uint32_t a, uint32_t& b, uint32_t& e, uint32_t f, uint32_t k, uint32_t wi) {
    e += RotateLeft32(a, 5) + f + k + wi;
    b = RotateLeft32(b, 30);
  };
  // Five rounds with the variables renamed instead of moved.
#define VEX_SHA1_FIVE(F, K, I, W)          \
  round(a, b, e, F(b, c, d), K, W(I));     \
  round(e, a, d, F(a, b, c), K, W(I + 1)); \
  round(d, e, c, F(e, a, b), K, W(I + 2)); \
  round(c, d, b, F(d, e, a), K, W(I + 3)); \
  round(b, c, a, F(c, d, e), K, W(I + 4))
  // Picks y where x is 1 and z where x is 0, with one operation fewer than the textbook form.
  auto ch = [](uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); };
  auto parity = [](uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; };
  auto maj = [](uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (z & (x | y)); };
  // Rounds 0 to 14 read loaded words through this, since schedule would overwrite them.
  auto first = [&w](int i) { return w[i]; };
  VEX_SHA1_FIVE(ch, 0x5A827999u, 0, first);
  VEX_SHA1_FIVE(ch, 0x5A827999u, 5, first);
  VEX_SHA1_FIVE(ch, 0x5A827999u, 10, first);
  // Written out because this group of five mixes both sources: round 15 uses the last loaded word,
  // rounds 16 to 19 use extended ones.
  round(a, b, e, ch(b, c, d), 0x5A827999u, w[15]);
  round(e, a, d, ch(a, b, c), 0x5A827999u, schedule(16));
  round(d, e, c, ch(e, a, b), 0x5A827999u, schedule(17));
  round(c, d, b, ch(d, e, a), 0x5A827999u, schedule(18));
  round(b, c, a, ch(c, d, e), 0x5A827999u, schedule(19));
  for (int i = 20; i < 40; i += 5) {
    VEX_SHA1_FIVE(parity, 0x6ED9EBA1u, i, schedule);
  }
  for (int i = 40; i < 60; i += 5) {
    VEX_SHA1_FIVE(maj, 0x8F1BBCDCu, i, schedule);
  }
  for (int i = 60; i < 80; i += 5) {
    VEX_SHA1_FIVE(parity, 0xCA62C1D6u, i, schedule);
  }
#undef VEX_SHA1_FIVE
  digest[0] += a;
  digest[1] += b;
  digest[2] += c;
  digest[3] += d;
  digest[4] += e;
}

#if defined(__x86_64__)
// SHA-1 with the processor's SHA extensions. ABCD holds the working words a
// (highest lane) to d; E the next four rounds' message words, plus e in its
// highest lane. Message vector M[g % 4] holds words 4g..4g+3; step g runs
// rounds 4g..4g+3 and meanwhile prepares words of the steps to come:
// msg1 starts group g+3, the XOR adds group g to group g+2, msg2 completes
// group g+1.
__attribute__((target("sha,ssse3,sse4.1"))) void Sha1CompressCpu(uint32_t* digest,
                                                                 const uint8_t* data,
                                                                 size_t count) {
  // Reverses all 16 bytes, which turns the big-endian words into native ones and also puts the
  // first word in the highest lane, where the SHA instructions expect it.
  const __m128i reverse = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four lanes, so digest[0] lands in the highest one.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(digest)), 0x1B);
  __m128i e0 = _mm_set_epi32(int(digest[4]), 0, 0, 0);
  for (size_t block = 0; block < count; ++block, data += 64) {
    // Both are needed after the last step to add the previous state to the result.
    const __m128i abcdSaved = abcd, eSaved = e0;
    __m128i m[4];
    for (int k = 0; k < 4; ++k)
      m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * k)),
                              reverse);
    __m128i e1;
    // One step: e takes the group's words (and the e of four rounds ago), the
    // other e keeps ABCD for the step after.
#define VEX_SHA1_STEP(G, E, OTHER)                                                                \
  E = (G) == 0 ? _mm_add_epi32(E, m[0]) : _mm_sha1nexte_epu32(E, m[(G) % 4]);                     \
  OTHER = abcd;                                                                                   \
  if ((G) >= 3 && (G) <= 18) m[((G) + 1) % 4] = _mm_sha1msg2_epu32(m[((G) + 1) % 4], m[(G) % 4]); \
  abcd = _mm_sha1rnds4_epu32(abcd, E, (G) / 5);                                                   \
  if ((G) >= 1 && (G) <= 16) m[((G) + 3) % 4] = _mm_sha1msg1_epu32(m[((G) + 3) % 4], m[(G) % 4]); \
  if ((G) >= 2 && (G) <= 17) m[((G) + 2) % 4] = _mm_xor_si128(m[((G) + 2) % 4], m[(G) % 4])
    // Step 0 simply adds e, which is already in final form. Later steps use sha1nexte, which
    // derives e by rotating the a of four rounds earlier; that is why e0 and e1 alternate between
    // use and saving ABCD.
    VEX_SHA1_STEP(0, e0, e1);
    VEX_SHA1_STEP(1, e1, e0);
    VEX_SHA1_STEP(2, e0, e1);
    VEX_SHA1_STEP(3, e1, e0);
    VEX_SHA1_STEP(4, e0, e1);
    VEX_SHA1_STEP(5, e1, e0);
    VEX_SHA1_STEP(6, e0, e1);
    VEX_SHA1_STEP(7, e1, e0);
    VEX_SHA1_STEP(8, e0, e1);
    VEX_SHA1_STEP(9, e1, e0);
    VEX_SHA1_STEP(10, e0, e1);
    VEX_SHA1_STEP(11, e1, e0);
    VEX_SHA1_STEP(12, e0, e1);
    VEX_SHA1_STEP(13, e1, e0);
    VEX_SHA1_STEP(14, e0, e1);
    VEX_SHA1_STEP(15, e1, e0);
    VEX_SHA1_STEP(16, e0, e1);
    VEX_SHA1_STEP(17, e1, e0);
    VEX_SHA1_STEP(18, e0, e1);
    VEX_SHA1_STEP(19, e1, e0);
#undef VEX_SHA1_STEP
    // e0 holds ABCD from before the last four rounds. Its a, rotated by 30, is the final e, and
    // the saved e is added in the same instruction. The lower lanes stay 0, as step 0 of the next
    // block needs.
    e0 = _mm_sha1nexte_epu32(e0, eSaved);
    abcd = _mm_add_epi32(abcd, abcdSaved);
  }
  // Reverses the lanes again to restore the order of digest.
  _mm_storeu_si128(reinterpret_cast<__m128i*>(digest), _mm_shuffle_epi32(abcd, 0x1B));
  digest[4] = uint32_t(_mm_extract_epi32(e0, 3));
}
#else
// Lets HashBlocks compile on other processors. It leaves the digest unchanged, so FCpu has to be
// false there.
void Sha1CompressCpu(uint32_t*, const uint8_t*, size_t) {}
#endif

}  // namespace

// Goes through HashBlocks so that the choice of compression is made in one place.
void THash_SHA1::HashBlock(const uint8_t* block) { HashBlocks(block, 1); }

void THash_SHA1::HashBlocks(const uint8_t* data, size_t count) {
  // The processor's message instructions have the one-bit rotation built in, so with FRotate off
  // only the portable code gives the right schedule.
  if (FRotate && FCpu) {
    Sha1CompressCpu(FDigest, data, count);
    return;
  }
  for (size_t i = 0; i < count; ++i) {
    // The flag selects a template instance, so the schedule itself contains no run-time test.
    if (FRotate)
      Sha1Compress<true>(FDigest, data + 64 * i);
    else
      Sha1Compress<false>(FDigest, data + 64 * i);
  }
}

}  // namespace vex
