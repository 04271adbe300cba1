// The value encryptor: its layout sizes, values decrypted by independent
// tools (python3-cryptography with hashlib for every cipher, hash and header;
// the openssl command for the whole-block runs), round trips of every field
// data type, values that carry no mark, and wrong keys, tampered and
// malformed values reported with their texts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ByteOrder.h"
#include "CRCipher.h"
#include "CREncryption.h"
#include "CryptoTestSupport.h"
#include "Filer.h"
#include "MemData.h"
#include "Streams.h"

namespace vex {
namespace {

using test::Hex;
using test::PatternBytes;
using test::TByteVector;

const char* const kAlgorithmNames[] = {"eaTripleDES", "eaBlowfish", "eaAES128", "eaAES192",
                                       "eaAES256",    "eaCast128",  "eaRC4"};
const TCREncryptionAlgorithm kAlgorithms[] = {eaTripleDES, eaAES128,  eaAES192, eaAES256,
                                              eaBlowfish,  eaCast128, eaRC4};

std::string UpperHex(const TByteVector& bytes) {
  std::string text = Hex(bytes);
  for (char& c : text) c = char(toupper(static_cast<unsigned char>(c)));
  return text;
}

TByteVector VariantBytes(const Variant& v) {
  const auto* data = static_cast<const uint8_t*>(v.Data());
  return TByteVector(data, data + v.ElementCount());
}

// An encryptor with a password and the given settings.
std::unique_ptr<TCREncryptor> MakeEncryptor(TCREncryptionAlgorithm algorithm,
                                            TCRHashAlgorithm hash = haSHA1,
                                            TCREncDataHeader header = ehTagAndHash,
                                            const std::string& password = "secret") {
  auto encryptor = std::make_unique<TCREncryptor>(nullptr);
  encryptor->SetEncryptionAlgorithm(algorithm);
  encryptor->SetHashAlgorithm(hash);
  encryptor->SetDataHeader(header);
  encryptor->SetPassword(password);
  return encryptor;
}

TByteVector Encrypt(TCREncryptor& encryptor, const TByteVector& plain) {
  uint32_t length = uint32_t(plain.size());
  TBytes result = encryptor.EncryptBuffer(plain.data(), length);
  EXPECT_EQ(length, result.size());
  return result;
}

// Decrypts a byte value; returns the plaintext.
TByteVector DecryptBytes(TCREncryptor& encryptor, TByteVector value,
                         TCRDecryptedDataType* outcome = nullptr) {
  uint32_t length = uint32_t(value.size());
  TCRDecryptedDataType result = ddtError;
  encryptor.DecryptValue(value.data(), dtBytes, length, result);
  if (outcome) *outcome = result;
  value.resize(length);
  return value;
}

template <class TFunc>
std::string ErrorText(TFunc func) {
  try {
    func();
  } catch (const Exception& e) {
    return e.Message();
  }
  return "(no error)";
}

// ---------------------------------------------------------------------------
// Layout

TEST(EncryptorLayout, SizesFollowBlockAndHash) {
  struct TCase {
    const char* name;
    TCREncryptionAlgorithm algorithm;
    TCRHashAlgorithm hash;
    TCREncDataHeader header;
    size_t plain;
    size_t encrypted;
  } cases[] = {
      {"Blowfish SHA-1, empty", eaBlowfish, haSHA1, ehTagAndHash, 0, 56},
      {"Blowfish SHA-1, 5 bytes", eaBlowfish, haSHA1, ehTagAndHash, 5, 64},
      {"Blowfish SHA-1, 4 bytes fills the run exactly", eaBlowfish, haSHA1, ehTagAndHash, 4, 64},
      {"AES-128 SHA-1, empty", eaAES128, haSHA1, ehTagAndHash, 0, 56},
      {"AES-256 MD5, 8 bytes", eaAES256, haMD5, ehTagAndHash, 8, 72},
      {"RC4 MD5, 10 bytes", eaRC4, haMD5, ehTagAndHash, 10, 88},
      {"CAST-128 tag only, 8 bytes", eaCast128, haSHA1, ehTag, 8, 48},
      {"triple DES tag only, empty", eaTripleDES, haMD5, ehTag, 0, 40},
      {"Blowfish no header, 5 bytes", eaBlowfish, haSHA1, ehNone, 5, 5},
      {"AES no header, empty", eaAES192, haSHA1, ehNone, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto encryptor = MakeEncryptor(c.algorithm, c.hash, c.header);
    const TByteVector plain = PatternBytes(c.plain, 3);
    const TByteVector first = Encrypt(*encryptor, plain);
    EXPECT_EQ(first.size(), c.encrypted);
    EXPECT_EQ(DecryptBytes(*encryptor, first), plain);
    if (c.header == ehNone) continue;
    EXPECT_EQ(Hex(TByteVector(first.begin(), first.begin() + kEncryptedTagSize)),
              Hex(kEncryptedValueTag, kEncryptedTagSize));
    // Random IV and filler: the same value never encrypts the same way twice.
    EXPECT_NE(Hex(Encrypt(*encryptor, plain)), Hex(first));
  }
}

// ---------------------------------------------------------------------------
// Independent decryption

// Decrypts the values of the cases with python3-cryptography and hashlib,
// following the layout: key from the password (SHA-1 then MD5 of its
// UTF-16LE bytes) or explicit, CBC over whole blocks, a final partial block
// XORed with the encryption of the last ciphertext block. One output line per
// case: tag, signature word, stored length, plaintext, hash verdict.
const char kPythonOracle[] = R"PY(
import hashlib, struct, sys, warnings
warnings.simplefilter('ignore')
from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes

def xor(a, b): return bytes(x ^ y for x, y in zip(a, b))

KEYS = {'eaTripleDES': (algorithms.TripleDES, 24), 'eaBlowfish': (algorithms.Blowfish, 32),
        'eaAES128': (algorithms.AES, 16), 'eaAES192': (algorithms.AES, 24),
        'eaAES256': (algorithms.AES, 32), 'eaCast128': (algorithms.CAST5, 16),
        'eaRC4': (algorithms.ARC4, 32)}

class Blocks:
    def __init__(self, alg, key):
        algo, size = KEYS[alg]
        if algo is algorithms.ARC4:
            self.size = 32
            self.stream = Cipher(algo(key), None).encryptor()
        else:
            self.size = algo.block_size // 8
            c = Cipher(algo(key), modes.ECB())
            self.e, self.d = c.encryptor(), c.decryptor()
    def enc(self, b):
        return xor(b, self.stream.update(bytes(32))) if hasattr(self, 'stream') else self.e.update(b)
    def dec(self, b):
        return xor(b, self.stream.update(bytes(32))) if hasattr(self, 'stream') else self.d.update(b)

def cbc_decrypt(blocks, iv, data):
    B = blocks.size; whole = len(data) // B * B; fb = iv; out = b''
    for i in range(0, whole, B):
        c = data[i:i + B]; out += xor(blocks.dec(c), fb); fb = c
    if whole < len(data):
        out += xor(data[whole:], blocks.enc(fb))
    return out

for line in open(sys.argv[0] + '.cases'):
    alg, hashname, header, keyspec, value = line.split()
    value = bytes.fromhex(value if value != '-' else '')
    kind, text = keyspec.split(':')
    if kind == 'pw':
        pw = bytes.fromhex(text).decode('utf-8').encode('utf-16-le')
        key = (hashlib.sha1(pw).digest() + hashlib.md5(pw).digest())[:KEYS[alg][1]]
    else:
        key = bytes.fromhex(text)
    blocks = Blocks(alg, key)
    B = blocks.size
    if header == 'ehNone':
        print('plain', cbc_decrypt(blocks, bytes(B), value).hex() or '-')
        continue
    H = {'haSHA1': 20, 'haMD5': 16}[hashname] if header == 'ehTagAndHash' else 0
    run = len(value) - 24 - H
    plain = cbc_decrypt(blocks, value[16:24] + bytes(B - 8), value[24:24 + run])
    sig, n = struct.unpack('<II', plain[:8])
    data = plain[8:8 + n]
    ok = H == 0 or hashlib.new(hashname[2:].lower(), data).digest() == value[24 + run:]
    print(value[:16].hex(), '%08X' % sig, n, data.hex() or '-', 'hash-ok' if ok else 'hash-bad')
)PY";

TEST(EncryptorOracle, PythonDecryptsEveryCipherHashAndHeader) {
  struct TCase {
    std::string algorithm, hash, header, keySpec;
    TByteVector plain, encrypted;
  };
  std::vector<TCase> cases;
  const char* const hashNames[] = {"haSHA1", "haMD5"};
  const char* const headerNames[] = {"ehTagAndHash", "ehTag", "ehNone"};
  // One encryptor for everything: changing the algorithm must drop the cipher.
  TCREncryptor encryptor(nullptr);
  const std::string password = "Пароль-7";
  encryptor.SetPassword(password);
  for (int a = 0; a < 7; ++a)
    for (int h = 0; h < 2; ++h)
      for (int d = 0; d < 3; ++d)
        for (size_t size : {size_t(0), size_t(5), size_t(37)}) {
          if (d != 0 && h == 1) continue;  // the hash choice matters with the hash only
          encryptor.SetEncryptionAlgorithm(TCREncryptionAlgorithm(a));
          encryptor.SetHashAlgorithm(TCRHashAlgorithm(h));
          encryptor.SetDataHeader(TCREncDataHeader(d));
          TByteVector plain = PatternBytes(size, uint8_t(a * 16 + h * 4 + d));
          cases.push_back({kAlgorithmNames[a], hashNames[h], headerNames[d],
                           "pw:" + Hex(TByteVector(password.begin(), password.end())), plain,
                           Encrypt(encryptor, plain)});
        }
  // An explicit key is used as it is.
  const TByteVector key = PatternBytes(24, 99);
  TCREncryptor keyed(nullptr);
  keyed.SetEncryptionAlgorithm(eaAES192);
  keyed.SetKey(key.data(), key.size());
  TByteVector plain = PatternBytes(21, 1);
  cases.push_back(
      {"eaAES192", "haSHA1", "ehTagAndHash", "key:" + Hex(key), plain, Encrypt(keyed, plain)});

  std::string lines;
  for (const TCase& c : cases)
    lines += c.algorithm + " " + c.hash + " " + c.header + " " + c.keySpec + " " +
             (c.encrypted.empty() ? "-" : Hex(c.encrypted)) + "\n";
  test::TTempDir dir;
  const std::string script = dir.File("oracle.py");
  test::WriteFileBytes(script, kPythonOracle);
  test::WriteFileBytes(script + ".cases", lines);
  int status = -1;
  const std::vector<std::string> out =
      test::SplitLines(test::RunCommand(std::string(test::DebianPython()) + " " + script, &status));
  ASSERT_EQ(status, 0);
  ASSERT_EQ(out.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const TCase& c = cases[i];
    SCOPED_TRACE(c.algorithm + " " + c.hash + " " + c.header + " " +
                 std::to_string(c.plain.size()));
    const std::string plainHex = c.plain.empty() ? "-" : Hex(c.plain);
    if (c.header == "ehNone") {
      EXPECT_EQ(out[i], "plain " + plainHex);
    } else {
      EXPECT_EQ(out[i], Hex(kEncryptedValueTag, kEncryptedTagSize) + " BAADF00D " +
                            std::to_string(c.plain.size()) + " " + plainHex + " hash-ok");
    }
  }
}

// With the tag only and a 16- or 8-byte block the encrypted run is whole
// blocks of plain CBC, which the openssl command decrypts as it is.
TEST(EncryptorOracle, OpensslDecryptsTagOnlyRuns) {
  struct TCase {
    TCREncryptionAlgorithm algorithm;
    const char* cipher;
    size_t keySize;
  } cases[] = {{eaAES128, "aes-128-cbc", 16},
               {eaAES192, "aes-192-cbc", 24},
               {eaAES256, "aes-256-cbc", 32},
               {eaTripleDES, "des-ede3-cbc", 24}};
  const TByteVector key = PatternBytes(32, 40);
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.cipher);
    TCREncryptor encryptor(nullptr);
    encryptor.SetEncryptionAlgorithm(c.algorithm);
    encryptor.SetDataHeader(ehTag);
    encryptor.SetKey(key.data(), c.keySize);
    const TByteVector plain = PatternBytes(29, 5);
    const TByteVector value = Encrypt(encryptor, plain);
    const size_t blockSize = c.algorithm == eaTripleDES ? 8 : 16;
    TByteVector iv(value.begin() + 16, value.begin() + 24);
    iv.resize(blockSize, 0);
    const TByteVector run(value.begin() + 24, value.end());
    ASSERT_EQ(run.size() % blockSize, 0u);
    const TByteVector out = test::OpenSSL(
        std::string("enc -d -") + c.cipher + " -nopad -K " +
            Hex(TByteVector(key.begin(), key.begin() + c.keySize)) + " -iv " + Hex(iv),
        run);
    ASSERT_EQ(out.size(), run.size());
    EXPECT_EQ(ReadLE32(ByteSpan(out), 0), kEncSignature);
    EXPECT_EQ(ReadLE32(ByteSpan(out), 4), plain.size());
    EXPECT_EQ(Hex(TByteVector(out.begin() + 8, out.begin() + 8 + plain.size())), Hex(plain));
  }
}

