/*
 * Encrypts and authenticates fixed-size pages in place. A key object stretches the password and
 * salt with PBKDF2 into a cipher key and a separate 20-byte MAC key, then serves page calls from
 * both. Encoding fills a trailer at the page end with a nonce and key id, encrypts what precedes
 * it, and puts a MAC over the ciphertext last; decoding checks in the reverse order and decrypts
 * only when the MAC matches. The HMAC code keeps the SHA-1 states reached after the padded key
 * blocks, so the key is not hashed again for each message.
 */
#include "LiteCodec.h"

#include <algorithm>
#include <cstring>
#include <iterator>

#include "ByteOrder.h"
#include "CRCipher.h"
#include "CRCryptoUtils.h"
#include "CRHash.h"
#include "Exceptions.h"
#include "SysUtils.h"

namespace vex {

namespace {

constexpr size_t kShaBlock = 64;
constexpr size_t kRc4Drop = 768;  // whole 32-byte RC4 blocks
static_assert(kRc4Drop % 32 == 0);

struct TCipherEntry {
  const char* Name;
  TLiteCipher Cipher;
  size_t KeySize;
};

// KeySize decides how many PBKDF2 bytes become the cipher key. The three AES entries share one
// algorithm class, so the key length is what sets them apart.
const TCipherEntry kCiphers[] = {
    {"TripleDES", TLiteCipher::TripleDES, 24},
    {"Blowfish", TLiteCipher::Blowfish, 16},
    {"AES128", TLiteCipher::AES128, 16},
    {"AES192", TLiteCipher::AES192, 24},
    {"AES256", TLiteCipher::AES256, 32},
    {"Cast128", TLiteCipher::Cast128, 16},
    {"RC4", TLiteCipher::RC4, 16},
};

size_t KeySizeOf(TLiteCipher cipher) {
  for (const auto& entry : kCiphers)
    if (entry.Cipher == cipher) return entry.KeySize;
  return 0;
}

std::unique_ptr<TSymmetricAlgorithm> MakeAlgorithm(TLiteCipher cipher) {
  switch (cipher) {
    case TLiteCipher::TripleDES:
      return std::make_unique<TCipher_3DES>();
    case TLiteCipher::Blowfish:
      return std::make_unique<TCipher_Blowfish>();
    case TLiteCipher::AES128:
    case TLiteCipher::AES192:
    case TLiteCipher::AES256:
      return std::make_unique<TCipher_Rijndael>();
    case TLiteCipher::Cast128:
      return std::make_unique<TCipher_Cast128>();
    case TLiteCipher::RC4:
      return std::make_unique<TCipher_RC4>();
  }
  return nullptr;
}

// The HMAC key block XORed with the pad byte.
std::array<uint8_t, kShaBlock> PadKey(std::span<const uint8_t> key, uint8_t pad) {
  std::array<uint8_t, kShaBlock> block{};
  if (key.size() > kShaBlock) {
    THash_SHA1 hash;
    const std::vector<uint8_t> digest = hash.ComputeHash(key);
    std::copy(digest.begin(), digest.end(), block.begin());
  } else {
    std::copy(key.begin(), key.end(), block.begin());
  }
  for (auto& b : block) b ^= pad;
  return block;
}

}  // namespace

// SHA-1 whose running state can be saved and restored.
class TSha1 : public THash_SHA1 {
 public:
  // The state holds the chaining value and count but no buffered bytes, so it may be taken only on
  // a 64-byte boundary. The constructor meets this by hashing exactly one padded key block first.
  void Save(THmacSha1::TState& state) const {
    std::copy(std::begin(FDigest), std::end(FDigest), state.Digest);
    state.Count = FCount;
  }
  void Restore(const THmacSha1::TState& state) {
    std::copy(std::begin(state.Digest), std::end(state.Digest), FDigest);
    FCount = state.Count;
  }
  void Add(std::span<const uint8_t> data) { UpdateHash(data.data(), data.size()); }
  // The digest of a message that is one key block (the state) and then the
  // 20 bytes: its last block is built here whole and compressed once.
  std::array<uint8_t, 20> FinishDigestMessage(const THmacSha1::TState& state,
                                              const std::array<uint8_t, 20>& message) {
    VEX_ASSERT(state.Count == kShaBlock);
    uint8_t block[kShaBlock] = {};
    std::copy(message.begin(), message.end(), block);
    block[message.size()] = 0x80;
    // SHA-1 ends with the message length in bits, counting the key block already compressed: (64 +
    // 20) * 8 = 672, stored in bytes 56 to 63.
    WriteBE64(ByteSpan(block, sizeof block), kShaBlock - 8, (kShaBlock + message.size()) * 8);
    Restore(state);
    HashBlock(block);
    std::array<uint8_t, 20> digest{};
    for (size_t i = 0; i < 5; ++i)
      WriteBE32(ByteSpan(digest.data(), digest.size()), 4 * i, FDigest[i]);
    return digest;
  }
  std::array<uint8_t, 20> Finish() {
    std::vector<uint8_t> digest;
    FinishHash(digest);
    std::array<uint8_t, 20> result{};
    std::copy_n(digest.begin(), result.size(), result.begin());
    return result;
  }
};

THmacSha1::THmacSha1(std::span<const uint8_t> key) {
  TSha1 hash;
  hash.Add(PadKey(key, 0x36));
  hash.Save(FInner);
  hash.Initialize();
  hash.Add(PadKey(key, 0x5c));
  hash.Save(FOuter);
}

THmacSha1::~THmacSha1() {
  FInner = {};
  FOuter = {};
}

std::array<uint8_t, 20> THmacSha1::Compute(
    std::initializer_list<std::span<const uint8_t>> parts) const {
  TSha1 hash;
  hash.Restore(FInner);
  for (const auto& part : parts) hash.Add(part);
  const auto inner = hash.Finish();
  hash.Restore(FOuter);
  hash.Add(inner);
  return hash.Finish();
}

// Gives the same result as Compute for a 20-byte message, with just two compressions. The inner
// call finishes before the outer one restores FOuter, so one hash object serves both.
std::array<uint8_t, 20> THmacSha1::ComputeOfDigest(const std::array<uint8_t, 20>& message) const {
  TSha1 hash;
  return hash.FinishDigestMessage(FOuter, hash.FinishDigestMessage(FInner, message));
}

std::array<uint8_t, 20> HmacSha1(std::span<const uint8_t> key,
                                 std::initializer_list<std::span<const uint8_t>> parts) {
  return THmacSha1(key).Compute(parts);
}

std::vector<uint8_t> Pbkdf2HmacSha1(std::span<const uint8_t> password,
                                    std::span<const uint8_t> salt, int iterations, size_t length) {
  const THmacSha1 hmac(password);
  std::vector<uint8_t> result;
  result.reserve(length + 20);
  // Block numbers start at 1, as PBKDF2 requires. For AES256 the length is 32 + 20 = 52, so three
  // 20-byte blocks give 60 bytes and the resize drops the last 8.
  for (uint32_t block = 1; result.size() < length; ++block) {
    uint8_t index[4];
    WriteBE32(ByteSpan(index, sizeof index), 0, block);
    auto u = hmac.Compute({salt, index});
    auto t = u;
    // The Compute call above was the first iteration, so a count of 1 skips this loop.
    for (int i = 1; i < iterations; ++i) {
      u = hmac.ComputeOfDigest(u);
      for (size_t k = 0; k < t.size(); ++k) t[k] ^= u[k];
    }
    result.insert(result.end(), t.begin(), t.end());
  }
  result.resize(length);
  return result;
}

// On an unknown name the result is false and cipher keeps its old value.
bool LiteCipherByName(const std::string& name, TLiteCipher& cipher) {
  for (const auto& entry : kCiphers)
    if (SameText(name, entry.Name)) {
      cipher = entry.Cipher;
      return true;
    }
  return false;
}

TLiteCodecKey::TLiteCodecKey(TLiteCipher cipher, std::span<const uint8_t> password,
                             const TSalt& salt, int iterations)
    : FCipher(cipher), FSalt(salt), FAlgorithm(MakeAlgorithm(cipher)) {
  VEX_ASSERT(iterations >= 1);
  const size_t keySize = KeySizeOf(cipher);
  std::vector<uint8_t> material = Pbkdf2HmacSha1(password, salt, iterations, keySize + 20);
  FCipherKey.assign(material.begin(), material.begin() + ptrdiff_t(keySize));
  const std::span<const uint8_t> macKey(material.data() + keySize, 20);
  FMac = std::make_unique<THmacSha1>(macKey);
  THash_SHA1 hash;
  // The id is the first four bytes of the MAC key's SHA-1, so a page can be matched to a key
  // before its MAC is computed.
  FKeyId = ReadBE32(ByteSpan(hash.ComputeHash(macKey)), 0);
  // macKey is a view into this buffer, so the wipe must follow its last use.
  std::fill(material.begin(), material.end(), uint8_t(0));
  if (cipher == TLiteCipher::RC4) {
    FAlgorithm->SetMode(cmECB);
    // RC4 gets no key here; Crypt derives one for each page from this HMAC.
    FPageKeyMac = std::make_unique<THmacSha1>(FCipherKey);
  } else {
    FAlgorithm->SetMode(cmCTR);
    FAlgorithm->AssignKey(FCipherKey);
  }
}

TLiteCodecKey::~TLiteCodecKey() {
  std::fill(FCipherKey.begin(), FCipherKey.end(), uint8_t(0));
  FAlgorithm->WipeKeyMaterial();
}

// Encrypts and decrypts alike, since both branches XOR a key stream onto the data. Each call
// changes the state of the shared FAlgorithm, so calls on one object must not overlap.
void TLiteCodecKey::Crypt(uint8_t* data, size_t count, const uint8_t* nonce) {
  if (FCipher == TLiteCipher::RC4) {
    const auto pageKey = FPageKeyMac->Compute({std::span<const uint8_t>(nonce, kNonceSize)});
    FAlgorithm->InitKey(pageKey.data(), pageKey.size(), nullptr);
    // ECB encoding XORs the key stream onto whole 32-byte blocks: first onto
    // the dropped bytes, then onto the data, its tail through a scratch block.
    uint8_t scratch[kRc4Drop] = {};
    FAlgorithm->EncodeBuffer(scratch, scratch, kRc4Drop);
    const size_t block = size_t(FAlgorithm->BlockSize());
    // With 32-byte blocks and count 100, whole is 96 and the last 4 bytes go through scratch.
    const size_t whole = count / block * block;
    FAlgorithm->EncodeBuffer(data, data, whole);
    if (whole < count) {
      std::memcpy(scratch, data + whole, count - whole);
      FAlgorithm->EncodeBuffer(scratch, scratch, block);
      std::memcpy(data + whole, scratch, count - whole);
    }
    return;
  }
  // The IV is the first BlockSize bytes of the nonce, so kNonceSize must not be smaller than any
  // block size used here.
  FAlgorithm->AssignIV({nonce, size_t(FAlgorithm->BlockSize())});
  FAlgorithm->EncodeBuffer(data, data, count);
}

// The position is hashed before the page, so a valid page copied to another position fails. All
// but the last kMacSize bytes are covered, including the nonce, key id and unencrypted header.
std::array<uint8_t, kMacSize> TLiteCodecKey::Mac(const uint8_t* page, size_t size,
                                                 uint64_t position) const {
  uint8_t where[8];
  WriteBE64(ByteSpan(where, sizeof where), 0, position);
  return FMac->Compute({where, std::span<const uint8_t>(page, size - kMacSize)});
}

// The last kTrailerSize bytes are overwritten, so the caller must keep them free of content. The
// size must exceed the trailer plus the plain header, or the unsigned subtractions wrap.
void TLiteCodecKey::EncodePage(uint8_t* page, size_t size, uint64_t position, bool firstPage) {
  const size_t trailer = size - kTrailerSize;
  uint8_t* nonce = page + trailer;
  // A new nonce for each write keeps two versions of a page from sharing a key stream.
  SystemRandomBytes(nonce, kNonceSize);
  WriteBE32(ByteSpan(page, size), trailer + kNonceSize, FKeyId);
  // These eight bytes are under the MAC, so they must be set before it is computed.
  std::memset(page + trailer + kNonceSize + 4, 0, 8);
  const size_t from = firstPage ? kPlainHeaderEnd : 0;
  Crypt(page + from, trailer - from, nonce);
  const auto mac = Mac(page, size, position);
  std::copy(mac.begin(), mac.end(), page + size - kMacSize);
}

// Every false return comes before the first write, so a rejected page is left as it was.
bool TLiteCodecKey::DecodePage(uint8_t* page, size_t size, uint64_t position, bool firstPage) {
  if (size <= size_t(kTrailerSize) + kPlainHeaderEnd) return false;
  const size_t trailer = size - kTrailerSize;
  if (StoredKeyId(page, size) != FKeyId) return false;
  const auto mac = Mac(page, size, position);
  // Every byte is compared, so the time taken tells nothing of where the
  // first difference is.
  uint8_t difference = 0;
  for (size_t i = 0; i < mac.size(); ++i) difference |= mac[i] ^ page[size - kMacSize + i];
  if (difference != 0) return false;
  const size_t from = firstPage ? kPlainHeaderEnd : 0;
  // The nonce is read from the trailer, which may therefore be cleared only after this call.
  Crypt(page + from, trailer - from, page + trailer);
  std::memset(page + trailer, 0, kTrailerSize);
  return true;
}

// The id is stored unencrypted, so it can be read before decryption; size must be at least
// kTrailerSize.
uint32_t TLiteCodecKey::StoredKeyId(const uint8_t* page, size_t size) {
  return ReadBE32(ByteSpan(page, size), size - kTrailerSize + kNonceSize);
}

}  // namespace vex
