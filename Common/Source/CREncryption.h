// TCREncryptor: encrypts and decrypts single field values so that encrypted
// fields can be stored in ordinary database columns. One component holds one
// key (a password's derived key or explicit key bytes) and, once used, the
// cipher made from it; it is owned by its owner component (or whoever created
// it without one). An encryptor serves one thread at a time; the random
// generator behind every IV and filler byte is process-wide and locks itself.
//
// Encrypted value layout (DataHeader ehTagAndHash or ehTag), little-endian.
// B = cipher block size (8 Blowfish, triple DES, CAST-128; 16 AES; 32 RC4);
// H = hash size with ehTagAndHash (20 SHA-1, 16 MD5), 0 with ehTag;
// N = plaintext length; Body = B * ((N + H + 8) div B + 1):
//   offset          size               content                    encrypted
//        0          16                 kEncryptedValueTag         no
//       16           8                 random bytes, also the IV  no
//       24           4                 0xBAADF00D                 yes
//       28           4                 N, unsigned                yes
//       32           N                 plaintext                  yes
//   32 + N          Body - N - H - 8   random filler              yes
//   24 + Body - H    H                 hash of the N plaintext bytes  no
// Total 24 + Body. The Body - H bytes from offset 24 are one CBC run whose
// last block may be partial (the cipher base's partial-block rule); the IV is
// the 8 bytes at 16 in the start of the chaining vector, the rest zero.
// With ehNone a value is its plaintext encrypted (same length, zero IV).
//
// Cipher state (FEncryptor):
//   null             after construction and after the key, password or
//                    algorithm changed; the next call makes it
//   keyed            made and keyed; RC4 is keyed again before every value so
//                    that each value starts the key stream afresh
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "CLRClasses.h"
#include "CRHash.h"
#include "CRSymmetricAlgorithm.h"
#include "Components.h"
#include "Exceptions.h"
#include "MemData.h"
#include "Variants.h"

namespace vex {

class TReader;
class TWriter;

enum TCREncryptionAlgorithm {
  eaTripleDES,
  eaBlowfish,
  eaAES128,
  eaAES192,
  eaAES256,
  eaCast128,
  eaRC4
};
enum TCREncDataHeader { ehTagAndHash, ehTag, ehNone };
enum TCRHashAlgorithm { haSHA1, haMD5 };
enum TCRInvalidHashAction { ihFail, ihSkipData, ihIgnoreError };
// Outcome of a decryption: the value was encrypted and is now plain; it
// carried no encryption mark and was left as it was; its hash did not match
// and it was dropped (ihSkipData).
enum TCRDecryptedDataType { ddtDecrypted, ddtNonEncrypted, ddtError };

VEX_DECLARE_EXCEPTION(EInvalidEncData, Exception);
VEX_DECLARE_EXCEPTION(EInvalidHash, Exception);

// The value methods a record set calls for every encrypted field.
//   Data: the value's bytes (for dtBlob: the TBlob object); Length: its size.
using TEncryptionMethod = std::function<Variant(const void* Data, Word DataType, uint32_t& Length)>;
using TDecryptionMethod = std::function<void(void* Data, Word DataType, uint32_t& Length,
                                             TCRDecryptedDataType& DecryptedDataType)>;
using TBytesEncryptionMethod = std::function<TBytes(const void* Data, uint32_t& Length)>;

// The fixed mark at the start of every encrypted value.
constexpr size_t kEncryptedTagSize = 16;
extern const uint8_t kEncryptedValueTag[kEncryptedTagSize];

// Offsets of the encrypted value layout (table above).
constexpr size_t kEncIVAt = 16;
constexpr size_t kEncIVSize = 8;
constexpr size_t kEncRunAt = 24;       // start of the encrypted run
constexpr size_t kEncInnerHeader = 8;  // 0xBAADF00D and N
constexpr uint32_t kEncSignature = 0xBAADF00D;

class TCREncryptor : public TComponent {
  VEX_CLASS(TCREncryptor, TComponent)

 public:
  explicit TCREncryptor(TComponent* AOwner);
  ~TCREncryptor() override;

  TCREncryptionAlgorithm EncryptionAlgorithm() const { return FEncryptionAlgorithm; }
  // Drops the cipher when the value changes.
  void SetEncryptionAlgorithm(TCREncryptionAlgorithm value);
  TCREncDataHeader DataHeader() const { return FDataHeader; }
  void SetDataHeader(TCREncDataHeader value) { FDataHeader = value; }
  TCRHashAlgorithm HashAlgorithm() const { return FHashAlgorithm; }
  void SetHashAlgorithm(TCRHashAlgorithm value) { FHashAlgorithm = value; }
  TCRInvalidHashAction InvalidHashAction() const { return FInvalidHashAction; }
  void SetInvalidHashAction(TCRInvalidHashAction value) { FInvalidHashAction = value; }