// ---------------------------------------------------------------------------
// Field data types

// Each field type through the record set's method pointers: the encrypted
// form of the type, and back.
TEST(EncryptorValues, EveryDataTypeRoundTripsWithEveryCipher) {
  for (TCREncryptionAlgorithm algorithm : kAlgorithms) {
    SCOPED_TRACE(kAlgorithmNames[algorithm]);
    auto encryptor = MakeEncryptor(algorithm, haMD5);
    TEncryptionMethod encrypt = TCREncryptorUtils::Encryptor(encryptor.get());
    TDecryptionMethod decrypt = TCREncryptorUtils::Decryptor(encryptor.get());
    TBytesEncryptionMethod encryptBytes = TCREncryptorUtils::BytesEncryptor(encryptor.get());
    const AnsiString text = "Zelmar \xC4\xE0\xED\xED\xFB\xE5";  // ANSI bytes as they are
    const std::u16string wide = u"Данные ω";
    const TByteVector bytes = PatternBytes(45, 7);

    {  // dtAStr: upper-case hex text, decrypted from a zero-terminated buffer
      uint32_t length = uint32_t(text.size());
      Variant v = encrypt(text.data(), dtAStr, length);
      const AnsiString hex = v.ToAnsiString();
      EXPECT_EQ(length, hex.size());
      EXPECT_EQ(hex.find_first_not_of("0123456789ABCDEF"), std::string::npos);
      const TByteVector raw = test::Unhex(hex);
      EXPECT_EQ(raw.size() * 2, hex.size());
      std::vector<char> buffer(hex.begin(), hex.end());
      buffer.resize(buffer.size() + 9, '\0');  // a field buffer larger than the text
      length = uint32_t(buffer.size());
      TCRDecryptedDataType outcome = ddtError;
      decrypt(buffer.data(), dtAStr, length, outcome);
      EXPECT_EQ(outcome, ddtDecrypted);
      EXPECT_EQ(AnsiString(buffer.data(), length), text);
    }
    {  // dtWStr: the same hex text in UTF-16; Length in characters
      uint32_t length = uint32_t(wide.size() * 2);
      Variant v = encrypt(wide.data(), dtWStr, length);
      std::u16string hex = v.ToUnicodeString();
      EXPECT_EQ(v.VType(), varUString);
      EXPECT_EQ(length, hex.size());
      hex.push_back(u'\0');
      length = uint32_t(hex.size());
      TCRDecryptedDataType outcome = ddtError;
      decrypt(hex.data(), dtWStr, length, outcome);
      EXPECT_EQ(outcome, ddtDecrypted);
      ASSERT_EQ(length, wide.size() * 2);
      EXPECT_EQ(std::memcmp(hex.data(), wide.data(), length), 0);
    }
    {  // dtBytes: the layout itself, also through the bytes method
      uint32_t length = uint32_t(bytes.size());
      TByteVector value = VariantBytes(encrypt(bytes.data(), dtBytes, length));
      EXPECT_EQ(length, value.size());
      TCRDecryptedDataType outcome = ddtError;
      EXPECT_EQ(DecryptBytes(*encryptor, value, &outcome), bytes);
      EXPECT_EQ(outcome, ddtDecrypted);
      length = uint32_t(bytes.size());
      TByteVector viaBytes = encryptBytes(bytes.data(), length);
      EXPECT_EQ(length, viaBytes.size());
      EXPECT_EQ(DecryptBytes(*encryptor, viaBytes), bytes);
      // A fixed-size byte column pads the value with zeros.
      value.resize(value.size() + 13, 0);
      EXPECT_EQ(DecryptBytes(*encryptor, value), bytes);
    }
    {  // dtMemo: the hex text as one byte per character
      uint32_t length = uint32_t(text.size());
      TByteVector memo = VariantBytes(encrypt(text.data(), dtMemo, length));
      EXPECT_EQ(length, memo.size());
      TCRDecryptedDataType outcome = ddtError;
      decrypt(memo.data(), dtMemo, length, outcome);
      EXPECT_EQ(outcome, ddtDecrypted);
      EXPECT_EQ(AnsiString(memo.begin(), memo.begin() + length), text);
    }
    {  // dtWideMemo: the hex text as UTF-16LE bytes
      uint32_t length = uint32_t(wide.size() * 2);
      TByteVector memo = VariantBytes(encrypt(wide.data(), dtWideMemo, length));
      EXPECT_EQ(length, memo.size());
      EXPECT_EQ(memo[1], 0);  // the high byte of the first hex character
      TCRDecryptedDataType outcome = ddtError;
      decrypt(memo.data(), dtWideMemo, length, outcome);
      EXPECT_EQ(outcome, ddtDecrypted);
      ASSERT_EQ(length, wide.size() * 2);
      EXPECT_EQ(std::memcmp(memo.data(), wide.data(), length), 0);
    }
  }
}

