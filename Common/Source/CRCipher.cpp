// CRCipher: the block ciphers of field and file encryption, one class each:
// Blowfish, Rijndael (AES, with the x86 AES instructions where present and
// CBC and CTR over whole buffers), single and triple DES, CAST-128 and RC4.
// Each class gives its CipherInfo, its key schedule (InitKey, which asserts
// the key lengths its callers may pass) and its block functions; the tables
// live in CRCipherTables.
#include "CRCipher.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "ByteOrder.h"
#include "CRCipherTables.h"
#include "CRCryptoUtils.h"
#include "Exceptions.h"

namespace vex {

namespace tables = cipher_tables;

// ---------------------------------------------------------------------------
// Blowfish. Schedule layout: four S-boxes of 256 words, then the 18-word P-array.

namespace {
// Word index where the P-array starts, right behind the S-boxes: 1024. With its 18 words the
// schedule takes 1042 words, the 4168 bytes given in CipherInfo, so the two numbers have to change
// together.
constexpr size_t kBlowfishP = 4 * 256;

// The blocks the ciphers work on: 8 bytes (Blowfish, DES, CAST-128) or 16 (Rijndael).
TByteSpan Block8(uint8_t* data) { return ByteSpan(data, 8); }
TByteSpan Block16(uint8_t* data) { return ByteSpan(data, 16); }
}  // namespace

const TCipherInfo& TCipher_Blowfish::CipherInfo() {
  static const TCipherInfo info{"TCipher_Blowfish", 8, 4168, {448, 32, 8}};
  return info;
}

TCipher_Blowfish::TCipher_Blowfish() : TSymmetricAlgorithm(CipherInfo()) {}

// Runs the 16 Feistel rounds on one block held as two words. Each loop pass does two rounds with
// the roles of l and r exchanged, which saves the swap between rounds. The additions in f rely on
// uint32_t wrapping modulo 2^32. InitKey calls this too, while the schedule is still being built.
void TCipher_Blowfish::EncryptWords(uint32_t& left, uint32_t& right) const {
  const uint32_t* s = User();
  const uint32_t* p = s + kBlowfishP;
  uint32_t l = left, r = right;
  auto f = [s](uint32_t x) {
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) +
           s[768 + (x & 0xFF)];
  };
  for (int i = 0; i < 16; i += 2) {
    l ^= p[i];
    r ^= f(l);
    r ^= p[i + 1];
    l ^= f(r);
  }
  // The halves cross here: Blowfish leaves out the swap after its last round, and the unrolled
  // loop has ended with that swap in effect. P[16] and P[17] are the output whitening.
  left = r ^ p[17];
  right = l ^ p[16];
}

// Starts from the constant tables at each call, so nothing of an earlier key survives in the
// schedule. The key is mixed into P alone; the S-boxes come to depend on it only through the
// encryptions that follow.
void TCipher_Blowfish::InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  uint32_t* s = User();
  uint32_t* p = s + kBlowfishP;
  std::memcpy(s, tables::kBlowfishS, sizeof tables::kBlowfishS);
  std::memcpy(p, tables::kBlowfishP, sizeof tables::kBlowfishP);
  // The key bytes are read in a circle, carrying on from one P word to the next. A 5-byte key
  // gives word 0 bytes 0 to 3 and word 1 bytes 4, 0, 1, 2. The 18 words take 72 bytes, so a
  // 56-byte key is used in full. keyLength is a divisor here and must not be 0.
  size_t k = 0;
  for (int i = 0; i < 18; ++i) {
    uint32_t word = 0;
    for (int j = 0; j < 4; ++j) {
      word = (word << 8) | key[k];
      k = (k + 1) % keyLength;
    }
    p[i] ^= word;
  }
  // The cipher now encrypts an all-zero block over and over, and each result replaces two words of
  // the schedule that the next encryption already uses. The order is therefore fixed: P first,
  // then the S-boxes from front to back, with l and r carried across both loops. That makes 9 +
  // 512 = 521 encryptions per key.
  uint32_t l = 0, r = 0;
  for (int i = 0; i < 18; i += 2) {
    EncryptWords(l, r);
    p[i] = l;
    p[i + 1] = r;
  }
  for (size_t i = 0; i < kBlowfishP; i += 2) {
    EncryptWords(l, r);
    s[i] = l;
    s[i + 1] = r;
  }
  InitVector(iv);
}

void TCipher_Blowfish::EncryptBlock(uint8_t* data, int) {
  const TByteSpan block = Block8(data);
  uint32_t l = ReadBE32(block, 0), r = ReadBE32(block, 4);
  EncryptWords(l, r);
  WriteBE32(block, 0, l);
  WriteBE32(block, 4, r);
}

// Same rounds as EncryptWords with the P words taken from 17 down to 0; the S-boxes and f stay as
// they are, because a Feistel round is undone by XORing the same f value again.
void TCipher_Blowfish::DecryptBlock(uint8_t* data, int) {
  const uint32_t* s = User();
  const uint32_t* p = s + kBlowfishP;
  auto f = [s](uint32_t x) {
    return ((s[x >> 24] + s[256 + ((x >> 16) & 0xFF)]) ^ s[512 + ((x >> 8) & 0xFF)]) +
           s[768 + (x & 0xFF)];
  };
  const TByteSpan block = Block8(data);
  uint32_t l = ReadBE32(block, 0), r = ReadBE32(block, 4);
  // Uses P[17] down to P[2], two per pass. P[1] and P[0] are left for the output lines below,
  // where the halves cross as they do in encryption.
  for (int i = 17; i > 1; i -= 2) {
    l ^= p[i];
    r ^= f(l);
    r ^= p[i - 1];
    l ^= f(r);
  }
  WriteBE32(block, 0, r ^ p[0]);
  WriteBE32(block, 4, l ^ p[1]);
}

// ---------------------------------------------------------------------------
// AES. Schedule layout: 60 encryption round-key words, then 60 decryption
// round-key words (reverse order, InvMixColumns applied to the inner ones).

namespace {

// Lookup tables that merge the steps of an AES round. Te holds SubBytes followed by MixColumns for
// one input byte, Td the inverse pair, so one output column costs four lookups and a round key
// XOR. S and Si serve the last round, which has no column mixing, and S also the key schedule.
struct TAesTables {
  uint8_t S[256], Si[256];
  uint32_t Te[4][256], Td[4][256];

