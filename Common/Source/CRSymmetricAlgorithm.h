// TSymmetricAlgorithm: common base of the ciphers. One object holds one key
// schedule and the chaining state of one stream; it runs buffers of any length
// through the cipher's one-block operations in ECB, CBC or CTR mode, the last
// block possibly partial. The caller owns the object; it is not thread-safe.
//
// Chaining state (carried from one EncodeBuffer/DecodeBuffer call to the next):
//   FVector    the initialisation vector; in CTR mode the running counter
//   FFeedback  CBC: the previous ciphertext block (the vector at the start)
//   FBuffer    scratch block
//   FStream    CTR: the key stream of a batch of counter blocks (scratch)
// Setting a key clears the vector; setting an IV, or ResetVector, starts the
// CBC chain again from the vector. ECB takes whole blocks only: a final partial
// block raises rather than being left in clear (CipherModes.EcbRejectsAPartialBlock).
//
// State:
//   not initialised  after construction, WipeKeyMaterial or a rejected key;
//                    every encode or decode raises
//   initialised      after InitKey/AssignKey/GenerateKey succeeded
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vex {

// Legal key lengths in bits: MinSize, MinSize + SkipSize, ... up to MaxSize.
class TKeySizes {
 public:
  int MaxSize = 0;
  int MinSize = 0;
  int SkipSize = 0;
};

enum TCipherMode { cmECB, cmCBC, cmCTR };
// Kept as a setting; buffers are never padded.
enum TPaddingMode { pmNone, pmPKCS7, pmZeros };

// What a cipher tells the base about itself.
struct TCipherInfo {
  const char* ClassName;  // "TCipher_Blowfish", used in messages
  int BlockSize;          // bytes
  int UserSize;           // key schedule bytes, a multiple of 4
  TKeySizes KeySizes;
};

// A transform that runs byte ranges through an encoder or decoder.
class ICryptoTransform {
 public:
  virtual ~ICryptoTransform() = default;
  // Runs InputCount bytes from Input + InputOffset into Output + OutputOffset;
  // returns InputCount.
  virtual size_t TransformBlock(std::span<const uint8_t> input, size_t inputOffset,
                                size_t inputCount, std::span<uint8_t> output,
                                size_t outputOffset) = 0;
  // In place.
  virtual void TransformBlock(std::span<uint8_t> buffer, size_t offset, size_t count) = 0;
  virtual void TransformFinalBlock(std::span<uint8_t> buffer, size_t offset, size_t count) = 0;
};

class TSymmetricAlgorithm : public ICryptoTransform {
 public:
  static constexpr int kMaxBlockSize = 32;
  // CTR mode encrypts this many bytes of counter blocks at a time.
  static constexpr size_t kCounterBatch = 8 * kMaxBlockSize;

  ~TSymmetricAlgorithm() override;
  TSymmetricAlgorithm(const TSymmetricAlgorithm&) = delete;
  TSymmetricAlgorithm& operator=(const TSymmetricAlgorithm&) = delete;

  const char* ClassName() const { return FInfo.ClassName; }

  // Starts the next buffer from the vector again.
  virtual void ResetVector();
  // Sets the key (Key, KeyLength bytes) and then the IV: a whole block read from
  // IV, or the current vector when IV is null or is the vector itself.
  virtual void InitKey(const uint8_t* key, size_t keyLength, const uint8_t* iv) = 0;
  // Not initialised; vector, feedback, scratch and key schedule wiped.
  virtual void WipeKeyMaterial();
  // Bytes an IV may have at least: the block size (1 for a stream cipher).
  virtual int GetIVSize() const;
  // IV / key of random bytes from the operating system.
  virtual void GenerateIV();
  virtual void GenerateKey();

  bool ValidKeySize(int bitLength) const;
  void AssignKey(std::span<const uint8_t> key);
  void AssignIV(std::span<const uint8_t> iv);
  void SetIV(std::span<const uint8_t> buffer, size_t offset, size_t count);
  void ClearIV();

  void EncodeBuffer(const uint8_t* source, uint8_t* dest, size_t size);
  void EncodeBuffer(std::span<const uint8_t> source, size_t sourceOffset, size_t size,
                    std::span<uint8_t> dest, size_t destOffset);
  void DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t size);
  void DecodeBuffer(std::span<const uint8_t> source, size_t sourceOffset, size_t size,
                    std::span<uint8_t> dest, size_t destOffset);
  // Encodes in place, then ResetVector: every buffer starts from the vector.
  void CodeBuffer(uint8_t* buffer, size_t size);

  // This object as a transform that encodes / decodes.
  ICryptoTransform& CreateEncryptor();
  ICryptoTransform& CreateDecryptor();
  size_t TransformBlock(std::span<const uint8_t> input, size_t inputOffset, size_t inputCount,
                        std::span<uint8_t> output, size_t outputOffset) override;
  void TransformBlock(std::span<uint8_t> buffer, size_t offset, size_t count) override;
  void TransformFinalBlock(std::span<uint8_t> buffer, size_t offset, size_t count) override;

  TCipherMode Mode() const { return FMode; }
  void SetMode(TCipherMode value) { FMode = value; }
  TPaddingMode Padding() const { return FPadding; }
  void SetPadding(TPaddingMode value) { FPadding = value; }
  const TKeySizes& LegalKeySizes() const { return FInfo.KeySizes; }
  int BlockSize() const { return FBufSize; }
  // Current key length in bytes (the largest legal one before any key is set).
  int KeySize() const { return FKeySize; }
  bool Initialized() const { return FInitialized; }
  // The vector (IV or CTR counter), BlockSize() bytes.
  std::span<const uint8_t> Vector() const { return {FVector.data(), size_t(FBufSize)}; }

 protected:
  explicit TSymmetricAlgorithm(const TCipherInfo& info);

  // One block in place at Data; Count matters to stream ciphers only (bytes to
  // process, 0 for a whole block).
  virtual void EncryptBlock(uint8_t* data, int count) = 0;
  virtual void DecryptBlock(uint8_t* data, int count) = 0;
  // Count whole blocks in place, in order, as EncryptBlock one by one would;
  // a cipher with a faster way for many blocks overrides it.
  virtual void EncryptBlocks(uint8_t* data, size_t count);
  // CBC over Count whole blocks in place: each block is chained with Feedback
  // (the previous ciphertext block, BlockSize() bytes), which is left holding
  // the last ciphertext block, as the one-block operations one by one would.
  // Called once per buffer; a cipher with a faster way over a whole buffer
  // (round keys kept in registers, several blocks decrypted at once)
  // overrides them.
  virtual void EncryptCbc(uint8_t* data, size_t count, uint8_t* feedback);
  virtual void DecryptCbc(uint8_t* data, size_t count, uint8_t* feedback);
  // CTR over Count whole blocks in place: XORs the encryptions of Counter (a
  // big-endian number of BlockSize() bytes, wrapping to 0 past its largest
  // value) and its successors onto the blocks, and leaves Counter just past
  // the last one used. The base encrypts batches of counter blocks through
  // EncryptBlocks; a cipher may override it for the whole buffer.
  virtual void EncryptCtr(uint8_t* data, size_t count, uint8_t* counter);

  // First step of every InitKey: wipes the old key and rejects an illegal length.
  void CheckKeySize(size_t byteLength);
  // Last step of every InitKey.
  void InitVector(const uint8_t* iv);

  uint32_t* User() { return FUser.data(); }
  const uint32_t* User() const { return FUser.data(); }
  uint8_t* UserBytes() { return reinterpret_cast<uint8_t*>(FUser.data()); }
  int UserSize() const { return FUserSize; }

 private:
  enum class TTransform { None, Encode, Decode };

  void CheckInitialized() const;
  void Encode(uint8_t* data, size_t size);
  void Decode(uint8_t* data, size_t size);
  void CodePartialBlock(uint8_t* data, size_t count);
  void CodeCounter(uint8_t* data, size_t size);
  void RunTransform(uint8_t* data, size_t size);

  TCipherInfo FInfo;
  TTransform FTransformBlockMethod = TTransform::None;
  TCipherMode FMode = cmCBC;
  TPaddingMode FPadding = pmNone;
  int FBufSize;  // block size in bytes
  alignas(8) std::array<uint8_t, kMaxBlockSize> FBuffer{};
  alignas(8) std::array<uint8_t, kMaxBlockSize> FFeedback{};
  alignas(8) std::array<uint8_t, kMaxBlockSize> FVector{};
  alignas(16) std::array<uint8_t, kCounterBatch> FStream{};
  bool FInitialized = false;
  std::vector<uint32_t> FUser;  // key schedule, laid out by the cipher
  int FUserSize;
  int FKeySize;
};

}  // namespace vex