// A blob is decrypted across its pieces; it ends up holding just the plaintext.
TEST(EncryptorValues, BlobDecryptsAcrossPieces) {
  for (TCREncryptionAlgorithm algorithm : {eaBlowfish, eaAES256, eaRC4}) {
    SCOPED_TRACE(kAlgorithmNames[algorithm]);
    auto encryptor = MakeEncryptor(algorithm);
    const TByteVector plain = PatternBytes(300, 11);
    const TByteVector value = Encrypt(*encryptor, plain);
    TBlob* blob = new TBlob();
    // Pieces of 7, 50 and the rest: cipher blocks straddle piece ends.
    blob->Write(0, 7, value.data());
    blob->Write(7, 50, value.data() + 7);
    blob->Write(57, int(value.size()) - 57, value.data() + 57);
    int pieces = 0;
    for (PPieceHeader p = blob->FirstPiece(); p; p = p->Next) ++pieces;
    EXPECT_GE(pieces, 2);
    uint32_t length = 12345;  // ignored: the blob's size counts
    TCRDecryptedDataType outcome = ddtError;
    encryptor->DecryptValue(blob, dtBlob, length, outcome);
    EXPECT_EQ(outcome, ddtDecrypted);
    EXPECT_EQ(length, plain.size());
    EXPECT_EQ(blob->Size(), int(plain.size()));
    EXPECT_EQ(Hex(blob->AsBytes()), Hex(plain));
    blob->Release();
  }
}

