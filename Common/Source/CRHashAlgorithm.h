// THashAlgorithm: base of the message digests. One object hashes one message
// at a time: bytes are added with TransformBlock and the digest is taken with
// TransformFinalBlock (or both at once with ComputeHash); afterwards the object
// is ready for the next message. The caller owns the object; it is not
// thread-safe.
//
// FState: 0 idle (no bytes added since the last digest), 1 while a message is
// being added through TransformBlock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vex {

class IHashTransform {
 public:
  virtual ~IHashTransform() = default;
  // Adds Count bytes from Data + Offset to the message.
  virtual void TransformBlock(std::span<const uint8_t> data, size_t offset, size_t count) = 0;
  // The same, and copies the bytes to Output + OutputOffset unless that is
  // where they already are; returns InputCount.
  virtual size_t TransformBlock(std::span<const uint8_t> input, size_t inputOffset,
                                size_t inputCount, std::span<uint8_t> output,
                                size_t outputOffset) = 0;
  // Adds the last bytes and finishes the digest (read it with Hash()).
  virtual void TransformFinalBlock(std::span<const uint8_t> input, size_t inputOffset,
                                   size_t inputCount) = 0;
};

class THashAlgorithm : public IHashTransform {
 public:
  ~THashAlgorithm() override = default;
  THashAlgorithm(const THashAlgorithm&) = delete;
  THashAlgorithm& operator=(const THashAlgorithm&) = delete;

  // Starts a new message.
  virtual void Initialize() = 0;
  // Digest length in bytes.
  virtual int GetHashSize() const { return 0; }
  int HashSize() const { return ReadHashSize(); }

  void TransformBlock(std::span<const uint8_t> data, size_t offset, size_t count) override;
  size_t TransformBlock(std::span<const uint8_t> input, size_t inputOffset, size_t inputCount,
                        std::span<uint8_t> output, size_t outputOffset) override;
  void TransformFinalBlock(std::span<const uint8_t> input, size_t inputOffset,
                           size_t inputCount) override;

  // Digest of the whole buffer (or of Count bytes at Offset).
  std::vector<uint8_t> ComputeHash(std::span<const uint8_t> buffer);
  std::vector<uint8_t> ComputeHash(std::span<const uint8_t> buffer, size_t offset, size_t count);

  // The last finished digest.
  const std::vector<uint8_t>& Hash() const { return FHashBlock; }
  int State() const { return FState; }

 protected:
  THashAlgorithm() = default;

  // Adds Count bytes at Data to the message.
  virtual void UpdateHash(const uint8_t* data, size_t count) = 0;
  // Completes the message and gives its digest.
  virtual void FinishHash(std::vector<uint8_t>& digest) = 0;
  virtual int ReadHashSize() const { return GetHashSize(); }

 private:
  std::vector<uint8_t> FHashBlock;
  int FState = 0;
};

}  // namespace vex