  TAesTables() {
    // S-box: multiplicative inverse in GF(2^8), then the affine transform.
    auto mul = [](uint8_t a, uint8_t b) {
      // Shift-and-add multiplication in GF(2^8): addition is XOR, and when doubling pushes out the
      // top bit, 0x1B folds it back. So mul(0x63, 2) is 0xC6, while mul(0x80, 2) is 0x1B.
      uint8_t r = 0;
      while (b) {
        if (b & 1) r ^= a;
        a = uint8_t((a << 1) ^ ((a & 0x80) ? 0x1B : 0));
        b >>= 1;
      }
      return r;
    };
    for (int x = 0; x < 256; ++x) {
      uint8_t inv = 0;
      // Zero has no inverse and keeps inv = 0, which makes S[0] the bare constant 0x63. For other
      // values the search ends at the single y whose product with x is 1.
      if (x)
        for (int y = 1; y < 256; ++y)
          if (mul(uint8_t(x), uint8_t(y)) == 1) {
            inv = uint8_t(y);
            break;
          }
      uint8_t s = inv;
      // XORs the inverse with itself rotated left by 1 to 4 bits. For x = 1 the inverse is 1, the
      // XOR gives 0x1F, and with 0x63 the entry S[1] becomes 0x7C.
      for (int i = 1; i <= 4; ++i) s ^= uint8_t((inv << i) | (inv >> (8 - i)));
      s ^= 0x63;
      S[x] = s;
      Si[s] = uint8_t(x);
    }
    // A second pass is needed because Si is filled in the order of the S values and is complete
    // only after the first loop has ended.
    for (int x = 0; x < 256; ++x) {
      uint8_t s = S[x], si = Si[x];
      // One column of MixColumns, factors 2, 1, 1, 3 from the top byte down, applied to the S-box
      // output. For x = 0, s is 0x63 and the word is 0xC66363A5.
      uint32_t te =
          (uint32_t(mul(s, 2)) << 24) | (uint32_t(s) << 16) | (uint32_t(s) << 8) | mul(s, 3);
      uint32_t td = (uint32_t(mul(si, 14)) << 24) | (uint32_t(mul(si, 9)) << 16) |
                    (uint32_t(mul(si, 13)) << 8) | mul(si, 11);
      // Table k serves the byte in row k of a column. Its entry is the same word turned right by 8
      // * k bits, written as a left rotation by 32 - 8 * k, for example 24 for k = 1.
      for (int k = 0; k < 4; ++k) {
        Te[k][x] = RotateLeft32(te, 32 - 8 * k);
        Td[k][x] = RotateLeft32(td, 32 - 8 * k);
      }
    }
  }
};

// The tables are built on the first call and shared by all instances; the language makes the
// initialization of a local static happen once even with several threads. The inverse search in
// the constructor is too slow to repeat per key.
const TAesTables& AesTables() {
  static const TAesTables tables;
  return tables;
}

// Word offset of the decryption keys. It is 4 * 15, the space for the 14 rounds of a 256-bit key,
// and stays fixed for shorter keys: a 128-bit key fills 44 words of each half and leaves the rest
// unused. Two halves of 60 words give the 480 bytes in CipherInfo.
constexpr size_t kAesDecryptKeys = 60;

#if defined(__x86_64__)
#define VEX_TARGET_AES __attribute__((target("aes,ssse3,sse4.1")))

// A round key in the instructions' byte order: the schedule holds each
// four-byte column as a big-endian word.
VEX_TARGET_AES inline __m128i LoadRoundKey(const uint32_t* words) {
  // The arguments run from byte 15 down to byte 0, so the mask reverses the bytes within each
  // group of four. The word 0x2B7E1516 lies in memory as 16 15 7E 2B and leaves as 2B 7E 15 16.
  const __m128i swap = _mm_set_epi8(12, 13, 14, 15, 8, 9, 10, 11, 4, 5, 6, 7, 0, 1, 2, 3);
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(words)), swap);
}

// Unaligned access here and in StoreBlock, so callers may pass buffers at any address.
VEX_TARGET_AES inline __m128i LoadBlock(const uint8_t* data) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
}

VEX_TARGET_AES inline void StoreBlock(uint8_t* data, __m128i block) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(data), block);
}

// Count blocks in place with the encryption schedule; eight at a time, whose
// rounds overlap in the pipeline.
VEX_TARGET_AES void AesCpuEncrypt(const uint32_t* schedule, int rounds, uint8_t* data,
                                  size_t count) {
  // Room for 14 rounds plus the initial key, the longest schedule. The blocks do not depend on
  // each other, so grouping them changes speed and not the result.
  __m128i key[15];
  for (int r = 0; r <= rounds; ++r) key[r] = LoadRoundKey(schedule + 4 * r);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint8_t* at = data + 16 * i;
    __m128i s[8];
    for (int k = 0; k < 8; ++k) s[k] = _mm_xor_si128(LoadBlock(at + 16 * k), key[0]);
    // The middle rounds run from 1 to rounds - 1; the last one uses a separate instruction because
    // it leaves out MixColumns. For 10 rounds that is nine aesenc and one aesenclast.
    for (int r = 1; r < rounds; ++r)
      for (int k = 0; k < 8; ++k) s[k] = _mm_aesenc_si128(s[k], key[r]);
    for (int k = 0; k < 8; ++k) StoreBlock(at + 16 * k, _mm_aesenclast_si128(s[k], key[rounds]));
  }
  for (; i < count; ++i) {
    __m128i s = _mm_xor_si128(LoadBlock(data + 16 * i), key[0]);
    for (int r = 1; r < rounds; ++r) s = _mm_aesenc_si128(s, key[r]);
    StoreBlock(data + 16 * i, _mm_aesenclast_si128(s, key[rounds]));
  }
}

// One block with the decryption schedule (the equivalent inverse cipher's
// round keys, which is what the instructions take).
VEX_TARGET_AES void AesCpuDecrypt(const uint32_t* schedule, int rounds, uint8_t* data) {
  __m128i s = _mm_xor_si128(LoadBlock(data), LoadRoundKey(schedule));
  for (int r = 1; r < rounds; ++r) s = _mm_aesdec_si128(s, LoadRoundKey(schedule + 4 * r));
  StoreBlock(data, _mm_aesdeclast_si128(s, LoadRoundKey(schedule + 4 * rounds)));
}

// CBC over a whole buffer: the round keys are loaded once and stay in
// registers; the round count is a template argument so that the rounds unroll.
// Encryption is one chain: each block waits for the one before. The chain is
// carried XORed with the first round key (the last round adds both keys), so
// a single XOR with the plain block stands between one block's last round
// and the next one's first.
template <int Rounds>
VEX_TARGET_AES void AesCpuCbcEncryptRounds(const uint32_t* schedule, uint8_t* data, size_t count,
                                           uint8_t* feedback) {
  __m128i key[Rounds + 1];
  for (int r = 0; r <= Rounds; ++r) key[r] = LoadRoundKey(schedule + 4 * r);
  const __m128i lastAndFirst = _mm_xor_si128(key[Rounds], key[0]);
  __m128i chain = _mm_xor_si128(LoadBlock(feedback), key[0]);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* at = data + 16 * i;
    __m128i s = _mm_xor_si128(LoadBlock(at), chain);
    for (int r = 1; r < Rounds; ++r) s = _mm_aesenc_si128(s, key[r]);
    chain = _mm_aesenclast_si128(s, lastAndFirst);
    // chain is the ciphertext block XORed with key[0], so key[0] has to come off again before the
    // block is stored.
    StoreBlock(at, _mm_xor_si128(chain, key[0]));
  }
  // Leaves the last ciphertext block in feedback, so a following call continues the same chain.
  // With count 0 the two XORs with key[0] cancel and feedback keeps its value.
  StoreBlock(feedback, _mm_xor_si128(chain, key[0]));
}

// Decryption has no chain between blocks: Ways blocks at Data run through the
// rounds together, then each is XORed with the ciphertext block before it
// (Chain for the first), folded into the last round key. Returns the last
// ciphertext block of the group.
template <int Rounds, int Ways>
VEX_TARGET_AES inline __m128i AesCpuCbcDecryptGroup(const __m128i* key, uint8_t* data,
                                                    __m128i chain) {
  // c keeps the ciphertext because the plain blocks overwrite it in place, while the next block
  // and the returned chain value still need it.
  __m128i c[Ways], s[Ways];
  for (int k = 0; k < Ways; ++k) {
    c[k] = LoadBlock(data + 16 * k);
    s[k] = _mm_xor_si128(c[k], key[0]);
  }
  for (int r = 1; r < Rounds; ++r)
    for (int k = 0; k < Ways; ++k) s[k] = _mm_aesdec_si128(s[k], key[r]);
  // aesdeclast ends with an XOR of its key operand, so passing key ^ previous ciphertext does the
  // last round and the CBC step in a single instruction.
  s[0] = _mm_aesdeclast_si128(s[0], _mm_xor_si128(key[Rounds], chain));
  for (int k = 1; k < Ways; ++k)
    s[k] = _mm_aesdeclast_si128(s[k], _mm_xor_si128(key[Rounds], c[k - 1]));
  for (int k = 0; k < Ways; ++k) StoreBlock(data + 16 * k, s[k]);
  return c[Ways - 1];
}

// With the decryption schedule: eight blocks at a time, whose rounds overlap
// in the pipeline, then four, then one by one.
template <int Rounds>
VEX_TARGET_AES void AesCpuCbcDecryptRounds(const uint32_t* schedule, uint8_t* data, size_t count,
                                           uint8_t* feedback) {
  __m128i key[Rounds + 1];
  for (int r = 0; r <= Rounds; ++r) key[r] = LoadRoundKey(schedule + 4 * r);
  __m128i chain = LoadBlock(feedback);
  size_t i = 0;
  for (; i + 8 <= count; i += 8)
    chain = AesCpuCbcDecryptGroup<Rounds, 8>(key, data + 16 * i, chain);
  // At most seven blocks are left after the loop above, so one group of four is enough. For 13
  // blocks the split is 8, 4 and 1.
  if (i + 4 <= count) {
    chain = AesCpuCbcDecryptGroup<Rounds, 4>(key, data + 16 * i, chain);
    i += 4;
  }
  for (; i < count; ++i) chain = AesCpuCbcDecryptGroup<Rounds, 1>(key, data + 16 * i, chain);
  StoreBlock(feedback, chain);
}