// A blob whose hash does not match is emptied with ihSkipData.
TEST(EncryptorValues, TamperedBlobIsEmptiedWhenSkipped) {
  auto encryptor = MakeEncryptor(eaAES128, haMD5);
  encryptor->SetInvalidHashAction(ihSkipData);
  TByteVector value = Encrypt(*encryptor, PatternBytes(70, 6));
  value[24 + 40] ^= 1;
  TBlob* blob = new TBlob();
  blob->SetAsBytes(value);
  uint32_t length = 0;
  TCRDecryptedDataType outcome = ddtDecrypted;
  encryptor->DecryptValue(blob, dtBlob, length, outcome);
  EXPECT_EQ(outcome, ddtError);
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(blob->Size(), 0);
  blob->Release();
}

TEST(EncryptorValues, UnmarkedValuesAreLeftAsTheyAre) {
  auto encryptor = MakeEncryptor(eaBlowfish);
  TCRDecryptedDataType outcome = ddtError;
  {  // text that is not the tag's hex form (hex, but other bytes)
    std::string text = std::string(32, 'A') + "00FF";
    uint32_t length = uint32_t(text.size() + 1);
    encryptor->DecryptValue(text.data(), dtAStr, length, outcome);
    EXPECT_EQ(outcome, ddtNonEncrypted);
    EXPECT_EQ(text, std::string(32, 'A') + "00FF");
  }
  {  // the tag's hex form cut short
    std::string text = UpperHex(TByteVector(kEncryptedValueTag, kEncryptedValueTag + 15));
    uint32_t length = uint32_t(text.size());
    outcome = ddtError;
    encryptor->DecryptValue(text.data(), dtMemo, length, outcome);
    EXPECT_EQ(outcome, ddtNonEncrypted);
  }
  {  // bytes shorter than the tag, bytes without it
    outcome = ddtError;
    TByteVector shortValue(kEncryptedValueTag, kEncryptedValueTag + 15);
    EXPECT_EQ(DecryptBytes(*encryptor, shortValue, &outcome), shortValue);
    EXPECT_EQ(outcome, ddtNonEncrypted);
    TByteVector plain = PatternBytes(64);
    EXPECT_EQ(DecryptBytes(*encryptor, plain, &outcome), plain);
    EXPECT_EQ(outcome, ddtNonEncrypted);
  }
  {  // a blob without the tag keeps its content and size
    TBlob* blob = new TBlob();
    blob->SetAsAnsiString("plain text");
    uint32_t length = 0;
    outcome = ddtError;
    encryptor->DecryptValue(blob, dtBlob, length, outcome);
    EXPECT_EQ(outcome, ddtNonEncrypted);
    EXPECT_EQ(length, 10u);
    EXPECT_EQ(blob->AsAnsiString(), "plain text");
    blob->Release();
  }
}