  // UTF-8. Setting a new password clears the explicit key, derives the key
  // and keys a new cipher; an empty one raises "Key is invalid. Set Key or
  // Password first".
  const std::string& Password() const { return FPassword; }
  void SetPassword(const std::string& value);
  // Explicit key bytes; clears the password and keys a new cipher (the
  // cipher's key-size error for a length it does not take).
  void SetKey(const uint8_t* key, size_t count);
  void SetKey(const uint8_t* key, size_t offset, size_t count);

  // The encrypted layout of Length bytes at Data; Length becomes its size.
  TBytes EncryptBuffer(const void* data, uint32_t& length);
  // The encrypted value as the field of DataType stores it:
  //   dtAStr      upper-case hexadecimal text          Length 2 x size
  //   dtWStr      the same as UTF-16 text              Length 2 x size (characters)
  //   dtBytes     byte array                           Length size
  //   dtMemo      byte array of the hexadecimal text   Length 2 x size
  //   dtWideMemo  byte array of it as UTF-16LE         Length 4 x size
  // On entry Length is the plaintext's size in bytes. Other types raise
  // "Data type cannot be encrypted: <code>".
  Variant EncryptValue(const void* data, Word dataType, uint32_t& length);
  // Decrypts the value at Data in place; Length becomes the plaintext's size.
  // dtAStr/dtWStr: Length is the text's capacity in characters and the text
  // ends at its zero terminator (or at that capacity); dtMemo, dtWideMemo and
  // dtBytes: Length bytes; dtBlob: Data is a TBlob*, its whole content.
  void DecryptValue(void* data, Word dataType, uint32_t& length,
                    TCRDecryptedDataType& decryptedDataType);

  // The stored form of the password: every byte complemented.
  virtual TBytes EncodePasswordBytes(const TBytes& bytes);
  virtual TBytes DecodePasswordBytes(const TBytes& bytes);

  void GetPropertyList(TPropertyList& list) const override;
  // "EncryptedPassword": the password's UTF-16LE bytes, encoded, as
  // upper-case hexadecimal text (written when there is a password); a plain
  // "Password" is still read.
  void DefineProperties(TFiler& filer) override;

 private:
  // Hash, cipher and key in place for the next value (see the state table).
  void CheckEncryptor();
  void DropEncryptor();
  size_t HashSize() const;
  // The layout decrypted in place; Length is the layout's size.
  void DecryptLayout(uint8_t* data, Word dataType, uint32_t& length,
                     TCRDecryptedDataType& decryptedDataType);
  void DecryptBlob(TBlob* blob, uint32_t& length, TCRDecryptedDataType& decryptedDataType);
  void ReadEncryptedPassword(TReader& reader);
  void WriteEncryptedPassword(TWriter& writer);
  void ReadPassword(TReader& reader);

  TCREncryptionAlgorithm FEncryptionAlgorithm = eaBlowfish;
  TCRHashAlgorithm FHashAlgorithm = haSHA1;
  TCREncDataHeader FDataHeader = ehTagAndHash;
  TCRInvalidHashAction FInvalidHashAction = ihFail;
  std::string FPassword;
  TBytes FKey;
  std::array<uint8_t, 36> FKeyFromPassword{};
  std::unique_ptr<THash_SHA1> FHashSHA1;
  std::unique_ptr<THash_MD5> FHashMD5;
  THashAlgorithm* FHash = nullptr;
  std::unique_ptr<TSymmetricAlgorithm> FEncryptor;
  std::array<uint8_t, TSymmetricAlgorithm::kMaxBlockSize> FTmpBuffer{};
};

class TCREncryptorUtils {
 public:
  static TEncryptionMethod Encryptor(TCREncryptor* Obj);
  static TDecryptionMethod Decryptor(TCREncryptor* Obj);
  static TBytesEncryptionMethod BytesEncryptor(TCREncryptor* Obj);
  // The methods of a wide text field (dtWStr, dtWideMemo) whose values are
  // stored encrypted as text of the process ANSI code page, as its ANSI
  // field stored them (a provider's UseUnicode off): the text is encrypted
  // as its ANSI bytes ('?' for a letter the page cannot hold), and the
  // decrypted bytes are read as ANSI text into the wide value. Other data
  // types go through as with Encryptor and Decryptor.
  static TEncryptionMethod AnsiTextEncryptor(TCREncryptor* Obj);
  static TDecryptionMethod AnsiTextDecryptor(TCREncryptor* Obj);
};

}  // namespace vex