// The counter block High:Low, big-endian, XORed with the first round key;
// then the counter goes one up.
VEX_TARGET_AES inline __m128i NextCounterBlock(uint64_t& high, uint64_t& low, __m128i key) {
  // Reverses the bytes within each 8-byte half. High sits in the lower half of the register, so
  // its most significant byte becomes byte 0 of the block and low follows from byte 8.
  const __m128i swapHalves = _mm_set_epi8(8, 9, 10, 11, 12, 13, 14, 15, 0, 1, 2, 3, 4, 5, 6, 7);
  const __m128i block = _mm_shuffle_epi8(_mm_set_epi64x(int64_t(low), int64_t(high)), swapHalves);
  // Carries into the upper half when the lower one wraps, so the pair counts as one 128-bit
  // number. At the very top it wraps to zero.
  if (++low == 0) ++high;
  return _mm_xor_si128(block, key);
}

// CTR over whole blocks: the 128-bit counter is kept as two host-order
// halves and turned into a big-endian block for each use; eight blocks at a
// time, the data XORed in through the last round key.
template <int Rounds>
VEX_TARGET_AES void AesCpuCtrRounds(const uint32_t* schedule, uint8_t* data, size_t count,
                                    uint8_t* counter) {
  __m128i key[Rounds + 1];
  for (int r = 0; r <= Rounds; ++r) key[r] = LoadRoundKey(schedule + 4 * r);
  // The halves are converted once on entry and once on exit; in between, counting is plain 64-bit
  // arithmetic.
  uint64_t high = ReadBE64(ByteSpan(counter, 16), 0), low = ReadBE64(ByteSpan(counter, 16), 8);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint8_t* at = data + 16 * i;
    __m128i s[8];
    for (int k = 0; k < 8; ++k) s[k] = NextCounterBlock(high, low, key[0]);
    for (int r = 1; r < Rounds; ++r)
      for (int k = 0; k < 8; ++k) s[k] = _mm_aesenc_si128(s[k], key[r]);
    // The data goes in through the last round key, so aesenclast yields encrypted counter ^ data
    // at once. The same call decrypts, since XORing the same key stream twice restores the input.
    for (int k = 0; k < 8; ++k)
      StoreBlock(at + 16 * k,
                 _mm_aesenclast_si128(s[k], _mm_xor_si128(key[Rounds], LoadBlock(at + 16 * k))));
  }
  for (; i < count; ++i) {
    __m128i s = NextCounterBlock(high, low, key[0]);
    for (int r = 1; r < Rounds; ++r) s = _mm_aesenc_si128(s, key[r]);
    StoreBlock(data + 16 * i,
               _mm_aesenclast_si128(s, _mm_xor_si128(key[Rounds], LoadBlock(data + 16 * i))));
  }
  // Stores the first counter value not yet used, so a following call goes on with the key stream.
  // If low was 5 and count is 3, blocks 5, 6 and 7 were used and 8 is written back.
  WriteBE64(ByteSpan(counter, 16), 0, high);
  WriteBE64(ByteSpan(counter, 16), 8, low);
}

// Turns the run-time round count into the template argument. InitKey sets 10, 12 or 14 and nothing
// else, so the final else stands for 14.
VEX_TARGET_AES void AesCpuCtr(const uint32_t* schedule, int rounds, uint8_t* data, size_t count,
                              uint8_t* counter) {
  if (rounds == 10)
    AesCpuCtrRounds<10>(schedule, data, count, counter);
  else if (rounds == 12)
    AesCpuCtrRounds<12>(schedule, data, count, counter);
  else
    AesCpuCtrRounds<14>(schedule, data, count, counter);
}

// The same with the processor's 256-bit AES instructions (VAES), which run
// the rounds of two blocks at once: sixteen blocks at a time, in eight
// registers. Count is a multiple of 16. The block before each pair, which the
// pair's decryption is XORed with, is assembled from the ciphertext pairs in
// registers, so decrypting in place needs no copy.
#define VEX_TARGET_VAES __attribute__((target("aes,ssse3,sse4.1,avx,avx2,vaes")))
template <int Rounds>
VEX_TARGET_VAES void AesWideCbcDecryptRounds(const uint32_t* schedule, uint8_t* data, size_t count,
                                             uint8_t* feedback) {
  __m256i key[Rounds + 1];
  // Each 128-bit lane runs its own block, so every round key is needed in both lanes.
  for (int r = 0; r <= Rounds; ++r)
    key[r] = _mm256_broadcastsi128_si256(LoadRoundKey(schedule + 4 * r));
  // The last ciphertext block so far, in the upper half.
  __m256i chain = _mm256_broadcastsi128_si256(LoadBlock(feedback));
  for (size_t i = 0; i < count; i += 16) {
    __m256i* at = reinterpret_cast<__m256i*>(data + 16 * i);
    __m256i c[8], s[8];
    for (int k = 0; k < 8; ++k) {
      c[k] = _mm256_loadu_si256(at + k);
      s[k] = _mm256_xor_si256(c[k], key[0]);
    }
    for (int r = 1; r < Rounds; ++r)
      for (int k = 0; k < 8; ++k) s[k] = _mm256_aesdec_epi128(s[k], key[r]);
    for (int k = 0; k < 8; ++k) {
      // Selector 0x21 takes the upper half of the first operand and the lower half of the second.
      // With blocks 0 and 1 in c[0] and 2 and 3 in c[1], k = 1 gives the pair 1, 2: exactly the
      // ciphertext before blocks 2 and 3.
      const __m256i before = _mm256_permute2x128_si256(k == 0 ? chain : c[k - 1], c[k], 0x21);
      s[k] = _mm256_aesdeclast_epi128(s[k], _mm256_xor_si256(key[Rounds], before));
    }
    for (int k = 0; k < 8; ++k) _mm256_storeu_si256(at + k, s[k]);
    // Block 15 of the group is the upper half of c[7], the half that the next pass and the final
    // extract read.
    chain = c[7];
  }
  StoreBlock(feedback, _mm256_extracti128_si256(chain, 1));
}

VEX_TARGET_VAES void AesWideCbcDecrypt(const uint32_t* schedule, int rounds, uint8_t* data,
                                       size_t count, uint8_t* feedback) {
  if (rounds == 10)
    AesWideCbcDecryptRounds<10>(schedule, data, count, feedback);
  else if (rounds == 12)
    AesWideCbcDecryptRounds<12>(schedule, data, count, feedback);
  else
    AesWideCbcDecryptRounds<14>(schedule, data, count, feedback);
}
#undef VEX_TARGET_VAES

VEX_TARGET_AES void AesCpuCbcEncrypt(const uint32_t* schedule, int rounds, uint8_t* data,
                                     size_t count, uint8_t* feedback) {
  if (rounds == 10)
    AesCpuCbcEncryptRounds<10>(schedule, data, count, feedback);
  else if (rounds == 12)
    AesCpuCbcEncryptRounds<12>(schedule, data, count, feedback);
  else
    AesCpuCbcEncryptRounds<14>(schedule, data, count, feedback);
}