// With no header every text type is decoded from hex first; nothing marks the
// value, so it always counts as decrypted.
TEST(EncryptorValues, NoHeaderTextAndBlobRoundTrip) {
  auto encryptor = MakeEncryptor(eaCast128, haSHA1, ehNone);
  const AnsiString text = "no header at all, 33 bytes long!!";
  uint32_t length = uint32_t(text.size());
  std::string hex = encryptor->EncryptValue(text.data(), dtAStr, length).ToAnsiString();
  EXPECT_EQ(hex.size(), text.size() * 2);
  hex.push_back('\0');
  length = uint32_t(hex.size());
  TCRDecryptedDataType outcome = ddtError;
  encryptor->DecryptValue(hex.data(), dtAStr, length, outcome);
  EXPECT_EQ(outcome, ddtDecrypted);
  EXPECT_EQ(std::string(hex.data(), length), text);

  length = uint32_t(text.size());
  TByteVector value = VariantBytes(encryptor->EncryptValue(text.data(), dtBytes, length));
  TBlob* blob = new TBlob();
  blob->SetAsBytes(value);
  encryptor->DecryptValue(blob, dtBlob, length, outcome);
  EXPECT_EQ(outcome, ddtDecrypted);
  EXPECT_EQ(blob->AsAnsiString(), text);
  blob->Release();
}

