// The page codec of encrypted engine databases: key derivation, and the
// encryption and authentication of one database page or one rollback-journal
// page image. The VFS layer (LiteVfs) decides which bytes are pages; this
// unit only turns plain pages into stored ones and back.
//
// On-disk format of an encrypted database (all integers big-endian)
// -----------------------------------------------------------------
// Every page ends in a codec trailer of kTrailerSize = 48 bytes; the file's
// reserved-bytes field (header byte 20) is at least 48, so the engine never
// stores data there. With page size P and T = P - 48 the trailer is
//
//   offset  size  field
//   T        16   nonce: fresh random bytes for every write of the page
//   T+16      4   key id: first 4 bytes of SHA-1(MAC key)
//   T+20      8   zero
//   T+28     20   MAC: HMAC-SHA1(MAC key, position (8 bytes) || page bytes 0 .. T+28)
//
// where position is the page number (page 1 is the first) for a database page
// and 2^63 + the byte offset of the image for a rollback-journal page image.
// The MAC thus covers everything stored in the page except itself.
//
// Encrypted bytes: 0 .. T of every page, except on page 1:
//   bytes  0..15  the salt (16 random bytes drawn when the file gets its first
//                 key); they read back as the engine's header text
//   bytes 16..23  plain (page size, format versions, reserve, ...), because
//                 the engine reads them before any key is given
//   bytes 24..T   encrypted
// Page images in the rollback journal (the pageSize-byte record bodies) are
// encrypted whole (0 .. T) with the same trailer; record numbers, checksums
// and journal headers stay as the engine writes them, except that a journal
// written under a key is tagged in the padding of its headers (which the
// engine writes as zeros and never reads):
//
//   header offset  size  field
//   28              4    codec tag 0x56584331 ("VXC1")
//   32              4    key id of the key the journal's page images use
//   36             16    the salt of that key
//
// A hot journal belongs to the connection whose key has that id, or to a
// connection without a key when it has no tag; any other connection fails
// with "file is not a database" before the engine touches file or journal.
// The salt is there for a rekey to no key that was interrupted once page 1
// was written plain: the old key is then derived with the journal's salt.
// The trailer of a page as the engine sees it is all zero.
//
// Ciphers and their key sizes in bytes: TripleDES 24, Blowfish 16, AES128 16,
// AES192 24, AES256 32, Cast128 16 (block ciphers, CTR mode whose initial
// counter block is the first block-size bytes of the nonce, incremented as
// one big-endian number per block), RC4 16 (the page is XORed with the RC4
// key stream of the 20-byte key HMAC-SHA1(cipher key, nonce) after its first
// 768 bytes are dropped).
//
// Keys: PBKDF2-HMAC-SHA1(password = the key bytes, salt, 10000 iterations)
// gives cipher-key-size + 20 bytes: the cipher key, then the MAC key. The
// cipher is not stored: a wrong cipher reads like a wrong key (ciphers of
// one key size share the MAC key, so page 1 of another such cipher
// authenticates; its decrypted header then fails the check of the bytes
// 72..91 that every database keeps zero). Nor is the
// iteration count: a database opened by a URI with "kdf_iter=N" (N >= 1)
// derives its keys with N iterations, and opens only with that count again
// (tests and fuzzing use a small one: they derive keys hundreds of times).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace vex {

class TSymmetricAlgorithm;

inline constexpr int kTrailerSize = 48;
inline constexpr int kSaltSize = 16;
inline constexpr int kNonceSize = 16;
inline constexpr int kMacSize = 20;
inline constexpr int kKdfIterations = 10000;
// Page 1 bytes that stay plain (after the salt) and the first encrypted byte.
inline constexpr int kPlainHeaderEnd = 24;
// Position of journal page images in the MAC input.
inline constexpr uint64_t kJournalPosition = uint64_t{1} << 63;
// The codec tag in the padding of a keyed journal's headers.
inline constexpr size_t kJournalTagAt = 28;
inline constexpr size_t kJournalKeyIdAt = 32;
inline constexpr size_t kJournalSaltAt = 36;
inline constexpr size_t kJournalTagEnd = 52;
inline constexpr uint32_t kJournalTag = 0x56584331;

using TSalt = std::array<uint8_t, kSaltSize>;

// HMAC-SHA1 (RFC 2104) under one key: the two padded key blocks are hashed
// once, and every message starts from their saved states.
class THmacSha1 {
 public:
  explicit THmacSha1(std::span<const uint8_t> key);
  ~THmacSha1();
  // The MAC of the concatenated parts.
  std::array<uint8_t, 20> Compute(std::initializer_list<std::span<const uint8_t>> parts) const;
  // The MAC of one 20-byte message (a digest, as in PBKDF2's iterations):
  // one compression for each of the two hashes.
  std::array<uint8_t, 20> ComputeOfDigest(const std::array<uint8_t, 20>& message) const;

  struct TState {
    uint32_t Digest[5];
    uint64_t Count;
  };

 private:
  TState FInner{}, FOuter{};
};

std::array<uint8_t, 20> HmacSha1(std::span<const uint8_t> key,
                                 std::initializer_list<std::span<const uint8_t>> parts);

// PBKDF2 (RFC 8018) with HMAC-SHA1.
std::vector<uint8_t> Pbkdf2HmacSha1(std::span<const uint8_t> password,
                                    std::span<const uint8_t> salt, int iterations, size_t length);

enum class TLiteCipher { TripleDES, Blowfish, AES128, AES192, AES256, Cast128, RC4 };

// The cipher of a name ("AES256", ...; case-insensitive); false for any other.
bool LiteCipherByName(const std::string& name, TLiteCipher& cipher);

// One derived key: a cipher object, the MAC key and the key id.
class TLiteCodecKey {
 public:
  // iterations: the PBKDF2 count (at least 1).
  TLiteCodecKey(TLiteCipher cipher, std::span<const uint8_t> password, const TSalt& salt,
                int iterations = kKdfIterations);
  ~TLiteCodecKey();
  TLiteCodecKey(const TLiteCodecKey&) = delete;
  TLiteCodecKey& operator=(const TLiteCodecKey&) = delete;

  uint32_t KeyId() const { return FKeyId; }
  const TSalt& Salt() const { return FSalt; }

  // Encrypts the plain page (size bytes, trailer ignored) in place and fills
  // its trailer with a fresh nonce, the key id and the MAC. firstPage keeps
  // bytes 0..23 (the caller puts the salt in 0..15).
  void EncodePage(uint8_t* page, size_t size, uint64_t position, bool firstPage);
  // Checks the MAC and decrypts in place; the trailer becomes zero. False,
  // with the page unchanged, when the page does not authenticate.
  bool DecodePage(uint8_t* page, size_t size, uint64_t position, bool firstPage);

  // The key id stored in a page's trailer.
  static uint32_t StoredKeyId(const uint8_t* page, size_t size);

 private:
  void Crypt(uint8_t* data, size_t count, const uint8_t* nonce);
  std::array<uint8_t, kMacSize> Mac(const uint8_t* page, size_t size, uint64_t position) const;

  TLiteCipher FCipher;
  TSalt FSalt;
  std::vector<uint8_t> FCipherKey;
  std::unique_ptr<THmacSha1> FMac;
  std::unique_ptr<THmacSha1> FPageKeyMac;  // RC4: the page keys' HMAC under the cipher key
  uint32_t FKeyId = 0;
  std::unique_ptr<TSymmetricAlgorithm> FAlgorithm;
};

}  // namespace vex
