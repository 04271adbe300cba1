/*
 * Runs buffers of any length through a cipher's one-block operations, chaining the blocks by mode.
 * The buffer and transform calls copy source to destination and then work in place; they end in
 * Encode or Decode, which split the size into whole blocks and a remainder. CBC carries its state
 * from call to call in FFeedback, CTR in FVector, so the order of calls matters. Set the key
 * before the IV, because setting a key wipes the vector.
 */
#include "CRSymmetricAlgorithm.h"

#include <algorithm>
#include <cstring>

#include "CRCryptoUtils.h"
#include "Exceptions.h"
#include "Format.h"

namespace vex {

namespace {

const char* const kInvalidIV = "Invalid Initialization Vector";

// Offset + Count must lie inside a buffer of Size bytes.
void CheckRange(const char* owner, const char* what, size_t size, size_t offset, size_t count) {
  // Testing offset first keeps size - offset from wrapping, which offset + count could do. With
  // size 16 and offset 12, a count of 4 passes and 5 throws; offset 16 passes with count 0.
  if (offset > size || count > size - offset)
    throw EArgumentException(Format("%s: %s of %u bytes has no %u bytes at offset %u", owner, what,
                                    size, count, offset));
}

void XorBlock(uint8_t* target, const uint8_t* data, size_t count) {
  for (size_t i = 0; i < count; ++i) target[i] ^= data[i];
}

// The counter is a big-endian number; no carry out of the first byte.
void IncrementCounter(uint8_t* counter, size_t size) {
  // Works from the last byte and stops at the first one that does not wrap to 0: 00 01 FF becomes
  // 00 02 00, and FF FF FF becomes 00 00 00.
  for (size_t i = size; i-- > 0;)
    if (++counter[i] != 0) break;
}

}  // namespace

// FKeySize starts at the largest legal length so that GenerateKey works before any key was set.
TSymmetricAlgorithm::TSymmetricAlgorithm(const TCipherInfo& info)
    : FInfo(info),
      FBufSize(info.BlockSize),
      FUser(size_t(info.UserSize) / 4),
      FUserSize(info.UserSize),
      FKeySize(info.KeySizes.MaxSize / 8) {
  // The state arrays hold kMaxBlockSize bytes, so a larger block would run past them, and a block
  // of 0 would divide by zero in Encode.
  VEX_ASSERT(info.BlockSize > 0 && info.BlockSize <= kMaxBlockSize);
  VEX_ASSERT(info.UserSize % 4 == 0);
  WipeKeyMaterial();
}

// The derived destructor has already run here, so a cipher that keeps key data outside FUser must
// clear it itself.
TSymmetricAlgorithm::~TSymmetricAlgorithm() {
  FInitialized = false;
  std::fill(FUser.begin(), FUser.end(), 0u);
  FVector.fill(0);
  FFeedback.fill(0);
  FBuffer.fill(0);
  FStream.fill(0);
}

void TSymmetricAlgorithm::WipeKeyMaterial() {
  FInitialized = false;
  // The 0 pass must stay last: a key set without an IV relies on the vector being all zero
  // afterwards.
  for (uint8_t fill : {uint8_t(0xAA), uint8_t(0x55), uint8_t(0)}) {
    FVector.fill(fill);
    FFeedback.fill(fill);
    FBuffer.fill(fill);
    FStream.fill(fill);
    std::memset(FUser.data(), fill, FUser.size() * 4);
  }
}

// A SkipSize of 0 allows MinSize alone. With lengths 128 to 256 in steps of 64, 192 passes and 200
// fails, since 72 % 64 leaves 8.
bool TSymmetricAlgorithm::ValidKeySize(int bitLength) const {
  const TKeySizes& sizes = FInfo.KeySizes;
  if (sizes.SkipSize <= 0) return bitLength == sizes.MinSize;
  return bitLength >= sizes.MinSize && bitLength <= sizes.MaxSize &&
         (bitLength - sizes.MinSize) % sizes.SkipSize == 0;
}

// Wipes before it checks, so a rejected key also costs the object its old key.
void TSymmetricAlgorithm::CheckKeySize(size_t byteLength) {
  FInitialized = false;
  WipeKeyMaterial();
  // The byte length is compared with the maximum first, so a huge size cannot overflow in the
  // multiplication by 8 or the conversion to int.
  if (byteLength > size_t(FInfo.KeySizes.MaxSize) / 8 || !ValidKeySize(int(byteLength * 8)))
    throw Exception(
        Format("Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes",
               FInfo.ClassName, FInfo.KeySizes.MinSize / 8, FInfo.KeySizes.MaxSize / 8));
  // Set here rather than in AssignKey so that a rejected key leaves the size
  // GenerateKey uses legal.
  FKeySize = int(byteLength);
}

// Called after CheckKeySize has wiped the vector, so a null iv, or FVector itself as AssignKey
// passes it, means a zero vector. Any other iv must have FBufSize readable bytes. This is the one
// place that marks the object initialised.
void TSymmetricAlgorithm::InitVector(const uint8_t* iv) {
  if (iv && iv != FVector.data()) std::memcpy(FVector.data(), iv, size_t(FBufSize));
  FFeedback = FVector;
  FInitialized = true;
}

void TSymmetricAlgorithm::AssignKey(std::span<const uint8_t> key) {
  InitKey(key.data(), key.size(), FVector.data());
}

// A short IV replaces just the first bytes of the vector: 8 bytes given to a 16-byte block leave
// bytes 8 to 15 as they were.
void TSymmetricAlgorithm::AssignIV(std::span<const uint8_t> iv) {
  if (GetIVSize() == 1 && iv.empty()) return;  // a stream cipher needs no IV
  if (iv.empty() || iv.size() > size_t(FBufSize)) throw Exception(kInvalidIV);
  std::memcpy(FVector.data(), iv.data(), iv.size());
  FFeedback = FVector;
}

// Unlike AssignIV, this rejects an empty IV for every cipher. The length is tested before the
// range, so a bad length gives the IV message even when the range is wrong too.
void TSymmetricAlgorithm::SetIV(std::span<const uint8_t> buffer, size_t offset, size_t count) {
  if (count < 1 || count > size_t(FBufSize)) throw Exception(kInvalidIV);
  CheckRange(FInfo.ClassName, "IV buffer", buffer.size(), offset, count);
  std::memcpy(FVector.data(), buffer.data() + offset, count);
  FFeedback = FVector;
}

void TSymmetricAlgorithm::ClearIV() {
  FVector.fill(0);
  FFeedback.fill(0);
}

int TSymmetricAlgorithm::GetIVSize() const { return FBufSize; }

// Mended: IVs and keys come from the operating system's random source, not from
// a clock-seeded general-purpose generator (CipherKeys.GeneratedKeysAndIVsDiffer).
void TSymmetricAlgorithm::GenerateIV() {
  std::array<uint8_t, kMaxBlockSize> iv;
  SystemRandomBytes(iv.data(), size_t(FBufSize));
  AssignIV({iv.data(), size_t(FBufSize)});
}

// Uses the length of the last accepted key. AssignKey clears the vector, so call GenerateIV after
// this, not before.
void TSymmetricAlgorithm::GenerateKey() {
  std::vector<uint8_t> key(static_cast<size_t>(FKeySize));
  SystemRandomBytes(key.data(), key.size());
  AssignKey(key);
  std::fill(key.begin(), key.end(), uint8_t(0));
}

// FVector itself is not rewound: in CBC mode it still holds the IV, but in CTR mode it is the
// running counter, which goes on from where the last buffer ended.
void TSymmetricAlgorithm::ResetVector() {
  if (FVector != FFeedback) {
    FBuffer = FFeedback;
    FFeedback = FVector;
  }
}

void TSymmetricAlgorithm::CheckInitialized() const {
  if (!FInitialized)
    throw Exception(Format("%s is not initialized. Set Key first", FInfo.ClassName));
}

// The key check comes before the size check, so even an empty buffer raises without a key. memmove
// lets source and dest overlap.
void TSymmetricAlgorithm::EncodeBuffer(const uint8_t* source, uint8_t* dest, size_t size) {
  CheckInitialized();
  if (size == 0) return;
  if (source != dest) std::memmove(dest, source, size);
  Encode(dest, size);
}

void TSymmetricAlgorithm::EncodeBuffer(std::span<const uint8_t> source, size_t sourceOffset,
                                       size_t size, std::span<uint8_t> dest, size_t destOffset) {
  // Both ranges are checked before anything is copied, so a bad range leaves dest and the chaining
  // state unchanged.
  CheckRange(FInfo.ClassName, "source", source.size(), sourceOffset, size);
  CheckRange(FInfo.ClassName, "destination", dest.size(), destOffset, size);
  EncodeBuffer(source.data() + sourceOffset, dest.data() + destOffset, size);
}

void TSymmetricAlgorithm::DecodeBuffer(const uint8_t* source, uint8_t* dest, size_t size) {
  CheckInitialized();
  if (size == 0) return;
  if (source != dest) std::memmove(dest, source, size);
  Decode(dest, size);
}

void TSymmetricAlgorithm::DecodeBuffer(std::span<const uint8_t> source, size_t sourceOffset,
                                       size_t size, std::span<uint8_t> dest, size_t destOffset) {
  CheckRange(FInfo.ClassName, "source", source.size(), sourceOffset, size);
  CheckRange(FInfo.ClassName, "destination", dest.size(), destOffset, size);
  DecodeBuffer(source.data() + sourceOffset, dest.data() + destOffset, size);
}

// Once the CBC chain stands at the vector, equal buffers passed here one after the other encode to
// equal bytes.
void TSymmetricAlgorithm::CodeBuffer(uint8_t* buffer, size_t size) {
  EncodeBuffer(buffer, buffer, size);
  ResetVector();
}

// A final partial block of k bytes, CBC, encoding and decoding alike:
// T := E(feedback); data ^= T[0..k); feedback ^= T.
void TSymmetricAlgorithm::CodePartialBlock(uint8_t* data, size_t count) {
  const size_t b = size_t(FBufSize);
  FBuffer = FFeedback;
  // Decoding needs EncryptBlock here too: the mask depends on the feedback alone, which after the
  // whole blocks is the last ciphertext block in both directions, so a second XOR undoes the
  // first.
  EncryptBlock(FBuffer.data(), 0);
  XorBlock(data, FBuffer.data(), count);
  // Takes the whole mask, not just count bytes, so encoder and decoder enter the next call with
  // the same feedback.
  XorBlock(FFeedback.data(), FBuffer.data(), b);
}

void TSymmetricAlgorithm::EncryptBlocks(uint8_t* data, size_t count) {
  const size_t b = size_t(FBufSize);
  for (size_t i = 0; i < count; ++i) EncryptBlock(data + i * b, 0);
}

void TSymmetricAlgorithm::EncryptCbc(uint8_t* data, size_t count, uint8_t* feedback) {
  const size_t b = size_t(FBufSize);
  const uint8_t* previous = feedback;
  for (size_t i = 0; i < count; ++i) {
    uint8_t* block = data + i * b;
    XorBlock(block, previous, b);
    EncryptBlock(block, 0);
    // The next block chains from this ciphertext where it lies in data, which saves a copy per
    // block; feedback is written once, at the end.
    previous = block;
  }
  // With count 0, previous still points at feedback, and memcpy must not copy a block onto itself.
  if (count > 0) std::memcpy(feedback, previous, b);
}

// FBuffer keeps each ciphertext block while it is decrypted in place.
void TSymmetricAlgorithm::DecryptCbc(uint8_t* data, size_t count, uint8_t* feedback) {
  const size_t b = size_t(FBufSize);
  for (size_t i = 0; i < count; ++i) {
    uint8_t* block = data + i * b;
    std::memcpy(FBuffer.data(), block, b);
    DecryptBlock(block, 0);
    // The XOR needs the previous ciphertext block, so feedback may be replaced only after it.
    XorBlock(block, feedback, b);
    std::memcpy(feedback, FBuffer.data(), b);
  }
}

// The counter blocks of a batch are encrypted in one call, so a cipher can
// work on several at once.
void TSymmetricAlgorithm::EncryptCtr(uint8_t* data, size_t count, uint8_t* counter) {
  const size_t b = size_t(FBufSize);
  // With 16-byte blocks the 256 bytes of FStream hold 16 counter blocks, so 20 blocks run as a
  // batch of 16 and one of 4.
  const size_t perBatch = FStream.size() / b;
  for (size_t done = 0; done < count;) {
    const size_t blocks = std::min(perBatch, count - done);
    for (size_t k = 0; k < blocks; ++k) {
      std::memcpy(FStream.data() + k * b, counter, b);
      IncrementCounter(counter, b);
    }
    EncryptBlocks(FStream.data(), blocks);
    XorBlock(data + done * b, FStream.data(), blocks * b);
    done += blocks;
  }
}

// Whole blocks in one call; a final partial block takes the first bytes of
// the next counter block's encryption (and uses up that counter value).
void TSymmetricAlgorithm::CodeCounter(uint8_t* data, size_t size) {
  const size_t b = size_t(FBufSize);
  const size_t whole = size / b;
  if (whole > 0) EncryptCtr(data, whole, FVector.data());
  // With 16-byte blocks, 20 bytes use counter values n and n + 1 and the next call starts at n +
  // 2. The 12 unused key stream bytes are dropped, so a stream cut into several calls matches a
  // single call only if the cuts fall on block boundaries.
  if (whole * b == size) return;
  std::memcpy(FStream.data(), FVector.data(), b);
  IncrementCounter(FVector.data(), b);
  EncryptBlocks(FStream.data(), 1);
  XorBlock(data + whole * b, FStream.data(), size - whole * b);
}

void TSymmetricAlgorithm::Encode(uint8_t* data, size_t size) {
  const size_t b = size_t(FBufSize);
  const size_t whole = size - size % b;
  switch (FMode) {
    case cmECB:
      // Raised before any block is encoded.
      if (whole != size)
        throw Exception(Format("%s: ECB mode cannot encode a final partial block of %u bytes",
                               FInfo.ClassName, unsigned(size - whole)));
      EncryptBlocks(data, size / b);
      break;
    case cmCBC:
      if (whole > 0) EncryptCbc(data, whole / b, FFeedback.data());
      // Must follow the whole blocks, as its mask is made from the feedback they leave.
      if (whole != size) CodePartialBlock(data + whole, size - whole);
      break;
    case cmCTR:
      CodeCounter(data, size);
      break;
  }
}

void TSymmetricAlgorithm::Decode(uint8_t* data, size_t size) {
  const size_t b = size_t(FBufSize);
  const size_t whole = size - size % b;
  switch (FMode) {
    case cmECB:
      if (whole != size)
        throw Exception(Format("%s: ECB mode cannot decode a final partial block of %u bytes",
                               FInfo.ClassName, unsigned(size - whole)));
      for (size_t at = 0; at < size; at += b) DecryptBlock(data + at, 0);
      break;
    case cmCBC:
      if (whole > 0) DecryptCbc(data, whole / b, FFeedback.data());
      if (whole != size) CodePartialBlock(data + whole, size - whole);
      break;
    case cmCTR:
      // XORing the same key stream again restores the data, so CTR decodes exactly as it encodes
      // and never calls DecryptBlock.
      CodeCounter(data, size);
      break;
  }
}

// Returns this object, not a new one: encryptor and decryptor share the key, the chaining state
// and the direction, so a later CreateDecryptor also turns references obtained here into decoders.
ICryptoTransform& TSymmetricAlgorithm::CreateEncryptor() {
  FTransformBlockMethod = TTransform::Encode;
  return *this;
}

ICryptoTransform& TSymmetricAlgorithm::CreateDecryptor() {
  FTransformBlockMethod = TTransform::Decode;
  return *this;
}

void TSymmetricAlgorithm::RunTransform(uint8_t* data, size_t size) {
  switch (FTransformBlockMethod) {
    case TTransform::Encode:
      EncodeBuffer(data, data, size);
      break;
    case TTransform::Decode:
      DecodeBuffer(data, data, size);
      break;
    case TTransform::None:
      throw Exception(
          Format("%s: no transform chosen; call CreateEncryptor or CreateDecryptor first",
                 FInfo.ClassName));
  }
}

size_t TSymmetricAlgorithm::TransformBlock(std::span<const uint8_t> input, size_t inputOffset,
                                           size_t inputCount, std::span<uint8_t> output,
                                           size_t outputOffset) {
  CheckRange(FInfo.ClassName, "input", input.size(), inputOffset, inputCount);
  CheckRange(FInfo.ClassName, "output", output.size(), outputOffset, inputCount);
  uint8_t* dest = output.data() + outputOffset;
  // Copying first and transforming in place allows input and output to overlap. A count of 0 still
  // goes on to RunTransform, so a missing key or direction raises.
  if (inputCount > 0) std::memmove(dest, input.data() + inputOffset, inputCount);
  RunTransform(dest, inputCount);
  return inputCount;
}

void TSymmetricAlgorithm::TransformBlock(std::span<uint8_t> buffer, size_t offset, size_t count) {
  CheckRange(FInfo.ClassName, "buffer", buffer.size(), offset, count);
  RunTransform(buffer.data() + offset, count);
}

// Adds no padding and does not restart the chain; before a new CBC stream, call ResetVector or set
// an IV.
void TSymmetricAlgorithm::TransformFinalBlock(std::span<uint8_t> buffer, size_t offset,
                                              size_t count) {
  TransformBlock(buffer, offset, count);
}

}  // namespace vex