// Wide: sixteen blocks at a time through the 256-bit instructions first.
VEX_TARGET_AES void AesCpuCbcDecrypt(const uint32_t* schedule, int rounds, uint8_t* data,
                                     size_t count, uint8_t* feedback, bool wide) {
  // Splits off the largest multiple of 16. For 37 blocks the wide code takes 32, and the remaining
  // 5 go through the 128-bit code as 4 and 1. The first pass leaves its last ciphertext block in
  // feedback, where the second picks it up, so the order of the two matters.
  if (wide && count >= 16) {
    const size_t many = count / 16 * 16;
    AesWideCbcDecrypt(schedule, rounds, data, many, feedback);
    data += 16 * many;
    count -= many;
  }
  // With nothing left, feedback is already right and loading the round keys can be skipped.
  if (count == 0) return;
  if (rounds == 10)
    AesCpuCbcDecryptRounds<10>(schedule, data, count, feedback);
  else if (rounds == 12)
    AesCpuCbcDecryptRounds<12>(schedule, data, count, feedback);
  else
    AesCpuCbcDecryptRounds<14>(schedule, data, count, feedback);
}
#undef VEX_TARGET_AES
#else
void AesCpuEncrypt(const uint32_t*, int, uint8_t*, size_t) {}
void AesCpuDecrypt(const uint32_t*, int, uint8_t*) {}
void AesCpuCbcEncrypt(const uint32_t*, int, uint8_t*, size_t, uint8_t*) {}
void AesCpuCbcDecrypt(const uint32_t*, int, uint8_t*, size_t, uint8_t*, bool) {}
void AesCpuCtr(const uint32_t*, int, uint8_t*, size_t, uint8_t*) {}
#endif

}  // namespace

const TCipherInfo& TCipher_Rijndael::CipherInfo() {
  static const TCipherInfo info{"TCipher_Rijndael", 16, 480, {256, 128, 64}};
  return info;
}

TCipher_Rijndael::TCipher_Rijndael() : TSymmetricAlgorithm(CipherInfo()) {}

// Expands the key once for encryption, derives the decryption keys from that, and then picks the
// code path. The portable code and the AES instructions read the same schedule, so the choice has
// no effect on the words stored here.
void TCipher_Rijndael::InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  VEX_ASSERT(keyLength <= 32 && keyLength % 4 == 0);
  const TAesTables& t = AesTables();
  // 10, 12 or 14 rounds for keys of 16, 24 or 32 bytes, which gives 44, 52 or 60 schedule words in
  // total below.
  FRounds = keyLength <= 16 ? 10 : keyLength <= 24 ? 12 : 14;
  const int nk = int(keyLength / 4);
  const int total = 4 * (FRounds + 1);
  uint32_t* ek = User();
  for (int i = 0; i < nk; ++i) ek[i] = ReadBE32(ByteSpan(key, keyLength), 4 * size_t(i));
  uint32_t rcon = 1;
  auto subWord = [&t](uint32_t w) {
    return (uint32_t(t.S[w >> 24]) << 24) | (uint32_t(t.S[(w >> 16) & 0xFF]) << 16) |
           (uint32_t(t.S[(w >> 8) & 0xFF]) << 8) | t.S[w & 0xFF];
  };
  // Each new word is the one nk places back XORed with the previous word, and at the start of
  // every group of nk that previous word is first transformed. This is the key expansion of the
  // AES standard.
  for (int i = nk; i < total; ++i) {
    uint32_t w = ek[i - 1];
    if (i % nk == 0) {
      w = subWord(RotateLeft32(w, 8)) ^ (rcon << 24);
      // Doubles the round constant in GF(2^8). The values run 1, 2, 4 up to 0x80, and then 0x100 ^
      // 0x11B gives 0x1B. A 128-bit key uses ten of them and so needs this reduction.
      rcon = (rcon << 1) ^ ((rcon & 0x80) ? 0x11B : 0);
    } else if (nk > 6 && i % nk == 4) {
      w = subWord(w);
    }
    ek[i] = ek[i - nk] ^ w;
  }
  // Writes the round keys in reverse, so decryption can walk forward through its half: r = 0 takes
  // the last encryption key.
  uint32_t* dk = User() + kAesDecryptKeys;
  for (int r = 0; r <= FRounds; ++r)
    for (int c = 0; c < 4; ++c) {
      uint32_t w = ek[4 * (FRounds - r) + c];
      // Applies InvMixColumns to the inner keys, which lets decryption use the same round
      // structure as encryption. Td already contains the inverse S-box, so each byte passes
      // through S first; the two cancel and only the column mixing remains. The first and last
      // keys take part in no column mixing and stay unchanged.
      if (r > 0 && r < FRounds)
        w = t.Td[0][t.S[w >> 24]] ^ t.Td[1][t.S[(w >> 16) & 0xFF]] ^ t.Td[2][t.S[(w >> 8) & 0xFF]] ^
            t.Td[3][t.S[w & 0xFF]];
      dk[4 * r + c] = w;
    }
  // Both flags are set here, so a key has to be loaded before any block call can pick its path.
  // The wide code also relies on the 128-bit instructions, hence FWide is set only together with
  // FCpu.
  FCpu = CpuHasAes();
  FWide = FCpu && CpuHasWideAes();
  InitVector(iv);
}

void TCipher_Rijndael::EncryptBlocks(uint8_t* data, size_t count) {
  if (FCpu)
    AesCpuEncrypt(User(), FRounds, data, count);
  else
    TSymmetricAlgorithm::EncryptBlocks(data, count);
}

void TCipher_Rijndael::EncryptCbc(uint8_t* data, size_t count, uint8_t* feedback) {
  if (FCpu)
    AesCpuCbcEncrypt(User(), FRounds, data, count, feedback);
  else
    TSymmetricAlgorithm::EncryptCbc(data, count, feedback);
}

// Takes the decryption half of the schedule, unlike EncryptCtr, which uses the encryption half in
// both directions.
void TCipher_Rijndael::DecryptCbc(uint8_t* data, size_t count, uint8_t* feedback) {
  if (FCpu)
    AesCpuCbcDecrypt(User() + kAesDecryptKeys, FRounds, data, count, feedback, FWide);
  else
    TSymmetricAlgorithm::DecryptCbc(data, count, feedback);
}

void TCipher_Rijndael::EncryptCtr(uint8_t* data, size_t count, uint8_t* counter) {
  if (FCpu)
    AesCpuCtr(User(), FRounds, data, count, counter);
  else
    TSymmetricAlgorithm::EncryptCtr(data, count, counter);
}

// Table version for processors without the AES instructions. The state is four big-endian columns,
// s0 to s3, matching the word order of the schedule.
void TCipher_Rijndael::EncryptBlock(uint8_t* data, int) {
  if (FCpu) {
    AesCpuEncrypt(User(), FRounds, data, 1);
    return;
  }
  const TAesTables& t = AesTables();
  const uint32_t* rk = User();
  const TByteSpan block = Block16(data);
  uint32_t s0 = ReadBE32(block, 0) ^ rk[0], s1 = ReadBE32(block, 4) ^ rk[1];
  uint32_t s2 = ReadBE32(block, 8) ^ rk[2], s3 = ReadBE32(block, 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    // ShiftRows is done by the choice of source: column 0 takes its rows from s0, s1, s2 and s3,
    // and each further column starts one later.
    uint32_t t0 = t.Te[0][s0 >> 24] ^ t.Te[1][(s1 >> 16) & 0xFF] ^ t.Te[2][(s2 >> 8) & 0xFF] ^
                  t.Te[3][s3 & 0xFF] ^ rk[0];
    uint32_t t1 = t.Te[0][s1 >> 24] ^ t.Te[1][(s2 >> 16) & 0xFF] ^ t.Te[2][(s3 >> 8) & 0xFF] ^
                  t.Te[3][s0 & 0xFF] ^ rk[1];
    uint32_t t2 = t.Te[0][s2 >> 24] ^ t.Te[1][(s3 >> 16) & 0xFF] ^ t.Te[2][(s0 >> 8) & 0xFF] ^
                  t.Te[3][s1 & 0xFF] ^ rk[2];
    uint32_t t3 = t.Te[0][s3 >> 24] ^ t.Te[1][(s0 >> 16) & 0xFF] ^ t.Te[2][(s1 >> 8) & 0xFF] ^
                  t.Te[3][s2 & 0xFF] ^ rk[3];
    // The new columns are assigned together at the end because all four formulas read the old
    // state.
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  // The last round uses S directly instead of Te, since it has no MixColumns; shifting rows and
  // adding the key stay the same.
  auto last = [&t](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(t.S[a >> 24]) << 24) | (uint32_t(t.S[(b >> 16) & 0xFF]) << 16) |
            (uint32_t(t.S[(c >> 8) & 0xFF]) << 8) | t.S[d & 0xFF]) ^
           k;
  };
  WriteBE32(block, 0, last(s0, s1, s2, s3, rk[0]));
  WriteBE32(block, 4, last(s1, s2, s3, s0, rk[1]));
  WriteBE32(block, 8, last(s2, s3, s0, s1, rk[2]));
  WriteBE32(block, 12, last(s3, s0, s1, s2, rk[3]));
}