// ---------------------------------------------------------------------------
// Errors

TEST(EncryptorErrors, DataTypesOutsideTheListAreRefused) {
  auto encryptor = MakeEncryptor(eaBlowfish);
  int32_t number = 5;
  uint32_t length = 4;
  EXPECT_EQ(ErrorText([&] { encryptor->EncryptValue(&number, dtInt32, length); }),
            "Data type cannot be encrypted: 9");
  // A blob is decrypted but never encrypted here.
  EXPECT_EQ(ErrorText([&] { encryptor->EncryptValue(&number, dtBlob, length); }),
            "Data type cannot be encrypted: 30");
  TCRDecryptedDataType outcome = ddtError;
  EXPECT_EQ(ErrorText([&] { encryptor->DecryptValue(&number, dtFloat, length, outcome); }),
            "Data type cannot be encrypted: 16");
}

TEST(EncryptorErrors, NoKeyIsReported) {
  TCREncryptor fresh(nullptr);
  uint32_t length = 3;
  EXPECT_EQ(ErrorText([&] { fresh.EncryptBuffer("abc", length); }),
            "Key is invalid. Set Key or Password first");
  auto encryptor = MakeEncryptor(eaAES128);
  EXPECT_EQ(ErrorText([&] { encryptor->SetPassword(""); }),
            "Key is invalid. Set Key or Password first");
  // A key the cipher does not take is the cipher's own error.
  const TByteVector key = PatternBytes(10);
  EXPECT_EQ(
      ErrorText([&] { encryptor->SetKey(key.data(), key.size()); }),
      "Length from Encryption key is invalid.\r\nKeysize for TCipher_Rijndael must be 16-32 bytes");
}

// A new password or key takes effect at once: the cipher made from the old
// one is dropped.
TEST(EncryptorErrors, ValuesOfAnOldKeyNoLongerDecrypt) {
  auto encryptor = MakeEncryptor(eaCast128, haSHA1, ehTagAndHash, "first");
  const TByteVector plain = PatternBytes(12);
  const TByteVector byFirst = Encrypt(*encryptor, plain);
  encryptor->SetPassword("second");
  const TByteVector bySecond = Encrypt(*encryptor, plain);
  EXPECT_EQ(DecryptBytes(*encryptor, bySecond), plain);
  EXPECT_THROW(DecryptBytes(*encryptor, byFirst), EInvalidEncData);
  const TByteVector key = PatternBytes(16, 4);
  encryptor->SetKey(key.data(), key.size());
  EXPECT_EQ(encryptor->Password(), "");
  EXPECT_THROW(DecryptBytes(*encryptor, bySecond), EInvalidEncData);
  EXPECT_EQ(DecryptBytes(*encryptor, Encrypt(*encryptor, plain)), plain);
}

