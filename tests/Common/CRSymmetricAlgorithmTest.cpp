// The block-cipher base: CBC over whole blocks and the final partial block,
// CTR, key sizes, IVs and the errors, checked against the openssl command.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>

#include "CRCipher.h"
#include "CRSymmetricAlgorithm.h"
#include "CryptoTestSupport.h"
#include "Exceptions.h"

namespace vex {
namespace {

using test::Hex;
using test::TByteVector;
using test::Unhex;

struct TModeCase {
  const char* Name;
  std::function<std::unique_ptr<TSymmetricAlgorithm>()> Factory;
  const char* Key;
  const char* OpenSSLName;  // without the mode suffix
  bool Legacy;
};

template <class T>
std::unique_ptr<TSymmetricAlgorithm> New() {
  return std::make_unique<T>();
}

const TModeCase kModeCases[] = {
    {"AES-128", New<TCipher_Rijndael>, "2b7e151628aed2a6abf7158809cf4f3c", "aes-128", false},
    {"AES-256", New<TCipher_Rijndael>,
     "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4", "aes-256", false},
    {"Blowfish", New<TCipher_Blowfish>, "0123456789abcdeff0e1d2c3b4a59687", "bf", true},
    {"DES", New<TCipher_1DES>, "133457799bbcdff1", "des", true},
    {"3DES", New<TCipher_3DES>, "0123456789abcdef23456789abcdef01456789abcdef0123", "des-ede3",
     false},
    {"CAST-128", New<TCipher_Cast128>, "0123456712345678234567893456789a", "cast5", true},
};

// Three whole blocks and a 5-byte tail: the whole blocks are plain CBC, the tail
// is CFB with the last ciphertext block as IV; decoding in one call or in two
// (one block, then the rest) gives the text back.
TEST(CipherModes, CbcWholeBlocksAndPartialTailMatchOpenSSL) {
  for (const TModeCase& c : kModeCases) {
    SCOPED_TRACE(c.Name);
    auto cipher = c.Factory();
    const size_t b = size_t(cipher->BlockSize());
    const TByteVector key = Unhex(c.Key), iv = test::PatternBytes(b, 0x77);
    const TByteVector plain = test::PatternBytes(3 * b + 5, 0x10);
    cipher->AssignKey(key);
    cipher->AssignIV(iv);
    TByteVector encoded(plain.size());
    cipher->EncodeBuffer(plain.data(), encoded.data(), plain.size());

    const TByteVector whole(plain.begin(), plain.begin() + 3 * b);
    const TByteVector cbc = test::OpenSSL(
        std::string("enc -") + c.OpenSSLName + "-cbc -nopad -K " + c.Key + " -iv " + Hex(iv), whole,
        c.Legacy);
    EXPECT_EQ(Hex(encoded.data(), 3 * b), Hex(cbc));
    const TByteVector tail(plain.begin() + 3 * b, plain.end());
    const TByteVector cfb = test::OpenSSL(std::string("enc -") + c.OpenSSLName + "-cfb -K " +
                                              c.Key + " -iv " + Hex(cbc.data() + 2 * b, b),
                                          tail, c.Legacy);
    EXPECT_EQ(Hex(encoded.data() + 3 * b, 5), Hex(cfb));

    cipher->AssignIV(iv);
    TByteVector once = encoded;
    cipher->DecodeBuffer(once.data(), once.data(), once.size());
    EXPECT_EQ(Hex(once), Hex(plain));
    cipher->AssignIV(iv);
    TByteVector twice = encoded;
    cipher->DecodeBuffer(twice.data(), twice.data(), b);
    cipher->DecodeBuffer(twice.data() + b, twice.data() + b, twice.size() - b);
    EXPECT_EQ(Hex(twice), Hex(plain));
  }
}

TEST(CipherModes, TwentyBytesDecodeAlikeInOneCallOrTwo) {
  TCipher_Blowfish cipher;
  cipher.AssignKey(Unhex("00112233445566778899aabbccddeeff"));
  const TByteVector plain = test::PatternBytes(20, 1);
  TByteVector encoded = plain;
  cipher.CodeBuffer(encoded.data(), encoded.size());
  TByteVector once = encoded, twice = encoded;
  cipher.DecodeBuffer(once.data(), once.data(), 20);
  cipher.ResetVector();
  cipher.DecodeBuffer(twice.data(), twice.data(), 8);
  cipher.DecodeBuffer(twice.data() + 8, twice.data() + 8, 12);
  EXPECT_EQ(Hex(once), Hex(plain));
  EXPECT_EQ(Hex(twice), Hex(plain));
}

// After a partial block the chain goes on from feedback XOR E(feedback): the
// next call's first block is E(P XOR that). E comes from the same key in ECB,
// which the known-answer tests pin against openssl.
TEST(CipherModes, ChainContinuesAfterAPartialBlock) {
  const TByteVector key = test::PatternBytes(16, 3), iv = test::PatternBytes(8, 4);
  const TByteVector tail = test::PatternBytes(5, 5), next = test::PatternBytes(8, 6);
  TCipher_Blowfish cbc, ecb;
  cbc.AssignKey(key);
  cbc.AssignIV(iv);
  ecb.SetMode(cmECB);
  ecb.AssignKey(key);

  TByteVector first = tail, second = next;
  cbc.EncodeBuffer(first.data(), first.data(), first.size());
  cbc.EncodeBuffer(second.data(), second.data(), second.size());

  TByteVector t = iv;
  ecb.EncodeBuffer(t.data(), t.data(), 8);
  TByteVector expected = next;
  for (size_t i = 0; i < 8; ++i) {
    if (i < 5) {
      EXPECT_EQ(first[i], tail[i] ^ t[i]);
    }
    expected[i] ^= uint8_t(iv[i] ^ t[i]);
  }
  ecb.EncodeBuffer(expected.data(), expected.data(), 8);
  EXPECT_EQ(Hex(second), Hex(expected));
}

TEST(CipherModes, CodeBufferStartsEveryBufferFromTheIV) {
  TCipher_Rijndael cipher;
  cipher.AssignKey(test::PatternBytes(16));
  cipher.AssignIV(test::PatternBytes(16, 9));
  const TByteVector plain = test::PatternBytes(40, 2);
  TByteVector first = plain, second = plain, streamed = plain;
  cipher.CodeBuffer(first.data(), first.size());
  cipher.CodeBuffer(second.data(), second.size());
  EXPECT_EQ(Hex(first), Hex(second));
  // Without the reset, the chain continues and the second buffer differs.
  cipher.EncodeBuffer(plain.data(), streamed.data(), streamed.size());
  cipher.EncodeBuffer(plain.data(), streamed.data(), streamed.size());
  EXPECT_NE(Hex(streamed), Hex(first));
}

// The counter starts just below a carry over three bytes.
TEST(CipherModes, CtrMatchesOpenSSLAcrossACarry) {
  TCipher_Rijndael cipher;
  const TByteVector key = Unhex("2b7e151628aed2a6abf7158809cf4f3c");
  const TByteVector iv = Unhex("f0f1f2f3f4f5f6f7f8f9fafbfcfefffe");
  const TByteVector plain = test::PatternBytes(16 * 4 + 7, 4);
  cipher.SetMode(cmCTR);
  cipher.AssignKey(key);
  cipher.AssignIV(iv);
  TByteVector encoded = plain;
  cipher.EncodeBuffer(encoded.data(), encoded.data(), encoded.size());
  EXPECT_EQ(Hex(encoded),
            Hex(test::OpenSSL("enc -aes-128-ctr -K " + Hex(key) + " -iv " + Hex(iv), plain)));
  // Five blocks used: ...fe ff fe + 5 = ...ff 00 03.
  EXPECT_EQ(Hex(TByteVector(cipher.Vector().begin(), cipher.Vector().end())),
            "f0f1f2f3f4f5f6f7f8f9fafbfcff0003");
  cipher.AssignIV(iv);
  cipher.DecodeBuffer(encoded.data(), encoded.data(), encoded.size());
  EXPECT_EQ(Hex(encoded), Hex(plain));
}

// Long buffers, whose counter blocks are encrypted in batches (eight AES
// blocks at once through the processor's instructions): every AES key size,
// from counters just below a carry within the last bytes, from the last eight
// bytes into the first eight (which the processor path keeps apart), and
// past the largest value to zero; in one call and in calls of uneven
// whole-block lengths. The counter is left past the 38 blocks used.
TEST(CipherModes, CtrOverManyBatchesMatchesOpenSSL) {
  const TByteVector plain = test::PatternBytes(16 * 37 + 9, 0x61);
  for (const char* start : {"f0f1f2f3f4f5f6f7f8f9fafbfcfefff0", "f0f1f2f3f4f5f6f7fffffffffffffff0",
                            "fffffffffffffffffffffffffffffffa"}) {
    const TByteVector iv = Unhex(start);
    TByteVector after = iv;
    for (int used = 0; used < 38; ++used)
      for (size_t i = after.size(); i-- > 0;)
        if (++after[i] != 0) break;
    for (size_t keyBytes : {16, 24, 32}) {
      SCOPED_TRACE(std::string(start) + " " + std::to_string(keyBytes));
      const TByteVector key = test::PatternBytes(keyBytes, 0x2F);
      const std::string expected = Hex(test::OpenSSL(
          "enc -aes-" + std::to_string(8 * keyBytes) + "-ctr -K " + Hex(key) + " -iv " + Hex(iv),
          plain));
      test::ForEachCryptoPath([&] {
        TCipher_Rijndael cipher;
        cipher.SetMode(cmCTR);
        cipher.AssignKey(key);
        cipher.AssignIV(iv);
        TByteVector once = plain;
        cipher.EncodeBuffer(once.data(), once.data(), once.size());
        EXPECT_EQ(Hex(once), expected);
        EXPECT_EQ(Hex(TByteVector(cipher.Vector().begin(), cipher.Vector().end())), Hex(after));
        cipher.AssignIV(iv);
        TByteVector pieces = plain;
        for (size_t at = 0, piece = 16; at < pieces.size(); at += piece, piece += 32)
          cipher.EncodeBuffer(pieces.data() + at, pieces.data() + at,
                              std::min(piece, pieces.size() - at));
        EXPECT_EQ(Hex(pieces), expected);
        cipher.AssignIV(iv);
        cipher.DecodeBuffer(once.data(), once.data(), once.size());
        EXPECT_EQ(Hex(once), Hex(plain));
      });
    }
  }
}

// AES-CBC over buffers of 1 to 33 blocks, which the processor path decrypts
// sixteen at a time (with 256-bit AES instructions), then eight, then four,
// then one at a time: every key size, both directions, in place and into
// another buffer, against openssl. Each buffer is followed by the rest of the
// message in a second call, so the chain value a buffer leaves behind is
// checked too.
TEST(CipherModes, AesCbcBuffersOfManyBlocksMatchOpenSSL) {
  constexpr size_t kBlocks = 33;
  const TByteVector iv = test::PatternBytes(16, 0x5A);
  const TByteVector plain = test::PatternBytes(16 * kBlocks, 0x23);
  for (size_t keyBytes : {16, 24, 32}) {
    SCOPED_TRACE(keyBytes);
    const TByteVector key = test::PatternBytes(keyBytes, 0x41);
    const TByteVector oracle = test::OpenSSL("enc -aes-" + std::to_string(8 * keyBytes) +
                                                 "-cbc -nopad -K " + Hex(key) + " -iv " + Hex(iv),
                                             plain);
    ASSERT_EQ(oracle.size(), plain.size());
    test::ForEachCryptoPath([&] {
      TCipher_Rijndael cipher;
      cipher.AssignKey(key);
      for (size_t blocks : {1, 2, 3, 4, 5, 8, 9, 17, 32, 33}) {
        for (bool inPlace : {true, false}) {
          SCOPED_TRACE(std::to_string(blocks) + (inPlace ? " blocks in place" : " blocks"));
          const size_t first = 16 * blocks, rest = plain.size() - first;
          // Runs the message through Code in two calls, the first of First bytes.
          auto twoCalls = [&](const TByteVector& source,
                              void (TSymmetricAlgorithm::*code)(const uint8_t*, uint8_t*, size_t)) {
            TByteVector input = source, output(source.size());
            uint8_t* to = inPlace ? input.data() : output.data();
            cipher.AssignIV(iv);
            (cipher.*code)(input.data(), to, first);
            (cipher.*code)(input.data() + first, to + first, rest);
            if (!inPlace) {
              EXPECT_EQ(Hex(input), Hex(source));
            }
            return Hex(to, source.size());
          };
          EXPECT_EQ(twoCalls(plain, &TSymmetricAlgorithm::EncodeBuffer), Hex(oracle));
          EXPECT_EQ(twoCalls(oracle, &TSymmetricAlgorithm::DecodeBuffer), Hex(plain));
        }
      }
    });
  }
}

// For every block cipher, CTR is the ECB encoding of the counter sequence
// (ECB is held to openssl by the known-answer tests) XORed onto the text,
// over several batches of counter blocks.
TEST(CipherModes, CtrIsTheEcbEncodingOfTheCounters) {
  for (const TModeCase& c : kModeCases) {
    SCOPED_TRACE(c.Name);
    auto ctr = c.Factory(), ecb = c.Factory();
    const size_t b = size_t(ctr->BlockSize());
    const TByteVector key = Unhex(c.Key);
    TByteVector counter = test::PatternBytes(b, 0x90);
    counter[b - 1] = 0xF0;
    const TByteVector plain = test::PatternBytes(b * 70 + 3, 0x12);
    ctr->SetMode(cmCTR);
    ctr->AssignKey(key);
    ctr->AssignIV(counter);
    TByteVector encoded = plain;
    ctr->EncodeBuffer(encoded.data(), encoded.data(), encoded.size());
    ecb->SetMode(cmECB);
    ecb->AssignKey(key);
    TByteVector expected = plain;
    for (size_t at = 0; at < plain.size(); at += b) {
      TByteVector stream = counter;
      ecb->EncodeBuffer(stream.data(), stream.data(), b);
      for (size_t i = at; i < std::min(at + b, plain.size()); ++i) expected[i] ^= stream[i - at];
      for (size_t i = b; i-- > 0;)
        if (++counter[i] != 0) break;
    }
    EXPECT_EQ(Hex(encoded), Hex(expected));
  }
}

TEST(CipherModes, CtrCounterCarriesButNeverOutOfTheFirstByte) {
  TCipher_1DES cipher;
  cipher.SetMode(cmCTR);
  cipher.AssignKey(Unhex("133457799bbcdff1"));
  TByteVector block(8);
  cipher.AssignIV(Unhex("0102030405ffffff"));
  cipher.EncodeBuffer(block.data(), block.data(), 8);
  EXPECT_EQ(Hex(TByteVector(cipher.Vector().begin(), cipher.Vector().end())), "0102030406000000");
  cipher.AssignIV(Unhex("ffffffffffffffff"));
  cipher.EncodeBuffer(block.data(), block.data(), 8);
  EXPECT_EQ(Hex(TByteVector(cipher.Vector().begin(), cipher.Vector().end())), "0000000000000000");
}

TEST(CipherModes, EcbRejectsAPartialBlock) {
  TCipher_Rijndael cipher;
  cipher.SetMode(cmECB);
  cipher.AssignKey(test::PatternBytes(16));
  TByteVector data = test::PatternBytes(20);
  EXPECT_THROW(cipher.EncodeBuffer(data.data(), data.data(), data.size()), Exception);
  EXPECT_THROW(cipher.DecodeBuffer(data.data(), data.data(), data.size()), Exception);
}

struct TKeySizeCase {
  const char* Name;
  std::function<std::unique_ptr<TSymmetricAlgorithm>()> Factory;
  int Bits;
  bool Valid;
};

const TKeySizeCase kKeySizeCases[] = {
    {"Blowfish 24", New<TCipher_Blowfish>, 24, false},
    {"Blowfish 32", New<TCipher_Blowfish>, 32, true},
    {"Blowfish 256", New<TCipher_Blowfish>, 256, true},
    {"Blowfish 260", New<TCipher_Blowfish>, 260, false},
    {"Blowfish 448", New<TCipher_Blowfish>, 448, true},
    {"Blowfish 456", New<TCipher_Blowfish>, 456, false},
    {"AES 128", New<TCipher_Rijndael>, 128, true},
    {"AES 160", New<TCipher_Rijndael>, 160, false},
    {"AES 192", New<TCipher_Rijndael>, 192, true},
    {"AES 256", New<TCipher_Rijndael>, 256, true},
    {"AES 320", New<TCipher_Rijndael>, 320, false},
    {"DES 56", New<TCipher_1DES>, 56, false},
    {"DES 64", New<TCipher_1DES>, 64, true},
    {"DES 72", New<TCipher_1DES>, 72, false},
    {"3DES 64", New<TCipher_3DES>, 64, false},
    {"3DES 128", New<TCipher_3DES>, 128, true},
    {"3DES 160", New<TCipher_3DES>, 160, false},
    {"3DES 192", New<TCipher_3DES>, 192, true},
    {"CAST-128 32", New<TCipher_Cast128>, 32, false},
    {"CAST-128 40", New<TCipher_Cast128>, 40, true},
    {"CAST-128 128", New<TCipher_Cast128>, 128, true},
    {"CAST-128 136", New<TCipher_Cast128>, 136, false},
    {"RC4 40", New<TCipher_RC4>, 40, true},
    {"RC4 2048", New<TCipher_RC4>, 2048, true},
    {"RC4 2056", New<TCipher_RC4>, 2056, false},
};

// ValidKeySize, and AssignKey accepting exactly the valid lengths.
TEST(CipherKeys, LegalKeySizes) {
  for (const TKeySizeCase& c : kKeySizeCases) {
    SCOPED_TRACE(c.Name);
    auto cipher = c.Factory();
    EXPECT_EQ(cipher->ValidKeySize(c.Bits), c.Valid);
    if (c.Bits % 8 != 0) continue;
    const TByteVector key = test::PatternBytes(size_t(c.Bits / 8), 3);
    if (c.Valid) {
      EXPECT_NO_THROW(cipher->AssignKey(key));
      EXPECT_EQ(cipher->KeySize(), c.Bits / 8);
    } else {
      EXPECT_THROW(cipher->AssignKey(key), Exception);
      EXPECT_FALSE(cipher->Initialized());
    }
  }
}

TEST(CipherKeys, RejectedKeyLeavesTheCipherUnusable) {
  TCipher_Blowfish cipher;
  EXPECT_EQ(cipher.KeySize(), 56);
  cipher.AssignKey(test::PatternBytes(16));
  try {
    cipher.AssignKey(test::PatternBytes(3));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(),
              "Length from Encryption key is invalid.\r\nKeysize for TCipher_Blowfish must be 4-56 "
              "bytes");
  }
  EXPECT_EQ(cipher.KeySize(), 16);  // GenerateKey keeps a legal length
  TByteVector data(8);
  try {
    cipher.EncodeBuffer(data.data(), data.data(), 8);
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "TCipher_Blowfish is not initialized. Set Key first");
  }
}