// Mirror image of EncryptBlock with the Td tables and the transformed keys. The rows shift the
// other way, so column 0 reads s0, s3, s2, s1. Using the encryption keys here would give wrong
// output, because the inner ones lack the InvMixColumns step.
void TCipher_Rijndael::DecryptBlock(uint8_t* data, int) {
  if (FCpu) {
    AesCpuDecrypt(User() + kAesDecryptKeys, FRounds, data);
    return;
  }
  const TAesTables& t = AesTables();
  const uint32_t* rk = User() + kAesDecryptKeys;
  const TByteSpan block = Block16(data);
  uint32_t s0 = ReadBE32(block, 0) ^ rk[0], s1 = ReadBE32(block, 4) ^ rk[1];
  uint32_t s2 = ReadBE32(block, 8) ^ rk[2], s3 = ReadBE32(block, 12) ^ rk[3];
  for (int r = 1; r < FRounds; ++r) {
    rk += 4;
    uint32_t t0 = t.Td[0][s0 >> 24] ^ t.Td[1][(s3 >> 16) & 0xFF] ^ t.Td[2][(s2 >> 8) & 0xFF] ^
                  t.Td[3][s1 & 0xFF] ^ rk[0];
    uint32_t t1 = t.Td[0][s1 >> 24] ^ t.Td[1][(s0 >> 16) & 0xFF] ^ t.Td[2][(s3 >> 8) & 0xFF] ^
                  t.Td[3][s2 & 0xFF] ^ rk[1];
    uint32_t t2 = t.Td[0][s2 >> 24] ^ t.Td[1][(s1 >> 16) & 0xFF] ^ t.Td[2][(s0 >> 8) & 0xFF] ^
                  t.Td[3][s3 & 0xFF] ^ rk[2];
    uint32_t t3 = t.Td[0][s3 >> 24] ^ t.Td[1][(s2 >> 16) & 0xFF] ^ t.Td[2][(s1 >> 8) & 0xFF] ^
                  t.Td[3][s0 & 0xFF] ^ rk[3];
    s0 = t0, s1 = t1, s2 = t2, s3 = t3;
  }
  rk += 4;
  auto last = [&t](uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t k) {
    return ((uint32_t(t.Si[a >> 24]) << 24) | (uint32_t(t.Si[(b >> 16) & 0xFF]) << 16) |
            (uint32_t(t.Si[(c >> 8) & 0xFF]) << 8) | t.Si[d & 0xFF]) ^
           k;
  };
  WriteBE32(block, 0, last(s0, s3, s2, s1, rk[0]));
  WriteBE32(block, 4, last(s1, s0, s3, s2, rk[1]));
  WriteBE32(block, 8, last(s2, s1, s0, s3, rk[2]));
  WriteBE32(block, 12, last(s3, s2, s1, s0, rk[3]));
}

// ---------------------------------------------------------------------------
// DES (FIPS 46-3). Bit positions in the tables count from 1 at the most
// significant bit, as the standard writes them.

namespace {

// Entry j names the input bit that becomes output bit j + 1, so input bit 58 becomes the first
// output bit. The other permutation tables are read in the same way.
constexpr uint8_t kDesIP[64] = {58, 50, 42, 34, 26, 18, 10, 2, 60, 52, 44, 36, 28, 20, 12, 4,
                                62, 54, 46, 38, 30, 22, 14, 6, 64, 56, 48, 40, 32, 24, 16, 8,
                                57, 49, 41, 33, 25, 17, 9,  1, 59, 51, 43, 35, 27, 19, 11, 3,
                                61, 53, 45, 37, 29, 21, 13, 5, 63, 55, 47, 39, 31, 23, 15, 7};
constexpr uint8_t kDesP[32] = {16, 7, 20, 21, 29, 12, 28, 17, 1,  15, 23, 26, 5,  18, 31, 10,
                               2,  8, 24, 14, 32, 27, 3,  9,  19, 13, 30, 6,  22, 11, 4,  25};
// Picks 56 of the 64 key bits. The multiples of 8, the parity bits of the key bytes, do not
// appear, so their values have no effect and are not checked.
constexpr uint8_t kDesPC1[56] = {57, 49, 41, 33, 25, 17, 9,  1,  58, 50, 42, 34, 26, 18,
                                 10, 2,  59, 51, 43, 35, 27, 19, 11, 3,  60, 52, 44, 36,
                                 63, 55, 47, 39, 31, 23, 15, 7,  62, 54, 46, 38, 30, 22,
                                 14, 6,  61, 53, 45, 37, 29, 21, 13, 5,  28, 20, 12, 4};
constexpr uint8_t kDesPC2[48] = {14, 17, 11, 24, 1,  5,  3,  28, 15, 6,  21, 10, 23, 19, 12, 4,
                                 26, 8,  16, 7,  27, 20, 13, 2,  41, 52, 31, 37, 47, 55, 30, 40,
                                 51, 45, 33, 48, 44, 49, 39, 56, 34, 53, 46, 42, 50, 36, 29, 32};
// Left rotations of the two key halves before each round. They add up to 28, the width of a half,
// so after round 16 both halves are back where they began.
constexpr uint8_t kDesShifts[16] = {1, 1, 2, 2, 2, 2, 2, 2, 1, 2, 2, 2, 2, 2, 2, 1};
// S-boxes S1 to S8: four rows of 16 each, row chosen by the outer bits of
// the 6-bit group and column by the inner four.
// clang-format off
constexpr uint8_t kDesS[8][64] = {
    {14,  4, 13,  1,  2, 15, 11,  8,  3, 10,  6, 12,  5,  9,  0,  7,
      0, 15,  7,  4, 14,  2, 13,  1, 10,  6, 12, 11,  9,  5,  3,  8,
      4,  1, 14,  8, 13,  6,  2, 11, 15, 12,  9,  7,  3, 10,  5,  0,
     15, 12,  8,  2,  4,  9,  1,  7,  5, 11,  3, 14, 10,  0,  6, 13},
    {15,  1,  8, 14,  6, 11,  3,  4,  9,  7,  2, 13, 12,  0,  5, 10,
      3, 13,  4,  7, 15,  2,  8, 14, 12,  0,  1, 10,  6,  9, 11,  5,
      0, 14,  7, 11, 10,  4, 13,  1,  5,  8, 12,  6,  9,  3,  2, 15,
     13,  8, 10,  1,  3, 15,  4,  2, 11,  6,  7, 12,  0,  5, 14,  9},
    {10,  0,  9, 14,  6,  3, 15,  5,  1, 13, 12,  7, 11,  4,  2,  8,
     13,  7,  0,  9,  3,  4,  6, 10,  2,  8,  5, 14, 12, 11, 15,  1,
     13,  6,  4,  9,  8, 15,  3,  0, 11,  1,  2, 12,  5, 10, 14,  7,
      1, 10, 13,  0,  6,  9,  8,  7,  4, 15, 14,  3, 11,  5,  2, 12},
    { 7, 13, 14,  3,  0,  6,  9, 10,  1,  2,  8,  5, 11, 12,  4, 15,
     13,  8, 11,  5,  6, 15,  0,  3,  4,  7,  2, 12,  1, 10, 14,  9,
     10,  6,  9,  0, 12, 11,  7, 13, 15,  1,  3, 14,  5,  2,  8,  4,
      3, 15,  0,  6, 10,  1, 13,  8,  9,  4,  5, 11, 12,  7,  2, 14},
    { 2, 12,  4,  1,  7, 10, 11,  6,  8,  5,  3, 15, 13,  0, 14,  9,
     14, 11,  2, 12,  4,  7, 13,  1,  5,  0, 15, 10,  3,  9,  8,  6,
      4,  2,  1, 11, 10, 13,  7,  8, 15,  9, 12,  5,  6,  3,  0, 14,
     11,  8, 12,  7,  1, 14,  2, 13,  6, 15,  0,  9, 10,  4,  5,  3},
    {12,  1, 10, 15,  9,  2,  6,  8,  0, 13,  3,  4, 14,  7,  5, 11,
     10, 15,  4,  2,  7, 12,  9,  5,  6,  1, 13, 14,  0, 11,  3,  8,
      9, 14, 15,  5,  2,  8, 12,  3,  7,  0,  4, 10,  1, 13, 11,  6,
      4,  3,  2, 12,  9,  5, 15, 10, 11, 14,  1,  7,  6,  0,  8, 13},
    { 4, 11,  2, 14, 15,  0,  8, 13,  3, 12,  9,  7,  5, 10,  6,  1,
     13,  0, 11,  7,  4,  9,  1, 10, 14,  3,  5, 12,  2, 15,  8,  6,
      1,  4, 11, 13, 12,  3,  7, 14, 10, 15,  6,  8,  0,  5,  9,  2,
      6, 11, 13,  8,  1,  4, 10,  7,  9,  5,  0, 15, 14,  2,  3, 12},
    {13,  2,  8,  4,  6, 15, 11,  1, 10,  9,  3, 14,  5,  0, 12,  7,
      1, 15, 13,  8, 10,  3,  7,  4, 12,  5,  6, 11,  0, 14,  9,  2,
      7, 11,  4,  1,  9, 12, 14,  2,  0,  6, 10, 13, 15,  3,  5,  8,
      2,  1, 14,  7,  4, 10,  8, 13, 15, 12,  9,  0,  3,  5,  6, 11},
};
// clang-format on

// Bit Position (1 = most significant) of a Width-bit value.
inline uint64_t Bit(uint64_t value, int position, int width) {
  return (value >> (width - position)) & 1;
}

// Precomputed permutations, so that the block function works by table lookup and not bit by bit.
// This works because a bit permutation of an OR is the OR of the permuted parts: each input byte
// or S-box output can be permuted alone and the results merged.
struct TDesTables {
  uint32_t SP[8][64];   // S-box i output, already through P
  uint64_t IP[8][256];  // initial permutation, by input byte
  uint64_t FP[8][256];  // final permutation, by input byte

