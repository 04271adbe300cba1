// Known-answer tests of the ciphers: the standards' published vectors, checked
// block by block in ECB mode against the openssl command (at the key lengths
// openssl takes as they are) and against python3-cryptography (other lengths).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "CRCipher.h"
#include "CryptoTestSupport.h"
#include "Exceptions.h"

namespace vex {
namespace {

using test::Hex;
using test::TByteVector;
using test::Unhex;

using TCipherFactory = std::function<std::unique_ptr<TSymmetricAlgorithm>()>;

// Returns a factory instead of a cipher, so the static tables below hold no cipher objects. Each
// call builds a new one, and no key or mode carries over from one case to the next.
template <class T>
TCipherFactory Make() {
  return [] { return std::make_unique<T>(); };
}

// Data is taken by value, so it can be worked on in place and returned while the caller's copy
// stays as it was. Source and destination are the same pointer, which means in-place coding is
// tested too. Mode and key are set on every call, so decoding starts from a new key set-up.
// Callers pass whole blocks, as nothing here pads.
TByteVector Ecb(TSymmetricAlgorithm& cipher, const TByteVector& key, TByteVector data,
                bool encode) {
  cipher.SetMode(cmECB);
  cipher.AssignKey(key);
  if (encode)
    cipher.EncodeBuffer(data.data(), data.data(), data.size());
  else
    cipher.DecodeBuffer(data.data(), data.data(), data.size());
  return data;
}

struct TKnownAnswer {
  const char* Name;
  TCipherFactory Factory;
  // Key, Plain and Cipher are hex text. The key is used twice: decoded by Unhex for the cipher,
  // and pasted unchanged into the openssl command line.
  const char* Key;
  const char* Plain;   // first block of the published vector
  const char* Cipher;  // its published ciphertext; "" when only the oracle knows it
  const char* OpenSSLName;
  // Passed on as the last argument of test::OpenSSL. It is set for single DES, Blowfish and
  // CAST-128, which newer OpenSSL releases keep in a separate legacy provider.
  bool Legacy;
};

// Published vectors: FIPS-197 appendix C, the FIPS 46 worked example, the
// SP 800-67 triple-DES example, the Blowfish variable-key set, RFC 2144 B.1.
const TKnownAnswer kOpenSSLCases[] = {
    {"AES-128", Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f",
     "00112233445566778899aabbccddeeff", "69c4e0d86a7b0430d8cdb78070b4c55a", "aes-128-ecb", false},
    {"AES-192", Make<TCipher_Rijndael>(), "000102030405060708090a0b0c0d0e0f1011121314151617",
     "00112233445566778899aabbccddeeff", "dda97ca4864cdfe06eaf70a0ec0d7191", "aes-192-ecb", false},
    {"AES-256", Make<TCipher_Rijndael>(),
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
     "00112233445566778899aabbccddeeff", "8ea2b7ca516745bfeafc49904b496089", "aes-256-ecb", false},
    {"DES", Make<TCipher_1DES>(), "133457799bbcdff1", "0123456789abcdef", "85e813540f0ab405",
     "des-ecb", true},
    {"3DES three keys", Make<TCipher_3DES>(), "0123456789abcdef23456789abcdef01456789abcdef0123",
     "5468652071756663", "a826fd8ce53b855f", "des-ede3-ecb", false},
    {"3DES two keys", Make<TCipher_3DES>(), "0123456789abcdef23456789abcdef01", "5468652071756663",
     "", "des-ede-ecb", false},
    {"Blowfish 16-byte key", Make<TCipher_Blowfish>(), "f0e1d2c3b4a5968778695a4b3c2d1e0f",
     "fedcba9876543210", "93142887ee3be15c", "bf-ecb", true},
    {"CAST-128 16-byte key", Make<TCipher_Cast128>(), "0123456712345678234567893456789a",
     "0123456789abcdef", "238b4fe5847e44b2", "cast5-ecb", true},
};

TEST(CipherKnownAnswer, PublishedVectorsAndOpenSSLAgree) {
  test::ForEachCryptoPath([] {
    for (const TKnownAnswer& c : kOpenSSLCases) {
      SCOPED_TRACE(c.Name);
      auto cipher = c.Factory();
      const TByteVector key = Unhex(c.Key);
      // The published block, then three more blocks of pattern bytes.
      TByteVector plain = Unhex(c.Plain);
      // The total stays a whole number of blocks, as -nopad requires: 16 + 48 = 64 bytes for AES,
      // 8 + 24 = 32 for the ciphers with 8-byte blocks.
      TByteVector more = test::PatternBytes(3 * plain.size(), 0x31);
      plain.insert(plain.end(), more.begin(), more.end());

      const TByteVector encoded = Ecb(*cipher, key, plain, true);
      // The published vector covers only the first block, so only that prefix is compared: 32 hex
      // digits for AES, 16 for the others. The two-key triple-DES case has an empty string here
      // and relies on openssl alone.
      if (*c.Cipher) {
        EXPECT_EQ(Hex(encoded).substr(0, strlen(c.Cipher)), c.Cipher);
      }
      // Without -nopad openssl would append a padding block and the two results would differ in
      // length. ECB needs no IV, so none is passed.
      const TByteVector oracle = test::OpenSSL(
          std::string("enc -") + c.OpenSSLName + " -nopad -K " + c.Key, plain, c.Legacy);
      EXPECT_EQ(Hex(encoded), Hex(oracle));
      // The same object is keyed again for decoding, so this also shows that a used cipher can be
      // set up anew.
      EXPECT_EQ(Hex(Ecb(*cipher, key, encoded, false)), Hex(plain));
    }
  });
}

// Key lengths that `openssl enc` would silently truncate or pad.
struct TPythonCase {
  const char* Name;
  TCipherFactory Factory;
  const char* Key;
  const char* Plain;      // first block of the published vector, or ""
  const char* Published;  // its published ciphertext, or ""
  // Name of a class in the Python algorithms module, pasted into the script as it stands.
  const char* PythonAlgorithm;
};

// The 80-bit and 88-bit CAST-128 keys lie on either side of the step from 12 to 16 rounds, so both
// variants are compared with the oracle.
const TPythonCase kPythonCases[] = {
    {"Blowfish 24-byte key", Make<TCipher_Blowfish>(),
     "f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677", "fedcba9876543210", "05044b62fa52d080",
     "Blowfish"},
    {"Blowfish 32-byte key", Make<TCipher_Blowfish>(),
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f", "", "", "Blowfish"},
    {"Blowfish 56-byte key", Make<TCipher_Blowfish>(),
     "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"
     "202122232425262728292a2b2c2d2e2f3031323334353637",
     "", "", "Blowfish"},
    {"CAST-128 40-bit key", Make<TCipher_Cast128>(), "0123456712", "0123456789abcdef",
     "7ac816d16e9b302e", "CAST5"},
    {"CAST-128 80-bit key", Make<TCipher_Cast128>(), "01234567123456782345", "0123456789abcdef",
     "eb6a711a2c02271b", "CAST5"},
    {"CAST-128 88-bit key", Make<TCipher_Cast128>(), "0123456712345678234567", "", "", "CAST5"},
};

TEST(CipherKnownAnswer, OtherKeyLengthsAgreeWithPythonCryptography) {
  for (const TPythonCase& c : kPythonCases) {
    SCOPED_TRACE(c.Name);
    auto cipher = c.Factory();
    const TByteVector key = Unhex(c.Key);
    // Both ciphers in this table have 8-byte blocks. The first block and the 24 bytes after it
    // make 32, a whole number of blocks, which the Python encryptor needs because it does not pad.
    TByteVector plain = *c.Plain ? Unhex(c.Plain) : test::PatternBytes(8, 5);
    TByteVector more = test::PatternBytes(24, 0x44);
    plain.insert(plain.end(), more.begin(), more.end());

    const TByteVector encoded = Ecb(*cipher, key, plain, true);
    if (*c.Published) {
      // 16 hex digits are the one 8-byte block that the published vector covers.
      EXPECT_EQ(Hex(encoded).substr(0, 16), c.Published);
    }
    // Key and text travel as hex inside the script. Warnings are silenced because the library
    // reports these old ciphers as deprecated.
    const TByteVector oracle = test::Python(
        std::string("import warnings\nwarnings.simplefilter('ignore')\n"
                    "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes\n"
                    "e = Cipher(algorithms.") +
        c.PythonAlgorithm + "(bytes.fromhex('" + c.Key +
        "')), modes.ECB()).encryptor()\n"
        "print((e.update(bytes.fromhex('" +
        Hex(plain) + "')) + e.finalize()).hex())\n");
    EXPECT_EQ(Hex(encoded), Hex(oracle));
    EXPECT_EQ(Hex(Ecb(*cipher, key, encoded, false)), Hex(plain));
  }
}

// A 10-byte key (80 bits) is the longest that gives 12 rounds; 11 bytes already give 16. Using one
// object for both shows that the count is worked out again at each AssignKey.
TEST(Cast128, RoundCountFollowsKeyLength) {
  TCipher_Cast128 cipher;
  cipher.AssignKey(Unhex("01234567123456782345"));
  EXPECT_EQ(cipher.Rounds(), 12);
  cipher.AssignKey(Unhex("0123456712345678234567"));
  EXPECT_EQ(cipher.Rounds(), 16);
}

TEST(Rijndael, RoundCountFollowsKeyLength) {
  TCipher_Rijndael cipher;
  // Rounds are the key length in 32-bit words plus six: 16 bytes are 4 words, so 10 rounds. Only
  // the first element names std::pair; the other braces take their type from it.
  for (auto [bytes, rounds] : {std::pair{16, 10}, {24, 12}, {32, 14}}) {
    cipher.AssignKey(test::PatternBytes(size_t(bytes)));
    EXPECT_EQ(cipher.Rounds(), rounds);
  }
}

TEST(Des, SevenByteKeyIsRejected) {
  TCipher_1DES cipher;
  // A try block is used instead of EXPECT_THROW because the message text is checked as well.
  try {
    cipher.AssignKey(Unhex("01020304050607"));
    FAIL() << "no exception";
  } catch (const Exception& e) {
    EXPECT_EQ(
        e.Message(),
        "Length from Encryption key is invalid.\r\nKeysize for TCipher_1DES must be 8-8 bytes");
  }
  // A rejected key must not leave the cipher looking ready for use.
  EXPECT_FALSE(cipher.Initialized());
}

// RC4 key streams: RFC 6229 (32-byte key) and openssl (16-byte key), read as
// the encoding of zero bytes, 32-byte block by block.
TEST(RC4, KeyStreamsMatchTheStandardAndOpenSSL) {
  TCipher_RC4 cipher;
  cipher.SetMode(cmECB);
  TByteVector key32(32);
  for (size_t i = 0; i < 32; ++i) key32[i] = uint8_t(i + 1);
  // RC4 combines text and key stream by XOR, so encoding zeros yields the stream itself.
  TByteVector stream(96, 0);
  cipher.AssignKey(key32);
  cipher.EncodeBuffer(stream.data(), stream.data(), stream.size());
  EXPECT_EQ(Hex(stream).substr(0, 32), "eaa6bd25880bf93d3f5d1e4ca2611d91");
  const TByteVector python = test::Python(
      "import warnings\nwarnings.simplefilter('ignore')\n"
      "from cryptography.hazmat.primitives.ciphers import Cipher, algorithms\n"
      "e = Cipher(algorithms.ARC4(bytes(range(1, 33))), None).encryptor()\n"
      "print(e.update(bytes(96)).hex())\n");
  EXPECT_EQ(Hex(stream), Hex(python));

  const TByteVector key16 = Unhex("0102030405060708090a0b0c0d0e0f10");
  const TByteVector plain = test::PatternBytes(128, 9);
  TByteVector encoded = plain;
  // The object has already produced 96 bytes with the other key. AssignKey has to rebuild the
  // state, or the result would not match a stream that starts at its first byte.
  cipher.AssignKey(key16);
  cipher.EncodeBuffer(encoded.data(), encoded.data(), encoded.size());
  EXPECT_EQ(Hex(encoded), Hex(test::OpenSSL("enc -rc4 -K " + Hex(key16), plain, true)));
}

TEST(RC4, EveryCodeBufferStartsTheKeyStreamAfresh) {
  TCipher_RC4 cipher;
  cipher.AssignKey(Unhex("0102030405"));
  cipher.AssignIV({});  // no IV needed
  const TByteVector plain = test::PatternBytes(70, 3);
  TByteVector first = plain, second = plain;
  cipher.CodeBuffer(first.data(), first.size());
  cipher.CodeBuffer(second.data(), second.size());
  EXPECT_EQ(Hex(first), Hex(second));
  // Rules out a CodeBuffer that leaves its data alone, which would pass the comparison above.
  EXPECT_NE(Hex(first), Hex(plain));
  // A new key set-up gives the same stream again; decoding restores the text.
  cipher.AssignKey(Unhex("0102030405"));
  cipher.DecodeBuffer(first.data(), first.data(), first.size());
  EXPECT_EQ(Hex(first), Hex(plain));
}

}  // namespace
}  // namespace vex
