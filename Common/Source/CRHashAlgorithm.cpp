/*
 * Drives a digest through its message cycle and leaves the arithmetic to UpdateHash, FinishHash
 * and Initialize of the derived class. Bytes go in through the TransformBlock calls;
 * TransformFinalBlock or ComputeHash closes the message, stores the digest in FHashBlock and
 * restarts the state words. Ranges are checked before the digest is touched, so a rejected call
 * leaves the message as it was.
 */
#include "CRHashAlgorithm.h"

#include <cstring>

#include "Exceptions.h"
#include "Format.h"

namespace vex {

namespace {

void CheckRange(const char* what, size_t size, size_t offset, size_t count) {
  // Subtracts rather than adding offset and count, a sum that could wrap around: with size 10 and
  // offset 4 a count up to 6 passes.
  if (offset > size || count > size - offset)
    throw EArgumentException(
        Format("hash: %s of %u bytes has no %u bytes at offset %u", what, size, count, offset));
}

}  // namespace

void THashAlgorithm::TransformBlock(std::span<const uint8_t> data, size_t offset, size_t count) {
  CheckRange("input", data.size(), offset, count);
  FState = 1;
  UpdateHash(data.data() + offset, count);
}

size_t THashAlgorithm::TransformBlock(std::span<const uint8_t> input, size_t inputOffset,
                                      size_t inputCount, std::span<uint8_t> output,
                                      size_t outputOffset) {
  CheckRange("input", input.size(), inputOffset, inputCount);
  CheckRange("output", output.size(), outputOffset, inputCount);
  // Hashed before the copy, because an overlapping output could overwrite input bytes not yet
  // read.
  TransformBlock(input, inputOffset, inputCount);
  const uint8_t* from = input.data() + inputOffset;
  uint8_t* to = output.data() + outputOffset;
  if (inputCount > 0 && from != to) std::memmove(to, from, inputCount);
  return inputCount;
}

// Mended: the object starts the next message afresh, as after ComputeHash;
// continuing from the finished state gave wrong digests for every later message
// (HashTransform.FinalBlockStartsTheNextMessage).
void THashAlgorithm::TransformFinalBlock(std::span<const uint8_t> input, size_t inputOffset,
                                         size_t inputCount) {
  CheckRange("input", input.size(), inputOffset, inputCount);
  UpdateHash(input.data() + inputOffset, inputCount);
  FinishHash(FHashBlock);
  Initialize();
  FState = 0;
}

std::vector<uint8_t> THashAlgorithm::ComputeHash(std::span<const uint8_t> buffer) {
  return ComputeHash(buffer, 0, buffer.size());
}

std::vector<uint8_t> THashAlgorithm::ComputeHash(std::span<const uint8_t> buffer, size_t offset,
                                                 size_t count) {
  CheckRange("buffer", buffer.size(), offset, count);
  UpdateHash(buffer.data() + offset, count);
  FinishHash(FHashBlock);
  Initialize();
  return FHashBlock;
}

}  // namespace vex