  TDesTables() {
    for (int i = 0; i < 8; ++i)
      for (int x = 0; x < 64; ++x) {
        // The outer bits of the group form the row, the inner four the column. For x = 011011 in
        // binary the row is 1 and the column 13, where S1 holds 5.
        int row = ((x >> 4) & 2) | (x & 1);
        int col = (x >> 1) & 0xF;
        // Puts the 4-bit output where box i belongs in the 32-bit word, box 0 at the top, before P
        // scatters it.
        uint32_t s = uint32_t(kDesS[i][row * 16 + col]) << (28 - 4 * i);
        uint32_t p = 0;
        for (int j = 0; j < 32; ++j) p = (p << 1) | uint32_t(Bit(s, kDesP[j], 32));
        SP[i][x] = p;
      }
    uint8_t fp[64];
    // Builds the final permutation as the inverse of the initial one. kDesIP[0] is 58, so fp[57]
    // becomes 1: what moved from bit 58 to bit 1 goes back.
    for (int j = 0; j < 64; ++j) fp[kDesIP[j] - 1] = uint8_t(j + 1);
    for (int b = 0; b < 8; ++b)
      for (int v = 0; v < 256; ++v) {
        uint64_t in = uint64_t(v) << (56 - 8 * b);
        uint64_t ip = 0, out = 0;
        for (int j = 0; j < 64; ++j) {
          ip = (ip << 1) | Bit(in, kDesIP[j], 64);
          out = (out << 1) | Bit(in, fp[j], 64);
        }
        IP[b][v] = ip;
        FP[b][v] = out;
      }
  }

  // Merges eight lookups, one per input byte from the top down. The parts never overlap, as each
  // input bit has its own place in the output.
  static uint64_t Permute(const uint64_t (&table)[8][256], uint64_t value) {
    uint64_t r = 0;
    for (int b = 0; b < 8; ++b) r |= table[b][(value >> (56 - 8 * b)) & 0xFF];
    return r;
  }
};

const TDesTables& DesTables() {
  static const TDesTables tables;
  return tables;
}

}  // namespace

const TCipherInfo& TCipher_1DES::CipherInfo() {
  // The 256 bytes are two sets of 16 rounds with 8 bytes each, one set per direction.
  static const TCipherInfo info{"TCipher_1DES", 8, 256, {64, 64, 0}};
  return info;
}

TCipher_1DES::TCipher_1DES() : TSymmetricAlgorithm(CipherInfo()) {}

// Writes the 16 round keys twice: in order at offset 0 for encryption and in reverse at 128 for
// decryption. A subkey is kept as eight bytes of 6 bits, the form in which Crypt feeds the
// S-boxes. TCipher_3DES calls it once per key part.
void TCipher_1DES::MakeSchedule(const uint8_t* key, size_t keyLength, uint8_t* schedule) {
  VEX_ASSERT(keyLength == 8);
  uint64_t k = ReadBE64(ByteSpan(key, keyLength), 0);
  uint64_t cd = 0;
  for (int j = 0; j < 56; ++j) cd = (cd << 1) | Bit(k, kDesPC1[j], 64);
  uint32_t c = uint32_t(cd >> 28) & 0x0FFFFFFF, d = uint32_t(cd) & 0x0FFFFFFF;
  for (int round = 0; round < 16; ++round) {
    // c and d are 28-bit values in 32-bit words, so bit 27 is carried round by hand and the mask
    // drops what moves above it. The rotations build up from round to round.
    for (int s = 0; s < kDesShifts[round]; ++s) {
      c = ((c << 1) | (c >> 27)) & 0x0FFFFFFF;
      d = ((d << 1) | (d >> 27)) & 0x0FFFFFFF;
    }
    uint64_t joined = (uint64_t(c) << 28) | d;
    uint64_t sub = 0;
    for (int j = 0; j < 48; ++j) sub = (sub << 1) | Bit(joined, kDesPC2[j], 56);
    for (int g = 0; g < 8; ++g) {
      // Cuts the 48 bits into groups from the top: group 0 is shifted down by 42, group 7 by 0.
      uint8_t group = uint8_t((sub >> (42 - 6 * g)) & 0x3F);
      schedule[8 * round + g] = group;
      // Round 0 lands at offset 248 and round 15 at 128, which puts the last subkey first.
      schedule[128 + 8 * (15 - round) + g] = group;
    }
  }
}

// Processes one block in either direction; the caller decides by passing the first or the second
// half of a schedule. The block is overwritten in place.
void TCipher_1DES::Crypt(const uint8_t* subkeys, uint8_t* data) {
  const TDesTables& t = DesTables();
  uint64_t block = TDesTables::Permute(t.IP, ReadBE64(Block8(data), 0));
  uint32_t l = uint32_t(block >> 32), r = uint32_t(block);
  for (int round = 0; round < 16; ++round) {
    const uint8_t* k = subkeys + 8 * round;
    uint32_t f = 0;
    for (int g = 0; g < 8; ++g)
      f |= t.SP[g][((RotateLeft32(r, (4 * g + 31) % 32) >> 26) ^ k[g]) & 0x3F];
    uint32_t next = l ^ f;
    l = r;
    r = next;
  }
  // r goes out first, undoing the swap of the last round. Without this the same loop could not
  // decrypt with the reversed subkeys.
  WriteBE64(Block8(data), 0, TDesTables::Permute(t.FP, (uint64_t(r) << 32) | l));
}

void TCipher_1DES::InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  MakeSchedule(key, keyLength, UserBytes());
  InitVector(iv);
}

void TCipher_1DES::EncryptBlock(uint8_t* data, int) { Crypt(UserBytes(), data); }
void TCipher_1DES::DecryptBlock(uint8_t* data, int) { Crypt(UserBytes() + 128, data); }

// Triple DES. Schedule layout: the DES schedules of K1, K2 and K3, in order.

