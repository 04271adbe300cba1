// The value encryptor's decryption, over values as each field type stores
// them (ANSI and UTF-16 hex text, memos, byte arrays, blobs), with every
// cipher, hash, header form and invalid-hash action. Either the input bytes
// are the stored value, or they are encrypted first and one byte of the
// result is altered, so that damaged values deep in the layout are tried.
// A damaged value raises the encryptor's errors; a value that decrypts never
// grows, and an unaltered one gives back its plaintext.
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "CREncryption.h"
#include "FuzzSupport.h"
#include "MemData.h"

using namespace vex;
using vex::fuzz::FuzzCheck;

namespace {

constexpr Word kDataTypes[] = {dtAStr, dtWStr, dtBytes, dtMemo, dtWideMemo, dtBlob};

// One keyed encryptor per cipher, hash and header (keying costs a key derivation).
TCREncryptor& EncryptorFor(unsigned algorithm, unsigned hash, unsigned header) {
  static std::array<std::unique_ptr<TCREncryptor>, 7 * 2 * 3> encryptors;
  std::unique_ptr<TCREncryptor>& slot = encryptors[(algorithm * 2 + hash) * 3 + header];
  if (!slot) {
    slot = std::make_unique<TCREncryptor>(nullptr);
    slot->SetEncryptionAlgorithm(TCREncryptionAlgorithm(algorithm));
    slot->SetHashAlgorithm(TCRHashAlgorithm(hash));
    slot->SetDataHeader(TCREncDataHeader(header));
    slot->SetPassword("fuzz");
  }
  return *slot;
}

std::string UpperHex(const TBytes& bytes) {
  static const char digits[] = "0123456789ABCDEF";
  std::string hex;
  for (uint8_t b : bytes) {
    hex += digits[b >> 4];
    hex += digits[b & 15];
  }
  return hex;
}

// The stored bytes of a value of a type, from the layout's bytes.
std::vector<uint8_t> StoredForm(Word dataType, const TBytes& layout) {
  if (dataType == dtBytes || dataType == dtBlob) return layout;
  const std::string hex = UpperHex(layout);
  if (dataType == dtAStr || dataType == dtMemo) return std::vector<uint8_t>(hex.begin(), hex.end());
  std::vector<uint8_t> wide;  // UTF-16LE
  for (char c : hex) {
    wide.push_back(static_cast<uint8_t>(c));
    wide.push_back(0);
  }
  return wide;
}

// Decrypts the stored bytes as a field of the type; returns the plaintext,
// or nothing when the value carried no mark.
std::vector<uint8_t> Decrypt(TCREncryptor& encryptor, Word dataType, std::vector<uint8_t> value,
                             TCRDecryptedDataType& outcome) {
  if (dataType == dtBlob) {
    TBlob* blob = new TBlob();
    std::vector<uint8_t> plain;
    try {
      blob->SetAsBytes(value);
      uint32_t length = 0;
      encryptor.DecryptValue(blob, dtBlob, length, outcome);
      plain = blob->AsBytes();
      FuzzCheck(length == plain.size(), "a blob's length is its size");
    } catch (...) {
      blob->Release();
      throw;
    }
    blob->Release();
    return plain;
  }
  // dtWStr's Length counts characters; every other form counts bytes.
  const bool wideChars = dataType == dtWStr;
  if (wideChars && value.size() % 2 != 0) value.pop_back();
  const uint32_t capacity = static_cast<uint32_t>(wideChars ? value.size() / 2 : value.size());
  uint32_t length = capacity;
  value.reserve(value.size() + 1);  // a field buffer is never null, even for an empty value
  encryptor.DecryptValue(value.data(), dataType, length, outcome);
  FuzzCheck(length <= value.size(), "a decrypted value fits its field");
  value.resize(length);
  return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::TFuzzInput input(data, size);
  const unsigned algorithm = input.TakeChoice(7);
  const unsigned settings = input.TakeByte();
  const unsigned hash = settings & 1, header = (settings >> 1) % 3, action = (settings >> 3) % 3;
  const Word dataType = kDataTypes[input.TakeChoice(6)];
  const bool encryptFirst = input.TakeByte() & 1;
  const size_t alterAt = input.TakeByte() | (input.TakeByte() << 8);
  const uint8_t alterBy = input.TakeByte();
  const std::string_view rest = input.Rest();

  TCREncryptor& encryptor = EncryptorFor(algorithm, hash, header);
  encryptor.SetInvalidHashAction(TCRInvalidHashAction(action));
  TCRDecryptedDataType outcome = ddtError;

  if (!encryptFirst) {
    fuzz::Refusable([&] {
      Decrypt(encryptor, dataType, std::vector<uint8_t>(rest.begin(), rest.end()), outcome);
    });
    return 0;
  }
  uint32_t length = static_cast<uint32_t>(rest.size());
  TBytes layout = encryptor.EncryptBuffer(rest.data(), length);
  FuzzCheck(length == layout.size(), "the layout's length");
  if (alterBy == 0) {
    // Unaltered: no error may come back.
    const std::vector<uint8_t> plain =
        Decrypt(encryptor, dataType, StoredForm(dataType, layout), outcome);
    FuzzCheck(outcome == ddtDecrypted, "an unaltered value is decrypted");
    FuzzCheck(std::string_view(reinterpret_cast<const char*>(plain.data()), plain.size()) == rest,
              "an unaltered value decrypts to its plaintext");
    return 0;
  }
  if (!layout.empty()) layout[alterAt % layout.size()] ^= alterBy;
  fuzz::Refusable([&] { Decrypt(encryptor, dataType, StoredForm(dataType, layout), outcome); });
  return 0;
}