TEST(CipherKeys, SettingAKeyClearsTheVector) {
  TCipher_Rijndael cipher;
  cipher.AssignKey(test::PatternBytes(16));
  cipher.AssignIV(test::PatternBytes(16, 1));
  cipher.AssignKey(test::PatternBytes(24));
  EXPECT_EQ(Hex(TByteVector(cipher.Vector().begin(), cipher.Vector().end())), std::string(32, '0'));
}

TEST(CipherIV, InvalidIVsAreRejected) {
  TCipher_Blowfish blowfish;
  const TByteVector nine = test::PatternBytes(9);
  for (const TByteVector& iv : {TByteVector{}, nine}) {
    try {
      blowfish.AssignIV(iv);
      FAIL() << "no exception for " << iv.size() << " bytes";
    } catch (const Exception& e) {
      EXPECT_EQ(e.Message(), "Invalid Initialization Vector");
    }
  }
  EXPECT_THROW(blowfish.SetIV(nine, 0, 0), Exception);
  EXPECT_THROW(blowfish.SetIV(nine, 0, 9), Exception);
  EXPECT_THROW(blowfish.SetIV(nine, 4, 8), EArgumentException);  // past the buffer's end
  blowfish.SetIV(nine, 1, 3);
  EXPECT_EQ(Hex(TByteVector(blowfish.Vector().begin(), blowfish.Vector().end())),
            "070e150000000000");

  TCipher_RC4 rc4;
  EXPECT_NO_THROW(rc4.AssignIV({}));
}