const TCipherInfo& TCipher_3DES::CipherInfo() {
  static const TCipherInfo info{"TCipher_3DES", 8, 768, {192, 128, 64}};
  return info;
}

// Hands its own CipherInfo to the base class, since it needs 768 bytes, three DES schedules of
// 256, instead of one.
TCipher_3DES::TCipher_3DES() : TCipher_1DES(CipherInfo()) {}

void TCipher_3DES::InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  VEX_ASSERT(keyLength == 16 || keyLength == 24);
  uint8_t* schedule = UserBytes();
  MakeSchedule(key, 8, schedule);
  MakeSchedule(key + 8, 8, schedule + kScheduleSize);
  // A 16-byte key has two parts, and the first serves again as K3.
  MakeSchedule(keyLength == 24 ? key + 16 : key, 8, schedule + 2 * kScheduleSize);
  InitVector(iv);
}

// Encrypt with K1, decrypt with K2, encrypt with K3; the + 128 selects the decryption half of the
// middle schedule. If K1 equals K2, the first two steps cancel and the result is single DES under
// K3.
void TCipher_3DES::EncryptBlock(uint8_t* data, int) {
  const uint8_t* schedule = UserBytes();
  Crypt(schedule, data);
  Crypt(schedule + kScheduleSize + 128, data);
  Crypt(schedule + 2 * kScheduleSize, data);
}

// Undoes the three steps from the last to the first, each with the opposite half of its schedule.
void TCipher_3DES::DecryptBlock(uint8_t* data, int) {
  const uint8_t* schedule = UserBytes();
  Crypt(schedule + 2 * kScheduleSize + 128, data);
  Crypt(schedule + kScheduleSize, data);
  Crypt(schedule + 128, data);
}

// ---------------------------------------------------------------------------
// CAST-128. Schedule layout: 16 masking subkeys Km, then 16 rotation subkeys Kr.

const TCipherInfo& TCipher_Cast128::CipherInfo() {
  static const TCipherInfo info{"TCipher_Cast128", 8, 128, {128, 40, 8}};
  return info;
}

TCipher_Cast128::TCipher_Cast128() : TSymmetricAlgorithm(CipherInfo()) {}

void TCipher_Cast128::InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  // Keys of up to 80 bits use 12 rounds, longer ones 16. All 32 subkeys are computed in both
  // cases; with 12 rounds the last four of each kind stay unused.
  FRounds = keyLength <= 10 ? 12 : 16;
  const auto& S = tables::kCastS;
  const uint32_t* s5 = S[4];
  const uint32_t* s6 = S[5];
  const uint32_t* s7 = S[6];
  const uint32_t* s8 = S[7];
  // Shorter keys are filled up with zero bytes at the end. The buffer holds 16 bytes, the largest
  // key length CipherInfo lists.
  uint8_t padded[16] = {};
  std::memcpy(padded, key, keyLength);
  // x and z are the standard's x0..xF and z0..zF, as four big-endian words each.
  uint32_t x[4], z[4];
  for (int i = 0; i < 4; ++i) x[i] = ReadBE32(ByteSpan(padded, sizeof padded), 4 * size_t(i));
  // Picks byte i counted from the most significant end: xb(0xD) is byte 1 of x[3], that is x[3] >>
  // 16. Both lambdas hold references and see each word as soon as it is assigned.
  auto xb = [&x](int i) { return (x[i >> 2] >> (24 - 8 * (i & 3))) & 0xFF; };
  auto zb = [&z](int i) { return (z[i >> 2] >> (24 - 8 * (i & 3))) & 0xFF; };
  uint32_t k[32];
  // The first pass yields the masking subkeys k[0] to k[15], the second the rotation subkeys k[16]
  // to k[31]. The second goes on from the x the first one left, so x must not be reloaded in
  // between.
  for (int half = 0; half < 2; ++half) {
    uint32_t* out = k + 16 * half;
    // The statements depend on their order. z[1] reads bytes of the z[0] just computed, z[2] those
    // of z[1], and the x words below are rebuilt from z in the same way. Moving a line changes
    // every subkey after it.
    z[0] = x[0] ^ s5[xb(0xD)] ^ s6[xb(0xF)] ^ s7[xb(0xC)] ^ s8[xb(0xE)] ^ s7[xb(0x8)];
    z[1] = x[2] ^ s5[zb(0x0)] ^ s6[zb(0x2)] ^ s7[zb(0x1)] ^ s8[zb(0x3)] ^ s8[xb(0xA)];
    z[2] = x[3] ^ s5[zb(0x7)] ^ s6[zb(0x6)] ^ s7[zb(0x5)] ^ s8[zb(0x4)] ^ s5[xb(0x9)];
    z[3] = x[1] ^ s5[zb(0xA)] ^ s6[zb(0x9)] ^ s7[zb(0xB)] ^ s8[zb(0x8)] ^ s6[xb(0xB)];
    out[0] = s5[zb(0x8)] ^ s6[zb(0x9)] ^ s7[zb(0x7)] ^ s8[zb(0x6)] ^ s5[zb(0x2)];
    out[1] = s5[zb(0xA)] ^ s6[zb(0xB)] ^ s7[zb(0x5)] ^ s8[zb(0x4)] ^ s6[zb(0x6)];
    out[2] = s5[zb(0xC)] ^ s6[zb(0xD)] ^ s7[zb(0x3)] ^ s8[zb(0x2)] ^ s7[zb(0x9)];
    out[3] = s5[zb(0xE)] ^ s6[zb(0xF)] ^ s7[zb(0x1)] ^ s8[zb(0x0)] ^ s8[zb(0xC)];
    x[0] = z[2] ^ s5[zb(0x5)] ^ s6[zb(0x7)] ^ s7[zb(0x4)] ^ s8[zb(0x6)] ^ s7[zb(0x0)];
    x[1] = z[0] ^ s5[xb(0x0)] ^ s6[xb(0x2)] ^ s7[xb(0x1)] ^ s8[xb(0x3)] ^ s8[zb(0x2)];
    x[2] = z[1] ^ s5[xb(0x7)] ^ s6[xb(0x6)] ^ s7[xb(0x5)] ^ s8[xb(0x4)] ^ s5[zb(0x1)];
    x[3] = z[3] ^ s5[xb(0xA)] ^ s6[xb(0x9)] ^ s7[xb(0xB)] ^ s8[xb(0x8)] ^ s6[zb(0x3)];
    out[4] = s5[xb(0x3)] ^ s6[xb(0x2)] ^ s7[xb(0xC)] ^ s8[xb(0xD)] ^ s5[xb(0x8)];
    out[5] = s5[xb(0x1)] ^ s6[xb(0x0)] ^ s7[xb(0xE)] ^ s8[xb(0xF)] ^ s6[xb(0xD)];
    out[6] = s5[xb(0x7)] ^ s6[xb(0x6)] ^ s7[xb(0x8)] ^ s8[xb(0x9)] ^ s7[xb(0x3)];
    out[7] = s5[xb(0x5)] ^ s6[xb(0x4)] ^ s7[xb(0xA)] ^ s8[xb(0xB)] ^ s8[xb(0x7)];
    z[0] = x[0] ^ s5[xb(0xD)] ^ s6[xb(0xF)] ^ s7[xb(0xC)] ^ s8[xb(0xE)] ^ s7[xb(0x8)];
    z[1] = x[2] ^ s5[zb(0x0)] ^ s6[zb(0x2)] ^ s7[zb(0x1)] ^ s8[zb(0x3)] ^ s8[xb(0xA)];
    z[2] = x[3] ^ s5[zb(0x7)] ^ s6[zb(0x6)] ^ s7[zb(0x5)] ^ s8[zb(0x4)] ^ s5[xb(0x9)];
    z[3] = x[1] ^ s5[zb(0xA)] ^ s6[zb(0x9)] ^ s7[zb(0xB)] ^ s8[zb(0x8)] ^ s6[xb(0xB)];
    out[8] = s5[zb(0x3)] ^ s6[zb(0x2)] ^ s7[zb(0xC)] ^ s8[zb(0xD)] ^ s5[zb(0x9)];
    out[9] = s5[zb(0x1)] ^ s6[zb(0x0)] ^ s7[zb(0xE)] ^ s8[zb(0xF)] ^ s6[zb(0xC)];
    out[10] = s5[zb(0x7)] ^ s6[zb(0x6)] ^ s7[zb(0x8)] ^ s8[zb(0x9)] ^ s7[zb(0x2)];
    out[11] = s5[zb(0x5)] ^ s6[zb(0x4)] ^ s7[zb(0xA)] ^ s8[zb(0xB)] ^ s8[zb(0x6)];
    x[0] = z[2] ^ s5[zb(0x5)] ^ s6[zb(0x7)] ^ s7[zb(0x4)] ^ s8[zb(0x6)] ^ s7[zb(0x0)];
    x[1] = z[0] ^ s5[xb(0x0)] ^ s6[xb(0x2)] ^ s7[xb(0x1)] ^ s8[xb(0x3)] ^ s8[zb(0x2)];
    x[2] = z[1] ^ s5[xb(0x7)] ^ s6[xb(0x6)] ^ s7[xb(0x5)] ^ s8[xb(0x4)] ^ s5[zb(0x1)];
    x[3] = z[3] ^ s5[xb(0xA)] ^ s6[xb(0x9)] ^ s7[xb(0xB)] ^ s8[xb(0x8)] ^ s6[zb(0x3)];
    out[12] = s5[xb(0x8)] ^ s6[xb(0x9)] ^ s7[xb(0x7)] ^ s8[xb(0x6)] ^ s5[xb(0x3)];
    out[13] = s5[xb(0xA)] ^ s6[xb(0xB)] ^ s7[xb(0x5)] ^ s8[xb(0x4)] ^ s6[xb(0x7)];
    out[14] = s5[xb(0xC)] ^ s6[xb(0xD)] ^ s7[xb(0x3)] ^ s8[xb(0x2)] ^ s7[xb(0x8)];
    out[15] = s5[xb(0xE)] ^ s6[xb(0xF)] ^ s7[xb(0x1)] ^ s8[xb(0x0)] ^ s8[xb(0xD)];
  }
  uint32_t* schedule = User();
  for (int i = 0; i < 16; ++i) {
    schedule[i] = k[i];
    // Only the low five bits count as a rotation, which keeps the amount between 0 and 31.
    schedule[16 + i] = k[16 + i] & 0x1F;
  }
  std::fill(std::begin(k), std::end(k), 0u);
  std::fill(std::begin(padded), std::end(padded), uint8_t(0));
  InitVector(iv);
}