TEST(EncryptorErrors, WrongKeyMakesTheValueCorrupt) {
  for (TCREncryptionAlgorithm algorithm : kAlgorithms) {
    SCOPED_TRACE(kAlgorithmNames[algorithm]);
    auto writer = MakeEncryptor(algorithm, haSHA1, ehTagAndHash, "right");
    auto reader = MakeEncryptor(algorithm, haSHA1, ehTagAndHash, "wrong");
    const TByteVector value = Encrypt(*writer, PatternBytes(20));
    try {
      DecryptBytes(*reader, value);
      ADD_FAILURE() << "no error";
    } catch (const EInvalidEncData& e) {
      EXPECT_EQ(e.Message(), "Encrypted data is corrupt - Invalid encrypted data");
    }
  }
}

TEST(EncryptorErrors, TamperedValueFollowsTheInvalidHashAction) {
  const TByteVector plain = PatternBytes(40, 2);
  auto encryptor = MakeEncryptor(eaBlowfish);
  TByteVector value = Encrypt(*encryptor, plain);
  value[24 + 8 * 3 + 2] ^= 0x10;  // inside the run's fourth block: plaintext bytes only

  try {
    DecryptBytes(*encryptor, value);
    ADD_FAILURE() << "no error";
  } catch (const EInvalidHash& e) {
    EXPECT_EQ(e.Message(), "Encrypted data is corrupt - Invalid hash");
  }

  encryptor->SetInvalidHashAction(ihSkipData);
  TCRDecryptedDataType outcome = ddtDecrypted;
  EXPECT_TRUE(DecryptBytes(*encryptor, value, &outcome).empty());
  EXPECT_EQ(outcome, ddtError);

  encryptor->SetInvalidHashAction(ihIgnoreError);
  const TByteVector altered = DecryptBytes(*encryptor, value, &outcome);
  EXPECT_EQ(outcome, ddtDecrypted);
  ASSERT_EQ(altered.size(), plain.size());
  EXPECT_NE(Hex(altered), Hex(plain));
  // CBC: run block 3 (plaintext 16-23) is garbled, and block 4 (plaintext
  // 24-31) has the same bit flipped at the same place: plaintext byte 26.
  EXPECT_EQ(altered[26] ^ plain[26], 0x10);
  EXPECT_EQ(Hex(TByteVector(altered.begin(), altered.begin() + 16)),
            Hex(TByteVector(plain.begin(), plain.begin() + 16)));

  // Without a hash the change goes unnoticed.
  auto tagOnly = MakeEncryptor(eaBlowfish, haSHA1, ehTag);
  TByteVector unhashed = Encrypt(*tagOnly, plain);
  unhashed[24 + 8 * 3 + 2] ^= 0x10;
  EXPECT_EQ(DecryptBytes(*tagOnly, unhashed, &outcome).size(), plain.size());
  EXPECT_EQ(outcome, ddtDecrypted);
}

// Builds a layout around any inner length with the cipher itself.
TByteVector LayoutWithLength(const TByteVector& key, uint32_t storedLength, size_t body) {
  TByteVector value(24 + body, 0x5A);
  std::memcpy(value.data(), kEncryptedValueTag, kEncryptedTagSize);
  WriteLE32(ByteSpan(value), 24, kEncSignature);
  WriteLE32(ByteSpan(value), 28, storedLength);
  TCipher_Blowfish cipher;
  cipher.AssignKey(key);
  cipher.SetIV(value, 16, 8);
  cipher.EncodeBuffer(value.data() + 24, value.data() + 24, body);
  return value;
}