// Keys and IVs come from the operating system: two ciphers made at the same
// moment get different ones (a clock-seeded generator gave equal ones).
TEST(CipherKeys, GeneratedKeysAndIVsDiffer) {
  TCipher_Rijndael first, second;
  first.GenerateKey();
  second.GenerateKey();
  first.GenerateIV();
  second.GenerateIV();
  EXPECT_EQ(first.KeySize(), 32);
  EXPECT_NE(Hex(TByteVector(first.Vector().begin(), first.Vector().end())),
            Hex(TByteVector(second.Vector().begin(), second.Vector().end())));
  TByteVector a(16), b(16);
  first.SetMode(cmECB);
  second.SetMode(cmECB);
  first.EncodeBuffer(a.data(), a.data(), 16);
  second.EncodeBuffer(b.data(), b.data(), 16);
  EXPECT_NE(Hex(a), Hex(b));
}

TEST(CipherTransform, EncryptorAndDecryptorRunTheBuffers) {
  TCipher_Cast128 cipher;
  cipher.AssignKey(test::PatternBytes(16));
  const TByteVector plain = test::PatternBytes(29, 6);
  TByteVector out(plain.size() + 3);
  EXPECT_THROW(cipher.TransformBlock(plain, 0, plain.size(), out, 0), Exception);  // no direction
  EXPECT_EQ(cipher.CreateEncryptor().TransformBlock(plain, 0, plain.size(), out, 3), plain.size());
  TByteVector expected = plain;
  cipher.ResetVector();
  cipher.CodeBuffer(expected.data(), expected.size());
  EXPECT_EQ(Hex(out.data() + 3, plain.size()), Hex(expected));
  EXPECT_THROW(cipher.CreateEncryptor().TransformBlock(plain, 0, plain.size(), out, 4),
               EArgumentException);

  cipher.ResetVector();
  ICryptoTransform& decryptor = cipher.CreateDecryptor();
  decryptor.TransformFinalBlock(out, 3, plain.size());
  EXPECT_EQ(Hex(out.data() + 3, plain.size()), Hex(plain));
}

}  // namespace
}  // namespace vex