namespace {

// Round function of type 1, 2 or 3 (rounds 1, 4, 7.. are type 1).
inline uint32_t CastRound(int round, uint32_t d, uint32_t km, uint32_t kr) {
  const auto& S = cipher_tables::kCastS;
  uint32_t i;
  switch (round % 3) {
    case 0:
      i = RotateLeft32(km + d, int(kr));
      return ((S[0][i >> 24] ^ S[1][(i >> 16) & 0xFF]) - S[2][(i >> 8) & 0xFF]) + S[3][i & 0xFF];
    case 1:
      i = RotateLeft32(km ^ d, int(kr));
      return ((S[0][i >> 24] - S[1][(i >> 16) & 0xFF]) + S[2][(i >> 8) & 0xFF]) ^ S[3][i & 0xFF];
    default:
      i = RotateLeft32(km - d, int(kr));
      return ((S[0][i >> 24] + S[1][(i >> 16) & 0xFF]) ^ S[2][(i >> 8) & 0xFF]) - S[3][i & 0xFF];
  }
}

}  // namespace

void TCipher_Cast128::EncryptBlock(uint8_t* data, int) {
  const uint32_t* km = User();
  const uint32_t* kr = km + 16;
  const TByteSpan block = Block8(data);
  uint32_t l = ReadBE32(block, 0), r = ReadBE32(block, 4);
  for (int round = 0; round < FRounds; ++round) {
    uint32_t next = l ^ CastRound(round, r, km[round], kr[round]);
    l = r;
    r = next;
  }
  // The halves are written crossed, which cancels the swap of the last round and lets DecryptBlock
  // use the same loop body.
  WriteBE32(block, 0, r);
  WriteBE32(block, 4, l);
}

void TCipher_Cast128::DecryptBlock(uint8_t* data, int) {
  const uint32_t* km = User();
  const uint32_t* kr = km + 16;
  const TByteSpan block = Block8(data);
  uint32_t l = ReadBE32(block, 0), r = ReadBE32(block, 4);
  // Starts at the last round in use, 11 or 15, and counts down. Decrypting with a different
  // FRounds than was used to encrypt would start at the wrong subkey and round type.
  for (int round = FRounds - 1; round >= 0; --round) {
    uint32_t next = l ^ CastRound(round, r, km[round], kr[round]);
    l = r;
    r = next;
  }
  WriteBE32(block, 0, r);
  WriteBE32(block, 4, l);
}

// ---------------------------------------------------------------------------
// RC4. Schedule layout: the 256-entry state, then its copy taken right after
// the key set-up; an entry holds a byte value in a 32-bit word, which the key
// stream loop reads and writes faster than single bytes.

const TCipherInfo& TCipher_RC4::CipherInfo() {
  // 2048 bytes are two tables of 256 words. The block size of 32 is a working unit only, as the
  // key stream can stop after any byte.
  static const TCipherInfo info{"TCipher_RC4", 32, 2048, {2048, 40, 8}};
  return info;
}

TCipher_RC4::TCipher_RC4() : TSymmetricAlgorithm(CipherInfo()) {}

namespace {
constexpr size_t kRc4States = 256;
}

void TCipher_RC4::InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) {
  CheckKeySize(keyLength);
  uint32_t* state = User();
  for (uint32_t i = 0; i < kRc4States; ++i) state[i] = i;
  // Key set-up: 256 swaps driven by the key bytes, which repeat when the key is shorter than 256
  // bytes. keyLength is a divisor and must not be 0. j carries over from step to step, so each
  // swap depends on all key bytes read before it.
  uint32_t j = 0;
  for (size_t i = 0; i < kRc4States; ++i) {
    j = (j + state[i] + key[i % keyLength]) & 0xFF;
    std::swap(state[i], state[j]);
  }
  FI = FJ = 0;
  FSavedI = FSavedJ = 0;
  // Taken after the mixing and before any key stream is drawn, so ResetVector can return to the
  // start without the key.
  std::copy_n(state, kRc4States, state + kRc4States);
  InitVector(iv);
}

// Produces one key stream byte per data byte and XORs it in. The position lives in FI, FJ and the
// state table, so consecutive calls continue the stream: 10 bytes and then 22 give the same result
// as 32 at once.
void TCipher_RC4::XorKeyStream(uint8_t* data, size_t count) {
  uint32_t* state = User();
  uint32_t i = FI, j = FJ;
  for (size_t k = 0; k < count; ++k) {
    i = (i + 1) & 0xFF;
    const uint32_t si = state[i];
    j = (j + si) & 0xFF;
    const uint32_t sj = state[j];
    state[i] = sj;
    state[j] = si;
    // Reads the table after the swap, as the sum may point at one of the two entries just
    // exchanged. If i and j are equal, both writes store the same value.
    data[k] ^= uint8_t(state[(si + sj) & 0xFF]);
  }
  FI = uint8_t(i);
  FJ = uint8_t(j);
}

// A count of 0 stands for a whole block of 32 bytes; other values give the exact number of bytes
// to process.
void TCipher_RC4::EncryptBlock(uint8_t* data, int count) {
  XorKeyStream(data, size_t(count == 0 ? BlockSize() : count));
}

void TCipher_RC4::EncryptBlocks(uint8_t* data, size_t count) {
  XorKeyStream(data, count * size_t(BlockSize()));
}

// Rewinds to the first key stream byte by restoring the table and both indices together; restoring
// only one of them would give a different stream. As the cipher is a plain XOR, running the
// rewound stream over the ciphertext restores the data.
void TCipher_RC4::ResetVector() {
  TSymmetricAlgorithm::ResetVector();
  uint32_t* state = User();
  std::copy_n(state + kRc4States, kRc4States, state);
  FI = FSavedI;
  FJ = FSavedJ;
}

}  // namespace vex