TEST(EncryptorErrors, MalformedValuesAreRefused) {
  const TByteVector key = PatternBytes(16, 77);
  TCREncryptor encryptor(nullptr);
  encryptor.SetDataHeader(ehTag);
  encryptor.SetKey(key.data(), key.size());
  // Sanity: a value built this way decrypts.
  EXPECT_EQ(DecryptBytes(encryptor, LayoutWithLength(key, 3, 16)), TByteVector(3, 0x5A));

  struct TCase {
    const char* name;
    TByteVector value;
    const char* error;
  } cases[] = {
      // The stored length is unsigned: with its top bit set it is corrupt, not negative.
      {"huge stored length", LayoutWithLength(key, 0x80000000u, 16),
       "Encrypted data is corrupt - Invalid encrypted data"},
      {"length beyond the run", LayoutWithLength(key, 9, 16),
       "Encrypted data is corrupt - Invalid encrypted data"},
      {"shorter than the header", TByteVector(kEncryptedValueTag, kEncryptedValueTag + 16),
       "Invalid encrypted data size"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorText([&] { DecryptBytes(encryptor, c.value); }), c.error);
  }

  auto hashed = MakeEncryptor(eaBlowfish);
  const TByteVector value = Encrypt(*hashed, PatternBytes(5));
  // A text value whose size is not whole blocks.
  std::string hex = UpperHex(value) + "AB";
  uint32_t length = uint32_t(hex.size());
  TCRDecryptedDataType outcome = ddtError;
  EXPECT_EQ(ErrorText([&] { hashed->DecryptValue(hex.data(), dtMemo, length, outcome); }),
            "Invalid encrypted data size");
  // A non-hex character after the tag.
  hex = UpperHex(value);
  hex[40] = 'G';
  length = uint32_t(hex.size());
  EXPECT_EQ(ErrorText([&] { hashed->DecryptValue(hex.data(), dtMemo, length, outcome); }),
            "Encrypted data is corrupt - Invalid encrypted data");
}

// Byte values lose trailing zeros before their size is checked; what is left
// must still hold the layout (ByteValues.*).
TEST(ByteValues, ShortUnpaddedValueIsRefused) {
  auto encryptor = MakeEncryptor(eaBlowfish);
  TByteVector value = Encrypt(*encryptor, PatternBytes(5));
  value.pop_back();
  value.back() = 1;  // no trailing zeros to trim; rounding up would read past the value
  EXPECT_EQ(ErrorText([&] { DecryptBytes(*encryptor, value); }), "Invalid encrypted data size");
}

TEST(ByteValues, TrimmedBelowHeaderIsRefused) {
  auto encryptor = MakeEncryptor(eaBlowfish);
  TByteVector value(24 + 32, 0);
  std::memcpy(value.data(), kEncryptedValueTag, kEncryptedTagSize);
  value[30] = 1;  // inside the IV
  EXPECT_EQ(ErrorText([&] { DecryptBytes(*encryptor, value); }), "Invalid encrypted data size");
}

// ---------------------------------------------------------------------------
// Streaming

std::string ToText(TComponent& root) {
  TStringStream s;
  WriteComponent(s, &root);
  return s.DataString();
}

void FromText(const std::string& text, TComponent& root) {
  TStringStream s(text);
  ReadComponent(s, root);
}

TEST(EncryptorStreaming, PasswordIsStoredEncoded) {
  TCREncryptor source(nullptr);
  source.SetName("Encryptor1");
  EXPECT_EQ(ToText(source), "object Encryptor1: TCREncryptor\nend\n");

  const std::string password = "Ключ-42";
  source.SetEncryptionAlgorithm(eaAES256);
  source.SetInvalidHashAction(ihSkipData);
  source.SetPassword(password);
  // The complement of the password's UTF-16LE bytes, as computed by Python.
  const std::vector<std::string> expected =
      test::RunPython("pw = bytes.fromhex('" + Hex(TByteVector(password.begin(), password.end())) +
                      "').decode('utf-8')\n"
                      "print(''.join('%02X' % (~b & 255) for b in pw.encode('utf-16-le')))\n");
  ASSERT_EQ(expected.size(), 1u);
  const std::string text = ToText(source);
  EXPECT_EQ(text,
            "object Encryptor1: TCREncryptor\n"
            "  EncryptionAlgorithm = eaAES256\n"
            "  InvalidHashAction = ihSkipData\n"
            "  EncryptedPassword = '" +
                expected[0] +
                "'\n"
                "end\n");

  TCREncryptor target(nullptr);
  FromText(text, target);
  EXPECT_EQ(target.Password(), password);
  EXPECT_EQ(target.EncryptionAlgorithm(), eaAES256);
  EXPECT_EQ(target.InvalidHashAction(), ihSkipData);
  const TByteVector plain = PatternBytes(17);
  EXPECT_EQ(DecryptBytes(target, Encrypt(source, plain)), plain);

  // The plain form is still read.
  TCREncryptor legacy(nullptr);
  FromText("object E: TCREncryptor\n  Password = '" + password + "'\nend\n", legacy);
  EXPECT_EQ(legacy.Password(), password);
}

}  // namespace
}  // namespace vex
