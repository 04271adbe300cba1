#include "CREncryption.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <span>

#include "ByteOrder.h"
#include "CRCipher.h"
#include "CRRNG.h"
#include "CodePages.h"
#include "Filer.h"
#include "Format.h"
#include "Startup.h"

namespace vex {

const uint8_t kEncryptedValueTag[kEncryptedTagSize] = {
    0x3A, 0x9C, 0x51, 0xE7, 0x0B, 0x4D, 0x8F, 0x26, 0xC1, 0x75, 0xDA, 0x12, 0x6E, 0xB3, 0x48, 0xF9};

namespace {

// The process-wide generator of every IV and filler byte. It is seeded (a
// read of the system's random source and a cipher key schedule, a tenth of
// a short process's start) on the first use after start-up, not at start-up:
// most processes encrypt nothing.
//   Started  Generator  state
//   false    null       before StartupUnits or after ShutdownUnits: no use
//   true     null       started, nothing drawn yet
//   true     set        in use (the generator locks itself while it runs)
struct TGeneratorSlot {
  std::mutex Lock;  // guards Started and the creation and reset of Generator
  bool Started = false;
  std::unique_ptr<TScRandomLFSR> Generator;
};

TGeneratorSlot& Slot() {
  static TGeneratorSlot slot;
  return slot;
}

void InitializeCREncryption() {
  TGeneratorSlot& slot = Slot();
  std::lock_guard guard(slot.Lock);
  slot.Started = true;
}

void FinalizeCREncryption() {
  TGeneratorSlot& slot = Slot();
  std::lock_guard guard(slot.Lock);
  slot.Started = false;
  slot.Generator.reset();
}

// Needs nothing of the other units at start-up.
TUnitRegistrar registrar(280, "CREncryption", &InitializeCREncryption, &FinalizeCREncryption);

void RandomBytes(uint8_t* buffer, size_t count) {
  if (count == 0) return;
  TGeneratorSlot& slot = Slot();
  TScRandomLFSR* generator;
  {
    std::lock_guard guard(slot.Lock);
    VEX_ASSERT_MSG(slot.Started, "CREncryption used before StartupUnits");
    if (!slot.Generator) slot.Generator = std::make_unique<TScRandomLFSR>();
    generator = slot.Generator.get();
  }
  generator->Random(buffer, static_cast<int>(count));
}

[[noreturn]] void RaiseDataTypeCannotBeEncrypted(Word dataType) {
  throw Exception(Format("Data type cannot be encrypted: %s", std::to_string(dataType)));
}

[[noreturn]] void RaiseInvalidSize() { throw Exception("Invalid encrypted data size"); }

[[noreturn]] void RaiseInvalidEncData() {
  throw EInvalidEncData("Encrypted data is corrupt - Invalid encrypted data");
}

const char kHexDigits[] = "0123456789ABCDEF";

int HexValue(uint16_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Character I of a text of 8-bit or UTF-16LE characters (no alignment needed).
uint16_t TextChar(const uint8_t* text, size_t i, bool wide) {
  if (!wide) return text[i];
  return ReadLE16(ByteSpan(text + 2 * i, 2), 0);
}

// The byte of characters 2K and 2K + 1; -1 when either is not a hex digit.
int HexByteAt(const uint8_t* text, size_t k, bool wide) {
  int high = HexValue(TextChar(text, 2 * k, wide));
  int low = HexValue(TextChar(text, 2 * k + 1, wide));
  return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// True when the first 32 characters are the tag in hexadecimal.
bool TextStartsWithTag(const uint8_t* text, size_t chars, bool wide) {
  if (chars < 2 * kEncryptedTagSize) return false;
  for (size_t k = 0; k < kEncryptedTagSize; ++k)
    if (HexByteAt(text, k, wide) != kEncryptedValueTag[k]) return false;
  return true;
}

// Decodes CHARS hexadecimal characters to bytes at the start of the same
// buffer (byte K is written after characters 2K and 2K + 1 were read, so the
// walk never overtakes itself); returns the byte count. A character that is
// not a hex digit makes the value corrupt.
size_t DecodeHexInPlace(uint8_t* text, size_t chars, bool wide) {
  size_t count = chars / 2;
  for (size_t k = 0; k < count; ++k) {
    int value = HexByteAt(text, k, wide);
    if (value < 0) RaiseInvalidEncData();
    text[k] = uint8_t(value);
  }
  return count;
}

std::string HexText(const TBytes& bytes) {
  std::string text(bytes.size() * 2, '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    text[2 * i] = kHexDigits[bytes[i] >> 4];
    text[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return text;
}

// LENGTH bytes times FACTOR as a 32-bit length; raises when it does not fit.
uint32_t ScaledLength(size_t length, size_t factor) {
  if (length > std::numeric_limits<uint32_t>::max() / factor)
    throw Exception(Format("Encrypted value of %u bytes is too large for its field", length));
  return static_cast<uint32_t>(length * factor);
}

TBytes Utf16LEBytes(const std::string& text) {
  std::u16string wide = Utf8ToUtf16(text);
  TBytes bytes(wide.size() * 2);
  for (size_t i = 0; i < wide.size(); ++i) WriteLE16(ByteSpan(bytes), 2 * i, wide[i]);
  return bytes;
}

const std::vector<std::string>& AlgorithmNames() {
  static const std::vector<std::string> names = {
      "eaTripleDES", "eaBlowfish", "eaAES128", "eaAES192", "eaAES256", "eaCast128", "eaRC4"};
  return names;
}

}  // namespace

// ---------------------------------------------------------------------------
// TCREncryptor

TCREncryptor::TCREncryptor(TComponent* AOwner)
    : TComponent(AOwner),
      FHashSHA1(std::make_unique<THash_SHA1>()),
      FHashMD5(std::make_unique<THash_MD5>()) {
  FHash = FHashSHA1.get();
}

TCREncryptor::~TCREncryptor() {
  FEncryptor.reset();
  FKeyFromPassword.fill(0);
  std::fill(FKey.begin(), FKey.end(), uint8_t(0));
}

void TCREncryptor::SetEncryptionAlgorithm(TCREncryptionAlgorithm value) {
  if (value == FEncryptionAlgorithm) return;
  FEncryptionAlgorithm = value;
  DropEncryptor();
}

void TCREncryptor::SetPassword(const std::string& value) {
  if (value == FPassword) return;
  FPassword = value;
  std::fill(FKey.begin(), FKey.end(), uint8_t(0));
  FKey.clear();
  // Key from password: SHA-1 then MD5 of the password's UTF-16LE bytes.
  TBytes bytes = Utf16LEBytes(FPassword);
  std::vector<uint8_t> sha1 = FHashSHA1->ComputeHash(bytes);
  std::vector<uint8_t> md5 = FHashMD5->ComputeHash(bytes);
  std::copy(sha1.begin(), sha1.end(), FKeyFromPassword.begin());
  std::copy(md5.begin(), md5.end(), FKeyFromPassword.begin() + sha1.size());
  DropEncryptor();
  CheckEncryptor();
}

void TCREncryptor::SetKey(const uint8_t* key, size_t count) { SetKey(key, 0, count); }

void TCREncryptor::SetKey(const uint8_t* key, size_t offset, size_t count) {
  std::fill(FKey.begin(), FKey.end(), uint8_t(0));
  FKey.assign(key + offset, key + offset + count);
  FPassword.clear();
  DropEncryptor();
  CheckEncryptor();
}

void TCREncryptor::DropEncryptor() { FEncryptor.reset(); }

void TCREncryptor::CheckEncryptor() {
  switch (FHashAlgorithm) {
    case haSHA1:
      FHash = FHashSHA1.get();
      break;
    case haMD5:
      FHash = FHashMD5.get();
      break;
    default:
      VEX_ASSERT(false);
  }

  if (!FEncryptor) {
    switch (FEncryptionAlgorithm) {
      case eaTripleDES:
        FEncryptor = std::make_unique<TCipher_3DES>();
        break;
      case eaBlowfish:
        FEncryptor = std::make_unique<TCipher_Blowfish>();
        break;
      case eaAES128:
      case eaAES192:
      case eaAES256:
        FEncryptor = std::make_unique<TCipher_Rijndael>();
        break;
      case eaCast128:
        FEncryptor = std::make_unique<TCipher_Cast128>();
        break;
      case eaRC4:
        FEncryptor = std::make_unique<TCipher_RC4>();
        break;
      default:
        VEX_ASSERT(false);
    }
    FEncryptor->SetMode(cmCBC);
  }

  // RC4 is keyed again for every value so that each starts the key stream afresh.
  if (FEncryptor->Initialized() && FEncryptionAlgorithm != eaRC4) return;
  if (!FKey.empty()) {
    FEncryptor->AssignKey(FKey);
    return;
  }
  if (FPassword.empty()) throw Exception("Key is invalid. Set Key or Password first");
  size_t keySize;
  switch (FEncryptionAlgorithm) {
    case eaAES128:
      keySize = 16;
      break;
    case eaAES192:
      keySize = 24;
      break;
    case eaAES256:
      keySize = 32;
      break;
    default:
      keySize = std::min<size_t>(FEncryptor->KeySize(), 32);
  }
  FEncryptor->AssignKey(std::span<const uint8_t>(FKeyFromPassword.data(), keySize));
}

size_t TCREncryptor::HashSize() const {
  switch (FDataHeader) {
    case ehTagAndHash:
      return static_cast<size_t>(FHash->HashSize());
    case ehTag:
    case ehNone:
      return 0;
  }
  VEX_ASSERT(false);
  return 0;
}

TBytes TCREncryptor::EncryptBuffer(const void* data, uint32_t& length) {
  CheckEncryptor();
  const auto* plain = static_cast<const uint8_t*>(data);

  if (FDataHeader == ehNone) {
    // The plaintext's own length, CBC from a zero IV; the caller's bytes stay as they are.
    TBytes result(plain, plain + length);
    FEncryptor->ClearIV();
    if (!result.empty()) FEncryptor->EncodeBuffer(result.data(), result.data(), result.size());
    return result;
  }
  VEX_ASSERT(FDataHeader == ehTagAndHash || FDataHeader == ehTag);

  const size_t n = length;
  const size_t blockSize = static_cast<size_t>(FEncryptor->BlockSize());
  const size_t hashSize = HashSize();
  const size_t body = blockSize * ((n + hashSize + kEncInnerHeader) / blockSize + 1);
  const size_t total = ScaledLength(kEncRunAt + body, 1);

  TBytes result(total);
  uint8_t* out = result.data();
  std::memcpy(out, kEncryptedValueTag, kEncryptedTagSize);
  RandomBytes(out + kEncIVAt, kEncIVSize);
  FEncryptor->SetIV(result, kEncIVAt, kEncIVSize);

  WriteLE32(ByteSpan(result), kEncRunAt, kEncSignature);
  WriteLE32(ByteSpan(result), kEncRunAt + 4, static_cast<uint32_t>(n));
  if (n > 0) std::memcpy(out + kEncRunAt + kEncInnerHeader, plain, n);
  RandomBytes(out + kEncRunAt + kEncInnerHeader + n, body - n - hashSize - kEncInnerHeader);
  if (hashSize > 0) {
    std::vector<uint8_t> hash = FHash->ComputeHash(std::span<const uint8_t>(plain, n));
    std::memcpy(out + kEncRunAt + body - hashSize, hash.data(), hashSize);
  }
  FEncryptor->EncodeBuffer(out + kEncRunAt, out + kEncRunAt, body - hashSize);
  length = static_cast<uint32_t>(total);
  return result;
}

Variant TCREncryptor::EncryptValue(const void* data, Word dataType, uint32_t& length) {
  switch (dataType) {
    case dtAStr:
    case dtWStr:
    case dtBytes:
    case dtMemo:
    case dtWideMemo:
      break;
    default:
      RaiseDataTypeCannotBeEncrypted(dataType);
  }

  uint32_t size = length;
  TBytes encrypted = EncryptBuffer(data, size);
  switch (dataType) {
    case dtBytes:
      length = size;
      return VarByteArrayOf(encrypted.data(), encrypted.size());
    case dtAStr: {
      length = ScaledLength(size, 2);
      return Variant::FromAnsi(HexText(encrypted));
    }
    case dtWStr: {
      length = ScaledLength(size, 2);
      std::string text = HexText(encrypted);
      return Variant(std::u16string(text.begin(), text.end()));
    }
    case dtMemo: {
      length = ScaledLength(size, 2);
      std::string text = HexText(encrypted);
      return VarByteArrayOf(text.data(), text.size());
    }
    default: {  // dtWideMemo
      length = ScaledLength(size, 4);
      std::string text = HexText(encrypted);
      TBytes wide(text.size() * 2, 0);
      for (size_t i = 0; i < text.size(); ++i) wide[2 * i] = uint8_t(text[i]);
      return VarByteArrayOf(wide.data(), wide.size());
    }
  }
}

void TCREncryptor::DecryptValue(void* data, Word dataType, uint32_t& length,
                                TCRDecryptedDataType& decryptedDataType) {
  decryptedDataType = ddtNonEncrypted;
  switch (dataType) {
    case dtAStr:
    case dtWStr:
    case dtBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo:
      break;
    default:
      RaiseDataTypeCannotBeEncrypted(dataType);
  }
  CheckEncryptor();

  if (dataType == dtBlob) {
    DecryptBlob(static_cast<TBlob*>(data), length, decryptedDataType);
    return;
  }

  auto* bytes = static_cast<uint8_t*>(data);
  const bool isText = dataType != dtBytes;
  const bool wide = dataType == dtWStr || dataType == dtWideMemo;
  // Characters of a text value: strings end at their zero terminator (never
  // read beyond their capacity), memos are Length bytes.
  size_t chars = length;
  if (dataType == dtAStr) {
    chars = strnlen(reinterpret_cast<const char*>(bytes), length);
  } else if (dataType == dtWStr) {
    chars = 0;
    while (chars < length && TextChar(bytes, chars, true) != 0) ++chars;
  } else if (dataType == dtWideMemo) {
    chars = length / 2;
  }

  if (FDataHeader == ehNone) {
    decryptedDataType = ddtDecrypted;
    size_t size = isText ? DecodeHexInPlace(bytes, chars, wide) : length;
    FEncryptor->ClearIV();
    if (size > 0) FEncryptor->DecodeBuffer(bytes, bytes, size);
    length = static_cast<uint32_t>(size);
    return;
  }

  if (isText) {
    if (!TextStartsWithTag(bytes, chars, wide)) return;
    length = static_cast<uint32_t>(DecodeHexInPlace(bytes, chars, wide));
  } else if (length < kEncryptedTagSize ||
             std::memcmp(bytes, kEncryptedValueTag, kEncryptedTagSize) != 0) {
    return;
  }
  DecryptLayout(bytes, dataType, length, decryptedDataType);
}

void TCREncryptor::DecryptLayout(uint8_t* data, Word dataType, uint32_t& length,
                                 TCRDecryptedDataType& decryptedDataType) {
  const size_t blockSize = static_cast<size_t>(FEncryptor->BlockSize());
  const size_t hashSize = HashSize();
  if (length < hashSize + kEncRunAt + kEncInnerHeader) RaiseInvalidSize();

  FEncryptor->SetIV(std::span<const uint8_t>(data, length), kEncIVAt, kEncIVSize);
  size_t body = length - kEncRunAt;
  if (dataType == dtBytes) {
    // Fixed-size byte columns pad the value with zeros.
    size_t trimmed = body;
    while (trimmed > blockSize && data[kEncRunAt + trimmed - 1] == 0) --trimmed;
    trimmed = (trimmed + blockSize - 1) / blockSize * blockSize;
    // Rounding up must not reach past the value (ByteValues.ShortUnpaddedValueIsRefused).
    if (trimmed > body) RaiseInvalidSize();
    body = trimmed;
  }
  if (body % blockSize != 0) RaiseInvalidSize();
  // A trimmed byte value may have lost its inner header and hash
  // (ByteValues.TrimmedBelowHeaderIsRefused).
  if (body < hashSize + kEncInnerHeader) RaiseInvalidSize();

  const size_t run = body - hashSize;
  const size_t first = std::min(blockSize, run);
  std::memcpy(FTmpBuffer.data(), data + kEncRunAt, first);
  FEncryptor->DecodeBuffer(FTmpBuffer.data(), FTmpBuffer.data(), first);
  // The stored length is unsigned: a length with its top bit set is corrupt,
  // never a negative size (EncryptorErrors.MalformedValuesAreRefused).
  const uint32_t n = ReadLE32(ByteSpan(FTmpBuffer.data(), first), 4);
  if (n > run - kEncInnerHeader) RaiseInvalidEncData();

  const size_t firstPlain = first - kEncInnerHeader;
  std::memcpy(data, FTmpBuffer.data() + kEncInnerHeader, firstPlain);
  if (n > firstPlain) {
    uint8_t* rest = data + kEncRunAt + first;
    FEncryptor->DecodeBuffer(rest, rest, run - first);
    std::memmove(data + firstPlain, rest, run - first);
  }

  decryptedDataType = ddtDecrypted;
  if (hashSize > 0) {
    std::vector<uint8_t> hash = FHash->ComputeHash(std::span<const uint8_t>(data, n));
    if (std::memcmp(hash.data(), data + kEncRunAt + run, hashSize) != 0) {
      switch (FInvalidHashAction) {
        case ihFail:
          throw EInvalidHash("Encrypted data is corrupt - Invalid hash");
        case ihSkipData:
          length = 0;
          decryptedDataType = ddtError;
          return;
        case ihIgnoreError:
          break;
        default:
          VEX_ASSERT(false);
      }
    }
  }
  length = n;
}

// The blob's content is decrypted as one run of bytes and written back from
// its start; the blob is then cut to the plaintext's size (pieces emptied on
// the way stay listed with nothing in use).
void TCREncryptor::DecryptBlob(TBlob* blob, uint32_t& length,
                               TCRDecryptedDataType& decryptedDataType) {
  TBlob::CheckBlob(blob);
  const int size = blob->Size();
  length = static_cast<uint32_t>(size);
  TBytes content(static_cast<size_t>(size));
  if (size > 0) blob->Read(0, size, content.data());

  if (FDataHeader == ehNone) {
    decryptedDataType = ddtDecrypted;
    FEncryptor->ClearIV();
    if (size > 0) {
      FEncryptor->DecodeBuffer(content.data(), content.data(), content.size());
      blob->Write(0, size, content.data());
    }
    return;
  }

  if (content.size() < kEncryptedTagSize ||
      std::memcmp(content.data(), kEncryptedValueTag, kEncryptedTagSize) != 0)
    return;
  uint32_t plainLength = length;
  DecryptLayout(content.data(), dtBlob, plainLength, decryptedDataType);
  if (plainLength > 0) blob->Write(0, static_cast<int>(plainLength), content.data());
  blob->Truncate(static_cast<int>(plainLength));
  std::fill(content.begin(), content.end(), uint8_t(0));
  length = plainLength;
}

TBytes TCREncryptor::EncodePasswordBytes(const TBytes& bytes) {
  TBytes result(bytes);
  for (uint8_t& b : result) b = uint8_t(~b);
  return result;
}

TBytes TCREncryptor::DecodePasswordBytes(const TBytes& bytes) {
  TBytes result(bytes);
  for (uint8_t& b : result) b = uint8_t(~b);
  return result;
}

void TCREncryptor::GetPropertyList(TPropertyList& list) const {
  TComponent::GetPropertyList(list);
  list.AddEnum<TCREncryptor>("DataHeader", &TCREncryptor::DataHeader, &TCREncryptor::SetDataHeader,
                             {"ehTagAndHash", "ehTag", "ehNone"}, ehTagAndHash);
  list.AddEnum<TCREncryptor>("EncryptionAlgorithm", &TCREncryptor::EncryptionAlgorithm,
                             &TCREncryptor::SetEncryptionAlgorithm, AlgorithmNames(), eaBlowfish);
  list.AddEnum<TCREncryptor>("HashAlgorithm", &TCREncryptor::HashAlgorithm,
                             &TCREncryptor::SetHashAlgorithm, {"haSHA1", "haMD5"}, haSHA1);
  list.AddEnum<TCREncryptor>("InvalidHashAction", &TCREncryptor::InvalidHashAction,
                             &TCREncryptor::SetInvalidHashAction,
                             {"ihFail", "ihSkipData", "ihIgnoreError"}, ihFail);
}

void TCREncryptor::DefineProperties(TFiler& filer) {
  TComponent::DefineProperties(filer);
  filer.DefineProperty(
      "EncryptedPassword", [this](TReader& reader) { ReadEncryptedPassword(reader); },
      [this](TWriter& writer) { WriteEncryptedPassword(writer); }, !FPassword.empty());
  filer.DefineProperty(
      "Password", [this](TReader& reader) { ReadPassword(reader); }, nullptr, false);
}

void TCREncryptor::ReadEncryptedPassword(TReader& reader) {
  std::string text = reader.ReadString();
  if (text.size() % 2 != 0)
    throw EReadError(Format("EncryptedPassword: %u hexadecimal characters, expected an even count",
                            text.size()));
  TBytes bytes(text.size() / 2);
  for (size_t k = 0; k < bytes.size(); ++k) {
    int value = HexByteAt(reinterpret_cast<const uint8_t*>(text.data()), k, false);
    if (value < 0)
      throw EReadError(
          Format("EncryptedPassword: character %u is not a hexadecimal digit", 2 * k + 1));
    bytes[k] = uint8_t(value);
  }
  bytes = DecodePasswordBytes(bytes);
  std::u16string wide(bytes.size() / 2, u'\0');
  for (size_t i = 0; i < wide.size(); ++i) wide[i] = char16_t(ReadLE16(ByteSpan(bytes), 2 * i));
  SetPassword(Utf16ToUtf8(wide));
}

void TCREncryptor::WriteEncryptedPassword(TWriter& writer) {
  writer.WriteString(HexText(EncodePasswordBytes(Utf16LEBytes(FPassword))));
}

void TCREncryptor::ReadPassword(TReader& reader) { SetPassword(reader.ReadString()); }

// ---------------------------------------------------------------------------
// TCREncryptorUtils

TEncryptionMethod TCREncryptorUtils::Encryptor(TCREncryptor* Obj) {
  return [Obj](const void* data, Word dataType, uint32_t& length) {
    return Obj->EncryptValue(data, dataType, length);
  };
}

TDecryptionMethod TCREncryptorUtils::Decryptor(TCREncryptor* Obj) {
  return [Obj](void* data, Word dataType, uint32_t& length, TCRDecryptedDataType& result) {
    Obj->DecryptValue(data, dataType, length, result);
  };
}

TBytesEncryptionMethod TCREncryptorUtils::BytesEncryptor(TCREncryptor* Obj) {
  return [Obj](const void* data, uint32_t& length) { return Obj->EncryptBuffer(data, length); };
}

// Length counts the UTF-16 text's bytes. A wide memo's blob takes the
// hexadecimal text of the encrypted ANSI bytes as UTF-16, as the blob of
// a wide memo does (EngineEveryLetterTest.EncryptedTextKeepsItsStoredForm).
TEncryptionMethod TCREncryptorUtils::AnsiTextEncryptor(TCREncryptor* Obj) {
  return [Obj](const void* data, Word dataType, uint32_t& length) {
    if (dataType != dtWStr && dataType != dtWideMemo)
      return Obj->EncryptValue(data, dataType, length);
    const AnsiString ansi =
        WideToAnsi(std::u16string_view(static_cast<const char16_t*>(data), length / 2));
    length = static_cast<uint32_t>(ansi.size());
    if (dataType == dtWStr) return Obj->EncryptValue(ansi.data(), dtAStr, length);
    const Variant hex = Obj->EncryptValue(ansi.data(), dtMemo, length);
    const auto* text = static_cast<const uint8_t*>(hex.Data());
    TBytes wide(hex.ElementCount() * 2, 0);
    for (size_t i = 0; i < hex.ElementCount(); ++i) wide[2 * i] = text[i];
    return VarByteArrayOf(wide.data(), wide.size());
  };
}

// A wide string's Length counts its characters on the way in, a wide
// memo's its bytes; on the way out both count the bytes of the UTF-16 text.
// The ANSI text widened fits where its hexadecimal encryption lay: n bytes
// came from at least 2n hexadecimal characters.
TDecryptionMethod TCREncryptorUtils::AnsiTextDecryptor(TCREncryptor* Obj) {
  return [Obj](void* data, Word dataType, uint32_t& length, TCRDecryptedDataType& result) {
    const size_t room = dataType == dtWStr ? size_t{length} * 2 : size_t{length};
    Obj->DecryptValue(data, dataType, length, result);
    if (result != ddtDecrypted || (dataType != dtWStr && dataType != dtWideMemo)) return;
    const std::u16string text =
        AnsiToWide(std::string_view(static_cast<const char*>(data), length));
    const size_t bytes = std::min(text.size() * 2, room / 2 * 2);
    std::memcpy(data, text.data(), bytes);
    length = static_cast<uint32_t>(bytes);
  };
}

}  // namespace vex
